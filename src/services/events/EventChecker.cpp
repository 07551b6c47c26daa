/*
 * Moves the events of a chat's selected book through the flags `is_unlocked`, `is_active` and
 * `is_complete`, and describes their conditions as text. Unlocking and activation edit the record
 * they are given and also return a copy of it; activation picks among unlocked events, so it has
 * to follow unlocking to see new ones. `checkCompletion` merely reports that the active event is
 * done, and `markCompleted` writes that into the stored record. Rule parameters are JSON lists
 * kept as text, and one that cannot be parsed counts as not fulfilled.
 */
#include "services/events/EventChecker.h"

#include "core/OutsideJson.h"
#include "services/events/EventState.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "services/ai/AIService.h"
#include "utils/filters/MarkdownUtils.h"
#include "utils/filters/StatusBarExtractor.h"
#include "utils/prompts/PromptTemplates.h"
#include "utils/prompts/ThinkingLog.h"

#include <QDebug>
#include <algorithm>
#include <unordered_map>

namespace {

// A message whose trimmed content is exactly this text is left out when status fields are
// collected for completion.
const QString kContinue = QStringLiteral("<Continue the Chat/>");

// Errors and conditions logged here can quote foreign text, so lines pass through `redactSecrets`
// before they reach the log.
void logLine(const QString &line) { qDebug().noquote() << redactSecrets(line); }

QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

// A key of an object as text: absent gives the fallback, text is itself, other values their
// text form.
QString textKey(const Json &object, const char *key, const QString &fallback = {}) {
    if (!object.is_object()) return fallback;
    const auto it = object.find(key);
    // The fallback covers an absent key or a non-object; a key holding null is present and goes
    // through `valueText`.
    if (it == object.end()) return fallback;
    return EventState::valueText(*it);
}

QString contentOf(const Json &message) { return textKey(message, "content"); }

// Decodes a rule parameter that must be a JSON list; throws with the parser's message.
Json decodeList(const QString &text) {
    QString error;
    const std::optional<Json> value = parseOutsideJson(text, OutsideJson::kMaxTextBytes, &error);
    // Broken JSON and a value that is not a list both become exceptions, so callers deal with them
    // in a single catch.
    if (!value) throw std::runtime_error(error.toStdString());
    if (!value->is_array()) throw std::runtime_error("not a JSON list");
    return *value;
}

QString statusValueText(const Json &value) { return EventState::valueText(value); }

// The chat's selected event book among `books` with its id; no book when none is selected or the
// selected one is missing.
std::pair<std::optional<QString>, const Json *> selectedBook(const Json &record, const std::vector<Json> &books) {
    const std::optional<QString> id = record.is_object() ? EventState::selectedBookId(EventState::eventDataOf(record))
                                                         : std::nullopt;
    // The pointer refers into `books`, so the caller must keep that vector alive and unchanged
    // while using it. An id with a null pointer means the selected book is not in the list.
    return {id, id ? EventState::findBook(books, *id) : nullptr};
}

} // namespace

// ---- status conditions ----

