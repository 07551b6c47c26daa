#pragma once
// The saved phrases of the common texts page, in display order, with the page's marks:
// which entries are selected (batch mode) and which are expanded. Marks follow the entries,
// not list positions, so moving or removing an entry takes its marks with it. Each entry
// keeps the stored object it came from (unknown keys survive a save).

#include "core/Json.h"

#include <QList>
#include <QSet>
#include <QString>

class CommonTextList {
public:
    using Key = quint64; // stable for the life of the list

    // Reads the stored list: objects only; a missing or non-text name or text counts as "".
    void load(const Json &stored);
    // The list as it is stored, in display order.
    Json toJson() const;

    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    Key keyAt(int index) const { return m_entries.at(index).key; }
    int indexOf(Key key) const;
    QString nameOf(Key key) const;
    QString textOf(Key key) const;
    QString displayNameOf(Key key) const;

    // The trimmed name, or else the derived name of the text.
    static QString displayName(const QString &name, const QString &text);
    // The trimmed text cut to its first 10 characters, then "...".
    static QString derivedName(const QString &text);

    Key insertFirst(const QString &name, const QString &text);
    void replace(Key key, const QString &name, const QString &text);
    void remove(Key key);
    void moveFirst(Key key);
    void clear();

    bool isSelected(Key key) const { return m_selected.contains(key); }
    void toggleSelected(Key key);
    int selectedCount() const { return int(m_selected.size()); }
    void clearSelection() { m_selected.clear(); }
    // Removes the selected entries; their marks go with them.
    void removeSelected();

    bool isExpanded(Key key) const { return m_expanded.contains(key); }
    void toggleExpanded(Key key);

private:
    struct Entry {
        Key key = 0;
        Json record;
    };
    const Entry *find(Key key) const;

    QList<Entry> m_entries;
    QSet<Key> m_selected;
    QSet<Key> m_expanded;
    Key m_nextKey = 1;
};
