/*
 * Lets the user pick chats from the cloud and stores them locally. run() drives it all: it lists
 * the cloud chats, compares them with the current list, shows the dialog, asks before overwriting,
 * stores the choice and refreshes the caller's list. The dialog itself only collects ticked ids in
 * m_selected and keeps the import button in step with them. Nothing is stored before the last
 * question is answered.
 */
#include "pages/chat_tools/CloudImportDialog.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "services/chat_list/ChatCloudImport.h"
#include "services/sync/CloudSyncService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/ChatTabEntries.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Yields an empty string for a non-object, a missing key or a value that is not a string, so an
// incomplete entry still gets a row instead of throwing.
QString textOf(const Json &m, const char *key) {
    if (!m.is_object()) return {};
    const auto it = m.find(key);
    return it != m.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

} // namespace

CloudImportDialog::CloudImportDialog(std::vector<Json> entries, QWidget *parent)
    : QDialog(parent), m_entries(std::move(entries)) {
    const DialogFrame::Frame frame = DialogFrame::on(
        this, {.name = QStringLiteral("cloudImportDialog"), .title = L("导入", "Import")});
    QVBoxLayout *v = frame.column;

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedWidth(480);
    auto *inner = new QWidget(scroll);
    auto *list = new QVBoxLayout(inner);
    list->setContentsMargins(0, 0, 0, 0);
    for (const Json &e : m_entries) {
        const QString id = textOf(e, "id");
        auto *row = new QWidget(inner);
        row->setObjectName(QStringLiteral("cloudEntry"));
        auto *h = new QHBoxLayout(row);
        auto *check = new QCheckBox(row);
        check->setObjectName(QStringLiteral("cloudEntryCheck"));
        check->setProperty("chatId", id);
        // The id is captured by value because the loop's copy is gone when the box is toggled. No
        // box is ticked in advance, so setChecked() cannot run before m_import is created below.
        connect(check, &QCheckBox::toggled, this, [this, id](bool on) { setChecked(id, on); });
        h->addWidget(check, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        auto *head = new QHBoxLayout;
        auto *name = new QLabel(textOf(e, "title"), row);
        name->setObjectName(QStringLiteral("cloudEntryTitle"));
        // Titles are data from the cloud; plain text keeps markup in them from being rendered.
        name->setTextFormat(Qt::PlainText);
        head->addWidget(name);
        const bool exists = e.value("exists", false) == Json(true);
        auto *mark = new QLabel(row);
        mark->setObjectName(exists ? QStringLiteral("cloudEntryLocal") : QStringLiteral("cloudEntryRemote"));
        mark->setPixmap(AppIcons::material(exists ? QStringLiteral("check_circle") : QStringLiteral("cloud_circle"),
                                           AppTheme::colors().primary, 16)
                            .pixmap(16, 16));
        head->addWidget(mark);
        head->addStretch(1);
        texts->addLayout(head);
        auto *sub = new QLabel(id, row);
        sub->setObjectName(QStringLiteral("cloudEntryId"));
        sub->setTextFormat(Qt::PlainText);
        sub->setStyleSheet(QStringLiteral("color: rgba(255,255,255,130); font-size: 11px;"));
        texts->addWidget(sub);
        h->addLayout(texts, 1);
        list->addWidget(row);
    }
    list->addStretch(1);
    scroll->setWidget(inner);
    v->addWidget(scroll, 1);

    frame.addButton(QStringLiteral("cloudImportCancel"), L("取消", "Cancel"), QDialog::Rejected);
    m_import = frame.addButton(QStringLiteral("cloudImportConfirm"), L("导入", "Import"));
    m_import->setEnabled(false);
    resize(520, 480);
}

// Ticking the first entry enables the import button and unticking the last one disables it again,
// so the dialog cannot be confirmed through it with an empty choice.
void CloudImportDialog::setChecked(const QString &id, bool checked) {
    if (checked) m_selected.insert(id);
    else m_selected.remove(id);
    m_import->setEnabled(!m_selected.isEmpty());
}

// Takes the list and the callback by value, since the coroutine goes on after the caller has
// returned. Ends early with a toast when the cloud is not configured, holds no chats or fails, and
// silently when the user cancels.
QCoro::Task<> CloudImportDialog::run(QWidget *contextIn, std::vector<Json> currentList, std::function<void()> refresh) {
    QPointer<QWidget> context(contextIn);
    std::vector<Json> entries;
    try {
        CloudSyncService cloud;
        co_await cloud.init();
        if (!cloud.isConfigured()) {
            ToastUtils::showError(L("连接失败: ", "Connection failed: ") + QStringLiteral("Cloud sync not configured"));
            co_return;
        }
        const std::vector<Json> chats = co_await cloud.listChats();
        if (chats.empty()) {
            ToastUtils::showInfo(L("云端没有已备份的对话信息", "No Chat On Cloud yet"));
            co_return;
        }
        entries = ChatCloudImport::entries(chats, currentList);
    } catch (const std::exception &e) {
        // The error text can carry connection details, so it passes through redactSecrets() before
        // it is shown.
        ToastUtils::showError(L("导入失败: ", "Import failed: ") + redactSecrets(QString::fromUtf8(e.what())));
        co_return;
    }
    // The widget may have been closed while the cloud was answering; without it there is no window
    // to place the dialog on.
    if (!context) co_return;
    QPointer<CloudImportDialog> dialog(new CloudImportDialog(std::move(entries), context->window()));
    std::vector<Json> chosen;
    // The choice is copied out at the moment of acceptance, so the code after the wait needs only
    // chosen and the result code, not the dialog.
    QObject::connect(dialog.data(), &QDialog::accepted, dialog.data(),
                     [&chosen, d = dialog.data()] { chosen = ChatCloudImport::chosen(d->entries(), d->selection()); });
    const int result = co_await DialogAwait::show(dialog.data());
    if (result != QDialog::Accepted || chosen.empty()) co_return;
    try {
        // One question covers the whole choice: with three chats picked and one already present,
        // answering no drops all three.
        if (ChatCloudImport::anyExisting(chosen)) {
            const bool yes = co_await DialogAwait::ask(context ? context->window() : nullptr,
                                                       QStringLiteral("cloudOverwriteDialog"),
                                                       L("是否要覆盖现有配置？", "Overwrite existing config"),
                                                       QString(), L("取消", "Cancel"), L("覆盖", "Overwrite"));
            if (!yes) co_return;
        }
        // The refresh and the success toast follow the wait, so they are skipped when storing
        // throws.
        co_await ChatCloudImport::store(std::move(chosen));
        if (refresh) refresh();
        ToastUtils::showInfo(L("成功", "Success"));
    } catch (const std::exception &e) {
        ToastUtils::showError(L("导入失败: ", "Import failed: ") + redactSecrets(QString::fromUtf8(e.what())));
    }
}

void CloudImportDialog::registerChatTabEntry() {
    ChatTabEntries::setCloudImport(
        [](QWidget *context, const std::vector<Json> &currentList, std::function<void()> refresh) {
            // run() copies currentList into its own parameter, so the reference need not outlive
            // this call.
            fireAndForget(run(context, currentList, std::move(refresh)));
        });
}
