#pragma once
// The rewrite dialog of the chat page: an optional rewrite suggestion (three-line field with a
// full-screen editor), "Use memory as reference" and, when a replacement can be reverted, the
// revert button. Object names: "rewriteDialog", "rewriteSuggestion", "rewriteMemoryReference",
// "rewriteUndo", "rewriteCancel", "rewriteConfirm".

#include "services/chat/rewrite/ChatRewriteSession.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <optional>

class QCheckBox;
class TextareaWithFullScreen;

class RewriteDialog : public QDialog {
    Q_OBJECT
public:
    RewriteDialog(const ChatRewriteSession::RewriteOffer &offer, QWidget *parent);

    // Opens the dialog window-modal; none for Cancel or a dismissed dialog.
    static QCoro::Task<std::optional<ChatRewriteSession::RewriteChoice>> ask(QWidget *parent,
                                                                             ChatRewriteSession::RewriteOffer offer);

    // The result code of the revert button.
    static constexpr int kUndoResult = 2;

    ChatRewriteSession::RewriteChoice choice() const;

private:
    TextareaWithFullScreen *m_suggestion = nullptr;
    QCheckBox *m_memory = nullptr;
};
