// The facade over the schema and the table groups: each call goes to the class that owns it.

#include "services/database/DbService.h"

#include "services/database/DbChats.h"
#include "services/database/DbMcpLivePages.h"
#include "services/database/DbMoments.h"
#include "services/database/DbNotebook.h"
#include "services/database/DbSchema.h"

// Gives callers a single object for the database: the constructor builds one DbSchema and hands it
// to the four table classes, so all of them work through the same schema object. None of the
// forwarding methods is a coroutine; each returns the callee's task untouched, which saves a
// second coroutine frame and lets a failure surface where the caller awaits. Arguments are moved
// onwards because a method here returns while its task may still be suspended. The version is
// written twice since DbService.h only forward-declares DbSchema, and raising one constant alone,
// say to 11 against 10, stops the build here.
static_assert(DbService::kSchemaVersion == DbSchema::kSchemaVersion);

// Members are initialised in the order the class declares them, not in the order of this list.
// m_schema has to stay declared first, because the four other initialisers dereference it; moved
// below one of them, it would be read before it exists.
DbService::DbService()
    : m_schema(std::make_unique<DbSchema>()), m_chats(std::make_unique<DbChats>(*m_schema)),
      m_notebook(std::make_unique<DbNotebook>(*m_schema)), m_moments(std::make_unique<DbMoments>(*m_schema)),
      m_mcpLivePages(std::make_unique<DbMcpLivePages>(*m_schema)) {}

// Defined here rather than in the header because the unique_ptr to DbSchema needs the complete
// type to delete it, and the header only forward-declares that class. Members go in reverse order
// of declaration, so the table classes are destroyed before the schema they were built with.
// Nothing here awaits close(), so a caller that wants the checkpointed close has to await it
// before the destructor runs.
DbService::~DbService() = default;

// While a DbSchema::FileHold lives for this file, callers on the event loop wait inside this call.
// Code that keeps such a hold must not await it, or it would wait for itself.
QCoro::Task<SqlConnectionPtr> DbService::database() { return m_schema->database(); }

QString DbService::getDatabasePath() { return DbSchema::getDatabasePath(); }

// Forwarded so that users of the statement can do with DbService.h, where DbSchema is an
// incomplete type.
const char *DbService::ftsTableStatement() { return DbSchema::ftsTableStatement(); }

// Affects more than this instance, because the connection is shared by all instances of the file.
// A later database() call on this one opens the file again.
QCoro::Task<> DbService::close() { return m_schema->close(); }

QCoro::Task<> DbService::checkpoint() { return m_schema->checkpoint(); }

// ---------------------------------------------------------------- chats and messages

QCoro::Task<std::vector<Json>> DbService::getChatConfigs() { return m_chats->getChatConfigs(); }

QCoro::Task<> DbService::saveChatMetaDataFromRecord(Json record) {
    return m_chats->saveChatMetaDataFromRecord(std::move(record));
}

// Has the same signature as saveChatMetaDataFromRecord, so the compiler cannot notice when one is
// called in place of the other.
QCoro::Task<> DbService::replaceChatMetaDataWiping(Json record) {
    return m_chats->replaceChatMetaDataWiping(std::move(record));
}

QCoro::Task<Json> DbService::getChatRecord(QString chatId) { return m_chats->getChatRecord(std::move(chatId)); }
QCoro::Task<Json> DbService::getChatRecordWithMessages(QString chatId) {
    return m_chats->getChatRecordWithMessages(std::move(chatId));
}

QCoro::Task<> DbService::updateChatConfig(Json record) { return m_chats->updateChatConfig(std::move(record)); }

QCoro::Task<> DbService::deleteChatRecord(QString chatId) { return m_chats->deleteChatRecord(std::move(chatId)); }

QCoro::Task<bool> DbService::hasAnyPersistentMemoryEnabled() { return m_chats->hasAnyPersistentMemoryEnabled(); }

QCoro::Task<qint64> DbService::appendChatMessage(QString chatId, Json message) {
    return m_chats->appendChatMessage(std::move(chatId), std::move(message));
}

// Moving the vector hands over its buffer, so a long message list is not copied element by element
// on the way through.
QCoro::Task<> DbService::saveChatMessages(QString chatId, std::vector<Json> messages) {
    return m_chats->saveChatMessages(std::move(chatId), std::move(messages));
}

QCoro::Task<std::vector<Json>> DbService::getChatMessages(QString chatId) {
    return m_chats->getChatMessages(std::move(chatId));
}

// limit and sinceId go on without std::move because they are plain numbers, for which a move is
// just a copy. An empty sinceId reaches the callee as empty and is not turned into 0.
QCoro::Task<std::vector<Json>> DbService::getChatMessagesPaginated(QString chatId, int limit,
                                                                   std::optional<qint64> sinceId) {
    return m_chats->getChatMessagesPaginated(std::move(chatId), limit, sinceId);
}

