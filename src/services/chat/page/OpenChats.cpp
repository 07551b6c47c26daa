/*
 * Keeps one process-wide registry of open chat pages, looked up by chat id. The order list and the
 * hash hold the same ids, and add and remove change them together. A page that is destroyed
 * without remove leaves its entry behind, and the lookups, the count and the loops over live()
 * pass such an entry by.
 */
#include "services/chat/page/OpenChats.h"

#include <QHash>
#include <QPointer>
#include <QStringList>

namespace {
struct Entry {
    // Turns null when the page object is destroyed; chat is a plain pointer and may be used only
    // while page is set.
    QPointer<QObject> page;
    OpenChat *chat = nullptr;
};
struct Registry {
    QStringList order; // registration order: the pages are asked and redrawn in it
    QHash<QString, Entry> entries;
};
Registry &registry() {
    static Registry r;
    return r;
}
QList<OpenChat *> live() {
    QList<OpenChat *> out;
    for (const QString &id : std::as_const(registry().order)) {
        const Entry entry = registry().entries.value(id);
        if (entry.page) out << entry.chat;
    }
    return out;
}
} // namespace

namespace OpenChats {

void add(const QString &chatId, QObject *page, OpenChat *chat) {
    // Taking the id out first keeps it in the list once; a chat registered again moves to the end
    // of the order.
    registry().order.removeAll(chatId);
    registry().order << chatId;
    registry().entries.insert(chatId, Entry{page, chat});
}

void remove(const QString &chatId) {
    registry().entries.remove(chatId);
    registry().order.removeAll(chatId);
}

OpenChat *find(const QString &chatId) {
    const Entry entry = registry().entries.value(chatId);
    return entry.page ? entry.chat : nullptr;
}

QObject *pageOf(const QString &chatId) { return registry().entries.value(chatId).page.data(); }

bool isOpen(const QString &chatId) { return find(chatId) != nullptr; }

int count() {
    int n = 0;
    for (const Entry &entry : std::as_const(registry().entries)) n += entry.page ? 1 : 0;
    return n;
}

bool anyRequesting() {
    for (OpenChat *chat : live())
        if (chat->isMounted() && chat->isRequesting()) return true;
    return false;
}

void refreshActive() {
    for (OpenChat *chat : live())
        if (chat->isMounted()) chat->refreshFromPanel();
}

} // namespace OpenChats
