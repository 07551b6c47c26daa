/*
 * Runs the API editor's network, file, clipboard, QR and storage actions, for the most part as
 * coroutines. Values are read through the ApiConfigEditor interface, and results go back through
 * setFetchedModels, setField or processImportData, without touching the form's widgets. The
 * clipboard, file and scanner imports all end in processImportData. The dialog can be destroyed
 * while an action is suspended, so code that needs the dialog, the editor or a member after an
 * await first tests a QPointer taken before it. The connection test leaves its URL and report in
 * members, which addVersionAndClose uses later.
 */
#include "pages/api_config/ApiConfigDialogActions.h"

#include "core/Redact.h"
#include "core/TimeText.h"
#include "l10n/L.h"
#include "pages/api_config/ApiConfigExchange.h"
#include "pages/api_config/ApiConnectionTest.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/FilePicker.h"
#include "platform/Preferences.h"
#include "platform/UserFolders.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/storage/StorageFiles.h"
#include "services/storage/StorageService.h"
#include "utils/files/SystemOpenUtils.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/dialogs/ImportSourceDialog.h"
#include "widgets/dialogs/NamePrompt.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/images/QrImage.h"
#include "widgets/navigation/FeatureOpeners.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <stdexcept>

namespace {
// Exception text may quote a request or a key, so it passes through redactSecrets before a toast
// shows it.
QString what(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

} // namespace

// Nothing is kept in this class: the folder setters and getters pass straight through to
// UserFolders, so a changed folder takes effect at the next export or QR save.
void ApiConfigDialogActions::setDownloadsFolder(const QString &path) { UserFolders::setDownloadsForTests(path); }
void ApiConfigDialogActions::setPicturesFolder(const QString &path) { UserFolders::setPicturesForTests(path); }
QString ApiConfigDialogActions::downloadsFolder() { return UserFolders::downloads(); }
QString ApiConfigDialogActions::picturesFolder() { return UserFolders::pictures(); }

// Both references must outlive this object. onDuplicate may be empty; createDuplicate tests it
// before the call.
ApiConfigDialogActions::ApiConfigDialogActions(QDialog &dialog, ApiConfigEditor &editor, RecordFn onDuplicate)
    : m_dialog(dialog), m_editor(editor), m_onDuplicate(std::move(onDuplicate)) {}

// Null until a test has produced a report.
QDialog *ApiConfigDialogActions::testReport() const { return m_report.data(); }

// The dialog owns this object: while the dialog lives after an await, so does this.
QCoro::Task<> ApiConfigDialogActions::fetchModelList() {
    // Taken before the first await, because afterwards m_dialog itself may already be a dangling
    // reference.
    QPointer<QDialog> self(&m_dialog);
    Json request = Json::object();
    // The request is a trimmed copy of three fields, so edits made while the call runs don't
    // affect it, and a pasted space or line break around the key is not sent.
    for (const char *key : {"apiBaseUrl", "apiKey", "apiSpec"})
        request[key] = fromQString(m_editor.field(QString::fromLatin1(key)).trimmed());
    // This toast stays until it is hidden, so both the success and the failure path must call
    // hideCurrentSnackBar.
    ToastUtils::showPersistent(
        L("正在获取模型列表...", "Getting model list..."), L("知道了", "Got it"), [] {}, AppTheme::colors().primary,
        AppTheme::colors().onPrimary);
    try {
        const QStringList models = co_await AIServiceFactory::getModelList(request);
        ToastUtils::hideCurrentSnackBar();
        // The order matters: self is tested first because m_editor, and this object with it, is
        // gone once the dialog is. isClosing then covers the time when destruction has begun but
        // the pointer is still set.
        if (!self || m_editor.isClosing()) co_return;
        m_editor.setFetchedModels(models);
        ToastUtils::showInfo(L(
            QStringLiteral("成功获取 %1 个模型，亦可手动输入模型名称").arg(models.size()),
            QStringLiteral("Successfully retrieved %1 models, you can also manually enter model name").arg(models.size())));
    } catch (const std::exception &e) {
        ToastUtils::hideCurrentSnackBar();
        if (!self || m_editor.isClosing()) co_return;
        ToastUtils::showError(L("获取模型列表失败: ", "Failed to get model list: ") + what(e));
    }
}

// Runs the connection test on the current fields and, if it completes, opens a report window. An
// exception gives an error toast and no report.
QCoro::Task<> ApiConfigDialogActions::testApi() {
    QPointer<QDialog> self(&m_dialog);
    ToastUtils::showPersistent(
        L("API配置测试中，请稍候...", "API configuration testing, please wait..."), L("知道了", "Got it"), [] {},
        AppTheme::colors().primary, AppTheme::colors().onPrimary);
    // Declared outside the try block so that the report can be built after it, where an error in
    // building it is not announced as a failed test.
    ApiTestResult result;
    try {
        result = co_await ApiConnectionTest::run(m_editor.fields());
    } catch (const std::exception &e) {
        // Hidden before the dialog is checked, so the waiting message also goes away when the
        // editor closed during the test.
        ToastUtils::hideCurrentSnackBar();
        if (self && !m_editor.isClosing())
            ToastUtils::showError(L("测试过程出错: ", "Test process failed: ") + what(e));
        co_return;
    }
    ToastUtils::hideCurrentSnackBar();
    if (!self || m_editor.isClosing()) co_return;
    // Kept for the report's button, which is clicked after this coroutine has ended and its local
    // result is gone.
    m_testedUrl = result.baseUrl;

    const DialogFrame::Frame frame = DialogFrame::make(self, {.name = QStringLiteral("ApiTestReport"),
                                                              .title = L("API测试报告", "API Test Report"),
                                                              .headingPt = 16,
                                                              .headingWeight = 400,
                                                              .onOpener = true});
    QDialog *report = frame.dialog;
    auto *scroll = new QScrollArea(report);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *v = new QVBoxLayout(content);
    // Plain text format shows lines containing angle brackets literally instead of letting QLabel
    // render them as rich text.
    auto addLine = [content, v](const QString &text, const QString &style = {}) {
        auto *label = new QLabel(text, content);
        label->setObjectName(QStringLiteral("ReportLine"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        if (!style.isEmpty()) label->setStyleSheet(style);
        v->addWidget(label);
    };
    auto divider = [content, v] {
        auto *line = new QFrame(content);
        line->setFrameShape(QFrame::HLine);
        v->addWidget(line);
    };
    if (result.versionHint) {
        addLine(L("API版本提示:", "API Version Hint:"), QStringLiteral("font-weight: bold; color: orange;"));
        addLine(L("检测到API基础URL未包含版本号，可能需要添加/v1",
                  "Detected that the API base URL does not contain a version number, you may need to add /v1"));
        auto *add = new QPushButton(L("添加/v1并关闭", "Add /v1 and Close"), content);
        add->setObjectName(QStringLiteral("AddVersionButton"));
        // The dialog is the connection's context object, so the link is dropped with it and the
        // lambda cannot run on a destroyed this.
        QObject::connect(add, &QPushButton::clicked, self, [this] { addVersionAndClose(); });
        v->addWidget(add, 0, Qt::AlignHCenter);
        divider();
    }
    divider();
    addLine(L("非流式请求:", "Non-streaming Request:"), QStringLiteral("font-weight: bold;"));
    for (const QString &line : ApiConnectionTest::sectionLines(result.plain, false)) addLine(line);
    v->addSpacing(12);
    addLine(L("流式请求", "Streaming Request"), QStringLiteral("font-weight: bold;"));
    for (const QString &line : ApiConnectionTest::sectionLines(result.streamed, true)) addLine(line);
    // Takes up the spare height, so a short report stays at the top of the scroll area instead of
    // spreading its lines out.
    v->addStretch(1);
    scroll->setWidget(content);
    frame.column->addWidget(scroll, 1);
    frame.addButton(QStringLiteral("ReportClose"), L("关闭", "Close"), QDialog::Rejected);
    report->resize(420, 480);
    m_report = report;
    // The report is opened without being awaited, so the coroutine finishes while the window is
    // still up; m_report is how it is reached from then on.
    DialogAwait::open(frame.dialog);
}

// Closes the report, not the editor, and writes the tested URL plus the version into the field. A
// tested URL ending in "/api" becomes one ending in "/api/v1". It builds on the URL that was
// tested, so anything typed into the field since then is replaced.
void ApiConfigDialogActions::addVersionAndClose() {
    if (m_report) m_report->close();
    m_editor.setField(QStringLiteral("apiBaseUrl"), m_testedUrl + QStringLiteral("/v1"));
}

QCoro::Task<> ApiConfigDialogActions::showImportDialog() {
    QPointer<QDialog> self(&m_dialog);
    ImportSourceDialog::Options o;
    o.name = QStringLiteral("ApiImportDialog");
    o.title = L("导入API配置", "Import API Config");
    const ImportSourceDialog::Source choice = co_await ImportSourceDialog::ask(&m_dialog, o);
    if (!self) co_return;
    // Any other choice, such as a cancelled dialog, matches neither branch and ends without a
    // message.
    if (choice == ImportSourceDialog::Source::File) co_await importFromFile();
    else if (choice == ImportSourceDialog::Source::Clipboard) co_await importFromClipboard();
}

// Contains no await, so it needs no check that the dialog still exists.
QCoro::Task<> ApiConfigDialogActions::importFromClipboard() {
    const QString text = Clipboard::instance().text();
    if (text.isEmpty()) {
        ToastUtils::showError(L("剪贴板为空", "Clipboard is empty"));
        co_return;
    }
    m_editor.processImportData(text);
}

QCoro::Task<> ApiConfigDialogActions::importFromFile() {
    try {
        const QStringList picked = FilePicker::instance().openFiles(&m_dialog, L("导入API配置", "Import API Config"),
                                                                    QStringLiteral("JSON (*.json)"), false);
        // A cancelled picker is not an error and ends silently.
        if (picked.isEmpty()) co_return;
        QFile file(picked.first());
        // Thrown so that an unreadable file is reported by the same handler as any other import
        // failure.
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
        m_editor.processImportData(QString::fromUtf8(file.readAll()));
    } catch (const std::exception &e) {
        ToastUtils::showError(L("导入失败", "Import Failed") + QStringLiteral(": ") + what(e));
    }
}

QCoro::Task<> ApiConfigDialogActions::exportAsJson() {
    QPointer<QDialog> self(&m_dialog);
    try {
        const Json doc = ApiConfigExchange::exportFile(m_editor.fields(), TimeText::fromEpochMicros(Clock::nowMicros()));
        const QString folder = downloadsFolder();
        // The empty test comes first so that mkpath is never given an empty path. mkpath also
        // succeeds when the folder already exists.
        if (folder.isEmpty() || !QDir().mkpath(folder)) {
            ToastUtils::showError(L("无法获取保存目录", "Cannot get save directory"));
            co_return;
        }
        const QString path = folder + QLatin1Char('/') +
                             ApiConfigExchange::exportFileName(m_editor.field(QStringLiteral("name")),
                                                               Clock::nowMillis());
        StorageFiles::writePrivately(path, dumpJson(doc, true).toUtf8());
        co_await SystemOpenUtils::revealFile(path);
        // The file is already written here; if the editor went away while the folder was being
        // shown, just the toast is skipped.
        if (!self) co_return;
        ToastUtils::showInfo(L("导出成功", "Export Success") + QStringLiteral(": ") + path);
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("导出失败", "Export Failed") + QStringLiteral(": ") + what(e));
    }
}

void ApiConfigDialogActions::showQrDialog(const QImage &image) {
    const DialogFrame::Frame frame = DialogFrame::make(&m_dialog, {.name = QStringLiteral("ApiQrDialog"),
                                                                   .title = L("生成二维码", "Generate QR Code"),
                                                                   .heading = false,
                                                                   .onOpener = true});
    auto *picture = new QLabel(frame.dialog);
    // Fast transformation copies the nearest pixels, so the code's squares keep hard edges instead
    // of blurring into grey. This scales the preview alone; the saved picture keeps its rendered
    // size.
    picture->setPixmap(QPixmap::fromImage(image.scaled(320, 320, Qt::KeepAspectRatio, Qt::FastTransformation)));
    frame.column->addWidget(picture, 0, Qt::AlignCenter);
    frame.addButton(QStringLiteral("ApiQrClose"), L("关闭", "Close"));
    DialogAwait::open(frame.dialog);
}

// Renders the code, saves it as PNG in the pictures folder and then shows it. The preview appears
// after a successful save, so a failed write leaves no window behind.
QCoro::Task<> ApiConfigDialogActions::generateQrCode() {
    try {
        const QImage image = QrImage::render(ApiConfigExchange::qrPayload(m_editor.fields()), 512);
        const QString folder = picturesFolder();
        if (folder.isEmpty() || !QDir().mkpath(folder)) throw std::runtime_error("no picture folder");
        const QString path = folder + QStringLiteral("/api_config_qr_%1.png").arg(Clock::nowMillis());
        QByteArray bytes;
        {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            // Encoding into memory first means a picture that cannot be encoded, a null image for
            // instance, fails before any file is created.
            if (!image.save(&buffer, "PNG")) throw std::runtime_error("the picture could not be encoded");
        }
        // A failed write has its own handler, which shows the plain message without the exception
        // text and stops before the success toast.
        try {
            StorageFiles::writePrivately(path, bytes);
        } catch (const std::exception &) {
            ToastUtils::showError(L("二维码生成失败", "QR code generation failed"));
            co_return;
        }
        ToastUtils::showInfo(L("二维码已生成并保存到相册", "QR code generated and saved to gallery"));
        showQrDialog(image);
    } catch (const std::exception &e) {
        ToastUtils::showError(L("二维码生成失败", "QR code generation failed") + QStringLiteral(": ") + what(e));
    }
    co_return;
}

QCoro::Task<> ApiConfigDialogActions::scanQrCode() {
    QPointer<QDialog> self(&m_dialog);
    Json object;
    try {
        const FeatureOpeners::QrScanner scanner = FeatureOpeners::qrScanner();
        // Without a registered scanner the action ends quietly.
        if (!scanner) co_return;
        const std::optional<QString> text = co_await scanner(&m_dialog);
        if (!self || !text) co_return;
        object = ApiConfigExchange::parseScanned(*text);
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("扫码失败", "Scan Failed") + QStringLiteral(": ") + what(e));
        co_return;
    }
    // The parsed object is turned back into text so that a scanned code enters the editor by the
    // same route as a file or the clipboard.
    m_editor.processImportData(dumpJson(object));
}

// Asks for a name, appends a copy of the configuration to the stored list, then offers to switch
// to it. The copy is stored before that question, so declining still leaves it in the list.
QCoro::Task<> ApiConfigDialogActions::createDuplicate() {
    QPointer<QDialog> self(&m_dialog);
    const QString title = L("创建API配置副本", "Create API Configuration Duplicate");
    NamePrompt::Options o;
    o.name = QStringLiteral("DuplicateNameDialog");
    o.title = title;
    o.caption = L("新配置名称", "New Configuration Name");
    o.hint = L("请输入新配置的名称", "Please enter the name for the new configuration");
    o.initial = ApiConfigExchange::duplicateName(m_editor.field(QStringLiteral("name")));
    o.yesText = L("确定", "Confirm");
    o.empty = NamePrompt::Empty::Refuse;
    o.emptyError = L("请输入有效的名称", "Please enter a valid name");
    o.fieldName = QStringLiteral("DuplicateName");
    o.noName = QStringLiteral("DuplicateCancel");
    o.yesName = QStringLiteral("DuplicateConfirm");
    const std::optional<QString> chosen = co_await NamePrompt::ask(&m_dialog, o);
    if (!self || !chosen || chosen->isEmpty()) co_return;
    const QString name = *chosen;
    try {
        // Built from what the editor holds now, so edits not yet saved go into the duplicate while
        // the original record stays as it was.
        const Json record = ApiConfigExchange::duplicateRecord(m_editor.fields(), m_editor.enableTemperature(),
                                                               m_editor.agentMode(), name);
        StorageService storage(Preferences::instance());
        Json list = co_await storage.apiConfigs().getApiConfigs();
        // push_back needs an array. Any other stored value is replaced by an empty one, and the
        // list saved below then holds just the duplicate.
        if (!list.is_array()) list = Json::array();
        list.push_back(record);
        // From the read to this save the code uses locals alone, which live in the coroutine, so
        // the duplicate is still stored if the editor is destroyed meanwhile. The check for self
        // follows, before anything is shown.
        co_await storage.apiConfigs().saveApiConfigs(list);
        if (!self) co_return;
        ToastUtils::showInfo(L("已创建API配置副本: ", "API configuration duplicate created: ") + name);
        const bool yes = co_await DialogAwait::ask(self, QStringLiteral("SwitchToDuplicate"), title,
                                                   L("是否切换到新创建的副本界面？", "Switch to the new duplicate now?"),
                                                   L("取消", "Cancel"), L("确定", "Confirm"));
        if (!self || !yes) co_return;
        // The last step on purpose of order: no member is used after the callback, so it may lead
        // to this editor being closed.
        if (m_onDuplicate) m_onDuplicate(Json(record));
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("创建副本失败: ", "Failed to create duplicate: ") + what(e));
    }
}