QCoro::Task<qint64> DbService::getChatMessagesCount(QString chatId) {
    return m_chats->getChatMessagesCount(std::move(chatId));
}

// The offset comes before the limit here, while getRoleMoments takes the limit first. To skip 40
// rows and read 20, this call is (chatId, 40, 20) and that one (roleId, 20, 40); swapped numbers
// compile without complaint.
QCoro::Task<std::vector<Json>> DbService::getChatMessagesRange(QString chatId, qint64 offset, int limit) {
    return m_chats->getChatMessagesRange(std::move(chatId), offset, limit);
}

// The optional keeps a missing position apart from position 0, so test it with has_value() and not
// by comparing the number with zero.
QCoro::Task<std::optional<qint64>> DbService::getChatMessagePosition(QString chatId, QString messageId) {
    return m_chats->getChatMessagePosition(std::move(chatId), std::move(messageId));
}

QCoro::Task<qint64> DbService::getUserMessagesCount(QString chatId) {
    return m_chats->getUserMessagesCount(std::move(chatId));
}

QCoro::Task<std::vector<Json>> DbService::searchChatMessages(QString chatId, QString keyword, std::optional<int> limit) {
    return m_chats->searchChatMessages(std::move(chatId), std::move(keyword), limit);
}

QCoro::Task<> DbService::updateChatMessage(QString chatId, QString messageId, Json changes) {
    return m_chats->updateChatMessage(std::move(chatId), std::move(messageId), std::move(changes));
}

QCoro::Task<> DbService::deleteChatMessage(QString chatId, QString messageId) {
    return m_chats->deleteChatMessage(std::move(chatId), std::move(messageId));
}

QCoro::Task<> DbService::deleteChatMessagesSince(QString chatId, QString messageId) {
    return m_chats->deleteChatMessagesSince(std::move(chatId), std::move(messageId));
}

QCoro::Task<> DbService::deleteAllChatMessages(QString chatId) {
    return m_chats->deleteAllChatMessages(std::move(chatId));
}

QCoro::Task<std::vector<Json>> DbService::getUnsyncedMessages(QString chatId) {
    return m_chats->getUnsyncedMessages(std::move(chatId));
}

QCoro::Task<> DbService::markMessagesAsSynced(QString chatId, QStringList messageIds) {
    return m_chats->markMessagesAsSynced(std::move(chatId), std::move(messageIds));
}

QCoro::Task<std::vector<Json>> DbService::getAllChatMessages(QString chatId) {
    return m_chats->getAllChatMessages(std::move(chatId));
}

// Takes whole messages where markMessagesAsSynced takes ids, since ids alone carry no content
// against which a change could be noticed.
QCoro::Task<int> DbService::markMessagesAsSyncedIfUnchanged(QString chatId, std::vector<Json> sentMessages) {
    return m_chats->markMessagesAsSyncedIfUnchanged(std::move(chatId), std::move(sentMessages));
}

QCoro::Task<bool> DbService::isChatAutoSyncEnabled(QString chatId) {
    return m_chats->isChatAutoSyncEnabled(std::move(chatId));
}

// ---------------------------------------------------------------- notebook

QCoro::Task<> DbService::setKvData(QString chatId, QString category, QString key, QString value) {
    return m_notebook->setKvData(std::move(chatId), std::move(category), std::move(key), std::move(value));
}

QCoro::Task<std::optional<Json>> DbService::getKvDataByKey(QString chatId, QString category, QString key) {
    return m_notebook->getKvDataByKey(std::move(chatId), std::move(category), std::move(key));
}

QCoro::Task<std::vector<Json>> DbService::getKvDataByCategory(QString chatId, QString category) {
    return m_notebook->getKvDataByCategory(std::move(chatId), std::move(category));
}

QCoro::Task<QStringList> DbService::getKvDataCategories(QString chatId) {
    return m_notebook->getKvDataCategories(std::move(chatId));
}

QCoro::Task<std::vector<Json>> DbService::getAllKvData(QString chatId) {
    return m_notebook->getAllKvData(std::move(chatId));
}

// Returns an int where deleteKvDataByKey returns a bool; both convert to each other silently, so
// keep the types the same here and in DbNotebook when changing either.
QCoro::Task<int> DbService::deleteKvDataByCategory(QString chatId, QString category) {
    return m_notebook->deleteKvDataByCategory(std::move(chatId), std::move(category));
}

QCoro::Task<bool> DbService::deleteKvDataByKey(QString chatId, QString category, QString key) {
    return m_notebook->deleteKvDataByKey(std::move(chatId), std::move(category), std::move(key));
}

