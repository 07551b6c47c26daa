/*
 * Lets the user switch cloud sync and auto sync for a conversation and start transfers in either
 * direction. Switches write through the host page and then call refresh, which redraws the
 * controls from the host's model. Buttons merely start a coroutine on the shared
 * ChatCloudTransfers; what happens next comes back as its signals, which update the model, raise
 * toasts or drive the progress dialog. As the tab can go away while a coroutine waits, the code
 * after a wait checks that before touching members.
 */
#include "pages/chat_settings/ChatSyncTab.h"

#include "core/FireAndForget.h"
#include "core/TimeText.h"
#include "l10n/L.h"
#include "pages/chat_settings/ChatSettingsHost.h"
#include "pages/chat_settings/ChatSwitchRow.h"
#include "pages/chat_settings/ChatSyncLogPage.h"
#include "services/chat_settings/ChatCloudTransfers.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

using Kind = ChatCloudTransfers::Kind;

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    return line;
}

QLabel *heading(QWidget *parent, const QString &text) {
    auto *l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("font-weight: bold;"));
    return l;
}

} // namespace

// No stored time, text that doesn't parse and an invalid date all give nullopt, on which refresh
// hides the label. The time is turned into local time: an instant of 23:30 UTC reads 01:30 of the
// next day on a machine at UTC+2.
std::optional<QString> ChatSyncTab::lastSyncLine(const std::optional<QString> &stored) {
    if (!stored) return std::nullopt;
    const std::optional<QDateTime> time = TimeText::toDateTime(*stored);
    if (!time || !time->isValid()) return std::nullopt;
    return L("最后同步时间", "Last sync time") + QStringLiteral(": ") +
           time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The controls are built first and the signals connected after them, with refresh last, since it
// touches every switch, label and button made here.
ChatSyncTab::ChatSyncTab(ChatSettingsHost *page, std::shared_ptr<ChatCloudTransfers> transfers, QWidget *parent)
    : QWidget(parent), m_page(page), m_transfers(std::move(transfers)) {
    setObjectName(QStringLiteral("SyncTab"));
    const auto &colors = AppTheme::colors();
    const FormScreen::Body scrolled = FormScreen::scrollPage(this, 10, QStringLiteral("SyncTabScroll"));
    QWidget *body = scrolled.widget;
    QVBoxLayout *column = scrolled.column;

    m_sync = new ChatSwitchRow(
        QStringLiteral("CloudSyncSwitch"), [this](bool on) { fireAndForget(handleToggleCloudSync(on)); }, body);
    m_sync->setTexts(L("同步聊天记录到云端", "Sync chat record to cloud"),
                     L("开启后可执行同步操作", "Enable sync operation after enable"));
    column->addWidget(m_sync);

    m_items = new QWidget(body);
    m_items->setObjectName(QStringLiteral("SyncItems"));
    auto *items = new QVBoxLayout(m_items);
    items->setContentsMargins(0, 0, 0, 0);
    items->addWidget(divider(m_items));
    m_lastSync = new QLabel(m_items);
    m_lastSync->setObjectName(QStringLiteral("LastSyncTime"));
    m_lastSync->setStyleSheet(QStringLiteral("color: %1; font-size: 10pt;").arg(colors.onSurfaceVariant.name()));
    items->addWidget(m_lastSync);

    // Registers each button and its resting icon under the same key, the kind as an int, so that
    // refresh can find the running one and later restore its icon. A new kind needs a call here
    // and a case in the switch.
    const auto addButton = [this](QHBoxLayout *row, Kind kind, const QString &name, const QString &icon,
                                  const QString &text) {
        auto *button = new QPushButton(AppIcons::feather(icon, AppTheme::colors().onSurface), text, m_items);
        button->setObjectName(name);
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button, 1);
        m_buttons.insert(int(kind), button);
        m_icons.insert(int(kind), icon);
        // The transfer's outcome is not awaited here; it arrives through the signals connected at
        // the end of the constructor.
        connect(button, &QPushButton::clicked, this, [this, kind] {
            switch (kind) {
            case Kind::FullUpload: fireAndForget(m_transfers->fullUpload()); break;
            case Kind::IncrementalUpload: fireAndForget(m_transfers->incrementalUpload()); break;
            case Kind::FullDownload: fireAndForget(m_transfers->fullDownload()); break;
            case Kind::IncrementalDownload: fireAndForget(m_transfers->incrementalDownload()); break;
            case Kind::None: break;
            }
        });
    };
    items->addWidget(heading(m_items, L("上传到云端", "Upload to cloud")));
    auto *uploads = new QHBoxLayout();
    addButton(uploads, Kind::FullUpload, QStringLiteral("FullUploadButton"), QStringLiteral("upload-cloud"),
              L("全量上行", "Full upload"));
    addButton(uploads, Kind::IncrementalUpload, QStringLiteral("IncrementalUploadButton"), QStringLiteral("upload"),
              L("增量上行", "Incremental upload"));
    items->addLayout(uploads);
    items->addWidget(divider(m_items));
    items->addWidget(heading(m_items, L("从云端下载", "Download from cloud")));
    auto *downloads = new QHBoxLayout();
    addButton(downloads, Kind::FullDownload, QStringLiteral("FullDownloadButton"), QStringLiteral("download-cloud"),
              L("全量下行", "Full download"));
    addButton(downloads, Kind::IncrementalDownload, QStringLiteral("IncrementalDownloadButton"),
              QStringLiteral("download"), L("增量下行", "Incremental download"));
    items->addLayout(downloads);
    items->addWidget(divider(m_items));
    auto *log = new QPushButton(AppIcons::feather(QStringLiteral("file-text"), colors.onSurface),
                                L("云同步日志", "Cloud Sync Log"), m_items);
    log->setObjectName(QStringLiteral("SyncLogButton"));
    log->setCursor(Qt::PointingHandCursor);
    connect(log, &QPushButton::clicked, this, [this] { openLog(); });
    items->addWidget(log);
    items->addWidget(divider(m_items));
    // The row is a child of m_items, so it disappears along with the buttons while cloud sync is
    // off. refresh merely hides it and leaves its flag as it is.
    m_auto = new ChatSwitchRow(
        QStringLiteral("AutoSyncSwitch"), [this](bool on) { handleToggleAutoSync(on); }, m_items);
    m_auto->setTexts(L("自动同步", "Auto sync"),
                     L("收到消息后自动上行，进入聊天页面时自动下行",
                       "Receive message and automatically upload, automatically download when entering the chat page"));
    items->addWidget(m_auto);
    column->addWidget(m_items);
    column->addStretch(1);

    ChatCloudTransfers *t = m_transfers.get();
    // With the tab as context these connections end when it is destroyed, although the shared
    // transfers object may live on, for example in an open log page.
    connect(t, &ChatCloudTransfers::changed, this, [this] {
        // The time goes into the model first, because refresh reads it from there and not from the
        // transfers.
        m_page->model().setLastSyncTime(m_transfers->lastSyncTime());
        refresh();
    });
    connect(t, &ChatCloudTransfers::info, this, [](const QString &text) { ToastUtils::showInfo(text); });
    connect(t, &ChatCloudTransfers::warning, this, [](const QString &text) { ToastUtils::showWarning(text); });
    connect(t, &ChatCloudTransfers::error, this, [](const QString &text) { ToastUtils::showError(text); });
    connect(t, &ChatCloudTransfers::progress, this, [this](int synced, int total) { showProgress(synced, total); });
    connect(t, &ChatCloudTransfers::progressClosed, this, [this] { closeProgress(); });
    refresh();
}

