#pragma once
// The events of one event book: listed in number order, searched by title or description,
// expanded to show their conditions and background picture, added and edited through the
// event dialog, deleted one by one or as a selection, cleared, merged in from a file and
// exported. Every change is stored at once and the book read back. Keys: Ctrl+F searches,
// Esc closes the search or leaves multi-select, Delete on a focused row asks to delete it.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

class EventBookSearchRow;
class PageBar;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class SelectionBar;

class EventBookEditorPage : public QWidget {
    Q_OBJECT
public:
    explicit EventBookEditorPage(QString bookId, QWidget *parent = nullptr);

    bool isLoaded() const { return !m_loading; }
    const Json &book() const { return m_book; }
    const std::vector<Json> &events() const { return m_events; }
    std::vector<Json> filteredEvents() const;
    bool isMultiSelect() const { return m_multiSelect; }
    QStringList selection() const { return m_selection; }
    // The entries of the "more" menu, as their values ("multi_select", "clear", "export", "import").
    QStringList menuValues() const;

    QCoro::Task<> loadEventBook();
    // Stores the working list as the book's events and reads the book back; false when the
    // write failed (told by a toast).
    QCoro::Task<bool> saveEventBook();
    void toggleExpand(const QString &id);
    void toggleEventSelection(const QString &id);
    void toggleMultiSelectMode();
    // True when the event was deleted.
    QCoro::Task<bool> deleteEvent(QString id);
    QCoro::Task<> deleteSelectedEvents();
    QCoro::Task<> clearEvents();
    QCoro::Task<> addEvent();
    QCoro::Task<> editEvent(Json event);
    QCoro::Task<> exportEventBook();
    QCoro::Task<> importAndMergeEvents();

signals:
    void loaded();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    QWidget *buildRow(const Json &event);
    QWidget *buildSelectionRow(const Json &event);
    void showMoreMenu();
    void showRowMenu(const QString &id, const QPoint &globalPos);
    const Json *eventById(const QString &id) const;
    Json eventsJson() const;
    QCoro::Task<> showEventDialog(std::optional<Json> event);
    QCoro::Task<bool> putEvent(Json record);

    QString m_bookId;
    PageBar *m_bar = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_addButton = nullptr;
    QToolButton *m_moreButton = nullptr;
    EventBookSearchRow *m_search = nullptr;
    QLabel *m_progress = nullptr;
    QWidget *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    SelectionBar *m_bottomBar = nullptr;

    Json m_book = Json::object();
    std::vector<Json> m_events;
    bool m_loading = true;
    bool m_multiSelect = false;
    QStringList m_selection;
    QHash<QString, bool> m_expanded;
};
