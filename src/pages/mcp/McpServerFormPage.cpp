/*
 * Edits one MCP server configuration, new or existing, and can test the connection before saving.
 * The constructor builds the form; name, URL and the active flag live in their widgets, while
 * header rows live in m_headers and are redrawn by rebuildHeaders. Saving validates, builds a row
 * through McpServerForm, stores it, runs onSaved and closes the page. Testing and JSON import work
 * on the form alone and store nothing. The flags m_saving and m_testing block repeated runs, and
 * updateStates must follow each change of them to bring the buttons into line.
 */
#include "pages/mcp/McpServerFormPage.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "core/Uuid.h"
#include "l10n/L.h"
#include "pages/mcp/McpJsonImportDialog.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

FormScreen::Options formOptions(bool edit) {
    auto o = FormScreen::Options::named(edit ? L("编辑服务器", "Edit MCP Server") : L("添加服务器", "Add MCP Server"),
                                        QStringLiteral("McpFormTitle"), QStringLiteral("McpFormSave"));
    o.margins = QMargins(16, 8, 16, 16);
    return o.spaced(12);
}

// Creates the label hidden, so a form that has not been validated shows no gaps or errors;
// showError makes it visible.
QLabel *errorLabel(const QString &name, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 10pt;").arg(AppTheme::colors().error.name()));
    label->setVisible(false);
    return label;
}

// An absent error also clears and hides the label, so each validation run wipes the messages of
// the previous one.
void showError(QLabel *label, const std::optional<QString> &error) {
    label->setText(error.value_or(QString()));
    label->setVisible(error.has_value());
}

// Failure texts are shown to the user and can quote header values such as tokens, so they are
// redacted first.
QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

} // namespace

