/*
 * Offers the actions for one comment in a dialog of two stacked views, an action view and an edit
 * view, and returns the user's choice as a value. ask() creates the dialog, waits for it to close
 * and hands back a copy of its outcome. The buttons lead through finish(), directly or by way of
 * save(), which records the outcome and then closes the dialog. The static author checks decide
 * whether the Regenerate button is built.
 */
#include "pages/moments/CommentActionDialog.h"

#include "l10n/L.h"
#include "pages/moments/MomentsUi.h"
#include "services/moments/MomentsManager.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <memory>

namespace {

using MomentsUi::textOf;

QLabel *heading(const QString &text, QWidget *parent) {
    QLabel *label = DialogFrame::heading(text, parent, 15);
    label->setObjectName(QStringLiteral("CommentActionTitle"));
    return label;
}

// An invalid colour, such as the default QColor() passed for the Cancel buttons, leaves the button
// with the theme's own text colour.
QPushButton *flatButton(const QString &name, const QString &text, const QColor &colour, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    if (colour.isValid()) button->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    return button;
}

} // namespace

// isRoleComment() compares against this result, so the fallback is more than a label: for a role
// without a name, a comment whose user equals the fallback word counts as the role's.
QString CommentActionDialog::roleName(const Json &roleConfig) {
    const QString name = textOf(roleConfig, "name");
    return name.isEmpty() ? L("角色", "Role") : name;
}

bool CommentActionDialog::isOwnComment(const Json &comment) {
    return textOf(comment, "user") == MomentsManager::currentUserName();
}

// The user's own name wins: if the role happens to carry the same name as the user, the comment
// counts as the user's and Regenerate is not offered.
bool CommentActionDialog::isRoleComment(const Json &comment, const Json &roleConfig) {
    return !isOwnComment(comment) && textOf(comment, "user") == roleName(roleConfig);
}

// m_content is read from m_comment, not from the parameter, which has been moved from by then.
// This relies on m_comment being declared before m_content in the class, because members are
// initialised in declaration order.
CommentActionDialog::CommentActionDialog(Json comment, Json roleConfig, QWidget *parent)
    : QDialog(parent), m_comment(std::move(comment)), m_content(textOf(m_comment, "content")) {
    // Each of the two views has its own heading and row of flat buttons.
    const DialogFrame::Frame frame = DialogFrame::on(
        this,
        {.name = QStringLiteral("CommentActionDialog"), .title = L("评论操作", "Comment operation"), .heading = false});
    setMinimumWidth(420);
    const auto &colors = AppTheme::colors();
    const QString author = textOf(m_comment, "user");
    m_views = new QStackedWidget(this);
    frame.column->addWidget(m_views);

    // The action view.
    auto *actions = new QWidget(m_views);
    auto *av = new QVBoxLayout(actions);
    av->setContentsMargins(0, 0, 0, 0);
    av->addWidget(heading(L("评论操作", "Comment operation"), actions));
    // The sentence is put together around the author's name: for "Ann" the English text is
    // "Comment operation for Ann", its last part being empty, while Chinese needs words on both
    // sides.
    auto *about = new QLabel(L("对 ", "Comment operation for ") + author + L(" 的这条评论进行操作：", ""), actions);
    about->setObjectName(QStringLiteral("CommentActionText"));
    // Names and comment texts come from data, so the labels are set to plain text; otherwise
    // QLabel could take something like "<b>" in them for markup.
    about->setTextFormat(Qt::PlainText);
    about->setWordWrap(true);
    av->addWidget(about);
    auto *quoted = new QLabel(QStringLiteral("\"") + m_content + QStringLiteral("\""), actions);
    quoted->setObjectName(QStringLiteral("CommentActionQuote"));
    quoted->setTextFormat(Qt::PlainText);
    quoted->setWordWrap(true);
    QColor tint = colors.primary;
    // Alpha 30 of 255 is about 12 percent, which leaves a faint wash of the primary colour behind
    // the quote.
    tint.setAlpha(30);
    quoted->setStyleSheet(QStringLiteral("QLabel { font-style: italic; font-size: 9pt; padding: 8px;"
                                         " border-radius: 6px; background: rgba(%1,%2,%3,%4); }")
                              .arg(tint.red())
                              .arg(tint.green())
                              .arg(tint.blue())
                              .arg(tint.alpha()));
    av->addWidget(quoted);
    auto *row = new QHBoxLayout;
    auto *cancel = flatButton(QStringLiteral("CommentActionCancel"), L("取消", "Cancel"), QColor(), actions);
    connect(cancel, &QPushButton::clicked, this, [this] { finish(Action::None); });
    row->addWidget(cancel, 1);
    auto *edit = flatButton(QStringLiteral("CommentActionEdit"), L("编辑", "Edit"), colors.primary, actions);
    connect(edit, &QPushButton::clicked, this, [this] { showEdit(true); });
    row->addWidget(edit, 1);
    // The button is left out, not disabled, for other authors; the row's equal stretch factors
    // then share the width among the three remaining buttons.
    if (isRoleComment(m_comment, roleConfig)) {
        auto *again = flatButton(QStringLiteral("CommentActionRegenerate"), L("重写", "Regenerate"), colors.primary,
                                 actions);
        connect(again, &QPushButton::clicked, this, [this] { finish(Action::Regenerate); });
        row->addWidget(again, 1);
    }
    auto *remove = flatButton(QStringLiteral("CommentActionDelete"), L("删除", "Delete"), colors.error, actions);
    connect(remove, &QPushButton::clicked, this, [this] { finish(Action::Delete); });
    row->addWidget(remove, 1);
    av->addLayout(row);
    // The order of the two addWidget() calls matters: this view becomes index 0 and the editor
    // index 1, the numbers that showEdit() and isEditing() use.
    m_views->addWidget(actions);

    // The edit view.
    auto *editor = new QWidget(m_views);
    auto *ev = new QVBoxLayout(editor);
    ev->setContentsMargins(0, 0, 0, 0);
    ev->addWidget(heading(L("编辑评论", "Edit comment"), editor));
    auto *whose = new QLabel(L("编辑 ", "Edit ") + author + L(" 的评论：", "'s comment"), editor);
    whose->setTextFormat(Qt::PlainText);
    whose->setWordWrap(true);
    ev->addWidget(whose);
    TextareaWithFullScreen::Options options;
    options.hintText = L("请输入评论内容...", "Please enter comment content...");
    options.maxLines = 5;
    options.hideLabel = true;
    m_field = new TextareaWithFullScreen(options, editor);
    m_field->setObjectName(QStringLiteral("CommentEditField"));
    m_field->setText(m_content);
    ev->addWidget(m_field);
    auto *editRow = new QHBoxLayout;
    auto *back = flatButton(QStringLiteral("CommentEditCancel"), L("取消", "Cancel"), QColor(), editor);
    // Going back drops the draft by restoring the original text, so opening the edit view again
    // starts from the comment as it was. The dialog itself stays open.
    connect(back, &QPushButton::clicked, this, [this] {
        m_field->setText(m_content);
        showEdit(false);
    });
    editRow->addWidget(back, 1);
    auto *saveButton = new QPushButton(L("保存", "Save"), editor);
    saveButton->setObjectName(QStringLiteral("CommentEditSave"));
    saveButton->setDefault(true);
    connect(saveButton, &QPushButton::clicked, this, &CommentActionDialog::save);
    editRow->addWidget(saveButton, 1);
    ev->addLayout(editRow);
    m_views->addWidget(editor);
    showEdit(false);
}

