/*
 * Keeps the functions that chat features hand in and calls them one after another, so that a
 * failing one cannot stop the rest. Adding wraps a function with its feature name and owner; runs
 * and counts later apply the same two tests to that entry, a living owner and a callable function.
 * Entries that fail a test stay in their list and are passed over.
 */
#include "services/chat/pipeline/ChatPipelineHooks.h"

#include "core/Redact.h"

#include <QDebug>
#include <QObject>
#include <exception>

namespace {

void logFailure(const QString &point, const QString &feature, const QString &message) {
    // The three-argument arg() fills all places in one pass, so a "%1" inside a message stays
    // plain text.
    qWarning().noquote() << QStringLiteral("Chat pipeline - %1 hook of feature \"%2\" failed: %3")
                                .arg(point, feature, redactSecrets(message));
}

QString messageOf(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace

template <typename Fn>
ChatPipelineHooks::Entry<Fn> ChatPipelineHooks::makeEntry(const QString &feature, QObject *owner, Fn fn) {
    Entry<Fn> entry;
    entry.feature = feature;
    // Kept apart from the pointer, because a QPointer turns null when its object dies and would
    // then look like a hook added without an owner.
    entry.owned = owner != nullptr;
    entry.owner = owner;
    entry.fn = std::move(fn);
    return entry;
}

template <typename Fn>
int ChatPipelineHooks::countAlive(const QList<Entry<Fn>> &list) {
    int n = 0;
    // The condition groups as (alive && fn) ? 1 : 0, so three entries of which one lost its owner
    // count as 2.
    for (const Entry<Fn> &entry : list) n += entry.alive() && entry.fn ? 1 : 0;
    return n;
}

void ChatPipelineHooks::addEventCheck(const QString &feature, QObject *owner, TaskHook hook) {
    m_eventChecks.append(makeEntry(feature, owner, std::move(hook)));
}

void ChatPipelineHooks::addActiveEventProvider(const QString &feature, QObject *owner, EventProvider provider) {
    m_eventProviders.append(makeEntry(feature, owner, std::move(provider)));
}

void ChatPipelineHooks::addAfterReply(const QString &feature, QObject *owner, TaskHook hook) {
    m_afterReply.append(makeEntry(feature, owner, std::move(hook)));
}

void ChatPipelineHooks::setUndoLink(const QString &feature, QObject *owner, ChatUndoLink *link) {
    m_undoLink = makeEntry(feature, owner, link);
}

// With nothing set, the default entry counts as alive and its null fn is returned. The link is a
// raw pointer watched only through its owner, so it must stay valid as long as that owner lives.
ChatUndoLink *ChatPipelineHooks::undoLink() const { return m_undoLink.alive() ? m_undoLink.fn : nullptr; }

int ChatPipelineHooks::eventCheckCount() const { return countAlive(m_eventChecks); }

int ChatPipelineHooks::activeEventProviderCount() const { return countAlive(m_eventProviders); }

int ChatPipelineHooks::afterReplyCount() const { return countAlive(m_afterReply); }

QCoro::Task<> ChatPipelineHooks::runEventChecks() { return runAll(m_eventChecks, QStringLiteral("event check")); }

QCoro::Task<> ChatPipelineHooks::runAfterReply() { return runAll(m_afterReply, QStringLiteral("after-reply")); }

// The list is a copy: a hook may add hooks, and the pipeline may let go of this object while
// one of them waits.
QCoro::Task<> ChatPipelineHooks::runAll(QList<Entry<TaskHook>> hooks, QString point) {
    for (const Entry<TaskHook> &entry : std::as_const(hooks)) {
        // Checked right before each hook: an earlier one may have outlived its page.
        if (!entry.alive() || !entry.fn) continue;
        // The try covers both the call that creates the task and the wait for it.
        try {
            co_await entry.fn();
        } catch (const std::exception &e) {
            logFailure(point, entry.feature, messageOf(e));
        } catch (...) {
            logFailure(point, entry.feature, QStringLiteral("unknown error"));
        }
    }
}

// Walks the member list itself, not a copy, so a provider must not add another one while it is
// asked.
std::optional<Json> ChatPipelineHooks::activeEvent() const {
    for (const Entry<EventProvider> &entry : m_eventProviders) {
        if (!entry.alive() || !entry.fn) continue;
        try {
            if (std::optional<Json> event = entry.fn()) return event;
        } catch (const std::exception &e) {
            logFailure(QStringLiteral("active-event"), entry.feature, messageOf(e));
        } catch (...) {
            logFailure(QStringLiteral("active-event"), entry.feature, QStringLiteral("unknown error"));
        }
    }
    return std::nullopt;
}
