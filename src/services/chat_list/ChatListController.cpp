#include "services/chat_list/ChatListController.h"

#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/chat_list/ChatListLogic.h"
#include "services/storage/StorageService.h"

#include <QDebug>
#include <QPointer>

namespace {
QString errorText(const std::exception &e) { return QStringLiteral("Exception: ") + QString::fromUtf8(e.what()); }
} // namespace

ChatListController::ChatListController(QObject *parent) : QObject(parent) {}

ChatListController::~ChatListController() {
    if (m_listenerInstalled) ChatMetaManager::instance().onChatRecordsChanged = nullptr;
}

const Json *ChatListController::find(const QString &id) const {
    const std::string key = fromQString(id);
    for (const Json &r : m_chatRecords)
        if (r.is_object() && r.contains("id") && r["id"].is_string() && r["id"].get_ref<const std::string &>() == key)
            return &r;
    return nullptr;
}

void ChatListController::setLoading() {
    m_isLoading = true;
    m_hasError = false;
    emit changed();
}

void ChatListController::onRecordsChanged(const std::vector<Json> &records) {
    m_chatRecords = ChatMetaManager::sortedForDisplay(records);
    emit changed();
}

QCoro::Task<> ChatListController::initServices() {
    if (m_isInitialized) co_return;
    co_await setUp(++m_generation);
}

QCoro::Task<> ChatListController::setUp(quint64 generation) {
    QPointer<ChatListController> self(this);
    setLoading();
    try {
        StorageService storage(Preferences::instance());
        const bool cloud = co_await storage.getCloudChatSyncEnabled();
        if (!self) co_return;
        m_cloudSyncEnabled = cloud;
        ChatMetaManager &manager = ChatMetaManager::instance();
        manager.onChatRecordsChanged = [self](const std::vector<Json> &records) {
            if (self) self->onRecordsChanged(records);
        };
        m_listenerInstalled = true;
        co_await manager.refreshChatRecords();
        if (!self) co_return;
        std::vector<Json> sorted = co_await manager.getSortedChatRecords();
        if (!self) co_return;
        m_isInitialized = true;
        if (generation != m_generation) co_return; // a newer load owns the view
        m_chatRecords = std::move(sorted);
        m_isLoading = false;
        emit changed();
    } catch (const std::exception &e) {
        if (!self || generation != m_generation) co_return;
        m_isLoading = false;
        m_hasError = true;
        m_errorMessage = L("初始化失败: ", "Initialization failed: ") + errorText(e);
        emit changed();
    }
}

QCoro::Task<> ChatListController::refreshChatList() {
    QPointer<ChatListController> self(this);
    const quint64 generation = ++m_generation;
    setLoading();
    try {
        if (!m_isInitialized) {
            co_await setUp(generation);
            if (!self) co_return;
            if (generation == m_generation) setLoading();
        }
        try {
            StorageService storage(Preferences::instance());
            const bool cloud = co_await storage.getCloudChatSyncEnabled();
            if (!self) co_return;
            m_cloudSyncEnabled = cloud;
        } catch (const std::exception &e) {
            qWarning().noquote() << "Chat list - reading the cloud-sync switch failed:" << e.what();
        }
        std::vector<Json> sorted = co_await ChatMetaManager::instance().getSortedChatRecords();
        if (!self || generation != m_generation) co_return;
        m_chatRecords = std::move(sorted);
        m_isLoading = false;
        m_hasError = false;
        emit changed();
    } catch (const std::exception &e) {
        if (!self || generation != m_generation) co_return;
        m_isLoading = false;
        m_hasError = true;
        m_errorMessage = L("刷新列表失败: ", "Refresh list failed: ") + errorText(e);
        emit changed();
    }
}

QCoro::Task<> ChatListController::togglePinChat(QString id) {
    try {
        Json record = co_await ChatMetaManager::instance().getChatRecord(id);
        record["is_pinned"] = ChatListLogic::toggledPin(record);
        co_await ChatMetaManager::instance().updateChatRecord(record);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Chat list - toggling the pin failed:" << e.what();
    }
}

QCoro::Task<bool> ChatListController::deleteChat(QString id) {
    if (!find(id)) co_return false;
    co_await ChatMetaManager::instance().deleteChatRecord(id);
    co_return true;
}
