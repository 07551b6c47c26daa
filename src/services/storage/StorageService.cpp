// The facade hands every call to the store of its kind of data: each forwarder returns the
// store's own task, so a call through the facade costs no coroutine frame of its own.
#include "services/storage/StorageService.h"

#include <utility>

StorageService::StorageService(Preferences &preferences)
    : m_settings(preferences), m_lists(preferences), m_apiConfigs(preferences, m_database),
      m_chats(m_database, m_apiConfigs, m_lists), m_archives(m_database), m_knowledgeBooks(preferences),
      m_moments(preferences, m_database), m_mcpServers(m_database), m_livePages(preferences, m_database, m_apiConfigs) {}

QCoro::Task<> StorageService::ensureDatabaseInitialized() { return m_database.ensureInitialized(); }

QCoro::Task<std::optional<QString>> StorageService::getSystemPrompt() { return m_settings.getSystemPrompt(); }

QCoro::Task<qint64> StorageService::getHistoryCount() { return m_settings.getHistoryCount(); }

QCoro::Task<qint64> StorageService::getMaxTokens() { return m_settings.getMaxTokens(); }

QCoro::Task<bool> StorageService::getEnableTemperature() { return m_settings.getEnableTemperature(); }

QCoro::Task<double> StorageService::getTemperature() { return m_settings.getTemperature(); }

QCoro::Task<> StorageService::saveSystemPrompt(QString systemPrompt, qint64 historyCount, qint64 maxTokens,
                                               bool enableTemperature, double temperature) {
    return m_settings.saveSystemPrompt(std::move(systemPrompt), historyCount, maxTokens, enableTemperature, temperature);
}

QCoro::Task<bool> StorageService::getGroupChatEnabled() { return m_settings.getGroupChatEnabled(); }

QCoro::Task<> StorageService::saveGroupChatEnabled(bool enabled) { return m_settings.saveGroupChatEnabled(enabled); }

QCoro::Task<qint64> StorageService::getGroupChatHistoryCount() { return m_settings.getGroupChatHistoryCount(); }

QCoro::Task<qint64> StorageService::getGroupChatMaxTokens() { return m_settings.getGroupChatMaxTokens(); }

QCoro::Task<> StorageService::saveGroupChatSettings(qint64 historyCount, qint64 maxTokens) {
    return m_settings.saveGroupChatSettings(historyCount, maxTokens);
}

QCoro::Task<qint64> StorageService::getChatMessagePageSize() { return m_settings.getChatMessagePageSize(); }

QCoro::Task<> StorageService::setChatMessagePageSize(qint64 size) { return m_settings.setChatMessagePageSize(size); }

QCoro::Task<bool> StorageService::isLabEnabled() { return m_settings.isLabEnabled(); }

QCoro::Task<bool> StorageService::isFloatingBallEnabled() { return m_settings.isFloatingBallEnabled(); }

QCoro::Task<> StorageService::setFloatingBallEnabled(bool enabled) {
    return m_settings.setFloatingBallEnabled(enabled);
}

QCoro::Task<double> StorageService::getFloatingBallAlpha() { return m_settings.getFloatingBallAlpha(); }

QCoro::Task<> StorageService::setFloatingBallAlpha(double alpha) { return m_settings.setFloatingBallAlpha(alpha); }

QCoro::Task<std::optional<QPointF>> StorageService::getFloatingBallPosition() {
    return m_settings.getFloatingBallPosition();
}

QCoro::Task<> StorageService::saveFloatingBallPosition(double x, double y) {
    return m_settings.saveFloatingBallPosition(x, y);
}

QCoro::Task<std::optional<QString>> StorageService::getFloatingBallLastRoute() {
    return m_settings.getFloatingBallLastRoute();
}

QCoro::Task<> StorageService::setFloatingBallLastRoute(QString route) {
    return m_settings.setFloatingBallLastRoute(std::move(route));
}

QCoro::Task<bool> StorageService::getCloudChatSyncEnabled() { return m_settings.getCloudChatSyncEnabled(); }

QCoro::Task<> StorageService::setCloudChatSyncEnabled(bool enabled) {
    return m_settings.setCloudChatSyncEnabled(enabled);
}

QCoro::Task<QString> StorageService::getCloudApiBaseUrl() { return m_settings.getCloudApiBaseUrl(); }

