#pragma once
// The chat pages that are open, by chat id: each page registers itself when it is made and
// leaves when it goes, so that screens of other features (the chat list, the conversation
// settings, the creator panel) can ask about open chats without knowing the page.

#include <QList>
#include <QObject>
#include <QString>

// What a registered page answers.
class OpenChat {
public:
    virtual ~OpenChat() = default;
    // Shown and not closing.
    virtual bool isMounted() const = 0;
    // A model request of the page runs.
    virtual bool isRequesting() const = 0;
    // Draws the page again (after the creator panel changed what it shows).
    virtual void refreshFromPanel() = 0;
};

namespace OpenChats {

// Registers the page of the chat (replacing an earlier one of that id). `page` is the page's
// QObject: once it is destroyed the entry counts as gone.
void add(const QString &chatId, QObject *page, OpenChat *chat);
void remove(const QString &chatId);
// The page of the chat, or null.
OpenChat *find(const QString &chatId);
QObject *pageOf(const QString &chatId);
bool isOpen(const QString &chatId);
int count();
// Whether a page that is still shown waits for a model reply.
bool anyRequesting();
// Redraws every page that is still shown.
void refreshActive();

} // namespace OpenChats
