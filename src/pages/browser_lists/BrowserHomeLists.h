#pragma once
// The lists of the browser's home face, below its bar and address field: "Common websites"
// (the first 12 bookmarks as a grid of two columns, with "Manage") and "Recent visits" (the
// first 5 visits with their time, with "View all"). A section is left out while its list is
// empty. It reads the stores when it is made (the first read writes the default bookmarks);
// the browser makes a new one whenever the face shows again. A tap is handed to the hooks a
// turn later, so the browser may replace this widget in its answer.
//
// Object names: "BrowserHomeLists"; "BrowserBookmarksHeading", "BrowserManageBookmarks",
// tiles "BrowserBookmarkTile" (property `url`); "BrowserVisitsHeading",
// "BrowserViewAllHistory", rows "BrowserVisitTile" (property `url`).

#include "core/Json.h"

#include <QWidget>
#include <functional>

class BrowserHomeLists : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTiles = 12;
    static constexpr int kVisits = 5;

    struct Hooks {
        std::function<void(const QString &url)> openUrl;
        std::function<void()> openBookmarkManager;
        std::function<void()> openHistoryManager;
    };

    // The lists of the stored bookmarks and visits.
    BrowserHomeLists(QWidget *parent, Hooks hooks);
    // The lists of the ones given.
    BrowserHomeLists(QWidget *parent, Hooks hooks, Json bookmarks, Json history);

protected:
    void changeEvent(QEvent *event) override;

private:
    void build();
    void later(std::function<void()> action);

    Hooks m_hooks;
    Json m_bookmarks;
    Json m_history;
    QWidget *m_body = nullptr;
};