QCoro::Task<> StorageService::setCloudApiBaseUrl(QString url) { return m_settings.setCloudApiBaseUrl(std::move(url)); }

QSet<QString> StorageService::getNotebookAutoLoadCategories(const QString &chatId) {
    return m_settings.getNotebookAutoLoadCategories(chatId);
}

QCoro::Task<> StorageService::saveNotebookAutoLoadCategories(QString chatId, QStringList categories) {
    return m_settings.saveNotebookAutoLoadCategories(std::move(chatId), std::move(categories));
}

QCoro::Task<Json> StorageService::getApiConfigs() { return m_apiConfigs.getApiConfigs(); }

QCoro::Task<> StorageService::saveApiConfigs(Json configs) { return m_apiConfigs.saveApiConfigs(std::move(configs)); }

QCoro::Task<Json> StorageService::getDefaultApiConfig() { return m_apiConfigs.getDefaultApiConfig(); }

QCoro::Task<Json> StorageService::getActiveApiConfig() { return m_apiConfigs.getActiveApiConfig(); }

Json StorageService::defaultApiConfig() { return ApiConfigStore::defaultApiConfig(); }

Json StorageService::findConfig(const Json &list, const Json &id, const Json &fallback) {
    return ApiConfigStore::findConfig(list, id, fallback);
}

QCoro::Task<Json> StorageService::getRoleConfigs() { return m_lists.getRoleConfigs(); }

QCoro::Task<> StorageService::saveRoleConfigs(Json roles) { return m_lists.saveRoleConfigs(std::move(roles)); }

QCoro::Task<Json> StorageService::getRoleConfig(std::optional<QString> id) {
    return m_lists.getRoleConfig(std::move(id));
}

QCoro::Task<bool> StorageService::deleteRoleConfig(QString id) { return m_lists.deleteRoleConfig(std::move(id)); }

QCoro::Task<Json> StorageService::getMaskConfigs() { return m_lists.getMaskConfigs(); }

QCoro::Task<> StorageService::saveMaskConfigs(Json masks) { return m_lists.saveMaskConfigs(std::move(masks)); }

QCoro::Task<Json> StorageService::getCommonTexts() { return m_lists.getCommonTexts(); }

QCoro::Task<> StorageService::saveCommonTexts(Json texts) { return m_lists.saveCommonTexts(std::move(texts)); }

QCoro::Task<QStringList> StorageService::getShortcutFavorites() { return m_lists.getShortcutFavorites(); }

QCoro::Task<> StorageService::saveShortcutFavorites(QStringList ids) {
    return m_lists.saveShortcutFavorites(std::move(ids));
}

QCoro::Task<Json> StorageService::getCustomPrompts() { return m_lists.getCustomPrompts(); }

QCoro::Task<> StorageService::saveCustomPrompts(Json prompts) { return m_lists.saveCustomPrompts(std::move(prompts)); }

QCoro::Task<Json> StorageService::getInjectedPrompts() { return m_lists.getInjectedPrompts(); }

QCoro::Task<bool> StorageService::saveInjectedPrompts(Json prompts) {
    return m_lists.saveInjectedPrompts(std::move(prompts));
}

QCoro::Task<bool> StorageService::addInjectedPrompt(Json &prompt) { return m_lists.addInjectedPrompt(prompt); }

QCoro::Task<bool> StorageService::updateInjectedPrompt(Json prompt) {
    return m_lists.updateInjectedPrompt(std::move(prompt));
}

QCoro::Task<bool> StorageService::deleteInjectedPrompt(QString id) {
    return m_lists.deleteInjectedPrompt(std::move(id));
}

QCoro::Task<bool> StorageService::reorderInjectedPrompts(Json prompts) {
    return m_lists.reorderInjectedPrompts(std::move(prompts));
}

QCoro::Task<std::vector<Json>> StorageService::getChatConfigs() { return m_chats.getChatConfigs(); }

QCoro::Task<std::vector<Json>> StorageService::getChatConfigsOrThrow() { return m_chats.getChatConfigsOrThrow(); }

QCoro::Task<Json> StorageService::getChatRecord(QString chatId) { return m_chats.getChatRecord(std::move(chatId)); }
QCoro::Task<Json> StorageService::getChatRecordWithMessages(QString chatId) {
    return m_chats.getChatRecordWithMessages(std::move(chatId));
}

