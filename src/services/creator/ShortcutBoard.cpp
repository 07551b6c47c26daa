/*
 * Keeps two id lists, the favourites that get stored and the remaining offered ids, and moves ids
 * between them as tiles are dropped. The constructor fills both lists; a drop then takes the id
 * out of its old list before inserting it in the new one. The returned bool tells the caller
 * whether the favourites changed and must be stored, so reordering the others answers false.
 */
#include "services/creator/ShortcutBoard.h"

namespace {
// Removes `id` and inserts it just after `target` (at the end when the target is not there).
void moveAfter(QStringList &list, const QString &id, const QString &target) {
    // Removing first matters, because the target's index must be that of the shortened list.
    // Moving a after c in [a, b, c] leaves [b, c], finds c at 1 and inserts at 2, giving [b, c,
    // a].
    list.removeAll(id);
    const int at = list.indexOf(target);
    list.insert(at < 0 ? list.size() : at + 1, id);
}
} // namespace

QStringList ShortcutBoard::offeredIds() {
    return {QStringLiteral("chat"),           QStringLiteral("masks"),        QStringLiteral("knowledge"),
            QStringLiteral("custom_prompts"), QStringLiteral("common_texts"), QStringLiteral("injected_prompts"),
            QStringLiteral("eventbook"),      QStringLiteral("mcp"),          QStringLiteral("livepage")};
}

QStringList ShortcutBoard::defaultFavorites() {
    return {QStringLiteral("chat"), QStringLiteral("common_texts"), QStringLiteral("mcp"), QStringLiteral("livepage"),
            QStringLiteral("knowledge")};
}

ShortcutBoard::ShortcutBoard(const QStringList &storedFavorites)
    : m_favorites(storedFavorites.isEmpty() ? defaultFavorites() : storedFavorites) {
    for (const QString &id : offeredIds())
        if (!m_favorites.contains(id)) m_others << id;
}

QStringList ShortcutBoard::shownFavorites() const {
    const QStringList offered = offeredIds();
    QStringList shown;
    for (const QString &id : m_favorites)
        if (offered.contains(id)) shown << id;
    return shown;
}

bool ShortcutBoard::dropOnTile(const QString &id, const QString &target) {
    if (id == target) return false;
    if (m_favorites.contains(target)) {
        if (m_favorites.contains(id)) {
            moveAfter(m_favorites, id, target);
            return true;
        }
        // An id in neither list is refused, so a drop cannot bring an unknown id into the stored
        // favourites.
        if (!m_others.contains(id)) return false;
        m_others.removeAll(id);
        moveAfter(m_favorites, id, target);
        return true;
    }
    if (!m_others.contains(target)) return false;
    if (m_others.contains(id)) {
        moveAfter(m_others, id, target); // the others' order is not stored
        return false;
    }
    if (!m_favorites.contains(id)) return false;
    m_favorites.removeAll(id);
    moveAfter(m_others, id, target);
    return true;
}

bool ShortcutBoard::dropOnGroup(const QString &id, Group group) {
    if (group == Group::Favorites) {
        if (m_favorites.contains(id) || !m_others.contains(id)) return false;
        m_others.removeAll(id);
        m_favorites << id;
        return true;
    }
    if (!m_favorites.contains(id)) return false;
    m_favorites.removeAll(id);
    m_others << id;
    return true;
}
