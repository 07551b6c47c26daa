#pragma once
// The long-term memories of one chat: searched, added (one memory per line), edited,
// switched on and off, reordered, deleted, exported and cleared, each change stored at
// once through MemoryService. Memories are named by their text. Three modes: normal,
// multi-select and reorder (Ctrl+Up/Down or the arrows move the focused card). Rows have
// visible Edit and Delete buttons besides their swipes; Delete deletes the focused row.

#include "services/memory/MemoryItem.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QStringList>
#include <QWidget>
#include <vector>

class PageBar;
class QLabel;
class QLineEdit;
class SelectionBar;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

class MemoryManagementPage : public QWidget {
    Q_OBJECT
public:
    explicit MemoryManagementPage(QString chatId, QWidget *parent = nullptr);

    // The route "/memory_management" ({chatId}).
    static void registerRoute();

    bool isLoaded() const { return m_loaded; }
    const std::vector<MemoryItem> &memories() const { return m_memories; }
    std::vector<MemoryItem> filteredMemories() const;
    QStringList selection() const { return m_selection; }
    bool isMultiSelect() const { return m_multiSelect; }
    bool isReorder() const { return m_reorder; }
    bool isExpanded(const QString &text) const { return m_expanded.value(text); }
    // The overflow menu's entries, by identifier, as they are offered now.
    QStringList menuEntries() const;
    void triggerMenuEntry(const QString &id);
    void setSearchText(const QString &text);

    QCoro::Task<> loadMemories();
    QCoro::Task<> addMemory();
    QCoro::Task<> editMemory(QString text);
    QCoro::Task<> deleteMemory(QString text);
    QCoro::Task<> deleteSelectedMemories();
    QCoro::Task<> exportMemories();
    QCoro::Task<> toggleMemoryEnabled(QString text, bool enabled);
    QCoro::Task<> showClearAllDialog();
    // Asks the single-delete question, then deletes; true when deleted.
    QCoro::Task<bool> confirmDeleteMemory(QString text);
    void toggleMemorySelection(const QString &text);
    void selectAll();
    void deselectAll();
    void toggleExpand(const QString &text);
    void toggleMultiSelectMode();
    void toggleReorderMode();
    // `to` counted before the memory is removed, as a drag list reports it.
    void onReorder(int from, int to);

signals:
    void loaded();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildUi();
    void retranslate();
    void rebuild();
    void openSearch();
    QWidget *buildRow(const MemoryItem &item, int index);
    // The add and edit dialog: the text and the add-time box, or none when cancelled.
    QCoro::Task<std::optional<std::pair<QString, bool>>> askText(bool edit, QString text);

    QString m_chatId;
    PageBar *m_bar = nullptr;
    QToolButton *m_jump = nullptr;
    QToolButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
    QPushButton *m_done = nullptr;
    QWidget *m_searchBar = nullptr;
    QLineEdit *m_searchField = nullptr;
    QLabel *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    SelectionBar *m_selectionBar = nullptr;

    bool m_loaded = false;
    std::vector<MemoryItem> m_memories;
    bool m_multiSelect = false;
    bool m_reorder = false;
    QStringList m_selection;
    QHash<QString, bool> m_expanded;
    QString m_searchText;
};
