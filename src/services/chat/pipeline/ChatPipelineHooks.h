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

    // Operations of the rewrite-and-undo feature that the reply's follow-ups call; unset, the
    // reset and the backup do nothing and no automatic rewrite starts.
    using BackupHook = std::function<QCoro::Task<>(Json targets)>;
    void setResetUndoBackupState(std::function<void()> hook) { m_resetUndoBackupState = std::move(hook); }
    void setCreateStateBackup(BackupHook hook) { m_createStateBackup = std::move(hook); }
    void setRegenerateAIResponse(TaskHook hook) { m_regenerateAIResponse = std::move(hook); }
    const std::function<void()> &resetUndoBackupState() const { return m_resetUndoBackupState; }
    const BackupHook &createStateBackup() const { return m_createStateBackup; }
    const TaskHook &regenerateAIResponse() const { return m_regenerateAIResponse; }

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
    std::function<void()> m_resetUndoBackupState;
    BackupHook m_createStateBackup;
    TaskHook m_regenerateAIResponse;
};
