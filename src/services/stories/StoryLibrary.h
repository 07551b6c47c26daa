#pragma once
// The Story tab's list without a window: the stories of the folder in display order, newest
// first (the id read as a whole decimal number, ids that do not read as one counting as 0 and
// following in the folder's order), the search over titles, the lookup and removal by id.
//
// A load replaces the whole list; of loads that overlap, the one started last decides (an
// earlier one that ends later is dropped). Entries of files that did not change are the same
// objects as before, so a reader opened on one keeps sharing it with the list.

#include "core/Json.h"
#include "services/stories/StoryDocument.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class StoryLibrary : public QObject {
    Q_OBJECT
public:
    struct Item {
        StoryEntry entry;
        // The pictures of the card, main roles first (see StoryStore::picturesOf).
        QStringList pictures;
        // Changes whenever what the card shows may have changed.
        quint64 revision = 0;
    };

    explicit StoryLibrary(QObject *parent = nullptr);

    bool isLoaded() const { return m_loaded; }
    // Reads every story file and replaces the list; emits changed(). Never fails.
    QCoro::Task<> load();
    // Completes once the first load has completed (at once after it).
    QCoro::Task<> firstLoad();

    const std::vector<Item> &items() const { return m_items; }
    // The indices of the items to show for a query: all when it is empty (before trimming),
    // else those whose title holds the trimmed query, letters compared in lower case.
    std::vector<int> filtered(const QString &query) const;
    // The first item with that id, or null.
    const Item *find(const QString &id) const;

    // A story was saved with new settings: the first item with its id takes the saved entry
    // (in place) and its card is drawn again; nothing is reloaded.
    void entrySaved(const Json &saved);
    // Deletes the story file of the first item with that id and loads again; false when no
    // item has the id. Throws the storage's failure.
    QCoro::Task<bool> remove(QString id);

    // ---- what the cards show ----
    // The order key: the id as a whole decimal number, else 0.
    static qint64 sortKey(const Json &entry);
    // Descending by sortKey; equal keys keep their order.
    static void sort(std::vector<Item> &items);
    // `title`, "Unnamed Story" / "未命名故事" when the entry has no `title` key at all.
    static QString displayTitle(const Json &entry);
    // The card's identity: `id`, or title and author joined with "_".
    static QString cardKey(const Json &entry);
    // The settings page's `meta`: the document's, or {name: title, author, detail: description}
    // when it has none or an empty one.
    static Json settingsMeta(const Json &entry);

signals:
    void changed();
    void firstLoaded();

private:
    quint64 nextRevision() { return ++m_revisions; }

    std::vector<Item> m_items;
    bool m_loaded = false;
    quint64 m_loadsStarted = 0;
    quint64 m_loadApplied = 0;
    quint64 m_revisions = 0;
};
