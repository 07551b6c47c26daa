#pragma once
// Work of chat page features that the pipeline calls at fixed points, as lists run in the
// order the hooks were added: before a send the event checks and the active-event providers,
// after a stored reply the follow-ups. Empty lists do nothing (no event is active, no
// follow-up runs).
//
// Each hook is added with its feature's name and an owner object. A hook whose owner is gone
// is skipped (a null owner means the hook lives as long as the pipeline). A hook that throws,
// or whose task fails, is logged with its feature's name and a redacted message; the next one
// still runs. Nothing escapes a run.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class ChatUndoLink;
class QObject;

class ChatPipelineHooks {
public:
    using TaskHook = std::function<QCoro::Task<>()>;
    // No value: this provider knows no active event, the next one is asked.
    using EventProvider = std::function<std::optional<Json>()>;

    // Before a send: brings the chat's events up to date.
    void addEventCheck(const QString &feature, QObject *owner, TaskHook hook);
    // Asked for the event in force; the first provider that answers wins.
    void addActiveEventProvider(const QString &feature, QObject *owner, EventProvider provider);
    // After a reply was stored (never after a failed or aborted one).
    void addAfterReply(const QString &feature, QObject *owner, TaskHook hook);

    // The rewrite-and-undo feature that the send and the reply's follow-ups reach; one at a
    // time (a later one replaces it), reached while its owner lives.
    void setUndoLink(const QString &feature, QObject *owner, ChatUndoLink *link);
    // Null when none is set or its owner is gone.
    ChatUndoLink *undoLink() const;

    QCoro::Task<> runEventChecks();
    std::optional<Json> activeEvent() const;
    QCoro::Task<> runAfterReply();

    // Hooks whose owner still lives (or that have none), per list.
    int eventCheckCount() const;
    int activeEventProviderCount() const;
    int afterReplyCount() const;

private:
    template <typename Fn>
    struct Entry {
        QString feature;
        bool owned = false;
        QPointer<QObject> owner;
        Fn fn;
        bool alive() const { return !owned || owner; }
    };
    template <typename Fn>
    static Entry<Fn> makeEntry(const QString &feature, QObject *owner, Fn fn);
    template <typename Fn>
    static int countAlive(const QList<Entry<Fn>> &list);
    static QCoro::Task<> runAll(QList<Entry<TaskHook>> hooks, QString point);

    QList<Entry<TaskHook>> m_eventChecks;
    QList<Entry<EventProvider>> m_eventProviders;
    QList<Entry<TaskHook>> m_afterReply;
    Entry<ChatUndoLink *> m_undoLink{};
};