// Five of the six strings after one another could be swapped without a compile error, so the order
// matters: old place, new place, then value. Moving key x of category a to key y of category b is
// (chatId, a, x, b, y, value).
QCoro::Task<> DbService::moveKvData(QString chatId, QString oldCategory, QString oldKey, QString category, QString key,
                                    QString value) {
    return m_notebook->moveKvData(std::move(chatId), std::move(oldCategory), std::move(oldKey), std::move(category),
                                  std::move(key), std::move(value));
}

// Unlike the numeric optionals above, this one holds a QString, so moving it avoids touching the
// string's reference count. An empty optional and an empty string stay different values for the
// callee.
QCoro::Task<std::vector<Json>> DbService::searchKvData(QString chatId, std::optional<QString> category, Json query) {
    return m_notebook->searchKvData(std::move(chatId), std::move(category), std::move(query));
}

// ---------------------------------------------------------------- moments

QCoro::Task<> DbService::createMoment(Json moment) { return m_moments->createMoment(std::move(moment)); }

// The limit precedes the offset, the reverse of getChatMessagesRange; both are int, so only the
// order tells them apart.
QCoro::Task<std::vector<Json>> DbService::getRoleMoments(QString roleId, int limit, int offset) {
    return m_moments->getRoleMoments(std::move(roleId), limit, offset);
}

QCoro::Task<qint64> DbService::getRoleMomentsCount(QString roleId) {
    return m_moments->getRoleMomentsCount(std::move(roleId));
}

QCoro::Task<> DbService::updateMomentContent(QString momentId, QString content) {
    return m_moments->updateMomentContent(std::move(momentId), std::move(content));
}

QCoro::Task<> DbService::updateMomentImages(QString momentId, QStringList images) {
    return m_moments->updateMomentImages(std::move(momentId), std::move(images));
}

QCoro::Task<> DbService::addMomentComment(QString momentId, QString userName, QString content) {
    return m_moments->addMomentComment(std::move(momentId), std::move(userName), std::move(content));
}

// Comments are addressed by their own number and not by the moment's string id, so no momentId is
// needed here or in deleteMomentComment.
QCoro::Task<> DbService::updateMomentComment(qint64 commentId, QString content) {
    return m_moments->updateMomentComment(commentId, std::move(content));
}

QCoro::Task<> DbService::deleteMomentComment(qint64 commentId) { return m_moments->deleteMomentComment(commentId); }

QCoro::Task<bool> DbService::toggleMomentLike(QString momentId, QString userName) {
    return m_moments->toggleMomentLike(std::move(momentId), std::move(userName));
}

QCoro::Task<> DbService::deleteMoment(QString momentId) { return m_moments->deleteMoment(std::move(momentId)); }

QCoro::Task<> DbService::deleteRoleMoments(QString roleId) { return m_moments->deleteRoleMoments(std::move(roleId)); }

QCoro::Task<std::vector<Json>> DbService::getRelatedChatRecords(QString momentId) {
    return m_moments->getRelatedChatRecords(std::move(momentId));
}

// ---------------------------------------------------------------- MCP servers and LivePages

QCoro::Task<std::vector<Json>> DbService::getAllMcpServers() { return m_mcpLivePages->getAllMcpServers(); }

QCoro::Task<> DbService::insertMcpServer(Json row) { return m_mcpLivePages->insertMcpServer(std::move(row)); }

// The id travels beside the row, and C++ leaves the order in which arguments are initialised open.
// A caller that reads the id out of the same Json it moves in should copy the id to a variable
// first, or it may read a moved-from row.
QCoro::Task<> DbService::updateMcpServer(QString id, Json row) {
    return m_mcpLivePages->updateMcpServer(std::move(id), std::move(row));
}

QCoro::Task<> DbService::deleteMcpServer(QString id) { return m_mcpLivePages->deleteMcpServer(std::move(id)); }

QCoro::Task<std::vector<Json>> DbService::getLivePages() { return m_mcpLivePages->getLivePages(); }

QCoro::Task<std::optional<Json>> DbService::getLivePageById(QString id) {
    return m_mcpLivePages->getLivePageById(std::move(id));
}

QCoro::Task<std::optional<Json>> DbService::getLivePageBySlug(QString slug) {
    return m_mcpLivePages->getLivePageBySlug(std::move(slug));
}

// excludeId is passed on as it came: nullopt and an optional holding an empty string are not
// merged here, so a caller with no page to exclude should pass nullopt.
QCoro::Task<bool> DbService::livePageSlugExists(QString slug, std::optional<QString> excludeId) {
    return m_mcpLivePages->livePageSlugExists(std::move(slug), std::move(excludeId));
}

QCoro::Task<> DbService::saveLivePage(Json row) { return m_mcpLivePages->saveLivePage(std::move(row)); }

QCoro::Task<> DbService::deleteLivePage(QString id) { return m_mcpLivePages->deleteLivePage(std::move(id)); }