bool EventChecker::conditionHolds(const Json &condition, const StatusValues &values) {
    // Compares one named status value with an operand, as numbers for gt, lt, gte and lte and as
    // text otherwise. For example, the value "HP| 75 |up" is reduced to "75", so gt with operand
    // "60" compares 75 with 60 and holds.
    if (!condition.is_object()) return false;
    const auto keyIt = condition.find("key");
    const auto opIt = condition.find("op");
    if ((keyIt != condition.end() && !keyIt->is_string()) || (opIt != condition.end() && !opIt->is_string()))
        return false;
    const QString name = keyIt == condition.end() ? QString() : toQString(keyIt->get<std::string>());
    const QString op = opIt == condition.end() ? QStringLiteral("eq") : toQString(opIt->get<std::string>());
    const auto valueIt = condition.find("value");
    // A condition without `value` compares against the text "null", not against an empty text.
    const QString operand = valueIt == condition.end() ? QStringLiteral("null") : statusValueText(*valueIt);

    // Stays unset for an unknown name, which keeps a missing value apart from one that is present
    // but empty.
    std::optional<QString> current;
    if (const auto it = values.constFind(name); it != values.constEnd()) current = *it;
    if (current && current->contains(QLatin1Char('|'))) {
        const QStringList parts = current->split(QLatin1Char('|'));
        // Of a value with bars, just the second part takes part in the comparison, without
        // surrounding spaces. "a|" therefore counts as empty.
        if (parts.size() >= 2) current = parts[1].trimmed();
    }
    // Tested before the missing-value exit, because this is the one operator that a missing value
    // satisfies. Even neq fails for a name without a value.
    if (op == QLatin1String("empty")) return !current || current->isEmpty();
    if (!current) return false;
    if (op == QLatin1String("eq")) return *current == operand;
    if (op == QLatin1String("neq")) return *current != operand;
    if (op == QLatin1String("contains")) return current->contains(operand);
    if (op == QLatin1String("notcontains")) return !current->contains(operand);
    if (op == QLatin1String("notempty")) return !current->isEmpty();
    if (op == QLatin1String("gt") || op == QLatin1String("lt") || op == QLatin1String("gte") ||
        op == QLatin1String("lte")) {
        const auto a = EventState::readNumber(*current);
        const auto b = EventState::readNumber(operand);
        // If either side does not read as a number, none of the four orderings holds; there is no
        // fallback to text order.
        if (!a || !b) return false;
        const int c = EventState::compare(*a, *b);
        if (op == QLatin1String("gt")) return c > 0;
        if (op == QLatin1String("lt")) return c < 0;
        if (op == QLatin1String("gte")) return c >= 0;
        return c <= 0;
    }
    // An operator not listed above makes the condition fail.
    return false;
}

// Gathers the values that status rules may name from three sources in one table: plain field names
// from the last message, "livepage." plus page and field, and "notebook." plus the row's key.
// Field "gold" of page "shop" is thus found as "livepage.shop.gold". A later insertion under the
// same name replaces the earlier one, so of two notebook rows with equal keys the last counts.
EventChecker::StatusValues EventChecker::unlockValues(const Json &livePages, const std::vector<Json> &messages,
                                                      const std::vector<Json> &notebook) {
    StatusValues values;
    if (!messages.empty()) {
        // The extractor takes a list of messages, so the last one is wrapped in a list of its own;
        // older messages do not count for unlocking.
        Json last = Json::array();
        last.push_back(messages.back());
        const Json fields = StatusBarExtractor::extractFromMessages(last);
        for (auto it = fields.begin(); it != fields.end(); ++it)
            values.insert(toQString(it.key()), statusValueText(it.value()));
    }
    if (livePages.is_object())
        for (auto page = livePages.begin(); page != livePages.end(); ++page) {
            if (!page.value().is_object()) continue;
            for (auto f = page.value().begin(); f != page.value().end(); ++f)
                values.insert(QStringLiteral("livepage.") + toQString(page.key()) + QLatin1Char('.') + toQString(f.key()),
                              statusValueText(f.value()));
        }
    for (const Json &row : notebook) {
        if (!row.is_object() || !row.contains("key") || !row.contains("value")) continue;
        // Rows with a null key or value are left out, so their names read as missing instead of as
        // some text for null.
        if (row["key"].is_null() || row["value"].is_null()) continue;
        values.insert(QStringLiteral("notebook.") + statusValueText(row["key"]), statusValueText(row["value"]));
    }
    return values;
}

// ---- the state map ----

// The ordered JSON object looks keys up one by one; a book of thousands of events would make
// each pass quadratic. The table keeps the entries hashed and the key order aside.
struct EventChecker::StateTable {
    // `order` and `entries` must hold the same keys, each once: `toJson` walks `order` and looks
    // up with `at`, which throws for a key that has no entry.
    std::vector<std::string> order;
    std::unordered_map<std::string, Json> entries;

