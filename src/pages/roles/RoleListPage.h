#pragma once
// The Roles tab: every role of the library, pinned first; search, pin, edit, delete into the
// recycle bin after typing "delete", the moments feed, and entering the role's latest chat
// (or a new one). Its add menu creates a role in the editor or hands over to card import.
#include "core/Json.h"
#include "services/storage/RecordListStore.h"
#include "widgets/navigation/HomeTabs.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class LazyRowList;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class QPropertyAnimation;

class RoleListPage : public QWidget, public RefreshableTab, public RoleImportTarget {
    Q_OBJECT
public:
    explicit RoleListPage(QWidget *parent = nullptr);
    ~RoleListPage() override;

    // The mounted tab, or nullptr.
    static RoleListPage *mounted();
    // Reloads the mounted tab's list; nothing without one.
    static void refreshMounted();

    // Entries that other features provide: the add menu's "import", "scan_qr" and
    // "image_to_card" cards, the moments feed and the card-link import.
    using AddAction = std::function<void(RoleListPage &page)>;
    static void registerAddAction(const QString &value, AddAction action);
    using MomentsOpener =
        std::function<void(QWidget *context, const Json &role, std::function<void(const Json &)> onUpdate)>;
    static void setMomentsOpener(MomentsOpener opener);
    using UrlImporter = std::function<void(RoleListPage &page, const QString &url)>;
    static void setUrlImporter(UrlImporter importer);

    void refreshTab() override;
    void importFromUrl(const QString &url) override;

    // State.
    bool isLoaded() const { return m_loaded; }
    // Copies of the records, sorted (for callers that keep them; the tab shares its own).
    std::vector<Json> roles() const;
    int roleCount() const { return int(m_roles.size()); }
    std::vector<Json> filteredRoles() const;
    QString searchText() const { return m_searchText; }
    bool isSearchMode() const { return m_searchMode; }
    QString loadError() const { return m_loadError; }
    // The text shown in place of the list ("" while cards are shown).
    QString emptyText() const;

    // Operations.
    QCoro::Task<> initStorageService();
    void setSearchMode(bool on);
    void setSearchText(const QString &text);
    void togglePinRole(const QString &id);
    void handleEditRole(const QString &id);
    QCoro::Task<bool> handleDeleteRole(QString id);
    void deleteRoleLater(const QString &id);
    QCoro::Task<> enterChatWithRole(Json role);
    void handleAddRole();
    void handleCreateRole();
    void openMoments(const QString &id);
    void checkAndShowSwipeHelp();
    // A role handed back by the editor for a new or imported role: replaces the role with the
    // same id, else the same name, else goes first.
    void acceptCreatedRole(const Json &role);

    LazyRowList *list() const { return m_list; }
    QWidget *cardAt(int index) const;

signals:
    void rolesChanged();

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildUi();
    // Shows the roles again; `allChanged` false when only the roles marked by changedRole changed.
    void rebuild(bool allChanged = true);
    void changedRole(const Json &role);
    void retranslate();
    QWidget *buildRow(int index);
    void updateRow(QWidget *row, int index);
    void showContextMenu(const Json &role, const QPoint &globalPos);
    void saveChange(std::function<bool(RoleRefs &)> change);
    void showAddMenu();

    RoleRefs m_roles;
    bool m_sorted = false; // m_roles in sortRoles order (an edit keeps its place until a sort)
    RoleRefs m_shown;
    // Per shown row: its key (the id, made unique) and revision (the list's generation and
    // the role's own count of changes), so a single change updates a single card.
    std::vector<QString> m_rowKeys;
    std::vector<quint64> m_rowRevisions;
    QHash<QString, quint64> m_roleChanges;
    bool m_loaded = false;
    bool m_searchMode = false;
    QString m_searchText;
    QString m_loadError;
    quint64 m_generation = 1;
    quint64 m_loads = 0; // loads started; only the latest one shows its list
    // From this many roles on, a load sorts them off the event loop.
    static constexpr size_t kSortLaterRoles = 1000;

    QLabel *m_title = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_addButton = nullptr;
    QWidget *m_searchBar = nullptr;
    QLineEdit *m_searchField = nullptr;
    QPropertyAnimation *m_searchAnim = nullptr;
    QStackedWidget *m_body = nullptr;
    LazyRowList *m_list = nullptr;
    QLabel *m_emptyLabel = nullptr;
};
