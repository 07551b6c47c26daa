#pragma once
// Tells the screens of the process that LivePages changed: every create, update or delete
// through a LivePageManager emits changed() with the slugs it touched (the old and the new
// slug of a renamed page). Screens that cache pages by slug (message cards, a chat page's
// pinned pages) drop those entries and look them up again.

#include <QObject>
#include <QStringList>

class LivePageChanges : public QObject {
    Q_OBJECT
public:
    static LivePageChanges &instance();

    // Emits changed(slugs) (empty entries dropped, each slug once).
    void notify(const QStringList &slugs);

signals:
    void changed(const QStringList &slugs);

private:
    LivePageChanges() = default;
};