    explicit StateTable(const Json &map) {
        if (!map.is_object()) return;
        order.reserve(map.size());
        for (auto it = map.begin(); it != map.end(); ++it) {
            order.push_back(it.key());
            entries.emplace(it.key(), it.value());
        }
    }
    const Json *find(const std::string &key) const {
        const auto it = entries.find(key);
        return it == entries.end() ? nullptr : &it->second;
    }
    // Gives the entry for a key, adding a null one at the end of the order when it is new. Callers
    // turn a value that is not an object into one before setting flags. The reference survives
    // later additions, since an unordered map does not move its elements.
    Json &entry(const std::string &key) {
        auto it = entries.find(key);
        if (it != entries.end()) return it->second;
        order.push_back(key);
        return entries.emplace(key, Json()).first->second;
    }
    Json toJson() const {
        Json map = Json::object();
        // The keys are unique: append without the object's own look-up.
        auto &items = map.get_ref<Json::object_t &>();
        // Stored keys keep their former order and new ones follow in the order they were added, so
        // a rewrite does not shuffle the record.
        items.reserve(order.size());
        for (const std::string &key : order) items.emplace_back(key, entries.at(key));
        return map;
    }
};

// ---- unlock ----

bool EventChecker::eventsRuleHolds(const Json &event, const StateTable &stateMap) {
    // Holds when the listed events are all complete. With ["a","b"], where a is complete and b
    // merely unlocked, the result is false; an id without a state entry fails as well. An absent
    // or empty list holds.
    try {
        const Json list = decodeList(textKey(event, "unlockCondition", QStringLiteral("[]")));
        for (const Json &element : list) {
            const std::string id = fromQString(statusValueText(element));
            const Json *entry = stateMap.find(id);
            if (!entry || !EventState::flag(*entry, "is_complete")) return false;
        }
        return true;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("解析事件解锁条件失败: ") + errorText(e));
        return false;
    }
}

bool EventChecker::statusRuleHolds(const Json &event, const StatusValues &values) {
    try {
        const Json list = decodeList(textKey(event, "unlockCondition", QStringLiteral("[]")));
        for (const Json &condition : list) {
            // Malformed conditions throw so that the catch below logs them; `conditionHolds` would
            // turn them down silently. The loop stops at the first unmet condition, so a malformed
            // one after it is not reported.
            if (!condition.is_object()) throw std::runtime_error("a condition is not an object");
            if ((condition.contains("key") && !condition["key"].is_string()) ||
                (condition.contains("op") && !condition["op"].is_string()))
                throw std::runtime_error("a condition's key or op is not text");
            if (!conditionHolds(condition, values)) return false;
        }
        return true;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("解析状态条件失败: ") + errorText(e));
        return false;
    }
}

bool EventChecker::keywordRuleHolds(const Json &event, const std::vector<Json> &messages) {
    const QString keywords = textKey(event, "unlockCondition");
    // An empty keyword has to be refused here, because any text contains the empty string. The
    // parameter is searched as one case-sensitive phrase and is not split into words.
    if (messages.empty() || keywords.isEmpty()) return false;
    return contentOf(messages.back()).contains(keywords);
}

