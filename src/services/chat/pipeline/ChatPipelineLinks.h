#pragma once
// The narrow views the chat pipeline has of its neighbours: the chat's message manager, the
// stores it reads while assembling a context, the embedding service, the role's moments, and
// the entry points of services that register themselves (image cache, tools, agent, MCP).
// Each is implemented over the real service by that service's side; tests give fakes.

#include "core/Json.h"
#include "services/ai/AIService.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The chat's message manager, as the send and context assembly use it. Ids are decimal text.
class ChatMessageStore {
public:
    virtual ~ChatMessageStore() = default;
    // Stores role, content and timestamp (other keys such as images stay out); the new id.
    virtual QCoro::Task<QString> addMessage(Json message) = 0;
    // Touches only the row; no full-text update when updateFts is false, no upload when
    // skipAutoSync is true.
    virtual QCoro::Task<> updateMessageContentById(QString id, QString content, bool updateFts = true,
                                                   bool skipAutoSync = false) = 0;
    // Soft delete.
    virtual QCoro::Task<> deleteMessage(QString id) = 0;
    // A reply whose exchange could neither complete nor be deleted: shown as not completed.
    virtual void markReplyIncomplete(const QString &) {}
    // An exchange in flight: the user message and the empty reply row, stored whole or not at
    // all with the reply recorded as in progress (a full disk throws StorageFullError and
    // stores nothing); the two ids. By default two adds.
    virtual QCoro::Task<std::pair<QString, QString>> addExchange(Json userMessage, Json replyMessage) {
        const QString user = co_await addMessage(std::move(userMessage));
        const QString reply = co_await addMessage(std::move(replyMessage));
        co_return std::pair<QString, QString>(user, reply);
    }
    // The reply's final text, which ends its in-progress record in the same write (a reply
    // stored whole is never taken for one in progress). By default the final content write.
    virtual QCoro::Task<> completeReply(QString id, QString content) {
        co_await updateMessageContentById(std::move(id), std::move(content), true, false);
    }
    // Both rows of an exchange deleted with its record, in one write (either id may be
    // empty). By default two deletes.
    virtual QCoro::Task<> rollbackExchange(QString userId, QString replyId) {
        if (!replyId.isEmpty()) co_await deleteMessage(std::move(replyId));
        if (!userId.isEmpty()) co_await deleteMessage(std::move(userId));
    }
    // Resolves once the chat's first load has run (exchanges left in progress by an earlier
    // run are ended by then; their texts are in the draft).
    virtual QCoro::Task<> ready() { co_return; }
    // Live messages, oldest first.
    virtual QCoro::Task<std::vector<Json>> getAllMessages() = 0;
    // The newest `limit` live messages, oldest first (all of them when there are fewer).
    virtual QCoro::Task<std::vector<Json>> getRecentMessages(int limit) = 0;
    virtual void setPersistentMemoryEnabled() = 0;
    // Full-text hits of the chat; [] when memory is off or on any failure.
    virtual QCoro::Task<std::vector<Json>> searchPersistentMemory(QString query, int limit) = 0;
};

// The stored data that context assembly, the regex notebook rules and the tool set-up read.
class ChatDataSource {
public:
    virtual ~ChatDataSource() = default;
    // Notebook rows of the chat, by category then key.
    virtual QCoro::Task<std::vector<Json>> getAllKvData(QString chatId) = 0;
    // Notebook rows of one category, by key.
    virtual QCoro::Task<std::vector<Json>> getKvDataByCategory(QString chatId, QString category) = 0;
    // Book file names of the knowledge-book folder.
    virtual QCoro::Task<QStringList> getKnowledgeBooks() = 0;
    virtual QCoro::Task<QStringList> getSelectedKnowledgeBooks() = 0;
    // Segments {content, embeddings} of a book's side file (a JSON list, shared with the
    // parsed-file cache); throws when it cannot be read.
    virtual QCoro::Task<std::shared_ptr<const Json>> readVectorizedContent(QString bookName) = 0;
    // Long-term memory texts of the chat that are enabled, in their order.
    virtual QCoro::Task<QStringList> getEnabledMemories(QString chatId) = 0;
    // Rows of mcp_servers in stored order, each with its headers (JSON text from the secure
    // store) or null.
    virtual QCoro::Task<std::vector<Json>> getAllMcpServers() = 0;
};

// The embedding side of knowledge recall.
class ChatVectorSearch {
public:
    virtual ~ChatVectorSearch() = default;
    virtual QCoro::Task<std::vector<std::vector<double>>> getEmbeddings(QStringList texts) = 0;
    // Hits {content, similarity}, best first, at most k, each at least the threshold.
    virtual QCoro::Task<std::vector<Json>> searchSimilarContent(std::shared_ptr<const Json> segments,
                                                                std::vector<double> query, int k, double threshold) = 0;
};

// The moments of one role that a moments manager has loaded, newest first: maps with
// content, timestamp (display text) and images.
class ChatMomentsSource {
public:
    virtual ~ChatMomentsSource() = default;
    virtual QList<Json> moments() const = 0;
};

// Entry points that later services register. Unset entries behave as the service's absence.
namespace ChatPipelineLinks {

// Copies a picture into the image cache; the cached file's path, or none.
using ImageCacher = std::function<QCoro::Task<std::optional<QString>>(QString path)>;
void registerImageCacher(ImageCacher cacher);
ImageCacher imageCacher();

// The moments of a role id (one shared instance per id), or null.
using MomentsProvider = std::function<std::shared_ptr<ChatMomentsSource>(QString roleId)>;
void registerMomentsProvider(MomentsProvider provider);
MomentsProvider momentsProvider();

// The tool service: the chat's built-in tools ({name, description, ...}) in their fixed order,
// whether its full-text search has rows, and the search tool itself.
struct ToolSource {
    std::function<QCoro::Task<Json>(QString chatId)> getChatBasicTools;
    std::function<QCoro::Task<bool>(QString chatId)> isFullTextSearchAvailable;
    std::function<Json(QString chatId)> createFullTextSearchTool;
};
void registerToolSource(ToolSource source);
const ToolSource &toolSource();

// Lists the tools of one remote MCP server (streamable HTTP) and closes the client's
// transport. A server that does not answer in time leaves the result unset.
struct McpServerEntry {
    QString id;
    QString name;
    QString url;
    Json headers; // text-to-text map, or null
};
using McpToolLister = std::function<QCoro::Task<std::optional<Json>>(McpServerEntry server, int timeoutMs)>;
void registerMcpToolLister(McpToolLister lister);
McpToolLister mcpToolLister();
// 10 seconds unless changed (tests shorten it).
int mcpListTimeoutMs();
void setMcpListTimeoutMs(int ms);

// The agent over an API configuration with {"tools": [...]} (tool records). The tools of the
// switched-on MCP servers are already in that list (createChatTools lists each once); the
// agent adds none of its own, since providers refuse a name declared twice.
using AgentFactory = std::function<QCoro::Task<std::unique_ptr<AIService>>(Json config, Json options)>;
void registerAgentFactory(AgentFactory factory);
AgentFactory agentFactory();

// The chat-record save; unset: the chat metadata manager's (sets updated_at, reloads summaries).
using ChatRecordSaver = std::function<QCoro::Task<>(Json record)>;
void registerChatRecordSaver(ChatRecordSaver saver);
ChatRecordSaver chatRecordSaver();

// Restores every entry to unset (tests).
void resetForTests();

} // namespace ChatPipelineLinks
