#pragma once
// The Story tab's list: every story, newest first, as cards with the cast's pictures, the
// title and the description. A card opens the reader; a swipe to the end (or Delete, or its
// menu) deletes the story after the word "delete"; a swipe to the start (or its menu) opens
// the story settings. The bar searches titles (Ctrl+F; Esc closes), reloads (F5) and opens
// the add page: import a file, scan a code, create a story. Imports from the home page wait
// for the first load.
//
// Object names: "StoryListPage", the bar "AppBar" with "StorySearchButton",
// "StoryRefreshButton", "StoryAddButton"; the search "StorySearchBar" / "StorySearchField" /
// "StorySearchClose"; the body "StoryListLoading", "StoryEmptyLabel", "StoryList" (rows
// "StoryRow" holding a StoryCard); the delete confirmation "StoryDeleteDialog"; the add page
// "StoryAddMenu" (cards "StoryAddMenu_import", "_scan_qr", "_create").

#include "services/stories/StoryDocument.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <vector>

class LazyRowList;
class PageBar;
class QLabel;
class QStackedWidget;
class QToolButton;
class SearchBar;
class Spinner;
class StoryLibrary;

class StoryListPage : public QWidget {
    Q_OBJECT
public:
    explicit StoryListPage(QWidget *parent = nullptr);
    ~StoryListPage() override;

    // The list page now alive (the home page keeps one), or null.
    static StoryListPage *live();
    // A story's settings were saved elsewhere (from the reader): its card is drawn again.
    static void noteSaved(const Json &saved);

    StoryLibrary *library() const { return m_library; }
    // Starts a load (entering the tab, F5, after changes).
    void refresh();
    // The indices into the library's items now shown.
    const std::vector<int> &visibleItems() const { return m_visible; }
    QString query() const { return m_query; }

    // ---- actions ----
    void openStory(const StoryEntry &entry);
    void openSettings(const StoryEntry &entry);
    // Asks for the word "delete", then deletes; true when the story is gone.
    QCoro::Task<bool> confirmAndDelete(QString id);
    QCoro::Task<> showAddMenu();
    void showStoryCreation();
    void showSearch();
    void hideSearch();

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    void retranslate();
    QWidget *buildRow(int index);
    const StoryEntry *entryAt(int row) const;
    void focusRow(int row);

    StoryLibrary *m_library = nullptr;
    std::vector<int> m_visible;
    QString m_query;
    quint64 m_textRevision = 1;

    PageBar *m_bar = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_refreshButton = nullptr;
    QToolButton *m_addButton = nullptr;
    SearchBar *m_search = nullptr;
    QStackedWidget *m_body = nullptr;
    Spinner *m_spinner = nullptr;
    QLabel *m_empty = nullptr;
    LazyRowList *m_list = nullptr;
};