QCoro::Task<Json> StorageService::getLatestChatRecordById(QString chatId) {
    return m_chats.getLatestChatRecordById(std::move(chatId));
}

QCoro::Task<> StorageService::saveChatRecord(Json &record) { return m_chats.saveChatRecord(record); }

QCoro::Task<> StorageService::saveChatMetaData(Json &record) { return m_chats.saveChatMetaData(record); }

QCoro::Task<> StorageService::updateChatConfig(Json &record) { return m_chats.updateChatConfig(record); }

QCoro::Task<bool> StorageService::deleteChatRecord(QString chatId) {
    return m_chats.deleteChatRecord(std::move(chatId));
}

QCoro::Task<qint64> StorageService::appendChatMessage(QString chatId, Json message) {
    return m_chats.appendChatMessage(std::move(chatId), std::move(message));
}

QCoro::Task<> StorageService::updateChatMessage(QString chatId, QString messageId, Json changes) {
    return m_chats.updateChatMessage(std::move(chatId), std::move(messageId), std::move(changes));
}

QCoro::Task<> StorageService::deleteChatMessage(QString chatId, QString messageId) {
    return m_chats.deleteChatMessage(std::move(chatId), std::move(messageId));
}

QCoro::Task<> StorageService::deleteAllChatMessages(QString chatId) {
    return m_chats.deleteAllChatMessages(std::move(chatId));
}

QCoro::Task<> StorageService::deleteChatMessagesSince(QString chatId, QString messageId) {
    return m_chats.deleteChatMessagesSince(std::move(chatId), std::move(messageId));
}

QCoro::Task<std::vector<Json>> StorageService::getChatMessages(QString chatId) {
    return m_chats.getChatMessages(std::move(chatId));
}

QCoro::Task<std::vector<Json>> StorageService::getChatMessagesPaginated(QString chatId, int limit,
                                                                        std::optional<qint64> sinceId) {
    return m_chats.getChatMessagesPaginated(std::move(chatId), limit, std::move(sinceId));
}

QCoro::Task<qint64> StorageService::getChatMessagesCount(QString chatId) {
    return m_chats.getChatMessagesCount(std::move(chatId));
}

QCoro::Task<std::optional<Json>> StorageService::getLastChatMessage(QString chatId) {
    return m_chats.getLastChatMessage(std::move(chatId));
}

QCoro::Task<std::vector<Json>> StorageService::searchChatMessages(QString chatId, QString keyword) {
    return m_chats.searchChatMessages(std::move(chatId), std::move(keyword));
}

void StorageService::setClearChatIndexHook(std::function<QCoro::Task<>(QString)> hook) {
    return ChatStore::setClearChatIndexHook(std::move(hook));
}

QCoro::Task<QString> StorageService::saveChatHistory(QString chatId, std::vector<Json> messages, QString title) {
    return m_archives.saveChatHistory(std::move(chatId), std::move(messages), std::move(title));
}

QCoro::Task<std::vector<Json>> StorageService::getChatHistories(QString chatId) {
    return m_archives.getChatHistories(std::move(chatId));
}

QCoro::Task<std::optional<Json>> StorageService::getChatHistory(QString chatId, QString historyId) {
    return m_archives.getChatHistory(std::move(chatId), std::move(historyId));
}

QCoro::Task<> StorageService::updateChatHistoryTitle(QString chatId, QString historyId, QString title) {
    return m_archives.updateChatHistoryTitle(std::move(chatId), std::move(historyId), std::move(title));
}

QCoro::Task<> StorageService::loadChatHistory(QString chatId, QString historyId) {
    return m_archives.loadChatHistory(std::move(chatId), std::move(historyId));
}

QCoro::Task<> StorageService::deleteChatHistory(QString chatId, QString historyId) {
    return m_archives.deleteChatHistory(std::move(chatId), std::move(historyId));
}

QCoro::Task<> StorageService::clearAllChatHistories(QString chatId) {
    return m_archives.clearAllChatHistories(std::move(chatId));
}

QCoro::Task<int> StorageService::loadChatMetaAndMessagesFromFiles() {
    return m_archives.loadChatMetaAndMessagesFromFiles();
}

QCoro::Task<QString> StorageService::getDraftMessage(QString chatId) {
    return m_settings.getDraftMessage(std::move(chatId));
}

QCoro::Task<> StorageService::saveDraftMessage(QString chatId, QString text) {
    return m_settings.saveDraftMessage(std::move(chatId), std::move(text));
}