// Can be called at any time, also from the toggle handlers: ChatSwitchRow::setChecked reports
// nothing, so no handler is set off again.
void ChatSyncTab::refresh() {
    const ChatSettingsModel &model = m_page->model();
    m_sync->setChecked(model.flag(QStringLiteral("sync_to_cloud_enabled")));
    m_auto->setChecked(model.flag(QStringLiteral("auto_sync_enabled")));
    m_items->setVisible(model.flag(QStringLiteral("sync_to_cloud_enabled")));
    const std::optional<QString> line = lastSyncLine(model.lastSyncTime());
    m_lastSync->setVisible(line.has_value());
    m_lastSync->setText(line.value_or(QString()));
    const bool busy = m_transfers->busy();
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
        // While a transfer is busy all the buttons are disabled, and the one whose kind is running
        // shows the loader. During a full upload that is the full upload button; the other three
        // keep their own icons.
        const bool running = int(m_transfers->running()) == it.key();
        it.value()->setEnabled(!busy);
        it.value()->setIcon(AppIcons::feather(running ? QStringLiteral("loader") : m_icons.value(it.key()),
                                              AppTheme::colors().onSurface));
    }
}

// Switching on needs the app-wide cloud setting, which is read asynchronously; switching off skips
// that and has nothing to wait for. By the time this runs the check box already shows the user's
// choice, so a refusal has to set it back.
QCoro::Task<> ChatSyncTab::handleToggleCloudSync(bool on) {
    // The tab may be destroyed during the wait below, and this pointer then turns null.
    QPointer<ChatSyncTab> self(this);
    if (on) {
        // The local shared pointer keeps the storage service alive until the wait is over, even if
        // the screen has gone.
        const auto storage = m_page->storage();
        const bool enabled = co_await storage->settings().getCloudChatSyncEnabled();
        if (!enabled) {
            // The toast uses no member of the tab, so it can come before the check and is shown
            // even when the tab is gone.
            ToastUtils::showWarning(
                L("请先到设置→云服务中开启同步开关", "Please enable cloud sync first in Settings -> Cloud Service"));
            if (self && !m_page->isClosed()) {
                // The refusal is written straight to the working copy. It bypasses the host's
                // setValue, the way by which a control's change can reach the opener. refresh then
                // turns the switch off again.
                m_page->model().setWorkingValues(Json{{"sync_to_cloud_enabled", false}});
                refresh();
            }
            co_return;
        }
    }
    // self has to be tested first: m_page is a member, and reading it from a destroyed tab would
    // be invalid.
    if (!self || m_page->isClosed()) co_return;
    m_page->setValue(QStringLiteral("sync_to_cloud_enabled"), on);
    refresh();
    ToastUtils::showInfo(L("设置已保存", "Settings saved"));
}

