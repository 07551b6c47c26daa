#pragma once
// The recycle bin: deleted conversations and roles in two tabs, restored (asking on an id
// conflict) or deleted for good, and the whole bin emptied. The lists are read off the UI
// thread (RecycleBinListing) and reloaded after every completed action. Cards have restore and
// delete buttons, a context menu of the same and the Delete key.
//
// Dialogs, answered in tests by name through DialogAwait: "RecycleBinRestoreDialog",
// "RecycleBinConflictDialog" (kReplace, kKeepBoth; anything else cancels),
// "RecycleBinDeleteDialog", "RecycleBinEmptyDialog".
#include "services/recycle_bin/RecycleBinListing.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <vector>

class LazyRowList;
class PageBar;
class QLabel;
class QStackedWidget;
class QTabBar;
class QToolButton;

class RecycleBinPage : public QWidget {
    Q_OBJECT
public:
    enum ConflictAnswer { kReplace = 2, kKeepBoth = 3 };

    explicit RecycleBinPage(QWidget *parent = nullptr);
    ~RecycleBinPage() override;

    bool isLoading() const { return m_isLoading; }
    const std::vector<RecycleBinEntry> &deletedConversations() const { return m_deletedConversations; }
    const std::vector<RecycleBinEntry> &deletedRoles() const { return m_deletedRoles; }

    QCoro::Task<> loadDeletedConversations(); // both lists
    QCoro::Task<> restoreConversation(RecycleBinEntry entry);
    QCoro::Task<> restoreRole(RecycleBinEntry entry);
    QCoro::Task<> deletePermanently(RecycleBinEntry entry);
    QCoro::Task<> emptyRecycleBin();

signals:
    void loaded();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void refresh();
    LazyRowList *makeList(bool roles);
    QWidget *buildCard(const RecycleBinEntry &entry, bool role);
    void fillCard(QWidget *card, const RecycleBinEntry &entry, bool role);
    void showCardMenu(const RecycleBinEntry &entry, bool role, const QPoint &globalPos);
    void restore(const RecycleBinEntry &entry, bool role);
    QCoro::Task<> restoreEntry(RecycleBinEntry entry, bool role);

    PageBar *m_bar = nullptr;
    QToolButton *m_empty = nullptr;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_body = nullptr;      // loading, then the tabs
    QStackedWidget *m_pages = nullptr;     // one page per tab
    QStackedWidget *m_convStack = nullptr; // empty state or list
    QStackedWidget *m_roleStack = nullptr;
    QLabel *m_convEmpty = nullptr;
    QLabel *m_roleEmpty = nullptr;
    LazyRowList *m_convList = nullptr;
    LazyRowList *m_roleList = nullptr;

    std::vector<RecycleBinEntry> m_deletedConversations;
    std::vector<RecycleBinEntry> m_deletedRoles;
    bool m_isLoading = true;
    quint64 m_revision = 1;
    quint64 m_loadGeneration = 0;
};