// Tests the events of the selected book that are still locked, in list order, and unlocks those
// whose rule holds. Event rules look at `is_complete`, which this pass never sets, so one unlock
// cannot trigger another and the outcome does not depend on the order of the list.
EventChecker::UnlockResult EventChecker::autoUnlockEventsSync(Json &record, const std::vector<Json> &books,
                                                              const Json &livePages, const std::vector<Json> &messages,
                                                              const std::vector<Json> &notebook) {
    UnlockResult result;
    const auto [bookId, book] = selectedBook(record, books);
    const Json &events = book ? EventState::eventsOf(*book) : EventState::eventsOf(Json());
    if (!book || events.empty()) {
        result.record = record;
        return result;
    }
    Json &eventData = record["eventData"];
    // The flags are changed in this copy, which goes back into the record at the end if at least
    // one event was unlocked.
    StateTable map(EventState::stateMapCopy(eventData, *bookId));

    // Filled at the first status event and reused, so the messages and pages are read at most once
    // per pass and not at all for a book without such events.
    std::optional<StatusValues> statusValues;
    for (const Json &event : events) {
        const std::optional<QString> id = EventState::eventId(event);
        if (!id) {
            logLine(QStringLiteral("Event without a text id skipped in book ") + *bookId);
            continue;
        }
        const std::string key = fromQString(*id);
        // Unlocking is permanent here: an unlocked event is not tested again, even if its
        // condition no longer holds. This also reports an id that occurs twice in the book just
        // once.
        if (const Json *entry = map.find(key); entry && EventState::flag(*entry, "is_unlocked")) continue;
        const QString type = textKey(event, "unlockType", QStringLiteral("none"));
        bool holds = false;
        if (type == QLatin1String("none")) {
            holds = true;
        } else if (type == QLatin1String("events")) {
            holds = eventsRuleHolds(event, map);
        } else if (type == QLatin1String("status")) {
            if (!statusValues) statusValues = unlockValues(livePages, messages, notebook);
            // Without any status values the rule does not hold, not even with an empty condition
            // list that `statusRuleHolds` would accept.
            holds = !statusValues->isEmpty() && statusRuleHolds(event, *statusValues);
        } else if (type == QLatin1String("keywords")) {
            holds = keywordRuleHolds(event, messages);
        }
        // A type that matches none of the branches leaves `holds` false, so such an event stays
        // locked.
        if (!holds) continue;
        Json &entry = map.entry(key);
        if (!entry.is_object()) entry = Json::object();
        entry["is_unlocked"] = true;
        result.unlocked << *id;
    }
    if (!result.unlocked.isEmpty()) EventState::storeStateMap(eventData, *bookId, map.toJson());
    result.record = record;
    return result;
}

// ---- activation ----

EventChecker::ActivationResult EventChecker::autoActivateEventSync(Json &record, const std::vector<Json> &books) {
    ActivationResult result;
    const auto [bookId, book] = selectedBook(record, books);
    const Json &events = book ? EventState::eventsOf(*book) : EventState::eventsOf(Json());
    if (!book || events.empty()) {
        result.record = record;
        return result;
    }
    Json &eventData = record["eventData"];
    StateTable map(EventState::stateMapCopy(eventData, *bookId));

    int active = 0;
    QString activeId;
    // Counts over the stored states, not the book's event list, so a flag under an id the book
    // does not list counts too.
    for (const std::string &key : map.order)
        if (EventState::flag(map.entries.at(key), "is_active")) {
            ++active;
            activeId = toQString(key);
        }
    if (active == 1) {
        result.activated = activeId;
        result.record = record;
        return result;
    }

    struct Candidate {
        QString id;
        double number;
    };
    std::vector<Candidate> candidates;
    for (const Json &event : events) {
        const std::optional<QString> id = EventState::eventId(event);
        if (!id) continue;
        const Json *entry = map.find(fromQString(*id));
        if (!entry || !EventState::flag(*entry, "is_unlocked") || EventState::flag(*entry, "is_complete")) continue;
        candidates.push_back({*id, EventState::eventNumber(event)});
    }
    // With nothing to choose from, the stored flags stay exactly as they were and `activated` is
    // not set.
    if (candidates.empty()) {
        result.record = record;
        return result;
    }
    // The stable sort leaves events with equal numbers in book order, so the first listed one
    // wins.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.number < b.number; });
    const std::string chosen = fromQString(candidates.front().id);
    // Sets the flag on the chosen entry and clears it on the others in one go, which also settles
    // a state with several active events. Entries that are not objects are left alone.
    for (auto &[key, entry] : map.entries)
        if (entry.is_object()) entry["is_active"] = key == chosen;
    Json &chosenEntry = map.entry(chosen);
    if (!chosenEntry.is_object()) chosenEntry = Json{{"is_unlocked", true}, {"is_active", true}};
    else chosenEntry["is_unlocked"] = true;
    EventState::storeStateMap(eventData, *bookId, map.toJson());
    result.activated = candidates.front().id;
    result.record = record;
    return result;
}

