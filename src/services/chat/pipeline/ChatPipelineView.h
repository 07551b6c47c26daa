#pragma once
// What the chat pipeline needs of the page that shows it. The page implements it; the
// pipeline asks isMounted() after every suspension and talks to nothing else on screen.

#include "core/Json.h"

#include <QString>
#include <vector>

class ChatPipelineView {
public:
    virtual ~ChatPipelineView() = default;

    // Still shown: false once the page began to close.
    virtual bool isMounted() const = 0;

    virtual QString inputText() const = 0;
    // Replaces the input text and collapses the cursor at its end.
    virtual void setInputText(const QString &text) = 0;
    virtual void setInputFocused(bool focused) = 0;

    virtual void scrollToBottom() = 0;
    virtual void scrollToBottomWhenNearBy() = 0;
    // The flags or attachments changed; redraw what depends on them.
    virtual void rebuild() = 0;
    // The suggested-reply chips.
    virtual void setSuggestionsShown(bool shown) = 0;
    virtual void checkEmptyConversationAndGreetings() = 0;
    virtual void loadPinnedLivePages() {}
    virtual void loadAllLivePages() {}

    virtual void showWarning(const QString &message) = 0;
    virtual void showError(const QString &message) = 0;
    // A short information toast.
    virtual void showInfo(const QString &message) { (void)message; }

    // The messages the page shows, as the message manager last reported them, oldest first
    // (hidden continue requests included).
    virtual std::vector<Json> shownMessages() const { return {}; }
    // The chat's automatic rewrite after each reply (read when the page opened).
    virtual bool autoRewriteEnabled() const { return false; }
    // Shows the role's talking background video (true) or the standing one (false).
    virtual void setTalking(bool talking) { (void)talking; }
};
