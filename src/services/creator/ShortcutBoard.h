#pragma once
// The two groups of the creator panel's shortcut tiles: the favourites (stored, in their
// order) and the others (the offered ids that are not favourites, in offered order, never
// stored). Drops move ids within and between the groups. The stored favourites may hold
// ids that are not offered: they are kept in place but not shown, and every insertion lands
// in the stored list just after the tile it was dropped on, so such ids keep their place.

#include <QString>
#include <QStringList>

class ShortcutBoard {
public:
    enum class Group { Favorites, Others };

    // The offered ids in their offered order, and the favourites of a first start.
    static QStringList offeredIds();
    static QStringList defaultFavorites();

    // The stored favourites; an empty list gives the defaults.
    explicit ShortcutBoard(const QStringList &storedFavorites);

    // The whole favourites list as it is stored.
    QStringList favorites() const { return m_favorites; }
    // The favourites that are shown: the offered ones, in favourites order.
    QStringList shownFavorites() const;
    QStringList others() const { return m_others; }

    // Drops `id` on the tile `target`; true when the favourites changed (they are to be stored).
    bool dropOnTile(const QString &id, const QString &target);
    // Drops `id` on the free space of a group; true when the favourites changed.
    bool dropOnGroup(const QString &id, Group group);

private:
    QStringList m_favorites;
    QStringList m_others;
};