// ---- completion ----

bool EventChecker::statusCompletionHolds(const QString &parameter, const std::vector<Json> &messages) {
    Json shown = Json::array();
    for (const Json &m : messages)
        if (contentOf(m).trimmed() != kContinue) shown.push_back(m);
    const Json fields = StatusBarExtractor::extractFromMessages(shown);
    // No status field at all means not complete; without this test an empty condition list would
    // complete the event at once.
    if (!fields.is_object() || fields.empty()) return false;
    StatusValues values;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        values.insert(toQString(it.key()), statusValueText(it.value()));
    Json list;
    try {
        list = decodeList(parameter);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("解析status完成条件失败: ") + errorText(e));
        return false;
    }
    for (const Json &condition : list) {
        if (!condition.is_object()) {
            logLine(QStringLiteral("条件格式不正确: ") + dumpJson(condition));
            // An element that is not an object is logged and passed over, whereas
            // `statusRuleHolds` fails the whole rule for one.
            continue;
        }
        if (!conditionHolds(condition, values)) return false;
    }
    return true;
}

// Checks whether the active event of the selected book is done, for one completion type per call.
// The arguments are taken by value because the coroutine can be suspended at the verdict, and the
// pointers used below refer into its own copies. A std::exception is logged and ends as no
// completion instead of reaching the awaiting caller.
QCoro::Task<std::optional<EventChecker::Completion>> EventChecker::checkCompletion(Json record, std::vector<Json> books,
                                                                                   std::vector<Json> messages,
                                                                                   QString type, Verdict verdict) {
    try {
        const Json &eventData = EventState::eventDataOf(record);
        const std::optional<QString> bookId = EventState::selectedBookId(eventData);
        if (!bookId) co_return std::nullopt;
        // `autoDetect` governs just the prompt type; status rules are checked even when it is off.
        if (type == QLatin1String("prompt") && !EventState::flag(eventData, "autoDetect")) co_return std::nullopt;
        const Json *book = EventState::findBook(books, *bookId);
        if (!book) co_return std::nullopt;
        const Json *map = EventState::stateMap(eventData, *bookId);
        if (!map) co_return std::nullopt;
        const std::optional<QString> activeId = EventState::lastActiveId(*map);
        if (!activeId) co_return std::nullopt;
        const Json *found = EventState::findEvent(*book, *activeId);
        if (!found) co_return std::nullopt;
        const Json event = *found;
        // An event without `completeType` counts as prompt, so it is passed over when the caller
        // asks for status.
        if (textKey(event, "completeType", QStringLiteral("prompt")) != type) co_return std::nullopt;
        const auto conditionIt = event.find("compeletCondition");
        // An empty criterion must not get through: in the text fallback below, any last message
        // would contain it.
        if (conditionIt == event.end() || !conditionIt->is_string() || conditionIt->get<std::string>().empty())
            co_return std::nullopt;
        const QString criterion = toQString(conditionIt->get<std::string>());

        bool complete = false;
        if (type == QLatin1String("status")) {
            complete = statusCompletionHolds(criterion, messages);
        } else if (type == QLatin1String("prompt")) {
            // Tells a negative verdict from having none. A returned false is final, while a
            // missing callback or a thrown error falls back to searching the last message for the
            // criterion text.
            bool decided = false;
            if (verdict) {
                try {
                    complete = co_await verdict(event, criterion);
                    decided = true;
                } catch (const std::exception &e) {
                    logLine(QStringLiteral("检测事件完成状态失败: ") + errorText(e));
                }
            }
            if (!decided) complete = !messages.empty() && contentOf(messages.back()).contains(criterion);
        }
        if (!complete) co_return std::nullopt;
        // Nothing is written here; the result carries the two ids that `markCompleted` needs and a
        // copy of the event.
        co_return Completion{*bookId, *activeId, event};
    } catch (const std::exception &e) {
        logLine(QStringLiteral("检查") + type + QStringLiteral("事件完成条件失败: ") + errorText(e));
    }
    co_return std::nullopt;
}

