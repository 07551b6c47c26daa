/*
 * Drives a settings form whose actions are coroutines started from button clicks. login() and
 * save() both pass the typed address through usableAddress(), which may ask the user to trust the
 * host, and hold the busy flag while they wait. A successful login records the user id, and
 * refresh() then swaps the login button for the password section. Scanned and pasted keys meet in
 * importKey(), which only fills the field; storing is left to save(). Since the tab can be
 * destroyed during a wait, the coroutines watch it through a QPointer.
 */
#include "pages/cloud/CloudAccountTab.h"

#include "core/FireAndForget.h"
#include "core/Json.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/cloud/E2eePasswordDialog.h"
#include "platform/Clipboard.h"
#include "platform/SecureStore.h"
#include "services/storage/StorageService.h"
#include "services/sync/CloudAddress.h"
#include "services/sync/CloudKeyText.h"
#include "services/sync/CloudSyncService.h"
#include "services/sync/E2eeKeySetup.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/navigation/FeatureOpeners.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The id of the login answer as text: a text as it is, any other value as its JSON text.
QString idText(const Json &id) {
    // A text is taken directly because its JSON form would carry quotation marks; a number such as
    // 42 goes through the dump and becomes "42".
    if (id.is_string()) return toQString(id.get<std::string>());
    return dumpJson(id);
}

// The eye button of a secret field: it shows or hides the text.
QToolButton *eyeButton(QWidget *parent, const QString &name, QLineEdit *field) {
    auto *eye = AppIcons::toolButton(parent, name, QStringLiteral("eye"), AppTheme::colors().onSurfaceVariant);
    eye->setCheckable(true);
    // The field is the context object, so the connection ends with whichever of the two widgets is
    // destroyed first and the captured pointers are not used after that.
    QObject::connect(eye, &QToolButton::toggled, field, [eye, field](bool shown) {
        field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        eye->setIcon(AppIcons::feather(shown ? QStringLiteral("eye-off") : QStringLiteral("eye"),
                                       AppTheme::colors().onSurfaceVariant));
        eye->setToolTip(shown ? L("隐藏", "Hide") : L("显示", "Show"));
    });
    // The button starts unchecked and toggled is not emitted for that state, so the first tooltip
    // is set by hand.
    eye->setToolTip(L("显示", "Show"));
    return eye;
}

// The field starts masked, which matches the unchecked state of the eye button placed beside it.
QLineEdit *secretField(QWidget *parent, const QString &name) {
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setEchoMode(QLineEdit::Password);
    return field;
}

} // namespace

// The widgets must exist before retranslate() and refresh() run, as both use the member pointers
// without a check. With no user id yet, the tab opens with the login button shown and the password
// section hidden.
CloudAccountTab::CloudAccountTab(std::shared_ptr<StorageService> storage, QWidget *parent)
    : QWidget(parent), m_storage(std::move(storage)) {
    setObjectName(QStringLiteral("CloudAccountTab"));
    buildUi();
    retranslate();
    refresh();
}

CloudAccountTab::~CloudAccountTab() = default;

