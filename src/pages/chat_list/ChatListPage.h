#pragma once
// The Chat tab: every conversation, pinned first, then the most recently changed, with
// search by title, pin, delete after typing "delete", opening on the chat page, the new-chat
// dialog, copying the last messages and the recovery of old chat files. It reloads whenever
// it may be stale: entering the tab, the application becoming active again, its route
// becoming the top route again, and it redraws on every change the chat manager reports.

#include "core/Json.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/HomeTabs.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <vector>

class ChatListController;
class LazyRowList;
class PageBar;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QPropertyAnimation;
class Spinner;

class ChatListPage : public QWidget, public RefreshableTab, public NavigatorObserver {
    Q_OBJECT
public:
    explicit ChatListPage(QWidget *parent = nullptr);
    ~ChatListPage() override;

    // The live page, if any.
    static ChatListPage *live();
    // Reloads the live page (entering the tab).
    static void refreshLive();
    void refreshTab() override;

    ChatListController *controller() const { return m_controller; }
    // The summaries shown (after the search filter), copied.
    std::vector<Json> visibleChats() const;

    // ---- actions (also reached from tests) ----
    QCoro::Task<> refreshChatList();
    QCoro::Task<bool> handleDeleteChat(QString id);
    QCoro::Task<> navigateToChat(QString id);
    // "New conversation": the new-chat dialog, then the conversation it made.
    void handleAddChat();
    QCoro::Task<> copyLastMessagesToClipboard(QString id, QString title);
    QCoro::Task<> deleteLastMessage(QString id);
    QCoro::Task<> recoverOldChats();
    QCoro::Task<> onSearchLongPress();
    void showSearch();
    void hideSearch();
    void animateSearchBar(bool show);
    void openSettings(const QString &id);
    // The settings' reset: the chat page's reset routine on the stored chat, then a reload.
    QCoro::Task<> resetChat(QString id);

    // ---- widgets ----
    QToolButton *searchButton() const { return m_searchButton; }
    QToolButton *cloudButton() const { return m_cloudButton; }
    QToolButton *addButton() const { return m_addButton; }
    QLineEdit *searchField() const { return m_searchField; }
    QWidget *searchBar() const { return m_searchBar; }
    LazyRowList *list() const { return m_list; }
    QLabel *emptyLabel() const { return m_emptyLabel; }
    QPushButton *recoverButton() const { return m_recoverButton; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QPushButton *retryButton() const { return m_retryButton; }
    QStackedWidget *body() const { return m_body; }
    enum BodyPage { ErrorPage = 0, LoadingPage = 1, ListPage = 2, EmptyPage = 3 };

    // NavigatorObserver
    void didPush(const NavRoute &route, const NavRoute *previous) override;
    void didPop(const NavRoute &route, const NavRoute *previous) override;

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> addChat();
    void rebuild();
    void updateVisible();
    void retranslate();
    void checkVisibility();
    bool isTopRoute() const;
    void attachNavigator();
    QWidget *buildRow(int index);

    ChatListController *m_controller = nullptr;
    const Json &visibleAt(int row) const;
    // Indexes into the controller's summaries of the rows shown.
    std::vector<size_t> m_visible;
    QString m_searchQuery;
    bool m_isSearching = false;
    bool m_wasVisible = false;
    quint64 m_textRevision = 1;
    // What the rows were last loaded from: a rebuild finding the same list, search and texts
    // leaves them as they are (a reload of 10,000 rows costs milliseconds).
    bool m_rowsCurrent = false;
    quint64 m_rowsList = 0;
    QString m_rowsQuery;
    quint64 m_rowsText = 0;
    void reloadRows();
    QPointer<AppNavigator> m_navigator;
    QPointer<QObject> m_navWatch;

    PageBar *m_bar = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_cloudButton = nullptr;
    QToolButton *m_addButton = nullptr;
    QWidget *m_searchBar = nullptr;
    QLineEdit *m_searchField = nullptr;
    QToolButton *m_searchClose = nullptr;
    QPropertyAnimation *m_searchAnim = nullptr;
    bool m_showingSearch = false;
    QSet<QString> m_shownCards; // cards that have made their entrance
    QStackedWidget *m_body = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_retryButton = nullptr;
    Spinner *m_spinner = nullptr;
    LazyRowList *m_list = nullptr;
    QLabel *m_emptyLabel = nullptr;
    QPushButton *m_recoverButton = nullptr;
    QTimer m_searchHold;
    bool m_searchLongPressed = false;
};
