#pragma once
// What the chat pipeline needs of the page that shows it. The page implements it; the
// pipeline asks isMounted() after every suspension and talks to nothing else on screen.

#include <QString>

class ChatPipelineView {
public:
    virtual ~ChatPipelineView() = default;

    // Still shown: false once the page began to close.
    virtual bool isMounted() const = 0;

    // The user row of a send from the input is stored: the input and the picked pictures are
    // emptied.
    virtual void inputStored() = 0;
    // A text given back (a rolled-back send, the stored draft): it goes into the input above
    // what was typed since ("\n---\n" between), the cursor at its end (ChatText::refilledInput).
    virtual void restoreInput(const QString &text) = 0;
    virtual void setInputFocused(bool focused) = 0;

    virtual void scrollToBottom() = 0;
    virtual void scrollToBottomWhenNearBy() = 0;
    // The flags or attachments changed; redraw what depends on them.
    virtual void rebuild() = 0;
    // The suggested-reply chips.
    virtual void setSuggestionsShown(bool shown) = 0;
    virtual void checkEmptyConversationAndGreetings() = 0;

    virtual void showWarning(const QString &message) = 0;
    virtual void showError(const QString &message) = 0;
};