QCoro::Task<> StorageService::deleteDraftMessage(QString chatId) {
    return m_settings.deleteDraftMessage(std::move(chatId));
}

QCoro::Task<QStringList> StorageService::getSearchKeywordHistory() { return m_settings.getSearchKeywordHistory(); }

QCoro::Task<> StorageService::saveSearchKeywordHistory(QString keyword) {
    return m_settings.saveSearchKeywordHistory(std::move(keyword));
}

QCoro::Task<> StorageService::clearSearchKeywordHistory() { return m_settings.clearSearchKeywordHistory(); }

QCoro::Task<std::optional<Json>> StorageService::getDefaultDisplaySettings() {
    return m_settings.getDefaultDisplaySettings();
}

QCoro::Task<> StorageService::saveDefaultDisplaySettings(Json settings) {
    return m_settings.saveDefaultDisplaySettings(std::move(settings));
}

QCoro::Task<> StorageService::clearDefaultDisplaySettings() { return m_settings.clearDefaultDisplaySettings(); }

QString StorageService::getVectorBookDirectory() { return KnowledgeBookStore::getVectorBookDirectory(); }

QCoro::Task<QStringList> StorageService::getKnowledgeBooks() { return m_knowledgeBooks.getKnowledgeBooks(); }

QCoro::Task<std::vector<Json>> StorageService::getKnowledgeBooksWithMeta() {
    return m_knowledgeBooks.getKnowledgeBooksWithMeta();
}

QCoro::Task<> StorageService::createEmptyKnowledgeBook(QString name) {
    return m_knowledgeBooks.createEmptyKnowledgeBook(std::move(name));
}

QCoro::Task<> StorageService::addKnowledgeBook(QString sourcePath, std::optional<QString> group) {
    return m_knowledgeBooks.addKnowledgeBook(std::move(sourcePath), std::move(group));
}

QCoro::Task<QString> StorageService::readKnowledgeBookContent(QString name) {
    return m_knowledgeBooks.readKnowledgeBookContent(std::move(name));
}

QCoro::Task<> StorageService::updateKnowledgeBookContent(QString name, QString content) {
    return m_knowledgeBooks.updateKnowledgeBookContent(std::move(name), std::move(content));
}

QCoro::Task<> StorageService::appendKnowledgeBookContent(QString name, QStringList texts) {
    return m_knowledgeBooks.appendKnowledgeBookContent(std::move(name), std::move(texts));
}

QCoro::Task<qint64> StorageService::getFileSize(QString name) { return m_knowledgeBooks.getFileSize(std::move(name)); }

QCoro::Task<> StorageService::deleteKnowledgeBook(QString name, bool keepVectorFile) {
    return m_knowledgeBooks.deleteKnowledgeBook(std::move(name), keepVectorFile);
}

QCoro::Task<> StorageService::deleteKnowledgeBooks(QStringList names) {
    return m_knowledgeBooks.deleteKnowledgeBooks(std::move(names));
}

QCoro::Task<> StorageService::updateKnowledgeBookMeta(QString name, std::optional<QString> group) {
    return m_knowledgeBooks.updateKnowledgeBookMeta(std::move(name), std::move(group));
}

QCoro::Task<Json> StorageService::getKnowledgeBooksMeta() { return m_knowledgeBooks.getKnowledgeBooksMeta(); }

QCoro::Task<> StorageService::saveKnowledgeBooksMeta(Json meta) {
    return m_knowledgeBooks.saveKnowledgeBooksMeta(std::move(meta));
}

QCoro::Task<> StorageService::deleteKnowledgeBookMeta(QString name) {
    return m_knowledgeBooks.deleteKnowledgeBookMeta(std::move(name));
}

QCoro::Task<bool> StorageService::isVectorized(QString name) { return m_knowledgeBooks.isVectorized(std::move(name)); }

QCoro::Task<> StorageService::saveVectorizedContent(QString name, Json chunks) {
    return m_knowledgeBooks.saveVectorizedContent(std::move(name), std::move(chunks));
}

QCoro::Task<> StorageService::appendVectorizedContent(QString name, Json chunks) {
    return m_knowledgeBooks.appendVectorizedContent(std::move(name), std::move(chunks));
}

