/*
 * Asks the user for JSON text and hands it back as a string; it checks that the text is not blank
 * but does not parse it. A caller awaits ask, which shows the dialog, keeps the text at the moment
 * of acceptance and returns nothing for any other outcome.
 */
#include "pages/mcp/McpJsonImportDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

McpJsonImportDialog::McpJsonImportDialog(QWidget *parent) : QDialog(parent) {
    const DialogFrame::Frame frame = DialogFrame::on(
        this, {.name = QStringLiteral("McpJsonImportDialog"), .title = L("JSON 导入", "JSON Import")});
    setMinimumWidth(460);
    QVBoxLayout *column = frame.column;
    auto *formats = new QLabel(L("支持以下两种格式：", "Support two formats:"), this);
    formats->setStyleSheet(QStringLiteral("font-weight: bold;"));
    column->addWidget(formats);
    for (const char *line : {R"(1. {"mcpServers": {...}})", R"(2. {"serverName": {...}})"}) {
        auto *l = new QLabel(QString::fromUtf8(line), this);
        // The lines are shown literally, braces and quotes included, so the label must not try to
        // detect rich text.
        l->setTextFormat(Qt::PlainText);
        l->setStyleSheet(QStringLiteral("font-size: 10pt; color: %1;").arg(AppTheme::colors().onSurfaceVariant.name()));
        column->addWidget(l);
    }
    auto *label = new QLabel(L("JSON 内容", "JSON content"), this);
    column->addWidget(label);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("McpJsonImportText"));
    m_text->setPlaceholderText(L("粘贴 JSON 配置...", "Paste JSON config..."));
    // Tab moves to the next control instead of inserting a tab character, so the buttons stay
    // reachable by keyboard.
    m_text->setTabChangesFocus(true);
    const int line = QFontMetrics(m_text->font()).lineSpacing();
    // Room for eight lines plus 16 pixels for frame and margins: a line spacing of 17 gives 8 * 17
    // + 16 = 152.
    m_text->setFixedHeight(line * 8 + 16);
    label->setBuddy(m_text);
    column->addWidget(m_text);
    auto *clear = new QPushButton(AppIcons::feather(QStringLiteral("x"), AppTheme::colors().primary),
                                  L("清空", "Clear"), this);
    clear->setObjectName(QStringLiteral("McpJsonImportClear"));
    clear->setFlat(true);
    connect(clear, &QPushButton::clicked, m_text, &QPlainTextEdit::clear);
    column->addWidget(clear, 0, Qt::AlignLeft);

    frame.addButton(QStringLiteral("McpJsonImportCancel"), L("取消", "Cancel"), QDialog::Rejected);
    QPushButton *import = frame.addButton(QStringLiteral("McpJsonImportOk"), L("导入", "Import"), DialogFrame::kChecked);
    // The Import button leaves closing to this handler, so that a blank field can keep the dialog
    // open. Text of only spaces or line breaks counts as blank.
    connect(import, &QPushButton::clicked, this, [this] {
        if (trimmedText().isEmpty()) {
            ToastUtils::showError(L("请输入 JSON 内容", "Please enter JSON content"));
            return;
        }
        accept();
    });
    m_text->setFocus();
}

QString McpJsonImportDialog::trimmedText() const { return m_text->toPlainText().trimmed(); }

// Resumes when the dialog is finished. A returned string is never empty when it comes from the
// Import button, but it may still be invalid JSON, which the caller has to handle.
QCoro::Task<std::optional<QString>> McpJsonImportDialog::ask(QWidget *parent) {
    QPointer<McpJsonImportDialog> dialog(new McpJsonImportDialog(parent ? parent->window() : nullptr));
    // The text is read when the dialog is accepted, before it deletes itself.
    auto text = std::make_shared<QString>();
    // The string is shared between this handler and the coroutine, so it outlives the dialog whose
    // field it was read from.
    connect(dialog, &QDialog::accepted, dialog, [dialog, text] {
        if (dialog) *text = dialog->trimmedText();
    });
    const int result = co_await DialogAwait::show(dialog);
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return *text;
}