// The presence of a server decides the mode: with one the form edits it, without one it adds a new
// one. The header rows come separately, already split into key and value pairs.
McpServerFormPage::McpServerFormPage(std::optional<McpServerConfig> server, QList<McpServerForm::HeaderRow> headers,
                                     std::function<void()> onSaved, QWidget *parent)
    : FormScreen(formOptions(server.has_value()), parent), m_server(std::move(server)), m_headers(std::move(headers)),
      m_onSaved(std::move(onSaved)) {
    setObjectName(QStringLiteral("McpServerFormPage"));
    const auto &colors = AppTheme::colors();
    const bool edit = isEditing();
    connect(this, &FormScreen::leaveRequested, this, [this] { ScreenHost::close(this); });
    connect(this, &FormScreen::saveRequested, this, [this] { fireAndForget(saveServer()); });
    // Import is offered only when adding. When editing, this button is not created, which is why
    // updateStates tests m_import before using it.
    if (!edit) {
        m_import = addBarAction(QStringLiteral("McpFormImport"), QStringLiteral("upload"), L("JSON 导入", "JSON Import"));
        connect(m_import, &QToolButton::clicked, this, [this] { fireAndForget(showJsonImportDialog()); });
    }
    m_save = saveButton();
    QWidget *body = this->body();
    QVBoxLayout *column = this->column();

    QVBoxLayout *basic = nullptr;
    column->addWidget(card(L("基本信息", "Basic information"), body, &basic));
    // Adds a caption, an input and a hidden error label to the basic card, and returns the input.
    // The error label goes out through the pointer, and its object name is the input's name plus
    // "Error", as in "McpFormNameError". The lambda uses basic, so the card has to exist before
    // the first call.
    auto field = [&](const QString &name, const QString &label, const QString &hint, QLabel **error) {
        auto *l = new QLabel(label, body);
        basic->addWidget(l);
        auto *f = new QLineEdit(body);
        f->setObjectName(name);
        f->setPlaceholderText(hint);
        l->setBuddy(f);
        basic->addWidget(f);
        *error = errorLabel(name + QStringLiteral("Error"), body);
        basic->addWidget(*error);
        return f;
    };
    m_name = field(QStringLiteral("McpFormName"), L("服务器名称", "Server Name"),
                   L("例如: Wikipedia MCP", "For example: Wikipedia MCP"), &m_nameError);
    m_url = field(QStringLiteral("McpFormUrl"), L("服务器 URL", "Server URL"),
                  L("例如: https://example.com/mcp", "For example: https://example.com/mcp"), &m_urlError);
    auto *activeRow = new QHBoxLayout;
    activeRow->addWidget(new QLabel(L("激活服务器", "Activate server"), body), 1);
    m_active = new QCheckBox(body);
    m_active->setObjectName(QStringLiteral("McpFormActive"));
    activeRow->addWidget(m_active);
    basic->addLayout(activeRow);

    QVBoxLayout *headersBody = nullptr;
    // The button starts as a child of body, because its card does not exist yet; card moves it
    // into the frame's heading.
    auto *addHeaderButton = AppIcons::toolButton(body, QStringLiteral("McpFormAddHeader"), QStringLiteral("plus"),
                                                 colors.primary, L("添加 Header", "Add header"));
    connect(addHeaderButton, &QToolButton::clicked, this, &McpServerFormPage::addHeader);
    column->addWidget(card(QStringLiteral("HTTP Headers"), body, &headersBody, addHeaderButton));
    m_headerList = new QVBoxLayout;
    m_headerList->setSpacing(8);
    headersBody->addLayout(m_headerList);
    // This placeholder sits below the list and has its own add button; rebuildHeaders shows it
    // only while m_headers is empty.
    m_headersEmpty = new QWidget(body);
    m_headersEmpty->setObjectName(QStringLiteral("McpHeadersEmpty"));
    auto *emptyColumn = new QVBoxLayout(m_headersEmpty);
    auto *emptyIcon = new QLabel(m_headersEmpty);
    emptyIcon->setPixmap(AppIcons::feather(QStringLiteral("globe"), colors.onSurfaceVariant, 48).pixmap(48, 48));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyIcon);
    auto *emptyText = new QLabel(L("暂无自定义 Headers", "No custom headers"), m_headersEmpty);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(colors.onSurfaceVariant.name()));
    emptyColumn->addWidget(emptyText);
    auto *emptyAdd = new QPushButton(L("添加 Header", "Add header"), m_headersEmpty);
    emptyAdd->setObjectName(QStringLiteral("McpHeadersEmptyAdd"));
    emptyAdd->setFlat(true);
    connect(emptyAdd, &QPushButton::clicked, this, &McpServerFormPage::addHeader);
    emptyColumn->addWidget(emptyAdd, 0, Qt::AlignCenter);
    headersBody->addWidget(m_headersEmpty);

    m_test = new QPushButton(AppIcons::feather(QStringLiteral("radio"), colors.primary),
                             L("测试连接", "Test connection"), body);
    m_test->setObjectName(QStringLiteral("McpFormTest"));
    m_test->setMinimumHeight(40);
    // A layout inside the button places the spinner at its left edge, while the button goes on
    // drawing its own centred text. The spinner therefore needs no extra row and does not shift
    // the form.
    auto *testRow = new QHBoxLayout(m_test);
    testRow->setContentsMargins(12, 0, 12, 0);
    m_testSpinner = new Spinner(16, 2, colors.primary, m_test);
    m_testSpinner->setVisible(false);
    testRow->addWidget(m_testSpinner, 0, Qt::AlignLeft | Qt::AlignVCenter);
    testRow->addStretch(1);
    connect(m_test, &QPushButton::clicked, this, [this] { fireAndForget(testConnection()); });
    column->addWidget(m_test);

    m_resultBox = new QFrame(body);
    m_resultBox->setObjectName(QStringLiteral("McpTestResult"));
    auto *resultRow = new QHBoxLayout(m_resultBox);
    m_resultIcon = new QLabel(m_resultBox);
    resultRow->addWidget(m_resultIcon, 0, Qt::AlignTop);
    auto *resultTexts = new QVBoxLayout;
    m_resultMessage = new QLabel(m_resultBox);
    m_resultMessage->setObjectName(QStringLiteral("McpTestResultMessage"));
    // The message can come from the tested server's side, so it is shown as plain text and not
    // interpreted as markup.
    m_resultMessage->setTextFormat(Qt::PlainText);
    m_resultMessage->setWordWrap(true);
    m_resultDetail = new QLabel(m_resultBox);
    m_resultDetail->setObjectName(QStringLiteral("McpTestResultDetail"));
    m_resultDetail->setTextFormat(Qt::PlainText);
    resultTexts->addWidget(m_resultMessage);
    resultTexts->addWidget(m_resultDetail);
    resultRow->addLayout(resultTexts, 1);
    m_resultBox->setVisible(false);
    column->addWidget(m_resultBox);

    m_submit = new QPushButton(edit ? L("更新服务器", "Update server") : L("添加服务器", "Add server"), body);
    m_submit->setObjectName(QStringLiteral("McpFormSubmit"));
    m_submit->setMinimumHeight(44);
    m_submit->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 8px; }")
                                .arg(colors.primary.name(), colors.onPrimary.name()));
    // This button and the save button in the bar start the same coroutine, and m_saving makes the
    // second of two quick presses return at once.
    connect(m_submit, &QPushButton::clicked, this, [this] { fireAndForget(saveServer()); });
    column->addWidget(m_submit);
    column->addStretch(1);

    // For a new server the inputs stay empty and the active box stays unticked, the default of a
    // check box.
    if (m_server) {
        m_name->setText(m_server->name());
        m_url->setText(m_server->url());
        m_active->setChecked(m_server->isActive());
    }
    // Both calls come last because they touch widgets created throughout the constructor, such as
    // the placeholder, the spinner and the submit button.
    rebuildHeaders();
    updateStates();
}

