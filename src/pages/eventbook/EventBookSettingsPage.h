#pragma once
// The event book library: every stored book as a card (name, and when expanded its author,
// link and description), searched by name, author or description; books are added and
// described through the book form, opened in the editor, deleted one by one or as a
// selection, cleared, and imported from a file as new books. Every change ends in a reload
// from storage. Keys: Ctrl+F searches, Esc closes the search or leaves multi-select,
// Delete on a focused card asks to delete it.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QStringList>
#include <QWidget>
#include <vector>

class EventBookSearchRow;
class PageBar;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class SelectionBar;

class EventBookSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit EventBookSettingsPage(QWidget *parent = nullptr);

    // The route "/creator/eventbook" and the Settings tab's "Event Book Management".
    static void registerFeature();

    bool isLoaded() const { return !m_loading; }
    const std::vector<Json> &books() const { return m_books; }
    std::vector<Json> filteredEventBooks() const;
    bool isMultiSelect() const { return m_multiSelect; }
    QStringList selection() const { return m_selection; }

    QCoro::Task<> loadEventBooks();
    void toggleExpand(const QString &id);
    void toggleEventBookSelection(const QString &id);
    void toggleMultiSelectMode();
    QCoro::Task<> addEventBook();
    QCoro::Task<> editEventBook(Json book);
    QCoro::Task<> openEditor(QString id);
    // True when the book was deleted.
    QCoro::Task<bool> deleteEventBook(QString id);
    QCoro::Task<> deleteSelectedEventBooks();
    QCoro::Task<> clearEventBooks();
    QCoro::Task<> importAsNewEventBook();
    void launchURL(const QString &link);

signals:
    void loaded();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    QWidget *buildCard(const Json &book);
    QWidget *buildSelectionCard(const Json &book);
    void showCardMenu(const Json &book, const QPoint &globalPos);

    PageBar *m_bar = nullptr;
    QToolButton *m_multiButton = nullptr;
    QToolButton *m_clearButton = nullptr;
    QToolButton *m_addButton = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_importButton = nullptr;
    EventBookSearchRow *m_search = nullptr;
    QLabel *m_progress = nullptr;
    QLabel *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    SelectionBar *m_bottomBar = nullptr;

    std::vector<Json> m_books;
    bool m_loading = true;
    bool m_multiSelect = false;
    QStringList m_selection;
    QHash<QString, bool> m_expanded;
};
