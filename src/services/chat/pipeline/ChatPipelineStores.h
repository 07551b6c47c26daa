#pragma once
// The pipeline's views over the real services: the chat's message manager and the stores of
// the documents root and the database.

#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/database/DbService.h"

#include <memory>

class ChatPipeline;
class MessageManager;
class Preferences;
class StorageService;
class VectorBook;

class MessageManagerStore : public ChatMessageStore {
public:
    explicit MessageManagerStore(std::shared_ptr<MessageManager> manager);

    QCoro::Task<QString> addMessage(Json message) override;
    QCoro::Task<> updateMessageContentById(QString id, QString content, bool updateFts, bool skipAutoSync) override;
    QCoro::Task<> deleteMessage(QString id) override;
    void markReplyIncomplete(const QString &id) override;
    QCoro::Task<std::pair<QString, QString>> addExchange(Json userMessage, Json replyMessage) override;
    QCoro::Task<> completeReply(QString id, QString content) override;
    QCoro::Task<> rollbackExchange(QString userId, QString replyId) override;
    QCoro::Task<> ready() override;
    QCoro::Task<std::vector<Json>> getAllMessages() override;
    QCoro::Task<std::vector<Json>> getRecentMessages(int limit) override;
    void setPersistentMemoryEnabled() override;
    QCoro::Task<std::vector<Json>> searchPersistentMemory(QString query, int limit) override;

private:
    std::shared_ptr<MessageManager> m_manager;
};

class StorageChatDataSource : public ChatDataSource {
public:
    explicit StorageChatDataSource(Preferences &preferences);
    ~StorageChatDataSource() override;

    QCoro::Task<std::vector<Json>> getAllKvData(QString chatId) override;
    QCoro::Task<std::vector<Json>> getKvDataByCategory(QString chatId, QString category) override;
    QCoro::Task<QStringList> getKnowledgeBooks() override;
    QCoro::Task<QStringList> getSelectedKnowledgeBooks() override;
    QCoro::Task<std::shared_ptr<const Json>> readVectorizedContent(QString bookName) override;
    QCoro::Task<QStringList> getEnabledMemories(QString chatId) override;
    QCoro::Task<std::vector<Json>> getAllMcpServers() override;

private:
    std::unique_ptr<StorageService> m_storage;
    DbService m_db;
};

// Knowledge recall over the embedding service of an API configuration.
class VectorizationSearch : public ChatVectorSearch {
public:
    VectorizationSearch(QString apiKey, QString baseUrl, QString model);
    QCoro::Task<std::vector<std::vector<double>>> getEmbeddings(QStringList texts) override;
    // Large books are ranked on a worker thread; the records are shared and never changed.
    // The first recall of a book ranks its records and starts packing its vectors on a worker
    // (VectorBook); later recalls of the same records rank the packed form once it is there.
    // A changed book comes as other records and is packed anew; the old packed form is dropped
    // once the book store no longer holds its records.
    QCoro::Task<std::vector<Json>> searchSimilarContent(std::shared_ptr<const Json> segments, std::vector<double> query,
                                                        int k, double threshold) override;

    // How many books are held packed (for tests).
    size_t packedBooks() const;

private:
    struct Packed {
        std::shared_ptr<const Json> records;       // held, so the book store never changes them in place
        std::shared_ptr<const VectorBook> vectors; // null while packing, or when the book cannot be
    };
    // Shared with running searches and packing, which may outlive this object.
    using PackedList = std::vector<Packed>;

    static void packLater(const std::shared_ptr<PackedList> &list, const std::shared_ptr<const Json> &segments);

    QString m_apiKey;
    QString m_baseUrl;
    QString m_model;
    std::shared_ptr<PackedList> m_packed = std::make_shared<PackedList>();
};

// The page's embedding service: present only when the configuration names an embedding
// model; key and address fall back to the chat's when empty.
std::shared_ptr<ChatVectorSearch> makeVectorSearch(const Json &apiConfig);

// The pipeline of one chat page over the chat's message manager and the real stores.
std::shared_ptr<ChatPipeline> makeChatPipeline(Json chatRecord, std::shared_ptr<MessageManager> manager,
                                               Preferences &preferences);