// Returns the frame and hands its column out through body, so the caller adds content below the
// heading. The action button is optional; null leaves the heading alone in its row.
QWidget *McpServerFormPage::card(const QString &title, QWidget *parent, QVBoxLayout **body, QToolButton *action) {
    auto *frame = new QFrame(parent);
    frame->setFrameShape(QFrame::StyledPanel);
    // The selector names the frame's object name, so the background and rounding do not spread to
    // other frames inside the card, such as the header rows.
    frame->setStyleSheet(QStringLiteral("QFrame#McpFormCard { background: %1; border-radius: 12px; }")
                             .arg(AppTheme::colors().surfaceContainer.name()));
    frame->setObjectName(QStringLiteral("McpFormCard"));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 12, 16, 16);
    auto *head = new QHBoxLayout;
    auto *heading = new QLabel(title, frame);
    heading->setStyleSheet(QStringLiteral("font-size: 13pt; font-weight: bold;"));
    head->addWidget(heading, 1);
    if (action) {
        action->setParent(frame);
        head->addWidget(action);
    }
    column->addLayout(head);
    *body = column;
    return frame;
}

// Draws one row per entry of m_headers. The handlers capture the row's index, which is right only
// until the list changes in length, so every insertion, removal or replacement must be followed by
// a rebuild. If entry 0 of three is removed, the former entry 1 is drawn anew with index 0.
void McpServerFormPage::rebuildHeaders() {
    while (QLayoutItem *item = m_headerList->takeAt(0)) {
        // The removal may come from the click of a button inside one of these rows, so the row is
        // deleted later, after that click handler has returned.
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    const auto &colors = AppTheme::colors();
    for (int i = 0; i < m_headers.size(); ++i) {
        auto *row = new QFrame;
        row->setObjectName(QStringLiteral("McpHeaderRow"));
        row->setFrameShape(QFrame::StyledPanel);
        auto *line = new QHBoxLayout(row);
        auto *keyColumn = new QVBoxLayout;
        keyColumn->addWidget(new QLabel(L("Header名称", "Header key"), row));
        auto *key = new QLineEdit(m_headers[i].first, row);
        key->setObjectName(QStringLiteral("McpHeaderKey"));
        key->setPlaceholderText(QStringLiteral("Authorization"));
        keyColumn->addWidget(key);
        auto *valueColumn = new QVBoxLayout;
        valueColumn->addWidget(new QLabel(L("Header值", "Header value"), row));
        auto *value = new QLineEdit(m_headers[i].second, row);
        value->setObjectName(QStringLiteral("McpHeaderValue"));
        value->setPlaceholderText(QStringLiteral("Bearer your-token"));
        // The value is readable while it is being typed and masked otherwise, since headers often
        // carry tokens.
        value->setEchoMode(QLineEdit::PasswordEchoOnEdit);
        valueColumn->addWidget(value);
        line->addLayout(keyColumn, 2);
        line->addLayout(valueColumn, 3);
        auto *remove = AppIcons::toolButton(row, QStringLiteral("McpHeaderRemove"), QStringLiteral("x"), colors.error,
                                            L("删除 Header", "Delete header"));
        line->addWidget(remove, 0, Qt::AlignBottom);
        // textEdited fires for the user's typing and not for setText, so m_headers follows what is
        // typed. The range check covers an old row that still exists while it waits for deletion
        // after the list has shrunk.
        connect(key, &QLineEdit::textEdited, this, [this, i](const QString &text) {
            if (i < m_headers.size()) m_headers[i].first = text;
        });
        connect(value, &QLineEdit::textEdited, this, [this, i](const QString &text) {
            if (i < m_headers.size()) m_headers[i].second = text;
        });
        connect(remove, &QToolButton::clicked, this, [this, i] { removeHeader(i); });
        m_headerList->addWidget(row);
    }
    m_headersEmpty->setVisible(m_headers.isEmpty());
}

// The new pair is blank and goes to the end. Existing rows lose no input in the rebuild, because
// each keystroke is already in m_headers.
void McpServerFormPage::addHeader() {
    m_headers.append({QString(), QString()});
    rebuildHeaders();
}

// An index outside the list is ignored, so a stale row cannot remove anything past the end.
void McpServerFormPage::removeHeader(int index) {
    if (index < 0 || index >= m_headers.size()) return;
    m_headers.removeAt(index);
    rebuildHeaders();
}

// Derives the texts and enabled states from m_saving and m_testing alone, so it can be called at
// any time and any number of times. The two flags are independent: a running test does not block
// saving, and saving does not block a test.
void McpServerFormPage::updateStates() {
    if (m_import) m_import->setEnabled(!m_saving);
    m_save->setEnabled(!m_saving);
    m_save->setText(m_saving ? L("保存中...", "Saving...") : L("保存", "Save"));
    m_submit->setEnabled(!m_saving);
    m_submit->setText(m_saving ? L("保存中...", "Saving...")
                               : (isEditing() ? L("更新服务器", "Update server") : L("添加服务器", "Add server")));
    m_test->setEnabled(!m_testing);
    m_test->setText(m_testing ? L("测试中...", "Testing") : L("测试连接", "Test connection"));
    // The icon is taken away during a test because the spinner appears in the same button.
    m_test->setIcon(m_testing ? QIcon() : AppIcons::feather(QStringLiteral("radio"), AppTheme::colors().primary));
    m_testSpinner->setVisible(m_testing);
}

// Mirrors m_result: without a result the box is hidden and its old contents stay unseen until the
// next result overwrites them.
void McpServerFormPage::showResult() {
    m_resultBox->setVisible(m_result.has_value());
    if (!m_result) return;
    const auto &colors = AppTheme::colors();
    const bool ok = m_result->success();
    const QColor text = ok ? colors.primary : colors.error;
    // The error background is the theme colour at alpha 90 of 255, about 35 percent, so the
    // surface below shows through.
    const QColor background = ok ? colors.surfaceContainerHigh
                                 : QColor(colors.errorContainer.red(), colors.errorContainer.green(),
                                          colors.errorContainer.blue(), 90);
    // HexArgb is needed to keep that alpha, since the default name of a colour drops it. A
    // container colour of #ffdada becomes #5affdada, where 5a is 90.
    m_resultBox->setStyleSheet(QStringLiteral("QFrame#McpTestResult { background: %1; border: 1px solid %2; "
                                              "border-radius: 8px; } QLabel { color: %2; }")
                                   .arg(background.name(QColor::HexArgb), text.name()));
    m_resultIcon->setPixmap(
        AppIcons::feather(ok ? QStringLiteral("check-circle") : QStringLiteral("alert-circle"), text).pixmap(20, 20));
    m_resultMessage->setText(m_result->message());
    const QString detail = McpServerForm::resultDetail(*m_result);
    m_resultDetail->setText(detail);
    // An empty detail line is hidden, so it leaves no blank space under the message.
    m_resultDetail->setVisible(!detail.isEmpty());
}

// Escape leaves the form without saving or asking; other keys go to the base class.
void McpServerFormPage::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        ScreenHost::close(this);
        return;
    }
    FormScreen::keyPressEvent(event);
}

