/*
 * Connects the chat pipeline to its storage. One class forwards message operations to a shared
 * MessageManager, the other reads key-value rows, knowledge books and vectorized content through
 * the database and storage members it owns. makeChatPipeline() creates both and hands them to a
 * new ChatPipeline. Most methods are coroutines that await the matching call and return its
 * result.
 */
#include "pages/chat/ChatPipelineStores.h"

#include "pages/chat/ChatPipeline.h"
#include "services/chat/MessageManager.h"
#include "services/storage/StorageService.h"

#include <QDebug>

MessageManagerStore::MessageManagerStore(std::shared_ptr<MessageManager> manager) : m_manager(std::move(manager)) {}

QCoro::Task<QString> MessageManagerStore::addMessage(Json message) {
    // The local copy of the shared pointer lives in the coroutine frame, so the manager survives
    // the await even if this store is destroyed meanwhile. The other coroutines of this class do
    // the same.
    auto manager = m_manager;
    const qint64 id = co_await manager->addMessage(std::move(message));
    // The numeric row id becomes text, 42 giving "42", which is the form the id-taking methods
    // here expect.
    co_return QString::number(id);
}

QCoro::Task<> MessageManagerStore::updateMessageContentById(QString id, QString content, bool updateFts,
                                                            bool skipAutoSync) {
    auto manager = m_manager;
    // The manager takes the two flags in the opposite order from this method. Both are bool, so
    // the compiler would not notice a swap.
    co_await manager->updateMessageContentById(std::move(id), std::move(content), skipAutoSync, updateFts);
}

QCoro::Task<> MessageManagerStore::deleteMessage(QString id) {
    auto manager = m_manager;
    co_await manager->deleteMessage(std::move(id));
}

QCoro::Task<std::vector<Json>> MessageManagerStore::getAllMessages() {
    auto manager = m_manager;
    std::vector<Json> all = co_await manager->getAllMessages();
    co_return all;
}

void MessageManagerStore::setPersistentMemoryEnabled() { m_manager->setPersistentMemoryEnabled(); }

QCoro::Task<std::vector<Json>> MessageManagerStore::searchPersistentMemory(QString query, int limit) {
    auto manager = m_manager;
    std::vector<Json> hits = co_await manager->searchPersistentMemory(std::move(query), limit);
    co_return hits;
}

StorageChatDataSource::StorageChatDataSource(Preferences &preferences)
    : m_storage(std::make_unique<StorageService>(preferences)) {}

// Defined here because destroying the unique_ptr needs the complete StorageService type, which
// this file includes.
StorageChatDataSource::~StorageChatDataSource() = default;

// The reads of this class run on members it owns, without a copy in the coroutine frame, so keep
// the source alive while one is pending.
QCoro::Task<std::vector<Json>> StorageChatDataSource::getAllKvData(QString chatId) {
    std::vector<Json> rows = co_await m_db.getAllKvData(std::move(chatId));
    co_return rows;
}

QCoro::Task<std::vector<Json>> StorageChatDataSource::getKvDataByCategory(QString chatId, QString category) {
    std::vector<Json> rows = co_await m_db.getKvDataByCategory(std::move(chatId), std::move(category));
    co_return rows;
}

QCoro::Task<QStringList> StorageChatDataSource::getKnowledgeBooks() {
    QStringList books = co_await m_storage->getKnowledgeBooks();
    co_return books;
}

QCoro::Task<QStringList> StorageChatDataSource::getSelectedKnowledgeBooks() {
    QStringList books = co_await m_storage->getSelectedKnowledgeBooks();
    co_return books;
}

QCoro::Task<std::shared_ptr<const Json>> StorageChatDataSource::readVectorizedContent(QString bookName) {
    VectorChunks chunks = co_await m_storage->readVectorizedContent(std::move(bookName));
    // Hands the chunks on as a shared pointer to const, so callers read the content without being
    // able to change it.
    co_return chunks;
}

QCoro::Task<QStringList> StorageChatDataSource::getEnabledMemories(QString chatId) {
    // The long-term memory store registers itself; until then a chat has no memories here.
    Q_UNUSED(chatId);
    co_return QStringList();
}

QCoro::Task<std::vector<Json>> StorageChatDataSource::getAllMcpServers() {
    // The MCP server rows come with their store; until then no server is listed.
    co_return std::vector<Json>();
}

// The new message store shares ownership of the manager with any other holder. The preferences
// travel by reference to both the data source and the pipeline.
std::shared_ptr<ChatPipeline> makeChatPipeline(Json chatRecord, std::shared_ptr<MessageManager> manager,
                                               Preferences &preferences) {
    return std::make_shared<ChatPipeline>(std::move(chatRecord), std::make_shared<MessageManagerStore>(std::move(manager)),
                                          std::make_shared<StorageChatDataSource>(preferences), preferences);
}
