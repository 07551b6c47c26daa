#pragma once
// What the group turn engine needs of the room that shows it. The room implements it; the
// engine asks isMounted() after every suspension and talks to nothing else on screen.

#include <QCoro/QCoroTask>
#include <QString>

class GroupChatView {
public:
    virtual ~GroupChatView() = default;

    // Still shown: false once the room began to close.
    virtual bool isMounted() const = 0;

    virtual QString inputText() const = 0;
    // Replaces the input text and puts the caret at its end.
    virtual void setInputText(const QString &text) = 0;

    virtual void scrollToBottom() = 0;
    // Within 150 pixels of the newest end.
    virtual bool isNearBottom() const = 0;
    // The flags, the record or the messages changed; redraw what depends on them.
    virtual void rebuild() = 0;
    // Only the content of the loaded message at index changed (a streamed chunk): redraw
    // that message alone.
    virtual void messageChanged(int index) = 0;

    virtual void showInfo(const QString &message) = 0;
    virtual void showWarning(const QString &message) = 0;
    virtual void showError(const QString &message) = 0;

    // "Confirm regenerate": true for Confirm.
    virtual QCoro::Task<bool> confirmRegenerate() = 0;
};