bool CommentActionDialog::isEditing() const { return m_views->currentIndex() == 1; }

// Page, window title and focus change together here, so switching the stack directly would leave
// the title behind. The page is switched before the focus is set, so that the field is on the
// visible page by then.
void CommentActionDialog::showEdit(bool on) {
    m_views->setCurrentIndex(on ? 1 : 0);
    setWindowTitle(on ? L("编辑评论", "Edit comment") : L("评论操作", "Comment operation"));
    if (on) m_field->field()->setFocus();
    adjustSize();
}

// Blank text returns early without finish(), so the user can go on typing. Text equal to the
// original finishes with None, which a caller of ask() cannot tell from a cancel.
void CommentActionDialog::save() {
    const QString text = m_field->text().trimmed();
    if (text.isEmpty()) {
        ToastUtils::showWarning(L("评论内容不能为空", "Comment content cannot be empty"));
        return;
    }
    if (text == m_content) {
        ToastUtils::showInfo(L("评论内容没有变化", "Comment content no change"));
        finish(Action::None);
        return;
    }
    finish(Action::Edit, text);
}

void CommentActionDialog::finish(Action action, const QString &text) {
    // The outcome must be stored before reject() or accept(), because both emit finished(), and
    // the handler set up in ask() copies the outcome at that moment.
    m_outcome = Outcome{action, text};
    if (action == Action::None) reject();
    else accept();
}

// The result starts out as Action::None and stays so when the dialog is dismissed without one of
// its buttons, for example with Escape, so callers need no separate case for that.
QCoro::Task<CommentActionDialog::Outcome> CommentActionDialog::ask(QWidget *parent, Json comment, Json roleConfig) {
    QPointer<CommentActionDialog> dialog(new CommentActionDialog(std::move(comment), std::move(roleConfig), parent));
    // The dialog deletes itself after it finished; its outcome is read before that.
    auto out = std::make_shared<Outcome>();
    // The copy goes into shared storage that both this coroutine and the handler own, so it can
    // still be read after the dialog is deleted. With the dialog as context object, the handler
    // cannot run once the dialog is gone, which makes the raw pointer in the capture valid
    // whenever it is used.
    connect(dialog.data(), &QDialog::finished, dialog.data(), [out, d = dialog.data()] { *out = d->outcome(); });
    co_await DialogAwait::show(dialog.data());
    co_return *out;
}