// Creates and wires the widgets but leaves most texts empty; retranslate() fills them in, so a
// language change needs no rebuild.
void CloudAccountTab::buildUi() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const FormScreen::Body body = FormScreen::scrollBody(this);
    outer->addWidget(body.scroll);
    QVBoxLayout *column = body.column;
    QWidget *host = body.widget;

    m_urlHeading = FormScreen::caption(QString(), host);
    column->addWidget(m_urlHeading);
    m_url = new QLineEdit(host);
    m_url->setObjectName(QStringLiteral("CloudBaseUrlField"));
    column->addWidget(m_url);

    // This caption is the same in both languages, so it is set once here and retranslate() leaves
    // it alone.
    m_keyHeading = FormScreen::caption(QStringLiteral("CloudKey"), host);
    column->addWidget(m_keyHeading);
    auto *keyRow = new QHBoxLayout();
    m_key = secretField(host, QStringLiteral("CloudKeyField"));
    keyRow->addWidget(m_key, 1);
    m_keyEye = eyeButton(host, QStringLiteral("CloudKeyEye"), m_key);
    keyRow->addWidget(m_keyEye);
    m_scan = AppIcons::toolButton(
        host, QStringLiteral("CloudKeyScan"),
        AppIcons::material(QStringLiteral("qr_code_scanner"), AppTheme::colors().onSurfaceVariant));
    // A slot cannot await a coroutine, so each action is handed to fireAndForget() and the click
    // returns at once.
    connect(m_scan, &QToolButton::clicked, this, [this] { fireAndForget(scanKey()); });
    keyRow->addWidget(m_scan);
    m_paste = new QPushButton(host);
    m_paste->setObjectName(QStringLiteral("CloudKeyPaste"));
    m_paste->setIcon(AppIcons::feather(QStringLiteral("clipboard"), AppTheme::colors().primary));
    connect(m_paste, &QPushButton::clicked, this, [this] { fireAndForget(pasteKey()); });
    keyRow->addWidget(m_paste);
    column->addLayout(keyRow);

    m_login = new QPushButton(host);
    m_login->setObjectName(QStringLiteral("CloudLoginButton"));
    connect(m_login, &QPushButton::clicked, this, [this] { fireAndForget(login()); });
    column->addWidget(m_login);

    // The reset note, the reset button and the password row share this parent, so hiding it hides
    // them together whatever their own visibility is.
    m_passwordSection = new QWidget(host);
    m_passwordSection->setObjectName(QStringLiteral("CloudPasswordSection"));
    auto *section = new QVBoxLayout(m_passwordSection);
    section->setContentsMargins(0, 0, 0, 0);
    m_passwordHeading = FormScreen::heading(QString(), m_passwordSection);
    section->addWidget(m_passwordHeading);
    m_resetNote = new QLabel(m_passwordSection);
    m_resetNote->setObjectName(QStringLiteral("CloudResetNote"));
    m_resetNote->setWordWrap(true);
    section->addWidget(m_resetNote);
    m_reset = new QPushButton(m_passwordSection);
    m_reset->setObjectName(QStringLiteral("CloudResetButton"));
    connect(m_reset, &QPushButton::clicked, this, [this] { fireAndForget(resetPassword()); });
    section->addWidget(m_reset);
    m_passwordRow = new QWidget(m_passwordSection);
    auto *passwordRow = new QHBoxLayout(m_passwordRow);
    passwordRow->setContentsMargins(0, 0, 0, 0);
    m_password = secretField(m_passwordRow, QStringLiteral("CloudPasswordField"));
    passwordRow->addWidget(m_password, 1);
    m_passwordEye = eyeButton(m_passwordRow, QStringLiteral("CloudPasswordEye"), m_password);
    passwordRow->addWidget(m_passwordEye);
    m_generate = AppIcons::toolButton(m_passwordRow, QStringLiteral("CloudPasswordGenerate"), QStringLiteral("shuffle"),
                                      AppTheme::colors().onSurfaceVariant);
    // The generated password only lands in the field; it is stored when save() runs, like a typed
    // one.
    connect(m_generate, &QToolButton::clicked, this, [this] { m_password->setText(E2eeKeySetup::generatePassword()); });
    passwordRow->addWidget(m_generate);
    section->addWidget(m_passwordRow);
    column->addWidget(m_passwordSection);

    m_save = new QPushButton(host);
    m_save->setObjectName(QStringLiteral("CloudSaveButton"));
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, [this] { fireAndForget(save()); });
    column->addWidget(m_save);
    column->addStretch(1);
}

