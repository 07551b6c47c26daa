#include "services/chat/pipeline/ChatPipelineStores.h"

#include "services/chat/messages/MessageManager.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/memory/MemoryService.h"
#include "services/memory/VectorBook.h"
#include "services/memory/VectorizationService.h"
#include "services/storage/StorageService.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

MessageManagerStore::MessageManagerStore(std::shared_ptr<MessageManager> manager) : m_manager(std::move(manager)) {}

QCoro::Task<QString> MessageManagerStore::addMessage(Json message) {
    auto manager = m_manager;
    const qint64 id = co_await manager->addMessage(std::move(message));
    co_return QString::number(id);
}

QCoro::Task<> MessageManagerStore::updateMessageContentById(QString id, QString content, bool updateFts,
                                                            bool skipAutoSync) {
    auto manager = m_manager;
    co_await manager->updateMessageContentById(std::move(id), std::move(content), skipAutoSync, updateFts);
}

QCoro::Task<> MessageManagerStore::deleteMessage(QString id) {
    auto manager = m_manager;
    co_await manager->deleteMessage(std::move(id));
}

void MessageManagerStore::markReplyIncomplete(const QString &id) { m_manager->markReplyIncomplete(id); }

QCoro::Task<std::pair<QString, QString>> MessageManagerStore::addExchange(Json userMessage, Json replyMessage) {
    auto manager = m_manager;
    const std::pair<qint64, qint64> ids = co_await manager->addExchange(std::move(userMessage), std::move(replyMessage));
    co_return std::pair<QString, QString>(QString::number(ids.first), QString::number(ids.second));
}

QCoro::Task<> MessageManagerStore::completeReply(QString id, QString content) {
    auto manager = m_manager;
    co_await manager->completeReply(std::move(id), std::move(content));
}

QCoro::Task<> MessageManagerStore::rollbackExchange(QString userId, QString replyId) {
    auto manager = m_manager;
    co_await manager->rollbackExchange(std::move(userId), std::move(replyId));
}

QCoro::Task<> MessageManagerStore::ready() {
    auto manager = m_manager;
    co_await manager->ensureReady();
}

QCoro::Task<std::vector<Json>> MessageManagerStore::getAllMessages() {
    auto manager = m_manager;
    std::vector<Json> all = co_await manager->getAllMessages();
    co_return all;
}

QCoro::Task<std::vector<Json>> MessageManagerStore::getRecentMessages(int limit) {
    auto manager = m_manager;
    std::vector<Json> rows = co_await manager->getRecentMessages(limit);
    co_return rows;
}

void MessageManagerStore::setPersistentMemoryEnabled() { m_manager->setPersistentMemoryEnabled(); }

QCoro::Task<std::vector<Json>> MessageManagerStore::searchPersistentMemory(QString query, int limit) {
    auto manager = m_manager;
    std::vector<Json> hits = co_await manager->searchPersistentMemory(std::move(query), limit);
    co_return hits;
}

StorageChatDataSource::StorageChatDataSource(Preferences &preferences)
    : m_storage(std::make_unique<StorageService>(preferences)) {}

StorageChatDataSource::~StorageChatDataSource() = default;

QCoro::Task<std::vector<Json>> StorageChatDataSource::getAllKvData(QString chatId) {
    std::vector<Json> rows = co_await m_db.notebook().getAllKvData(std::move(chatId));
    co_return rows;
}

QCoro::Task<std::vector<Json>> StorageChatDataSource::getKvDataByCategory(QString chatId, QString category) {
    std::vector<Json> rows = co_await m_db.notebook().getKvDataByCategory(std::move(chatId), std::move(category));
    co_return rows;
}

QCoro::Task<QStringList> StorageChatDataSource::getKnowledgeBooks() {
    QStringList books = co_await m_storage->knowledgeBooks().getKnowledgeBooks();
    co_return books;
}

QCoro::Task<QStringList> StorageChatDataSource::getSelectedKnowledgeBooks() {
    QStringList books = co_await m_storage->knowledgeBooks().getSelectedKnowledgeBooks();
    co_return books;
}

QCoro::Task<std::shared_ptr<const Json>> StorageChatDataSource::readVectorizedContent(QString bookName) {
    VectorChunks chunks = co_await m_storage->knowledgeBooks().readVectorizedContent(std::move(bookName));
    co_return chunks;
}

QCoro::Task<QStringList> StorageChatDataSource::getEnabledMemories(QString chatId) {
    MemoryService memories;
    QStringList enabled = co_await memories.getEnabledMemories(std::move(chatId));
    co_return enabled;
}

QCoro::Task<std::vector<Json>> StorageChatDataSource::getAllMcpServers() {
    std::vector<Json> rows = co_await m_storage->mcpServers().getAllMcpServers();
    co_return rows;
}