// Sets the completed event's flags in the stored record, which may have changed since the check.
// If the user has chosen another book in the meantime, the result is false and nothing is written.
bool EventChecker::markCompleted(Json &storedRecord, const QString &bookId, const QString &eventId) {
    if (!storedRecord.is_object()) return false;
    const Json &eventData = EventState::eventDataOf(storedRecord);
    if (EventState::selectedBookId(eventData) != bookId) return false;
    const auto books = eventData.find("eventBooks");
    if (books == eventData.end() || !books->is_object()) return false;
    // These lookups come before the writing `[]` below, which would create missing keys. A false
    // result therefore leaves the record untouched.
    const auto book = books->find(fromQString(bookId));
    if (book == books->end() || !book->is_object()) return false;
    Json &entry = storedRecord["eventData"]["eventBooks"][fromQString(bookId)];
    if (!entry.contains("events") || !entry["events"].is_object()) entry["events"] = Json::object();
    Json &state = entry["events"][fromQString(eventId)];
    if (!state.is_object()) state = Json::object();
    state["is_complete"] = true;
    // Cleared together with completion, so that a later `autoActivateEventSync` does not find this
    // event active and can choose the next one.
    state["is_active"] = false;
    return true;
}

QString EventChecker::completionPrompt(const Json &record, const QString &criterionText, const Json &event,
                                       const std::vector<Json> &messages, const PromptOverrideMap &overrides) {
    // `value` throws when the record is not an object, so callers have to check that or catch it.
    const Json role = record.value("role", Json());
    const Json mask = record.value("mask", Json());
    // The fallback name stands in for an absent key; a name that is present but empty is used as
    // it is.
    const QString charName = role.is_object() && role.contains("name") ? textKey(role, "name") : QStringLiteral("助手");
    const QString userName = mask.is_object() && mask.contains("name") ? textKey(mask, "name") : QStringLiteral("用户");
    QString criterion = criterionText;
    // The placeholders are replaced in the criterion alone; title and description go into the
    // template as stored.
    criterion.replace(QStringLiteral("{{char}}"), charName).replace(QStringLiteral("{{user}}"), userName);

    QStringList lines;
    // Takes the last ten messages: 25 messages give 15, so indexes 15 to 24 are used. The
    // comparison is needed because 4 - 10 would wrap around in an unsigned type.
    const size_t from = messages.size() > 10 ? messages.size() - 10 : 0;
    for (size_t i = from; i < messages.size(); ++i) {
        // A message whose role is not "user" is shown under the character's name, system messages
        // included.
        const bool user = textKey(messages[i], "role") == QLatin1String("user");
        lines << (user ? userName : charName) + QStringLiteral(": ") + contentOf(messages[i]);
    }
    const QString title = event.contains("title") ? textKey(event, "title") : L("未命名事件", "Unknown event");
    const QString templ = PromptOverrides::resolveExpanding(overrides, QStringLiteral("eventCompletePrompt"),
                                                            PromptTemplates::eventCompletePrompt());
    return PromptTemplates::evalWithTime(templ, {{QStringLiteral("event_title"), title},
                                                 {QStringLiteral("event_desp"), textKey(event, "desp")},
                                                 {QStringLiteral("complete_condition"), criterion},
                                                 {QStringLiteral("chat_history"), lines.join(QStringLiteral("\n\n"))}});
}