// Must set each text that depends on the language, since a widget left out would keep the old one
// after a switch.
void CloudAccountTab::retranslate() {
    m_urlHeading->setText(L("云服务器 API 基础 URL", "Cloud API Base URL"));
    m_url->setPlaceholderText(QStringLiteral("cloud service base url"));
    m_key->setPlaceholderText(L("请输入 CloudKey", "Enter CloudKey"));
    m_scan->setToolTip(L("扫码导入", "Scan QR Import"));
    m_paste->setText(L("粘贴导入", "Paste Import"));
    m_paste->setToolTip(
        L("从剪贴板读取 CloudKey（链接、文本或 JSON）", "Read the CloudKey from the clipboard (link, text or JSON)"));
    m_login->setText(L("登录云服务器", "Login Cloud Server"));
    m_passwordHeading->setText(L("端到端加密密码", "End-to-End Encryption Password"));
    m_resetNote->setText(L("原密码不可查看，仅可重置。", "Original password is not viewable; only reset is allowed."));
    m_reset->setText(L("重置密码", "Reset Password"));
    m_password->setPlaceholderText(L("输入密码以设置", "Enter a password to set"));
    m_generate->setToolTip(L("生成", "Generate"));
    m_save->setText(L("保存", "Save"));
    // The tooltip depends on the toggle state as well as the language, so it is worked out again
    // here; a revealed field must keep "Hide".
    m_keyEye->setToolTip(m_keyEye->isChecked() ? L("隐藏", "Hide") : L("显示", "Show"));
    m_passwordEye->setToolTip(m_passwordEye->isChecked() ? L("隐藏", "Hide") : L("显示", "Show"));
}

void CloudAccountTab::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// Fills the form with stored values and does not touch the user id, so the password section stays
// hidden until a login succeeds.
void CloudAccountTab::setLoaded(const QString &baseUrl, const QString &cloudKey, bool e2eeConfigured) {
    m_url->setText(baseUrl);
    m_key->setText(cloudKey);
    m_configured = e2eeConfigured;
    refresh();
}

QString CloudAccountTab::baseUrlText() const { return m_url->text(); }
QString CloudAccountTab::cloudKeyText() const { return m_key->text(); }

// Two independent facts decide the view. The user id picks the login button or the password
// section; inside the section, stored parameters pick the reset controls or the entry row. Logged
// out but configured, the reset button is marked visible yet stays unseen because its parent is
// hidden. Call this after changing either fact.
void CloudAccountTab::refresh() {
    const bool loggedIn = m_userId.has_value();
    m_login->setVisible(!loggedIn);
    m_passwordSection->setVisible(loggedIn);
    m_resetNote->setVisible(m_configured);
    m_reset->setVisible(m_configured);
    m_passwordRow->setVisible(!m_configured);
}

// The flag is set before the signal goes out, because the page answers busyChanged by reading
// isBusy().
void CloudAccountTab::setBusy(bool busy) {
    m_busy = busy;
    m_login->setEnabled(!busy);
    m_save->setEnabled(!busy);
    emit busyChanged(busy);
}

// An allowed address is returned at once. An untrusted host leads to a question, and any other
// verdict goes straight to the refusal toast. The caller gets no value both for a refusal and when
// the tab was destroyed meanwhile, so it must check its own guard before touching members.
QCoro::Task<std::optional<QString>> CloudAccountTab::usableAddress() {
    QPointer<CloudAccountTab> self(this);
    const CloudAddress::Check check = CloudAddress::check(m_url->text());
    if (check.allowed()) co_return check.url;
    if (check.verdict == CloudAddress::Verdict::Untrusted) {
        const bool trust = co_await DialogAwait::ask(
            this, QStringLiteral("CloudTrustDialog"), L("云服务器", "Cloud server"),
            CloudAddress::trustQuestion(check.host), L("取消", "Cancel"), L("信任", "Trust"));
        if (!self) co_return std::nullopt;
        if (trust) {
            CloudAddress::trustHost(check.host);
            // Trusting the host does not settle the matter alone: the address is checked again and
            // used only if it now passes. It is the address the question was about, not whatever
            // the field holds by now.
            if (CloudAddress::check(check.url).allowed()) co_return check.url;
        }
    }
    // Reached when the verdict was a refusal, when the user declined, and when the second check
    // failed; the text follows the first verdict in each case.
    ToastUtils::showError(CloudAddress::refusalText(check.verdict));
    co_return std::nullopt;
}

