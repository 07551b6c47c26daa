/*
 * Edits the custom text that may replace a default prompt. The field starts from the current
 * override, or from the default if there is none, and each change passes through onTextChanged(),
 * which refreshes the undo button and the preview. Undo and reset only rewrite the field; the
 * caller hears of a new text through save(), which turns the field into an override or into
 * nothing. m_default and m_initial stay fixed while the dialog lives.
 */
#include "pages/prompts/PromptEditDialog.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Clipboard.h"
#include "utils/prompts/PromptCustomization.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A free function because the base class needs these options before any member of the dialog
// exists.
FormScreen::Options formOptions(const QString &displayName) {
    return FormScreen::Options::named(displayName, QStringLiteral("PromptEditorTitle"),
                                      QStringLiteral("PromptEditorSave"))
        .back(QStringLiteral("PromptEditorBack"))
        .throughHost();
}
} // namespace

PromptEditDialog::PromptEditDialog(QString displayName, QString defaultText, std::optional<QString> current,
                                   OnSave onSave, QWidget *parent)
    : FormScreen(formOptions(displayName), parent), m_default(std::move(defaultText)), m_onSave(std::move(onSave)) {
    setObjectName(QStringLiteral("PromptEditDialog"));
    // Tests whether an override exists, not whether it has text: a stored empty override opens as
    // an empty field, and only a missing one falls back to the default. m_default is used since
    // defaultText has already been moved from.
    m_initial = current ? *current : m_default;
    const auto &colors = AppTheme::colors();
    connect(this, &FormScreen::saveRequested, this, &PromptEditDialog::save);
    auto *resetButton = addBarAction(QStringLiteral("PromptEditorReset"), QStringLiteral("refresh-cw"),
                                     L("重置", "Reset"));
    connect(resetButton, &QToolButton::clicked, this, &PromptEditDialog::reset);
    QWidget *body = this->body();
    QVBoxLayout *column = this->column();

    m_panelToggle = new QToolButton(body);
    m_panelToggle->setObjectName(QStringLiteral("PromptEditorDefaultToggle"));
    m_panelToggle->setText(L("查看默认提示词", "View Default Prompt"));
    m_panelToggle->setCheckable(true);
    m_panelToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_panelToggle->setIcon(AppIcons::feather(QStringLiteral("chevron-down"), colors.onSurface, 18));
    m_panelToggle->setAutoRaise(true);
    column->addWidget(m_panelToggle);
    m_panel = new QWidget(body);
    m_panel->setObjectName(QStringLiteral("PromptEditorDefaultPanel"));
    auto *panelColumn = new QVBoxLayout(m_panel);
    panelColumn->setContentsMargins(0, 0, 0, 0);
    auto *defaultBox = new QLabel(m_default, m_panel);
    defaultBox->setObjectName(QStringLiteral("PromptEditorDefaultText"));
    // Shown literally, so tags or other markup inside a prompt appear as written.
    defaultBox->setTextFormat(Qt::PlainText);
    defaultBox->setWordWrap(true);
    defaultBox->setTextInteractionFlags(Qt::TextSelectableByMouse);
    defaultBox->setStyleSheet(
        QStringLiteral("border: 1px solid %1; border-radius: 8px; padding: 8px;").arg(colors.outline.name()));
    panelColumn->addWidget(defaultBox);
    auto *copy = new QPushButton(AppIcons::feather(QStringLiteral("copy"), colors.primary, 16), L("复制", "Copy"),
                                 m_panel);
    copy->setObjectName(QStringLiteral("PromptEditorCopy"));
    copy->setFlat(true);
    connect(copy, &QPushButton::clicked, this, &PromptEditDialog::copyDefault);
    panelColumn->addWidget(copy, 0, Qt::AlignRight);
    // Matches the toggle, which starts unchecked with a downward chevron. From here on both change
    // only in the toggled handler.
    m_panel->hide();
    // colors is captured by copy, so the chevron keeps the colours that were in force when the
    // dialog opened.
    connect(m_panelToggle, &QToolButton::toggled, this, [this, colors](bool open) {
        m_panel->setVisible(open);
        m_panelToggle->setIcon(AppIcons::feather(open ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"),
                                                 colors.onSurface, 18));
    });
    column->addWidget(m_panel);

    auto *label = new QLabel(L("自定义提示词", "Custom Prompt"), body);
    label->setStyleSheet(QStringLiteral("font-weight: bold;"));
    auto *labelRow = new QHBoxLayout;
    labelRow->addWidget(label, 1);
    m_clear = new QToolButton(body);
    m_clear->setObjectName(QStringLiteral("PromptEditorClear"));
    m_clear->setIcon(AppIcons::feather(QStringLiteral("x-circle"), colors.onSurfaceVariant, 18));
    m_clear->setAutoRaise(true);
    m_clear->setToolTip(L("撤销修改", "Undo changes"));
    // Goes back to the text the dialog opened with, which differs from reset(), whose target is
    // the default. The explicit refresh hides this button again without relying on setText() to
    // report the change.
    connect(m_clear, &QToolButton::clicked, this, [this] {
        m_field->setText(m_initial);
        onTextChanged();
    });
    labelRow->addWidget(m_clear);
    column->addLayout(labelRow);
    m_field = new TextareaWithFullScreen(
        TextareaWithFullScreen::Options::of(L("自定义提示词", "Custom Prompt"),
                                            L("请输入自定义提示词", "Please enter custom prompt"), 14)
            .hiddenLabel()
            .changed([this](const QString &) { onTextChanged(); }),
        body);
    m_field->setObjectName(QStringLiteral("PromptEditorField"));
    m_field->setText(m_initial);
    column->addWidget(m_field);

    m_previewLabel = new QLabel(L("预览:", "Preview:"), body);
    m_previewLabel->setObjectName(QStringLiteral("PromptEditorPreviewLabel"));
    m_previewLabel->setStyleSheet(QStringLiteral("font-weight: bold;"));
    column->addWidget(m_previewLabel);
    m_preview = new QLabel(body);
    m_preview->setObjectName(QStringLiteral("PromptEditorPreview"));
    m_preview->setTextFormat(Qt::PlainText);
    m_preview->setWordWrap(true);
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_preview->setStyleSheet(
        QStringLiteral("border: 1px solid %1; border-radius: 8px; padding: 8px;").arg(colors.outline.name()));
    column->addWidget(m_preview);
    column->addStretch(1);
    // Called last because it touches the field, the undo button and both preview labels, all of
    // which must exist by now. It sets their first visibility.
    onTextChanged();
}

