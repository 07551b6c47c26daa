#pragma once
// How the browser page reaches the bookmark and history lists and their manager pages, which
// another feature builds: slots that registerFeatures() fills. While a slot is empty the page
// shows no lists and disables the buttons that open the managers.
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

class QWidget;

struct BrowserHomeHooks {
    std::function<void(const QString &url)> openUrl; // a bookmark or visit tile was tapped
    std::function<void()> openBookmarkManager;       // "Manage" beside "Common websites"
    std::function<void()> openHistoryManager;        // "View all" beside "Recent visits"
};

struct BrowserListsSeam {
    // The list part of the home face (the bookmark grid and the recent visits), built again each
    // time the home face shows and after a manager closes; the page deletes the old one.
    std::function<QWidget *(QWidget *parent, BrowserHomeHooks hooks)> homeListsFactory;
    // After every finished load with an address: the visit moves first (the address as title
    // when the page has none).
    std::function<void(const QString &url, const QString &title)> recordVisit;
    // The web face's Add bookmark: true when added, false when the address is listed already.
    std::function<bool(const QString &url, const QString &title)> addBookmark;
    // The manager pages on the context's navigator: the tapped entry's address, or "".
    std::function<QCoro::Task<QString>(QWidget *context)> showBookmarkManager;
    std::function<QCoro::Task<QString>(QWidget *context)> showHistoryManager;

    static BrowserListsSeam &instance();
};
