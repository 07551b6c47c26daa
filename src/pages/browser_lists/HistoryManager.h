#pragma once
// The browser's history manager: the visits grouped by day ("Today", "Yesterday", then the
// dates, newest first), a search over titles and addresses (Ctrl+F), deleting one visit or all of them,
// and opening one. The page holds a copy of the list it was given and hands the whole list to
// `onHistoryChanged` after every removal; it never touches the preferences itself. Tapping a
// visit hands its address to `onOpen` and closes the page. Esc, Alt+Left and the mouse's back
// button go back.
//
// Object names: the bar "AppBar" with "HistoryClearAll"; the field "HistorySearch"; the bodies
// "HistoryEmpty", "HistoryNoMatch" and "HistoryList" (headings "HistoryDay", rows "HistoryRow"
// with property `url` and a "HistoryDelete" button); the dialogs "HistoryDeleteDialog" and
// "HistoryClearDialog".

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>

class EmptyState;
class PageBar;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

class HistoryManager : public QWidget {
    Q_OBJECT
public:
    using Changed = std::function<void(const Json &history)>;

    HistoryManager(Json history, Changed onHistoryChanged, QWidget *parent = nullptr);

    // Told the tapped visit's address, once, as the page closes.
    void setOnOpen(std::function<void(const QString &url)> onOpen) { m_onOpen = std::move(onOpen); }
    // Shows the page over `context` and resumes once it is gone: the tapped address, or "".
    static QCoro::Task<QString> show(QWidget *context, Json history, Changed onHistoryChanged);

    const Json &history() const { return m_history; }
    QString searchQuery() const { return m_query; }
    // Positions in history() of the visits the search lets through, in list order.
    const QList<int> &filtered() const { return m_filtered; }

    // The search as typed (the field shows it too).
    void filterHistory(const QString &query);
    // Asks first; true when the visit at that position of history() was removed.
    QCoro::Task<bool> deleteHistoryItem(int originalIndex);
    // Asks first; removes every visit, also those the search hides.
    QCoro::Task<> clearAllHistory();
    void open(int originalIndex);

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void retranslate();
    QWidget *buildRow(const Json &entry, int position);

    Json m_history = Json::array();
    Changed m_onChanged;
    std::function<void(const QString &)> m_onOpen;
    QString m_query;
    QList<int> m_filtered;
    bool m_closing = false;
    PageBar *m_bar = nullptr;
    QToolButton *m_clearAll = nullptr;
    QLineEdit *m_search = nullptr;
    EmptyState *m_empty = nullptr;
    EmptyState *m_noMatch = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
};