std::shared_ptr<ChatPipeline> makeChatPipeline(Json chatRecord, std::shared_ptr<MessageManager> manager,
                                               Preferences &preferences) {
    return std::make_shared<ChatPipeline>(std::move(chatRecord),
                                          std::make_shared<MessageManagerStore>(std::move(manager)),
                                          std::make_shared<StorageChatDataSource>(preferences), preferences);
}

VectorizationSearch::VectorizationSearch(QString apiKey, QString baseUrl, QString model)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_model(std::move(model)) {}

QCoro::Task<std::vector<std::vector<double>>> VectorizationSearch::getEmbeddings(QStringList texts) {
    const VectorizationService service(m_apiKey, m_baseUrl, m_model);
    std::vector<std::vector<double>> vectors = co_await service.getEmbeddings(std::move(texts));
    co_return vectors;
}

namespace {
// Books kept packed at most; the book store keeps as many parsed side files.
constexpr size_t kMaxPackedBooks = 8;
// About 50 ms of the plain ranking on the window's thread; beyond that a worker ranks the book.
constexpr size_t kWorkerCells = 2000000;

// Ranks with the packed form when there is one; errors are carried back as text.
std::pair<std::vector<Json>, QString> rank(const std::shared_ptr<const Json> &segments,
                                           const std::shared_ptr<const VectorBook> &packed,
                                           const std::vector<double> &query, int k, double threshold) {
    try {
        const Json::array_t &list = segments->get_ref<const Json::array_t &>();
        return {packed ? packed->search(list, query, k, threshold)
                       : VectorizationService::searchSimilarContent(list, query, k, threshold),
                QString()};
    } catch (const std::exception &e) {
        return {{}, QString::fromUtf8(e.what())};
    }
}
} // namespace

size_t VectorizationSearch::packedBooks() const {
    return size_t(std::count_if(m_packed->begin(), m_packed->end(), [](const Packed &p) { return bool(p.vectors); }));
}

void VectorizationSearch::packLater(const std::shared_ptr<PackedList> &list, const std::shared_ptr<const Json> &segments) {
    list->push_back({segments, {}});
    if (list->size() > kMaxPackedBooks) list->erase(list->begin());
    QtConcurrent::run([segments]() -> std::shared_ptr<const VectorBook> {
        try {
            return VectorBook::pack(segments->get_ref<const Json::array_t &>());
        } catch (const std::exception &) {
            return {}; // out of memory: the plain ranking goes on
        }
    }).then(QCoreApplication::instance(), [list, segments](std::shared_ptr<const VectorBook> vectors) {
        for (Packed &p : *list)
            if (p.records == segments) p.vectors = std::move(vectors);
    });
}

QCoro::Task<std::vector<Json>> VectorizationSearch::searchSimilarContent(std::shared_ptr<const Json> segments,
                                                                         std::vector<double> query, int k,
                                                                         double threshold) {
    static const Json::array_t empty;
    if (!segments || !segments->is_array())
        co_return VectorizationService::searchSimilarContent(empty, query, k, threshold);
    const auto packedList = m_packed;
    // A book whose records only this list still holds was changed or let go by the book store.
    std::erase_if(*packedList, [](const Packed &p) { return p.records.use_count() == 1; });
    const auto known = std::find_if(packedList->begin(), packedList->end(),
                                    [&](const Packed &p) { return p.records == segments; });
    std::shared_ptr<const VectorBook> packed;
    if (known != packedList->end()) packed = known->vectors;
    else if (QCoreApplication::instance() && !segments->empty()) packLater(packedList, segments);

    const size_t cells = segments->size() * std::max<size_t>(query.size(), 1);
    // The packed form ranks several times faster: the window's thread takes larger books then.
    const size_t workerCells = packed ? 4 * kWorkerCells : kWorkerCells;
    std::pair<std::vector<Json>, QString> result;
    if (cells < workerCells) {
        result = rank(segments, packed, query, k, threshold);
    } else {
        result = co_await QtConcurrent::run(
            [segments, packed, query, k, threshold] { return rank(segments, packed, query, k, threshold); });
    }
    if (!result.second.isEmpty()) throw std::runtime_error(result.second.toStdString());
    co_return std::move(result.first);
}

std::shared_ptr<ChatVectorSearch> makeVectorSearch(const Json &apiConfig) {
    const QString model = str(apiConfig, "embeddingModel");
    if (model.isEmpty()) return {};
    QString key = str(apiConfig, "embeddingApiKey");
    if (key.isEmpty()) key = str(apiConfig, "apiKey");
    QString url = str(apiConfig, "embeddingApiUrl");
    if (url.isEmpty()) url = str(apiConfig, "apiBaseUrl");
    return std::make_shared<VectorizationSearch>(key, url, model);
}
