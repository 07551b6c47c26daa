/*
 * Asks how a reply should be regenerated and returns the user's choice to a waiting coroutine. The
 * constructor builds the form from the offer, choice() reads the form back, and ask() ties both to
 * the dialog's result code. There are three outcomes: confirm returns the form's values, undo
 * returns a choice with only its undo flag set, and anything else returns nullopt.
 */
#include "pages/chat_page/RewriteDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

RewriteDialog::RewriteDialog(const ChatRewriteSession::RewriteOffer &offer, QWidget *parent) : QDialog(parent) {
    const DialogFrame::Frame frame = DialogFrame::on(
        this,
        {.name = QStringLiteral("rewriteDialog"), .title = L("确认重新生成", "Confirm regenerate"), .headingPt = 16});
    setMinimumWidth(420);
    QVBoxLayout *column = frame.column;
    frame.addText(L("确定要重新生成AI回复吗？", "Are you sure you want to regenerate the AI response?"));

    auto *label = new QLabel(L("重写意见（可选）：", "Rewrite suggestion (optional):"), this);
    label->setStyleSheet(QStringLiteral("font-weight: bold;"));
    column->addWidget(label);
    TextareaWithFullScreen::Options options;
    options.labelText = L("重写意见（可选）：", "Rewrite suggestion (optional):");
    options.hintText = L("请输入重写意见，如：更简洁一些、更详细一些、换个角度等...",
                         "Please enter rewrite suggestion, such as: more concise, more detailed, different "
                         "perspective...");
    options.maxLines = 3;
    // The bold label above already shows this text, so the field's own label is hidden to avoid
    // showing it twice.
    options.hideLabel = true;
    options.autofocus = true;
    m_suggestion = new TextareaWithFullScreen(options, this);
    m_suggestion->setObjectName(QStringLiteral("rewriteSuggestion"));
    column->addWidget(m_suggestion);

    m_memory = new QCheckBox(L("启用记忆作为参考", "Use memory as reference"), this);
    m_memory->setObjectName(QStringLiteral("rewriteMemoryReference"));
    m_memory->setChecked(offer.memoryAsReference);
    column->addWidget(m_memory);

    // Undo stands apart, before the row's buttons (and before them in the tab order).
    QToolButton *undo = nullptr;
    // The button is created before Cancel and Confirm because tab order follows creation order. It
    // joins the row only at the end, where index 0 puts it in front of them.
    if (offer.canUndo) {
        undo = new QToolButton(this);
        undo->setObjectName(QStringLiteral("rewriteUndo"));
        undo->setIcon(AppIcons::material(QStringLiteral("restore"), palette().color(QPalette::ButtonText)));
        undo->setToolTip(L("撤销上一次替换", "Undo last replacement"));
        undo->setAccessibleName(L("撤销上一次替换", "Undo last replacement"));
        // done() with a code other than Accepted or Rejected closes the dialog without emitting
        // accepted(), so the handler in ask() that reads the form does not run for an undo.
        connect(undo, &QToolButton::clicked, this, [this] { done(kUndoResult); });
    }
    frame.addButton(QStringLiteral("rewriteCancel"), L("取消", "Cancel"), QDialog::Rejected);
    frame.addButton(QStringLiteral("rewriteConfirm"), L("确定", "Confirm"));
    if (undo) frame.buttonRow()->insertWidget(0, undo);
}

// Surrounding whitespace is dropped: "  shorter " becomes "shorter", and a field of blanks counts
// as no suggestion. It reads live widgets, so it must be called while the dialog exists.
ChatRewriteSession::RewriteChoice RewriteDialog::choice() const {
    ChatRewriteSession::RewriteChoice c;
    c.rewriteSuggestion = m_suggestion->text().trimmed();
    c.memoryAsReference = m_memory->isChecked();
    return c;
}

// The offer is taken by value, so the coroutine has its own copy. A null parent is allowed and
// gives a dialog without a parent; otherwise the parent's top-level window is used.
QCoro::Task<std::optional<ChatRewriteSession::RewriteChoice>> RewriteDialog::ask(QWidget *parent,
                                                                                 ChatRewriteSession::RewriteOffer offer) {
    auto *dialog = new RewriteDialog(offer, parent ? parent->window() : nullptr);
    // The choice is read before the dialog deletes itself.
    std::optional<ChatRewriteSession::RewriteChoice> picked;
    QObject::connect(dialog, &QDialog::accepted, dialog, [&picked, dialog] { picked = dialog->choice(); });
    const int result = co_await DialogAwait::show(dialog);
    // Must be tested before the Accepted check: kUndoResult is 2 and Accepted is 1, so an undo
    // would otherwise be returned as a cancel.
    if (result == kUndoResult) {
        ChatRewriteSession::RewriteChoice undo;
        undo.undo = true;
        co_return undo;
    }
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return picked;
}