// Runs from validation to closing as one sequence. It takes its values from the widgets before the
// first wait, so edits made while the row is being stored do not reach it.
QCoro::Task<> McpServerFormPage::saveServer() {
    if (m_saving) co_return;
    QPointer<McpServerFormPage> self(this);
    const std::optional<QString> nameError = McpServerForm::validateName(m_name->text());
    const std::optional<QString> urlError = McpServerForm::validateUrl(m_url->text());
    // Both fields are checked and shown before the return, so the user sees both errors at once
    // and a corrected field loses its old message.
    showError(m_nameError, nameError);
    showError(m_urlError, urlError);
    if (nameError || urlError) co_return;
    // Set only after validation passes; setting it earlier would leave the buttons disabled after
    // a rejected input.
    m_saving = true;
    updateStates();
    try {
        const std::optional<Json> headers = McpServerForm::headersMap(m_headers);
        const QDateTime now = Clock::now();
        StorageService storage(Preferences::instance());
        if (m_server) {
            // An update keeps the server's id and creation time and passes the current time as the
            // last argument.
            const Json row = McpServerForm::row(m_server->id(), m_name->text(), m_url->text(), headers,
                                                m_active->isChecked(), m_server->createdAt(), now);
            co_await storage.mcpServers().updateMcpServer(m_server->id(), row);
            // The page may have been closed during the store; its members must not be touched
            // after that.
            if (!self) co_return;
            ToastUtils::showInfo(L("服务器已更新", "Server updated"));
        } else {
            // A new server gets a fresh UUID, and the same instant serves for both times, so they
            // are exactly equal.
            const Json row = McpServerForm::row(uuidV4(), m_name->text(), m_url->text(), headers, m_active->isChecked(),
                                                now, now);
            co_await storage.mcpServers().insertMcpServer(row);
            if (!self) co_return;
            ToastUtils::showInfo(L("服务器已添加", "Server added"));
        }
        // The callback runs before the close, while the page and its m_onSaved still exist.
        if (m_onSaved) m_onSaved();
        ScreenHost::close(this);
        // Success returns with m_saving still set, so the buttons stay disabled while the page
        // closes.
        co_return;
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("保存失败: ", "Save failed: ") + errorText(e));
    }
    // Reached only after a failure: the form keeps its input and becomes usable again for another
    // try.
    if (!self) co_return;
    m_saving = false;
    updateStates();
}

