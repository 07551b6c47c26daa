#pragma once
// The Sync tab: the chat's cloud sync and automatic sync switches (each handed back at
// once), the last sync time, the four transfers with their progress, and the entry to the
// sync request log. The transfers run in the screen's ChatCloudTransfers.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class ChatCloudTransfers;
class ChatSettingsHost;
class ChatSwitchRow;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

class ChatSyncTab : public QWidget {
    Q_OBJECT
public:
    ChatSyncTab(ChatSettingsHost *page, std::shared_ptr<ChatCloudTransfers> transfers, QWidget *parent);
    void refresh();

    // "Last sync time: 2025-03-04 05:06:07" for a stored time that parses, else none.
    static std::optional<QString> lastSyncLine(const std::optional<QString> &stored);

    // The chat's switch: on only while cloud chat sync is on for the application.
    QCoro::Task<> handleToggleCloudSync(bool on);
    void handleToggleAutoSync(bool on);
    // Opens the log page over the screen.
    void openLog();

private:
    void showProgress(int synced, int total);
    void closeProgress();

    ChatSettingsHost *m_page;
    std::shared_ptr<ChatCloudTransfers> m_transfers;
    ChatSwitchRow *m_sync = nullptr;
    ChatSwitchRow *m_auto = nullptr;
    QWidget *m_items = nullptr;
    QLabel *m_lastSync = nullptr;
    QHash<int, QPushButton *> m_buttons; // by transfer kind
    QHash<int, QString> m_icons;         // by transfer kind
    QPointer<QDialog> m_progress;
    QPointer<QLabel> m_progressText;
    QPointer<QProgressBar> m_progressBar;
};