// Checks the address and key against the server and keeps the returned id in memory. Each path
// that ends with the tab alive clears the busy flag, otherwise Login and Save would stay disabled.
QCoro::Task<> CloudAccountTab::login() {
    if (m_busy) co_return;
    QPointer<CloudAccountTab> self(this);
    // Set before the first wait, so a second call made while the trust question is open returns at
    // the check above.
    setBusy(true);
    const std::optional<QString> address = co_await usableAddress();
    if (!self) co_return;
    // Read after the address step, so an edit made during that wait still counts.
    const QString key = m_key->text().trimmed();
    if (!address) {
        setBusy(false);
        co_return;
    }
    if (key.isEmpty()) {
        ToastUtils::showError(L("请输入 CloudKey", "Enter CloudKey"));
        setBusy(false);
        co_return;
    }
    const std::optional<Json> answer = co_await CloudSyncService::fetchUserInfo(*address, key);
    if (!self) co_return;
    setBusy(false);
    // No answer, an answer without an id and an id of null all become a null value here and count
    // as a failed login.
    const Json id = answer && answer->contains("id") ? answer->at("id") : Json();
    if (!id.is_null()) {
        m_userId = idText(id);
        refresh();
        ToastUtils::showInfo(L("云服务器登录成功", "Logged in to cloud server"));
    } else {
        ToastUtils::showError(L("云服务器登录失败", "Failed to login to cloud server"));
    }
}

// Stores the address first, then the key, then the password if one was typed. The steps are
// separate, so when the password step is turned down the address and key are already stored, and
// only the warning toast appears.
QCoro::Task<> CloudAccountTab::save() {
    if (m_busy) co_return;
    QPointer<CloudAccountTab> self(this);
    setBusy(true);
    const std::optional<QString> address = co_await usableAddress();
    if (!self) co_return;
    if (!address) {
        setBusy(false);
        co_return;
    }
    // Copied before the waits because the field is cleared after a successful save, while the
    // closing dialog still has to show this password.
    const QString password = m_password->text();
    bool passwordSaved = false;
    try {
        co_await m_storage->settings().setCloudApiBaseUrl(*address);
        co_await SecureStore::instance().set(QStringLiteral("cloud_key"), m_key->text().trimmed());
        if (!self) co_return;
        // An empty field means the password is not being changed, so saving only the address and
        // key needs no login.
        if (!password.isEmpty()) {
            const E2eeKeySetup::SaveOutcome outcome = co_await E2eeKeySetup::save(password, m_userId);
            if (!self) co_return;
            if (outcome == E2eeKeySetup::SaveOutcome::NoPassword) {
                ToastUtils::showWarning(L("请输入密码", "Please enter a password"));
                setBusy(false);
                co_return;
            }
            if (outcome == E2eeKeySetup::SaveOutcome::NotLoggedIn) {
                ToastUtils::showWarning(L("请先登录云服务器", "Please login cloud server first"));
                setBusy(false);
                co_return;
            }
            // From here the parameters count as stored: refresh() replaces the entry row with the
            // reset controls, and the local flag makes the password dialog follow.
            passwordSaved = true;
            m_configured = true;
            m_password->clear();
            refresh();
            ToastUtils::showInfo(L("加密参数已保存", "Encryption parameters saved"));
        }
    } catch (const std::exception &e) {
        // The exception text may quote the key or address, so it is masked for both the log and
        // the toast. The log line is written even if the tab is gone; the toast and the busy flag
        // need it alive.
        qWarning().noquote() << "CloudAccountTab.save failed:" << redactSecrets(QString::fromUtf8(e.what()));
        if (self) {
            ToastUtils::showError(L("保存失败：", "Save failed: ") + redactSecrets(QString::fromUtf8(e.what())));
            setBusy(false);
        }
        co_return;
    }
    ToastUtils::showInfo(L("设置已保存", "Settings saved"));
    // The wait keeps the tab busy until the dialog closes, so no other save or login can start
    // behind it.
    if (passwordSaved) co_await showPasswordDialog(password);
    if (self) setBusy(false);
}

