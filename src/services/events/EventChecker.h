#pragma once
// The event engine: functions without state over a chat record's `eventData` and the event
// books. Before a user turn the unlock pass and then the activation pass move the chat's
// story on; after a reply the completion check tests the active event; the condition texts
// describe an event's rules in the language in effect.
//
// The passes change the `eventData` of the record they are given (so the caller's record
// sees the change) and return a copy of the changed record. They read and write no storage.

#include "core/Json.h"
#include "utils/prompts/PromptOverrides.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class AIService;

class EventChecker {
public:
    EventChecker() = delete;

    // Value name -> text, as status rules test them.
    using StatusValues = QHash<QString, QString>;

    struct UnlockResult {
        Json record;
        QStringList unlocked; // in book order
    };
    struct ActivationResult {
        Json record;
        std::optional<QString> activated;
    };

    // Unlocks the events of the selected book whose rule holds. livePages: slug -> data object
    // of the newest message; messages: oldest first (only the newest is read); notebook: the
    // chat's rows of category "eventbook" ({key, value}). A rule that cannot be read keeps its
    // event locked (logged); an event without a text id is skipped (logged).
    static UnlockResult autoUnlockEventsSync(Json &record, const std::vector<Json> &books, const Json &livePages,
                                             const std::vector<Json> &messages, const std::vector<Json> &notebook);
    // Keeps exactly one unlocked, open event active: a single active entry is reported as it
    // is; otherwise the candidate with the lowest number (ties in book order) becomes active.
    static ActivationResult autoActivateEventSync(Json &record, const std::vector<Json> &books);

    // One status condition {key, op, value} over the values.
    static bool conditionHolds(const Json &condition, const StatusValues &values);
    // The status values of one unlock test: status bar of the newest message, then
    // "livepage.<slug>.<field>", then "notebook.<key>".
    static StatusValues unlockValues(const Json &livePages, const std::vector<Json> &messages,
                                     const std::vector<Json> &notebook);

    // ---- completion ----
    struct Completion {
        QString bookId;
        QString eventId;
        Json event;
    };
    // The model's verdict on an event's criterion; may throw.
    using Verdict = std::function<QCoro::Task<bool>(Json event, QString criterion)>;
    // The completion check of type "status" or "prompt" over the page's copy of the record:
    // the active event of the selected book, when its completion rule of that type now holds.
    // For "prompt" (only with `autoDetect` true) the verdict decides; when it is unset or throws,
    // the event completes when the newest message contains the criterion. Never throws; a
    // failure is logged and gives none.
    static QCoro::Task<std::optional<Completion>>
    checkCompletion(Json record, std::vector<Json> books, std::vector<Json> messages, QString type, Verdict verdict);
    // Marks the event complete and inactive in the stored record's state map of that book.
    // False (record unchanged) when its `eventData` is off, selects another book, or has no
    // object for the book under `eventBooks`.
    static bool markCompleted(Json &storedRecord, const QString &bookId, const QString &eventId);

    // The summary model's verdict on a "prompt" criterion over the last 10 messages. Never
    // throws: every failure answers false (logged).
    static QCoro::Task<bool> checkPromptTypeEventCompletion(Json record, QString criterion, Json event,
                                                            std::vector<Json> messages, AIService &service,
                                                            PromptOverrideMap overrides);
    // The filled prompt of that check.
    static QString completionPrompt(const Json &record, const QString &criterion, const Json &event,
                                    const std::vector<Json> &messages, const PromptOverrideMap &overrides);

    // ---- condition texts (language in effect) ----
    static QString getUnlockConditionText(const Json &event, const Json &bookEvents);
    static QString getCompleteConditionText(const Json &event, const Json &bookEvents);
    static QString getConditionText(const Json &parameter, const QString &type, const Json &bookEvents);
    static QString operatorLabel(const QString &op);

private:
    // A book's state map with hashed look-up, kept in its order.
    struct StateTable;
    static bool eventsRuleHolds(const Json &event, const StateTable &states);
    static bool statusRuleHolds(const Json &event, const StatusValues &values);
    static bool keywordRuleHolds(const Json &event, const std::vector<Json> &messages);
    static bool statusCompletionHolds(const QString &parameter, const std::vector<Json> &messages);
};
