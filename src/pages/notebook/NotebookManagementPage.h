#pragma once
// The notebook of one chat (table kvdata): entries filtered by category chip and search,
// expanded by key, added and edited through the entry form, deleted singly or ticked in
// batches, re-filed under another category, a category cleared, and per category whether
// its entries are auto-loaded into the chat. Every change is stored at once. Cards have
// visible Edit and Delete buttons besides their swipes; Delete deletes the focused card.

#include "core/Json.h"
#include "services/notebook/NotebookEntries.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DbService;
class GroupSelector;
class LazyRowList;
class PageBar;
class QLabel;
class SelectionBar;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class StorageService;

class NotebookManagementPage : public QWidget {
    Q_OBJECT
public:
    explicit NotebookManagementPage(QString chatId, QWidget *parent = nullptr);
    ~NotebookManagementPage() override;

    // The route "/creator/notebook" ({chatId}, "0" when absent).
    static void registerRoute();

    QString chatId() const { return m_chatId; }
    bool isLoading() const { return m_loading; }
    int loadCount() const { return m_loadCount; }
    const std::vector<Json> &allEntries() const { return m_allEntries; }
    std::vector<Json> shownEntries() const;
    QStringList categorySet() const { return m_categorySet; }
    QString selectedCategory() const { return m_selectedCategory; }
    void selectCategory(const QString &category);
    void setSearchText(const QString &text);
    bool isMultiSelect() const { return m_multiSelect; }
    QList<qint64> selectedIds() const { return m_selectedIds; }
    bool isExpanded(const QString &key) const { return m_expandedKeys.value(key); }
    QSet<QString> autoLoadCategories() const { return m_autoLoadCategories; }
    // "multiSelect" while more than one entry is shown, else nothing.
    QStringList menuEntries() const;
    // Whether the auto-load menu is offered (a real category is selected).
    bool offersAutoLoad() const;

    QCoro::Task<> loadData();
    QCoro::Task<> addData();
    QCoro::Task<> editData(Json entry);
    QCoro::Task<bool> showDeleteConfirmDialog(Json entry);
    QCoro::Task<> deleteData(Json entry);
    QCoro::Task<> deleteSelected();
    QCoro::Task<> batchChangeCategory();
    QCoro::Task<> clearCategoryData();
    QCoro::Task<> toggleAutoLoad();
    void toggleExpand(const QString &key);
    void toggleItemSelection(qint64 id);
    void toggleMultiSelectMode();
    void selectAll();
    void deselectAll();

signals:
    void loaded();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildUi();
    void retranslate();
    void applyFilters();
    // The chips and the shown list from m_allEntries (just read or mended).
    void takeHeldEntries();
    // The chips from m_allEntries; the list only when the selected category is gone.
    void takeCategories();
    // Rebuilds the chip bar when what it shows changed.
    void refreshChips();
    void rebuild();
    QWidget *buildCard(const Json &entry);
    // The data form's answer, or none when it was cancelled.
    QCoro::Task<std::optional<Json>> askData(QString title, std::optional<Json> entry);
    // Runs a write, then tells `done` and reloads; a failure is told instead.
    QCoro::Task<> store(std::function<QCoro::Task<>()> write, QString done);
    // The re-filing question: the trimmed category, or none.
    QCoro::Task<std::optional<QString>> askCategory(QString initial, QStringList existing);
    void clearSelection();
    void rebuildChips();
    const Json &shownAt(int i) const { return m_allEntries[size_t(m_shown[size_t(i)])]; }

    QString m_chatId;
    std::unique_ptr<DbService> m_db;
    std::unique_ptr<StorageService> m_storage;

    PageBar *m_bar = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_clearButton = nullptr;
    QToolButton *m_addButton = nullptr;
    QToolButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
    QWidget *m_searchBar = nullptr;
    QLineEdit *m_searchField = nullptr;
    GroupSelector *m_chips = nullptr;
    QToolButton *m_autoLoadButton = nullptr;
    QLabel *m_empty = nullptr;
    QLabel *m_progress = nullptr;
    LazyRowList *m_rows = nullptr;
    SelectionBar *m_selectionBar = nullptr;
    QPushButton *m_changeCategory = nullptr;
    QPushButton *m_deleteSelected = nullptr;

    std::vector<Json> m_allEntries;
    std::vector<NotebookEntries::Haystack> m_haystacks;
    std::vector<int> m_shown; // positions in m_allEntries that pass the filter
    bool m_loading = false;
    int m_loadCount = 0;
    QString m_selectedCategory;
    QString m_searchText;
    bool m_multiSelect = false;
    QList<qint64> m_selectedIds; // in the order they were ticked
    QSet<qint64> m_selectedSet;
    QStringList m_categorySet;
    QString m_chipsState; // what the chip bar shows now
    QHash<QString, bool> m_expandedKeys;
    QSet<QString> m_autoLoadCategories;
};