// The password is taken by value so that the coroutine owns its copy across the wait. The dialog's
// parent is the top-level window rather than this tab.
QCoro::Task<> CloudAccountTab::showPasswordDialog(QString password) {
    auto *dialog = new E2eePasswordDialog(password, window());
    co_await DialogAwait::show(dialog);
}

// Text without a recognisable key is ignored without a message and the field keeps its content. A
// key that is found is registered as a secret before it reaches the field.
void CloudAccountTab::importKey(const QString &text) {
    const std::optional<QString> key = CloudKeyText::extract(text);
    if (!key) return;
    registerSecret(*key);
    m_key->setText(*key);
    ToastUtils::showInfo(L("导入成功", "Import Success"));
}

// Does nothing when no scanner is available or the scan ends without a result. Errors are caught
// here and shown, with secrets masked, only if the tab still exists.
QCoro::Task<> CloudAccountTab::scanKey() {
    QPointer<CloudAccountTab> self(this);
    try {
        const FeatureOpeners::QrScanner scanner = FeatureOpeners::qrScanner();
        if (!scanner) co_return;
        const std::optional<QString> scanned = co_await scanner(window());
        if (!self || !scanned) co_return;
        importKey(*scanned);
    } catch (const std::exception &e) {
        if (self)
            ToastUtils::showError(L("扫码失败", "Scan Failed") + QStringLiteral(": ") +
                                  redactSecrets(QString::fromUtf8(e.what())));
    }
}

// There is no wait in this coroutine, so it needs no guard. Clipboard text of only spaces or line
// breaks counts as empty.
QCoro::Task<> CloudAccountTab::pasteKey() {
    const QString text = Clipboard::instance().text();
    if (text.trimmed().isEmpty()) {
        ToastUtils::showWarning(L("剪贴板为空", "The clipboard is empty"));
        co_return;
    }
    importKey(text);
}

// Asks twice: first for the reset of the stored parameters, then for deleting the server's data.
// The reset is complete before the second question, so answering No there does not undo it.
QCoro::Task<> CloudAccountTab::resetPassword() {
    QPointer<CloudAccountTab> self(this);
    const QString resetText = L(
        "重置后仅对新的同步内容生效，并会清空云端已有数据。",
        "After reset, only new sync content is affected, and existing cloud data will be cleared.");
    const bool confirmed = co_await DialogAwait::ask(this, QStringLiteral("CloudResetConfirm"),
                                                     L("确认重置", "Confirm Reset"), resetText, L("取消", "Cancel"),
                                                     L("确定", "Confirm"));
    if (!self || !confirmed) co_return;
    co_await E2eeKeySetup::reset();
    if (!self) co_return;
    // Changed only after the reset has returned; if it throws, the tab goes on showing the
    // password as configured.
    m_configured = false;
    refresh();

    // The server is cleared only at an address that may receive the key already.
    const CloudAddress::Check address = CloudAddress::check(m_url->text());
    // Unlike usableAddress(), this does not offer to trust the host: with any other verdict the
    // coroutine ends quietly and the reset stands.
    if (!address.allowed()) co_return;
    const bool clear = co_await DialogAwait::ask(
        this, QStringLiteral("CloudClearConfirm"), L("清空云端数据？", "Clear Cloud Data?"),
        L("是否同时删除云端所有数据？此操作无法撤销。",
          "Do you also want to delete all data from the cloud? This action cannot be undone."),
        L("否", "No"), L("是", "Yes"));
    if (!self || !clear) co_return;
    const bool cleared = co_await CloudSyncService::clearAllMessages(address.url, m_key->text());
    if (!self) co_return;
    if (cleared) ToastUtils::showInfo(L("已清空云端数据", "Cloud data cleared"));
    else ToastUtils::showWarning(L("无法清空云端数据，请稍后重试", "Failed to clear cloud data, please try again"));
}
