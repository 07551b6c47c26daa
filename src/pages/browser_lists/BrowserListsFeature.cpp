/*
 * Ties the browser's list widgets to the stored preferences. Store objects are made where they are
 * needed and dropped again, so no state is kept here. Each manager gets a loaded copy of its list,
 * and its callback saves the complete list after a change.
 */
#include "pages/browser_lists/BrowserListsFeature.h"

#include "pages/browser_lists/BookmarkManager.h"
#include "pages/browser_lists/HistoryManager.h"
#include "platform/Preferences.h"
#include "services/browser_lists/BrowserBookmarkStore.h"
#include "services/browser_lists/BrowserHistoryStore.h"

namespace BrowserListsFeature {

QWidget *homeLists(QWidget *parent, BrowserHomeLists::Hooks hooks) {
    return new BrowserHomeLists(parent, std::move(hooks));
}

void recordVisit(const QString &url, const QString &title) {
    BrowserHistoryStore(Preferences::instance()).recordVisit(url, title);
}

bool addBookmark(const QString &url, const QString &title) {
    return BrowserBookmarkStore(Preferences::instance()).add(url, title);
}

QCoro::Task<QString> showBookmarkManager(QWidget *context) {
    Json list = BrowserBookmarkStore(Preferences::instance()).load();
    // The callback captures nothing, so it holds no reference into this coroutine's frame; it
    // makes its own store each time it is called.
    co_return co_await BookmarkManager::show(context, std::move(list), [](const Json &bookmarks) {
        BrowserBookmarkStore(Preferences::instance()).save(bookmarks);
    });
}

QCoro::Task<QString> showHistoryManager(QWidget *context) {
    Json list = BrowserHistoryStore(Preferences::instance()).load();
    co_return co_await HistoryManager::show(context, std::move(list), [](const Json &history) {
        BrowserHistoryStore(Preferences::instance()).save(history);
    });
}

} // namespace BrowserListsFeature
