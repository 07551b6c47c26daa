#pragma once
// New topic, backtrack and the history summary of one chat page (a QObject child of the page).
//
// startNewTopic archives every stored message as a chat-history snapshot under a title (the
// given one, else one the summary model writes), reads the snapshot back and checks that it
// holds every message, and only then clears the chat: all of it for a new topic, or the
// messages after the chosen one, in the order the chat lists them, for a backtrack.
// summarizeAndAddToMemory writes a summary of archived messages into the chat's long-term
// memory or its memory knowledge book. Neither throws; failures end in one error toast.
//
// It is built with the stores it reads and writes, the page's busy state and message model,
// and tells its sink (ChatTopicSink) what the page shows around the work.

#include "core/Json.h"
#include "services/chat/pipeline/ChatPageSink.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AIService;
class ArchiveStore;
class ChatBusyState;
class ChatMessageModel;
class ChatStore;
class KnowledgeBookStore;
class MessageManager;

// What the topic archive tells the page and asks of it.
class ChatTopicSink : public ChatPageSink {
public:
    // A toast that stays until replaced, with an action that only hides it.
    virtual void showPersistent(const QString &message, const QString &action) = 0;
    virtual void clearToasts() = 0;
    // The chat now has archived topics.
    virtual void historiesChanged() = 0;
    // A plain new topic of a chat with long-term memory: offer the summary (not awaited).
    virtual void offerSummary(std::vector<Json> archived) = 0;
    virtual void scrollToBottom() = 0;
    // The page's summary service, made from the record's `api` when not yet made; throws when it
    // cannot be.
    virtual std::shared_ptr<AIService> summaryService() = 0;
    // The character budget of one request in force on the page.
    virtual qint64 maxTokens() const = 0;
};

class ChatTopicArchiver : public QObject {
    Q_OBJECT
public:
    // Where snapshots go; the archive store's unless replaced.
    struct Archive {
        std::function<QCoro::Task<QString>(QString chatId, std::vector<Json> messages, QString title)> save;
        std::function<QCoro::Task<std::optional<Json>>(QString chatId, QString historyId)> read;
    };
    struct Stores {
        // The chat's messages: read whole, then cleared.
        std::shared_ptr<MessageManager> messages;
        // The chat record, stored without its messages after the clear.
        std::shared_ptr<ChatStore> chats;
        // The snapshots.
        std::shared_ptr<ArchiveStore> archives;
        // The memory knowledge book a summary may go to.
        std::shared_ptr<KnowledgeBookStore> knowledgeBooks;
    };

    // `shown`: the page's message model (its window, hidden continue requests included, is read
    // while the page is shown).
    ChatTopicArchiver(Stores stores, std::shared_ptr<ChatBusyState> busy, const ChatMessageModel *shown,
                      std::shared_ptr<ChatTopicSink> sink, QObject *owner);

    void setArchive(Archive archive) { m_archive = std::move(archive); }

    // messageId: the backtrack point (none for a new topic).
    QCoro::Task<> startNewTopic(std::optional<QString> messageId, std::optional<QString> title, bool shouldClearIndex);
    QCoro::Task<> summarizeAndAddToMemory(std::vector<Json> messages);

    // summaryModel, else chatModel, else "gpt-4o-mini".
    static QString modelFor(const Json &api);
    // The conversation text of the title request: the last six messages as "User: "/"Assistant: "
    // lines without the final line break.
    static QString titleConversation(const std::vector<Json> &messages);

private:
    QCoro::Task<QString> generateTitle(std::vector<Json> messages);
    std::optional<QString> apiSystemPrompt(const Json &record) const;
    std::vector<Json> shownMessages() const;

    Stores m_stores;
    std::shared_ptr<ChatBusyState> m_busy;
    QPointer<const ChatMessageModel> m_shown;
    std::shared_ptr<ChatTopicSink> m_sink;
    Archive m_archive;
};
