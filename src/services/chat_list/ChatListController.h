#pragma once
// The state of the Chat tab without its widgets: the sorted summaries, loading and error
// state and the cloud-sync switch, kept current through the chat manager's one change
// callback. Loads may overlap (set-up, the first display and a tab refresh); the newest
// started load wins and an older one finishing later is dropped.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <vector>

class ChatListController : public QObject {
    Q_OBJECT
public:
    explicit ChatListController(QObject *parent = nullptr);
    // Removes the change callback when set-up had installed it.
    ~ChatListController() override;

    const std::vector<Json> &chatRecords() const { return m_chatRecords; }
    bool isInitialized() const { return m_isInitialized; }
    bool isLoading() const { return m_isLoading; }
    bool hasError() const { return m_hasError; }
    QString errorMessage() const { return m_errorMessage; }
    bool cloudSyncEnabled() const { return m_cloudSyncEnabled; }
    const Json *find(const QString &id) const;

    // Once: reads the switch, installs the change callback and loads the summaries. A
    // failure shows "初始化失败: " / "Initialization failed: " and the error.
    QCoro::Task<> initServices();
    // Set-up when needed, the switch again (a failure keeps the old value) and the sorted
    // summaries. A failure shows "刷新列表失败: " / "Refresh list failed: " and the error.
    QCoro::Task<> refreshChatList();

    // Loads the record and stores the toggled pin (failures logged only).
    QCoro::Task<> togglePinChat(QString id);
    // Deletes through the chat manager (recycle bin first); false for an unknown id.
    QCoro::Task<bool> deleteChat(QString id);

signals:
    // Any of the state above changed.
    void changed();

private:
    void onRecordsChanged(const std::vector<Json> &records);
    void setLoading();
    QCoro::Task<> setUp(quint64 generation);

    std::vector<Json> m_chatRecords;
    bool m_isInitialized = false;
    bool m_isLoading = false;
    bool m_hasError = false;
    QString m_errorMessage;
    bool m_cloudSyncEnabled = false;
    bool m_listenerInstalled = false;
    quint64 m_generation = 0;
};