// Asks the chat's model whether the criterion is met and reads the answer as JSON. `service` is
// held by reference across the await and must outlive the task; the other arguments are copies.
// Exceptions end as false, so the caller cannot tell a failed request from a negative answer.
QCoro::Task<bool> EventChecker::checkPromptTypeEventCompletion(Json record, QString criterion, Json event,
                                                               std::vector<Json> messages, AIService &service,
                                                               PromptOverrideMap overrides) {
    try {
        if (messages.empty()) co_return false;
        const Json api = record.is_object() ? record.value("api", Json()) : Json();
        if (!api.is_object()) co_return false;
        QString model = textKey(api, "summaryModel");
        // The model for summaries is preferred, then the chat's own; the fixed name applies when
        // both are empty.
        if (model.isEmpty()) model = textKey(api, "chatModel");
        if (model.isEmpty()) model = QStringLiteral("gpt-4o-mini");

        AIChatRequest request;
        request.model = model;
        AIMessage message;
        message.role = AIMessageRole::system;
        message.content = completionPrompt(record, criterion, event, messages, overrides);
        request.messages << message;
        const AIChatResponse reply = co_await service.createChatCompletion(std::move(request));

        QString error;
        const std::optional<Json> verdict = parseOutsideJson(MarkdownUtils::cleanCodeBlocks(reply.content),
                                                             OutsideJson::kMaxTextBytes, &error);
        if (!verdict) {
            logLine(QStringLiteral("解析AI响应JSON失败: ") + error);
            co_return false;
        }
        if (!verdict->is_object() || !verdict->contains("completion_status")) co_return false;
        const Json &status = (*verdict)["completion_status"];
        // Nothing but a JSON true counts as done; the text "true" or the number 1 does not.
        const bool done = status.is_boolean() && status.get<bool>();
        const QString reason = textKey(*verdict, "reasoning");
        const QString title = event.contains("title") ? textKey(event, "title") : L("未命名事件", "Unknown event");
        const QString flag = done ? QStringLiteral("true") : QStringLiteral("false");
        ThinkingLog::log(
            L(QStringLiteral("事件") + title + QStringLiteral("完成状态: ") + flag + QStringLiteral(", 原因: ") + reason,
              QStringLiteral("Event ") + title + QStringLiteral(" completed status: ") + flag +
                  QStringLiteral(", reasoning: ") + reason));
        co_return done;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("检测事件完成状态失败: ") + errorText(e));
    } catch (...) {
        logLine(QStringLiteral("检测事件完成状态失败: unknown error"));
    }
    co_return false;
}

// ---- condition texts ----

QString EventChecker::operatorLabel(const QString &op) {
    if (op == QLatin1String("neq")) return L("不等于", "Not equal to");
    if (op == QLatin1String("gt")) return L("大于", "Greater than");
    if (op == QLatin1String("lt")) return L("小于", "Less than");
    if (op == QLatin1String("gte")) return L("大于等于", "Greater than or equal to");
    if (op == QLatin1String("lte")) return L("小于等于", "Less than or equal to");
    if (op == QLatin1String("contains")) return L("包含", "Contains");
    if (op == QLatin1String("notcontains")) return L("不包含", "Not contains");
    if (op == QLatin1String("empty")) return L("为空", "Empty");
    if (op == QLatin1String("notempty")) return L("不为空", "Not empty");
    // Reached for "eq" and for any operator without a label of its own.
    return L("等于", "Equal to");
}

QString EventChecker::getUnlockConditionText(const Json &event, const Json &bookEvents) {
    const Json parameter = event.is_object() ? event.value("unlockCondition", Json()) : Json();
    return getConditionText(parameter, textKey(event, "unlockType", QStringLiteral("none")), bookEvents);
}

QString EventChecker::getCompleteConditionText(const Json &event, const Json &bookEvents) {
    const QString type = textKey(event, "completeType", QStringLiteral("none"));
    if (type == QLatin1String("none")) return L("手动完成，由用户标记", "Manual complete");
    const Json parameter = event.is_object() ? event.value("compeletCondition", Json()) : Json();
    return getConditionText(parameter, type, bookEvents);
}