// Unlike the cloud switch this checks no setting first, so it runs through without waiting.
void ChatSyncTab::handleToggleAutoSync(bool on) {
    m_page->setValue(QStringLiteral("auto_sync_enabled"), on);
    refresh();
    ToastUtils::showInfo(L("设置已保存", "Settings saved"));
}

// The page gets the same transfers object, so it shows the requests made from this tab, and
// clearing there empties the log here too.
void ChatSyncTab::openLog() {
    auto *page = new ChatSyncLogPage(m_transfers);
    if (AppNavigator *nav = AppNavigator::of(this)) {
        nav->push(page);
    } else {
        // Without a navigator the page is a window with no parent to free it, so closing it must
        // delete it.
        page->setAttribute(Qt::WA_DeleteOnClose);
        page->resize(800, 600);
        page->show();
    }
}

// The first report builds the dialog; later ones only update its text and bar. It is shown without
// blocking, so the transfer goes on and its signals keep arriving.
void ChatSyncTab::showProgress(int synced, int total) {
    if (!m_progress) {
        const DialogFrame::Frame frame = DialogFrame::make(this, {.name = QStringLiteral("FullSyncDialog"),
                                                                  .title = L("全量同步", "Full sync"),
                                                                  .heading = false,
                                                                  .onOpener = true});
        QDialog *dialog = frame.dialog;
        // CustomizeWindowHint drops the default title bar buttons, and only the title is asked for
        // again, so the window offers no close button.
        dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        dialog->setWindowModality(Qt::WindowModal);
        QVBoxLayout *layout = frame.column;
        m_progressText = new QLabel(dialog);
        m_progressText->setObjectName(QStringLiteral("FullSyncText"));
        layout->addWidget(m_progressText);
        m_progressBar = new QProgressBar(dialog);
        m_progressBar->setObjectName(QStringLiteral("FullSyncBar"));
        m_progressBar->setTextVisible(false);
        layout->addWidget(m_progressBar);
        // A tap outside or Esc does not close it; the upload does.
        connect(dialog, &QDialog::rejected, dialog, [dialog] {
            // A rejected dialog has already been hidden, so it is shown again unless closeProgress
            // has set the "closing" property.
            if (dialog->property("closing").toBool()) return;
            dialog->show();
        });
        m_progress = dialog;
        dialog->show();
    }
    const QString counts = QString::number(synced) + QLatin1Char('/') + QString::number(total);
    m_progressText->setText(L(QStringLiteral("正在同步消息... "), QStringLiteral("Syncing messages... ")) + counts);
    // A range of 0 to 0 would turn the bar into Qt's endless busy animation. With a total of 0 the
    // range becomes 0 to 1 and the bar stays empty; 30 of 120 fills a quarter.
    m_progressBar->setRange(0, std::max(1, total));
    m_progressBar->setValue(synced);
}

// Does nothing when no progress was ever shown, as a transfer may end without a report.
void ChatSyncTab::closeProgress() {
    if (!m_progress) return;
    // This must come before close(): closing a visible QDialog rejects it, and without the mark
    // the handler in showProgress would bring it straight back.
    m_progress->setProperty("closing", true);
    m_progress->close();
    m_progress->deleteLater();
}
