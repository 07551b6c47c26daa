#pragma once
// The global list of injected prompts: search (Ctrl+F; Esc closes it), the group chips, the
// status and role chips that cycle on a click, rows that open to show their content, drag
// reordering by the handle (also Alt+Up / Alt+Down on a row), add and edit through the edit
// screen, typed-word deletes and clear, multi-select with bulk status and delete (Esc leaves
// it), and the file export and import of the menu. Rows show visible Edit and Delete buttons
// and a context menu besides the sideways drag. Every change starts from a fresh read of the
// stored list and applies itself by id, so another open page's changes are kept.

#include "core/Json.h"
#include "pages/prompts/InjectedPromptImportExport.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <memory>

class GroupSelector;
class PageBar;
class QLabel;
class SelectionBar;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class RowReorder;

class InjectedPromptsPage : public QWidget, public InjectedPromptList {
    Q_OBJECT
public:
    explicit InjectedPromptsPage(QWidget *parent = nullptr);
    ~InjectedPromptsPage() override;

    // The route "/creator/injected_prompts" and the Settings tab's "Prompt Injection".
    static void registerFeature();

    bool isLoaded() const { return m_loaded; }
    // The list as last loaded, in stored order.
    const Json &prompts() const override { return m_prompts; }
    // The prompts shown under the group and the search.
    Json filteredPrompts() const;
    // Selected ids in the order of selection.
    QStringList selectedIds() const override { return m_selected; }
    bool isMultiSelect() const { return m_multiSelect; }
    QStringList groups() const { return m_groups; }
    QString selectedGroup() const { return m_selectedGroup; }

    QCoro::Task<> loadPrompts() override;
    QCoro::Task<> toggleRoleType(QString id);
    QCoro::Task<> toggleEnableStatus(QString id);
    // Rows of the filtered list; the new row counts the moved row in its old place.
    QCoro::Task<> reorderPrompts(int oldRow, int newRow);
    QCoro::Task<> bulkChangeEnableStatus(QString status);
    QCoro::Task<> deleteSelectedPrompts();
    // Asks for the typed word; true when the prompt was deleted.
    QCoro::Task<bool> deletePrompt(QString id);
    QCoro::Task<> addPrompt();
    QCoro::Task<> editPrompt(QString id);
    QCoro::Task<> clearPrompts();

    void toggleMultiSelectMode();
    void togglePromptSelection(const QString &id);
    void selectAll();
    void deselectAll();
    void toggleExpand(const QString &id);
    void chooseGroup(const QString &group);
    void setSearchVisible(bool visible);
    void setQuery(const QString &query);

    InjectedPromptImportExport &exchange() { return *m_exchange; }

signals:
    void loaded();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildUi();
    void retranslate();
    void rebuild();
    void rebuildMenu();
    QWidget *buildRow(const Json &prompt, int row);
    QWidget *buildSelectRow(const Json &prompt, int row);
    QToolButton *statusChip(const Json &prompt, bool tappable);
    QToolButton *roleChip(const Json &prompt, bool tappable);
    QToolButton *groupChip(const QString &group, bool tappable);
    void showRowMenu(const QString &id, const QPoint &globalPos);
    // The typed-word dialog; true once the word was typed exactly.
    QCoro::Task<bool> confirmWord(QString name, QString title, QString text, QString word, QString mismatch,
                                  QString yesText);
    // Runs a chip, bulk or edit rewrite under the progress ring; failures toast with the prefix.
    QCoro::Task<> rewrite(QCoro::Task<> work, QString failurePrefix);

    PageBar *m_bar = nullptr;
    QToolButton *m_add = nullptr;
    QToolButton *m_search = nullptr;
    QToolButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
    QWidget *m_searchRow = nullptr;
    QLineEdit *m_searchField = nullptr;
    GroupSelector *m_groupRow = nullptr;
    QLabel *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_listHost = nullptr;
    QVBoxLayout *m_list = nullptr;
    QList<QWidget *> m_rows;
    SelectionBar *m_bottomBar = nullptr;
    QToolButton *m_selectAll = nullptr;
    QToolButton *m_deselectAll = nullptr;
    QToolButton *m_bulkMenu = nullptr;

    bool m_loaded = false;
    Json m_prompts = Json::array();
    bool m_multiSelect = false;
    QStringList m_selected;
    QSet<QString> m_expanded;
    bool m_searchOn = false;
    QString m_query;
    QStringList m_groups;
    QString m_selectedGroup;
    QString m_allLabel;
    RowReorder *m_reorder = nullptr;
    std::unique_ptr<InjectedPromptImportExport> m_exchange;
};