QString EventChecker::getConditionText(const Json &parameter, const QString &type, const Json &bookEvents) {
    // A null parameter becomes empty text, which the keyword and prompt branches below show as
    // having no condition.
    const QString text = parameter.is_null() ? QString() : EventState::valueText(parameter);
    if (type == QLatin1String("none")) return L("无需条件，可直接触发", "No condition direct trigger");
    if (type == QLatin1String("events")) {
        Json list;
        try {
            // A null parameter reads as an empty list, so an event without a condition gets the
            // "nothing to select" text and not the parse error.
            list = decodeList(parameter.is_null() ? QStringLiteral("[]") : text);
        } catch (const std::exception &) {
            return L("完成其他事件（解析错误）", "Complete other events parse error");
        }
        if (list.empty()) return L("没有可选择的其他事件", "No other events to select");
        if (list.size() > 1)
            return L(QStringLiteral("完成多个事件: ") + QString::number(list.size()) + QStringLiteral("个"),
                     QStringLiteral("Complete multiple events: ") + QString::number(list.size()) +
                         QStringLiteral(" events"));
        const QString id = EventState::valueText(list.front());
        const Json *found = nullptr;
        if (bookEvents.is_array())
            for (const Json &e : bookEvents)
                if (EventState::eventId(e) == id) {
                    found = &e;
                    break;
                }
        // "?" marks an id that no event of the book has, while "0" stands for an event that was
        // found but has no number.
        const QString number = found ? textKey(*found, "number", QStringLiteral("0")) : QStringLiteral("?");
        const QString title = found ? textKey(*found, "title") : L("未命名事件", "Unknown event");
        return L("完成事件: ", "Complete event: ") + QLatin1Char('#') + number + QLatin1Char(' ') + title;
    }
    if (type == QLatin1String("keywords")) {
        if (text.isEmpty()) return L("无关键词条件", "No keywords condition");
        // Cut to the first 20 characters without a mark that text is missing.
        return L("关键词匹配: ", "Keywords match: ") + text.left(20);
    }
    if (type == QLatin1String("prompt")) {
        if (text.isEmpty()) return L("无提示词条件", "No prompt condition");
        return L("提示词识别: ", "Prompt recognition: ") + text.left(20);
    }
    if (type == QLatin1String("status")) {
        Json list;
        try {
            list = decodeList(parameter.is_null() ? QStringLiteral("[]") : text);
        } catch (const std::exception &) {
            return L("状态条件解析错误", "Status condition parse error");
        }
        if (list.empty()) return L("无状态条件", "No status condition");
        if (list.size() > 1)
            return L(QStringLiteral("满足") + QString::number(list.size()) + QStringLiteral("个状态条件"),
                     QStringLiteral("Status condition multiple: ") + QString::number(list.size()));
        const Json &c = list.front();
        const QString key = textKey(c, "key");
        const QString op = textKey(c, "op", QStringLiteral("eq"));
        // These two operators have no operand, so they get a phrase of their own instead of the
        // key, operator and value form.
        if (op == QLatin1String("empty"))
            return L(QStringLiteral("键") + key + QStringLiteral("为空"),
                     QStringLiteral("Key ") + key + QStringLiteral(" is empty"));
        if (op == QLatin1String("notempty"))
            return L(QStringLiteral("键") + key + QStringLiteral("不为空"),
                     QStringLiteral("Key ") + key + QStringLiteral(" is not empty"));
        // Key "HP", op "gte" and value "50" give "HP Greater than or equal to 50" in English. An
        // element that is not an object yields empty key and value texts here, as `textKey` falls
        // back for it.
        return key + QLatin1Char(' ') + operatorLabel(op) + QLatin1Char(' ') + textKey(c, "value");
    }
    return L("未知条件", "Unknown condition");
}
