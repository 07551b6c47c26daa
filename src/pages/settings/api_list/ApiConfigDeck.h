#pragma once
// The API Settings section of the Settings tab: the user's configurations as a deck of
// cards (expanded one under another at first; or collapsed, overlapping, the active one on top),
// with search, activation, add, edit (with duplicates), and delete behind a typed word.
// It keeps a working copy of the stored list and writes the whole list after each change.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>

class QDialog;
class QLabel;
class QLineEdit;
class QToolButton;
class StorageService;

class ApiConfigDeck : public QWidget {
    Q_OBJECT
public:
    explicit ApiConfigDeck(QWidget *parent = nullptr);
    ~ApiConfigDeck() override;

    // The tab's start-up: the storage service exists from now on.
    QCoro::Task<> initialize(StorageService *storage);
    bool isInitialized() const { return m_storage != nullptr; }

    QCoro::Task<> updateApiConfigs();
    QCoro::Task<> refreshApiConfigs();
    const Json &apiConfigs() const { return m_configs; }
    Json filteredConfigs() const;

    bool isSearching() const { return m_searching; }
    QString searchQuery() const { return m_query; }
    void setSearching(bool searching);
    void setSearchQuery(const QString &query);
    bool isStackExpanded() const { return m_expanded; }
    int selectedIndex() const { return m_selected; }
    void toggleExpand();
    // A tap on the card at this position of the shown list.
    void tapCard(int shownIndex);
    void activate(int index);
    void handleAddConfig();
    void handleEditConfig(int index);
    QCoro::Task<> deleteConfig(int index);
    QDialog *editor() const { return m_editor.data(); }

    // The card area's height for n shown cards.
    int deckHeight() const;
    QList<QWidget *> cards() const { return m_cards; }
    QLineEdit *searchField() const { return m_search; }
    QLabel *emptyLabel() const { return m_empty; }

    void retranslate();

signals:
    void savesIdle();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    QWidget *buildCard(const Json &config, int shownIndex);
    void save();
    QCoro::Task<> waitForSaves();
    void openEditor(const Json &config, bool editing);
    QCoro::Task<> onDuplicate(Json record);

    StorageService *m_storage = nullptr;
    Json m_configs = Json::array();
    bool m_searching = false;
    QString m_query;
    // Every configuration the chat pickers offer shows whole at first; a tap on the selected
    // card collapses the deck.
    bool m_expanded = true;
    int m_selected = 0;
    int m_pendingSaves = 0;

    QLabel *m_heading = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_addButton = nullptr;
    QWidget *m_searchRow = nullptr;
    QLineEdit *m_search = nullptr;
    QWidget *m_area = nullptr;
    QLabel *m_empty = nullptr;
    QList<QWidget *> m_cards;
    QPointer<QDialog> m_editor;
};
