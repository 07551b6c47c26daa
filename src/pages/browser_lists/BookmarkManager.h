#pragma once
// The browser's bookmark manager: the bookmarks as cards in list order (open, edit, delete,
// reorder by the handle or Alt+Up / Alt+Down, the sideways drag of the list rows), the add and
// edit dialogs, and "Import" of the built-in set while the list is empty. The page holds a
// copy of the list it was given and hands the whole list to `onBookmarksChanged` after every
// change, so leaving it loses nothing; it never touches the preferences itself. Tapping a
// bookmark hands its address to `onOpen` and closes the page. Esc, Alt+Left and the mouse's
// back button go back.
//
// Object names: the bar "AppBar" with "BookmarkAdd"; rows "BookmarkRow" (property `url`) with
// "BookmarkEdit", "BookmarkDelete", "BookmarkHandle"; the empty state "BookmarkEmpty" with
// "BookmarkImport"; the dialogs "BookmarkDialog" (fields "BookmarkTitleField",
// "BookmarkUrlField", buttons "BookmarkDialogCancel", "BookmarkDialogOk") and
// "BookmarkDeleteDialog".

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>

class EmptyState;
class PageBar;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class RowReorder;

class BookmarkManager : public QWidget {
    Q_OBJECT
public:
    using Changed = std::function<void(const Json &bookmarks)>;

    BookmarkManager(Json bookmarks, Changed onBookmarksChanged, QWidget *parent = nullptr);

    // Told the tapped bookmark's address, once, as the page closes.
    void setOnOpen(std::function<void(const QString &url)> onOpen) { m_onOpen = std::move(onOpen); }
    // Shows the page over `context` and resumes once it is gone: the tapped address, or "".
    static QCoro::Task<QString> show(QWidget *context, Json bookmarks, Changed onBookmarksChanged);

    const Json &bookmarks() const { return m_bookmarks; }

    // The dialogs; `index` is a position in the list.
    QCoro::Task<> addBookmark();
    QCoro::Task<> editBookmark(int index);
    // Asks first; true when the bookmark was removed.
    QCoro::Task<bool> deleteBookmark(int index);
    // A move counted before it happens (a bookmark moved down lands at to - 1).
    void reorder(int from, int to);
    void importBuiltIns();
    void open(int index);

protected:
    void changeEvent(QEvent *event) override;

private:
    // The add (index -1) or edit dialog.
    QCoro::Task<> runDialog(int index);
    // Checks and applies the dialog's texts; false keeps the dialog open (after a toast).
    bool apply(int index, const QString &title, const QString &address);
    void changed();
    void rebuild();
    void retranslate();
    QWidget *buildRow(const Json &bookmark, int index);
    void buildEmpty();

    Json m_bookmarks = Json::array();
    Changed m_onChanged;
    std::function<void(const QString &)> m_onOpen;
    bool m_closing = false;
    PageBar *m_bar = nullptr;
    EmptyState *m_empty = nullptr;
    QPushButton *m_import = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    RowReorder *m_reorder = nullptr;
};