QCoro::Task<VectorChunks> StorageService::readVectorizedContent(QString name) {
    return m_knowledgeBooks.readVectorizedContent(std::move(name));
}

QCoro::Task<> StorageService::deleteVectorizedContent(QString name) {
    return m_knowledgeBooks.deleteVectorizedContent(std::move(name));
}

QCoro::Task<> StorageService::renameVectorizedFile(QString oldName, QString newName) {
    return m_knowledgeBooks.renameVectorizedFile(std::move(oldName), std::move(newName));
}

QCoro::Task<QStringList> StorageService::getSelectedKnowledgeBooks() {
    return m_knowledgeBooks.getSelectedKnowledgeBooks();
}

QCoro::Task<> StorageService::saveSelectedKnowledgeBooks(QStringList names) {
    return m_knowledgeBooks.saveSelectedKnowledgeBooks(std::move(names));
}

QCoro::Task<QStringList> StorageService::toggleKnowledgeBookSelection(QString name) {
    return m_knowledgeBooks.toggleKnowledgeBookSelection(std::move(name));
}

QCoro::Task<bool> StorageService::saveEventBook(Json &book) { return m_eventBooks.saveEventBook(book); }

QCoro::Task<bool> StorageService::updateEventBook(Json &book) { return m_eventBooks.updateEventBook(book); }

QCoro::Task<std::vector<Json>> StorageService::getEventBooks() { return m_eventBooks.getEventBooks(); }

QCoro::Task<bool> StorageService::deleteEventBook(QString id) { return m_eventBooks.deleteEventBook(std::move(id)); }

QCoro::Task<bool> StorageService::clearEventBooks() { return m_eventBooks.clearEventBooks(); }

QCoro::Task<QString> StorageService::addStoryConfig(Json story) { return m_stories.addStoryConfig(std::move(story)); }

QCoro::Task<std::vector<Json>> StorageService::getStoryConfigs() { return m_stories.getStoryConfigs(); }

QCoro::Task<> StorageService::deleteStoryConfig(Json story) { return m_stories.deleteStoryConfig(std::move(story)); }

QCoro::Task<qint64> StorageService::getRoleMomentsCount(QString roleId) {
    return m_moments.getRoleMomentsCount(std::move(roleId));
}

QCoro::Task<std::vector<Json>> StorageService::getRoleMoments(QString roleId, int limit, int offset) {
    return m_moments.getRoleMoments(std::move(roleId), limit, offset);
}

QCoro::Task<> StorageService::createMoment(Json moment) { return m_moments.createMoment(std::move(moment)); }

QCoro::Task<> StorageService::updateMomentContent(QString momentId, QString content) {
    return m_moments.updateMomentContent(std::move(momentId), std::move(content));
}

QCoro::Task<> StorageService::updateMomentImages(QString momentId, QStringList images) {
    return m_moments.updateMomentImages(std::move(momentId), std::move(images));
}

QCoro::Task<> StorageService::deleteMoment(QString momentId) { return m_moments.deleteMoment(std::move(momentId)); }

QCoro::Task<> StorageService::deleteRoleMoments(QString roleId) {
    return m_moments.deleteRoleMoments(std::move(roleId));
}

QCoro::Task<> StorageService::addMomentComment(QString momentId, QString userName, QString content) {
    return m_moments.addMomentComment(std::move(momentId), std::move(userName), std::move(content));
}

QCoro::Task<> StorageService::updateMomentComment(qint64 commentId, QString content) {
    return m_moments.updateMomentComment(commentId, std::move(content));
}

QCoro::Task<> StorageService::deleteMomentComment(qint64 commentId) { return m_moments.deleteMomentComment(commentId); }

QCoro::Task<bool> StorageService::toggleMomentLike(QString momentId, QString userName) {
    return m_moments.toggleMomentLike(std::move(momentId), std::move(userName));
}

QCoro::Task<std::vector<Json>> StorageService::getRelatedChatRecords(QString momentId) {
    return m_moments.getRelatedChatRecords(std::move(momentId));
}

QCoro::Task<qint64> StorageService::getMomentsMaxChatRecords() { return m_moments.getMomentsMaxChatRecords(); }

QCoro::Task<bool> StorageService::getMomentsEnableImageGeneration() {
    return m_moments.getMomentsEnableImageGeneration();
}

QCoro::Task<QString> StorageService::getMomentsUnsplashAccessKey() { return m_moments.getMomentsUnsplashAccessKey(); }