// Tests what is in the form now, saved or not. Only an empty URL is refused here; the name and the
// full URL check belong to saving.
QCoro::Task<> McpServerFormPage::testConnection() {
    if (m_testing) co_return;
    QPointer<McpServerFormPage> self(this);
    const QString url = m_url->text().trimmed();
    if (url.isEmpty()) {
        ToastUtils::showError(L("请先输入服务器 URL", "Please enter MCP server URL"));
        co_return;
    }
    m_testing = true;
    // The previous result is cleared first, so an old success does not stay on screen while a
    // changed URL is being tested.
    m_result.reset();
    showResult();
    updateStates();
    // URL and headers are handed over as they are at this moment, so the result belongs to these
    // values even if the user edits the form during the wait.
    const McpServerTestResult result = co_await McpServerForm::testConnection(url, McpServerForm::headersMap(m_headers));
    if (!self) co_return;
    m_testing = false;
    m_result = result;
    // The button returns to its normal state before the result is shown, both in the box and as a
    // toast.
    updateStates();
    showResult();
    if (result.success()) ToastUtils::showInfo(result.message());
    else ToastUtils::showError(result.message());
}

// Cancelling gives no text and leaves the form as it was. The page may also vanish while the
// dialog is open, so both are tested before the import.
QCoro::Task<> McpServerFormPage::showJsonImportDialog() {
    QPointer<McpServerFormPage> self(this);
    const std::optional<QString> text = co_await McpJsonImportDialog::ask(this);
    if (!self || !text) co_return;
    importFromJson(*text);
}

// Fills the form but does not save. On an error the return comes before the first change, so
// earlier input survives a bad paste.
void McpServerFormPage::importFromJson(const QString &text) {
    const McpServerForm::ImportResult result = McpServerForm::importFromJson(text);
    if (!result.server) {
        ToastUtils::showError(result.error);
        return;
    }
    m_name->setText(result.server->name);
    m_url->setText(result.server->url);
    // An imported server starts inactive, even if the box was ticked before, so the user has to
    // activate it deliberately.
    m_active->setChecked(false);
    // The imported headers replace the typed ones and are not merged: two typed rows and one
    // imported header leave one row. The rebuild is required because the rows on screen still
    // carry the old indexes.
    m_headers = result.server->headers;
    rebuildHeaders();
    ToastUtils::showInfo(
        L("配置已预填到表单，请检查后保存", "Configuration filled into the form, please check it and save"));
}
