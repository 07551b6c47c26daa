// The edit and rewrite-sentence dialogs of a talk.
#include "pages/stories/StoryTalkDialogs.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A dialog with its heading and an intro line; the caller adds the rest.
DialogFrame::Frame frame(QWidget *parent, const QString &name, const QString &title, const QString &intro) {
    const DialogFrame::Frame f = DialogFrame::make(parent, name, title, 15);
    f.dialog->setMinimumWidth(440);
    f.addText(intro);
    return f;
}

// Cancel and the confirming button, which the caller connects.
QPushButton *buttons(const DialogFrame::Frame &f, const QString &cancelName, const QString &confirmName,
                     const QString &confirmText) {
    // Cancel carries its own result code, while the confirming button is left to the caller's
    // click handler, which calls accept() itself once it has stored the text.
    f.addButton(cancelName, L("取消", "Cancel"), QDialog::Rejected);
    return f.addButton(confirmName, confirmText, DialogFrame::kChecked);
}

// Makes the text area that both dialogs use. The dialog becomes its parent and so its owner, but
// the caller still has to put it into the column. The label is set yet hidden, since the dialogs
// show their own wording above the field.
TextareaWithFullScreen *field(QDialog *dialog, const QString &name, const QString &label, const QString &hint, int lines) {
    TextareaWithFullScreen::Options o;
    o.labelText = label;
    o.hintText = hint;
    o.maxLines = lines;
    o.hideLabel = true;
    o.autofocus = true;
    auto *f = new TextareaWithFullScreen(o, dialog);
    f->setObjectName(name);
    return f;
}

} // namespace

// The click handler stores the text and accepts the dialog; the code after the await then turns
// the result code into a value or nullopt. `text` is taken by value, so it stays valid while the
// coroutine is suspended.
QCoro::Task<std::optional<QString>> StoryTalkDialogs::editText(QWidget *parent, QString text) {
    const DialogFrame::Frame f = frame(parent, QStringLiteral("StoryEditDialog"),
                                       L("编辑对话内容", "Edit dialog content"),
                                       L("编辑当前对话的文字内容：", "Edit the text of this dialog:"));
    TextareaWithFullScreen *edit = field(f.dialog, QStringLiteral("StoryEditField"),
                                         L("编辑对话内容", "Edit dialog content"),
                                         L("输入对话内容...", "Please enter dialog content..."), 5);
    edit->setText(text);
    f.column->addWidget(edit);
    QPushButton *save = buttons(f, QStringLiteral("StoryEditCancel"), QStringLiteral("StoryEditSave"), L("保存", "Save"));
    // Lives in the coroutine's state, so the handler can write to it by reference while the
    // function waits for the dialog.
    std::optional<QString> saved;
    QObject::connect(save, &QPushButton::clicked, f.dialog, [&saved, edit, dialog = f.dialog] {
        const QString trimmed = edit->text().trimmed();
        // Checked after trimming: "  Hi  " is saved as "Hi", while three spaces become empty and
        // leave the dialog open with the user's input in place.
        if (trimmed.isEmpty()) {
            ToastUtils::showError(L("对话内容不能为空", "Dialog content cannot be empty"));
            return;
        }
        saved = trimmed;
        dialog->accept();
    });
    const int result = co_await DialogAwait::show(f.dialog);
    // Any result other than Accepted counts as Cancel.
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return saved;
}

// Works like editText, except that the answer may be blank: confirming an empty field returns an
// engaged optional with an empty string, and only a dialog that was not accepted returns nullopt.
// Callers must therefore test the optional itself and not the string.
QCoro::Task<std::optional<QString>> StoryTalkDialogs::rewriteSentence(QWidget *parent, QString text) {
    const DialogFrame::Frame f = frame(parent, QStringLiteral("StoryRewriteSentenceDialog"),
                                       L("重写本句", "Rewrite sentence"),
                                       L("重新生成当前选中的这句对话：", "Write the selected dialog again:"));
    auto *quote = new QLabel(QLatin1Char('"') + text + QLatin1Char('"'), f.dialog);
    quote->setObjectName(QStringLiteral("StoryRewriteQuote"));
    // The talk is quoted literally, so markup characters in it do not change how the label looks.
    quote->setTextFormat(Qt::PlainText);
    quote->setWordWrap(true);
    const ThemeColors &c = AppTheme::colors();
    quote->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; font-style: italic; border-radius: 8px; "
                                        "padding: 10px; }")
                             .arg(c.surfaceContainerHighest.name(), c.onSurfaceVariant.name()));
    f.column->addWidget(quote);
    // The visible caption of the field below, whose own label field() hides.
    auto *label = new QLabel(L("续写要求（可选）：", "Generate custom story continuation requirement (Optional)"),
                             f.dialog);
    label->setStyleSheet(QStringLiteral("font-weight: bold;"));
    label->setWordWrap(true);
    f.column->addWidget(label);
    TextareaWithFullScreen *requirement = field(
        f.dialog, QStringLiteral("StoryRequirement"), L("续写要求", "Generate custom story continuation requirement"),
        L("例如：增加新角色，推进剧情，增加冲突，温馨结局...",
          "For example: add new roles, advance the plot, add conflict, warm ending..."),
        3);
    f.column->addWidget(requirement);
    QPushButton *confirm = buttons(f, QStringLiteral("StoryDialogCancel"), QStringLiteral("StoryDialogConfirm"),
                                   L("重写本句", "Rewrite sentence"));
    std::optional<QString> picked;
    QObject::connect(confirm, &QPushButton::clicked, f.dialog, [&picked, requirement, dialog = f.dialog] {
        // No check for blank text here, because the requirement is optional.
        picked = requirement->text().trimmed();
        dialog->accept();
    });
    const int result = co_await DialogAwait::show(f.dialog);
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return picked;
}
