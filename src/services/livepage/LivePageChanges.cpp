/*
 * Broadcasts cleaned lists of slugs through one process-wide object; a list left empty by the
 * cleaning is still emitted.
 */
#include "services/livepage/LivePageChanges.h"

LivePageChanges &LivePageChanges::instance() {
    static LivePageChanges changes;
    return changes;
}

void LivePageChanges::notify(const QStringList &slugs) {
    QStringList unique;
    for (const QString &slug : slugs)
        if (!slug.isEmpty() && !unique.contains(slug)) unique.append(slug);
    emit changed(unique);
}