QCoro::Task<std::optional<QString>> StorageService::getMomentsSelectedApiId() {
    return m_moments.getMomentsSelectedApiId();
}

QCoro::Task<std::optional<QString>> StorageService::getMomentsSelectedChatId() {
    return m_moments.getMomentsSelectedChatId();
}

QCoro::Task<> StorageService::saveMomentsMaxChatRecords(qint64 count) {
    return m_moments.saveMomentsMaxChatRecords(count);
}

QCoro::Task<> StorageService::saveMomentsEnableImageGeneration(bool enabled) {
    return m_moments.saveMomentsEnableImageGeneration(enabled);
}

QCoro::Task<> StorageService::saveMomentsUnsplashAccessKey(QString key) {
    return m_moments.saveMomentsUnsplashAccessKey(std::move(key));
}

QCoro::Task<> StorageService::saveMomentsSelectedApiId(std::optional<QString> id) {
    return m_moments.saveMomentsSelectedApiId(std::move(id));
}

QCoro::Task<> StorageService::saveMomentsSelectedChatId(std::optional<QString> id) {
    return m_moments.saveMomentsSelectedChatId(std::move(id));
}

QCoro::Task<Json> StorageService::getMomentsConfig() { return m_moments.getMomentsConfig(); }

QCoro::Task<> StorageService::saveMomentsConfig(bool enableImageGeneration, qint64 maxChatRecords,
                                                std::optional<QString> selectedApiId,
                                                std::optional<QString> selectedChatId, QString unsplashAccessKey) {
    return m_moments.saveMomentsConfig(enableImageGeneration, maxChatRecords, std::move(selectedApiId),
                                       std::move(selectedChatId), std::move(unsplashAccessKey));
}

QCoro::Task<Json> StorageService::getMomentsAutoConfig(QString roleId) {
    return m_moments.getMomentsAutoConfig(std::move(roleId));
}

QCoro::Task<> StorageService::saveMomentsAutoConfig(QString roleId, Json schedule) {
    return m_moments.saveMomentsAutoConfig(std::move(roleId), std::move(schedule));
}

Json StorageService::defaultMomentsAutoConfig() { return MomentStore::defaultMomentsAutoConfig(); }

QCoro::Task<std::vector<Json>> StorageService::getAllMcpServers() { return m_mcpServers.getAllMcpServers(); }

QCoro::Task<> StorageService::insertMcpServer(Json server) { return m_mcpServers.insertMcpServer(std::move(server)); }

QCoro::Task<> StorageService::updateMcpServer(QString id, Json changes) {
    return m_mcpServers.updateMcpServer(std::move(id), std::move(changes));
}

QCoro::Task<> StorageService::deleteMcpServer(QString id) { return m_mcpServers.deleteMcpServer(std::move(id)); }

QCoro::Task<std::vector<Json>> StorageService::getLivePages() { return m_livePages.getLivePages(); }

QCoro::Task<std::optional<Json>> StorageService::getLivePageById(QString id) {
    return m_livePages.getLivePageById(std::move(id));
}

QCoro::Task<std::optional<Json>> StorageService::getLivePageBySlug(QString slug) {
    return m_livePages.getLivePageBySlug(std::move(slug));
}

QCoro::Task<bool> StorageService::livePageSlugExists(QString slug, std::optional<QString> excludeId) {
    return m_livePages.livePageSlugExists(std::move(slug), std::move(excludeId));
}

QCoro::Task<> StorageService::saveLivePage(Json page) { return m_livePages.saveLivePage(std::move(page)); }

QCoro::Task<> StorageService::deleteLivePage(QString id) { return m_livePages.deleteLivePage(std::move(id)); }

std::optional<QString> StorageService::getLivePageApiConfigId() { return m_livePages.getLivePageApiConfigId(); }

QCoro::Task<> StorageService::setLivePageApiConfigId(QString id) {
    return m_livePages.setLivePageApiConfigId(std::move(id));
}

QCoro::Task<Json> StorageService::getLivePageApiConfig() { return m_livePages.getLivePageApiConfig(); }

Json StorageService::getLivePageEnvVariables() { return m_livePages.getLivePageEnvVariables(); }

QCoro::Task<> StorageService::saveLivePageEnvVariables(Json variables) {
    return m_livePages.saveLivePageEnvVariables(std::move(variables));
}
