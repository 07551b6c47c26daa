// The edit and rewrite-sentence dialogs of a talk.
#include "pages/stories/StoryTalkDialogs.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

struct Frame {
    QDialog *dialog;
    QVBoxLayout *column;
    QPushButton *cancel;
    QPushButton *confirm;
};

// A dialog with its heading, an intro line, and Cancel and a confirming button (the caller
// connects the confirming one).
Frame frame(QWidget *parent, const QString &name, const QString &title, const QString &intro,
            const QString &confirmText, const QString &prefix) {
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(440);
    auto *column = new QVBoxLayout(dialog);
    auto *heading = new QLabel(title, dialog);
    heading->setStyleSheet(QStringLiteral("font-size: 15pt; font-weight: bold;"));
    column->addWidget(heading);
    auto *line = new QLabel(intro, dialog);
    line->setWordWrap(true);
    column->addWidget(line);
    auto *buttons = new QDialogButtonBox(dialog);
    auto *cancel = buttons->addButton(L("取消", "Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(prefix + QStringLiteral("Cancel"));
    auto *confirm = buttons->addButton(confirmText, QDialogButtonBox::AcceptRole);
    confirm->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    column->addWidget(buttons);
    return {dialog, column, cancel, confirm};
}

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

QCoro::Task<std::optional<QString>> StoryTalkDialogs::editText(QWidget *parent, QString text) {
    Frame f = frame(parent, QStringLiteral("StoryEditDialog"), L("编辑对话内容", "Edit dialog content"),
                    L("编辑当前对话的文字内容：", "Edit the text of this dialog:"), L("保存", "Save"),
                    QStringLiteral("StoryEdit"));
    f.confirm->setObjectName(QStringLiteral("StoryEditSave"));
    TextareaWithFullScreen *edit = field(f.dialog, QStringLiteral("StoryEditField"),
                                         L("编辑对话内容", "Edit dialog content"),
                                         L("输入对话内容...", "Please enter dialog content..."), 5);
    edit->setText(text);
    f.column->insertWidget(2, edit);
    std::optional<QString> saved;
    QObject::connect(f.confirm, &QPushButton::clicked, f.dialog, [&saved, edit, dialog = f.dialog] {
        const QString trimmed = edit->text().trimmed();
        if (trimmed.isEmpty()) {
            ToastUtils::showError(L("对话内容不能为空", "Dialog content cannot be empty"));
            return;
        }
        saved = trimmed;
        dialog->accept();
    });
    const int result = co_await DialogAwait::show(f.dialog);
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return saved;
}

QCoro::Task<std::optional<QString>> StoryTalkDialogs::rewriteSentence(QWidget *parent, QString text) {
    Frame f = frame(parent, QStringLiteral("StoryRewriteSentenceDialog"), L("重写本句", "Rewrite sentence"),
                    L("重新生成当前选中的这句对话：", "Write the selected dialog again:"),
                    L("重写本句", "Rewrite sentence"), QStringLiteral("StoryDialog"));
    f.confirm->setObjectName(QStringLiteral("StoryDialogConfirm"));
    auto *quote = new QLabel(QLatin1Char('"') + text + QLatin1Char('"'), f.dialog);
    quote->setObjectName(QStringLiteral("StoryRewriteQuote"));
    quote->setTextFormat(Qt::PlainText);
    quote->setWordWrap(true);
    const ThemeColors &c = AppTheme::colors();
    quote->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; font-style: italic; border-radius: 8px; "
                                        "padding: 10px; }")
                             .arg(c.surfaceContainerHighest.name(), c.onSurfaceVariant.name()));
    f.column->insertWidget(2, quote);
    auto *label = new QLabel(L("续写要求（可选）：", "Generate custom story continuation requirement (Optional)"),
                             f.dialog);
    label->setStyleSheet(QStringLiteral("font-weight: bold;"));
    label->setWordWrap(true);
    f.column->insertWidget(3, label);
    TextareaWithFullScreen *requirement = field(
        f.dialog, QStringLiteral("StoryRequirement"), L("续写要求", "Generate custom story continuation requirement"),
        L("例如：增加新角色，推进剧情，增加冲突，温馨结局...",
          "For example: add new roles, advance the plot, add conflict, warm ending..."),
        3);
    f.column->insertWidget(4, requirement);
    std::optional<QString> picked;
    QObject::connect(f.confirm, &QPushButton::clicked, f.dialog, [&picked, requirement, dialog = f.dialog] {
        picked = requirement->text().trimmed();
        dialog->accept();
    });
    const int result = co_await DialogAwait::show(f.dialog);
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return picked;
}