// Derives everything from the current text and keeps no dirty flag. Opened with "abc", typing
// "abcd" shows the undo button, and deleting the "d" hides it again.
void PromptEditDialog::onTextChanged() {
    const QString text = m_field->text();
    m_clear->setVisible(text != m_initial);
    const auto preview = PromptCustomization::preview(text, m_default);
    m_previewLabel->setVisible(preview.has_value());
    m_preview->setVisible(preview.has_value());
    // Without a preview the text is cleared too, so no stale preview is left in the hidden label.
    m_preview->setText(preview.value_or(QString()));
}

// Copies the default text, whatever the custom field holds at that moment.
void PromptEditDialog::copyDefault() {
    Clipboard::instance().setText(m_default);
    ToastUtils::showInfo(L("已复制默认提示词到剪贴板", "Copied default prompt to clipboard"));
}

// Nothing is stored here: the default only lands in the field and still needs a Save. m_initial is
// left alone, so with override "X" and default "Y" a reset shows "Y" and the undo button can bring
// "X" back.
void PromptEditDialog::reset() {
    QPointer<PromptEditDialog> self(this);
    fireAndForget([](QPointer<PromptEditDialog> dialog) -> QCoro::Task<> {
        const bool yes = co_await DialogAwait::ask(
            dialog->window(), QStringLiteral("PromptResetDialog"), L("确认重置", "Confirm Reset"),
            L("确定要重置为系统默认值吗？这将清除所有自定义内容。",
              "Are you sure you want to reset to the system default value? This will clear all custom content."),
            L("取消", "Cancel"), L("确定", "Confirm"));
        // The dialog may have been closed while the question was open, so the pointer is tested
        // before its fields are used.
        if (!dialog || !yes) co_return;
        dialog->m_field->setText(dialog->m_default);
        dialog->onTextChanged();
    }(self));
}

void PromptEditDialog::save() {
    finish([this] {
        // Both texts go in, so savedOverride() can choose between a text to store and an empty
        // optional, which tells the receiver to drop the override. A dialog without a callback
        // saves nothing.
        if (m_onSave) m_onSave(PromptCustomization::savedOverride(m_field->text(), m_default));
    });
}
