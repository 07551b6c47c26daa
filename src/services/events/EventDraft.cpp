/*
 * Turns a stored event record into editable form state and back into a record. A draft starts from
 * forNew or forEdit, its fields are then changed directly, and save checks them against the book's
 * events and builds the result without changing the draft or the book. Conditions are stored as
 * text: for "events" and "status" that text is a JSON array, which is decoded on loading and
 * dumped again on saving. The id kept by forEdit links the two ends, because save reuses it and
 * makes a new one when there is none.
 */
#include "services/events/EventDraft.h"

#include "core/OutsideJson.h"
#include "core/Uuid.h"
#include "l10n/L.h"
#include "services/events/EventBookRules.h"
#include "services/events/EventState.h"

#include <QSet>

namespace {
// The fallback covers only a missing or null key; an empty stored text still goes through
// valueText.
QString textOr(const Json &event, const char *key, const QString &fallback = {}) {
    const auto it = event.find(key);
    if (it == event.end() || it->is_null()) return fallback;
    return EventState::valueText(*it);
}

// A condition list is JSON inside a string. A missing key, another value type, text that does not
// parse and JSON that is no array all give an empty array, so callers can loop without checks.
Json decodedList(const Json &event, const char *key) {
    const auto it = event.find(key);
    if (it == event.end() || !it->is_string()) return Json::array();
    const std::optional<Json> list = parseOutsideJson(it->get_ref<const std::string &>(), OutsideJson::kMaxTextBytes);
    return list && list->is_array() ? *list : Json::array();
}

// Resolves stored ids to whole events in the order of the ids. Ids without a match in the book are
// dropped: ["b","x","a"] in a book holding a and b gives b, a. Since save writes the ids of the
// selection, a dropped id is gone after the next save.
Json selectionOf(const Json &ids, const Json &bookEvents) {
    Json out = Json::array();
    for (const Json &id : ids) {
        if (!id.is_string() || !bookEvents.is_array()) continue;
        for (const Json &e : bookEvents)
            if (EventState::eventId(e) == toQString(id.get<std::string>())) {
                // The first event with the id wins, so a book with duplicate ids adds one entry
                // per listed id.
                out.push_back(e);
                break;
            }
    }
    return out;
}

Json rowsOf(const Json &list) {
    Json out = Json::array();
    for (const Json &row : list)
        if (row.is_object()) out.push_back(row);
    return out;
}

// Reverse of selectionOf; an event without an id cannot be referred to and is left out.
Json idList(const Json &selection) {
    Json ids = Json::array();
    for (const Json &e : selection)
        if (const auto id = EventState::eventId(e)) ids.push_back(fromQString(*id));
    return ids;
}
} // namespace

EventDraft EventDraft::forNew(const Json &bookEvents) {
    EventDraft d;
    d.numberText = QString::number(EventBookRules::nextEventNumber(bookEvents));
    d.completionPromptText = EventBookRules::defaultCompletionCriterion();
    return d;
}

EventDraft EventDraft::forEdit(const Json &event, const Json &bookEvents, const QStringList &usableBooks) {
    EventDraft d;
    d.m_edited = true;
    // Stays empty when the event has no id; save then gives the record a new one.
    d.m_editedId = EventState::eventId(event);
    d.numberText = EventBookRules::numberLabel(event);
    d.title = textOr(event, "title");
    d.desp = textOr(event, "desp");
    d.processPrompt = textOr(event, "processPrompt");
    d.backgroundImage = textOr(event, "backgroundImage");
    d.keywordText = textOr(event, "unlockCondition");
    d.completionPromptText = textOr(event, "compeletCondition", EventBookRules::defaultCompletionCriterion());
    const QString kb = textOr(event, "knowledgeBook");
    // A book that is no longer usable is not taken over, so saving the draft also removes the
    // reference from the event.
    if (!kb.trimmed().isEmpty() && usableBooks.contains(kb)) d.knowledgeBook = kb;
    d.unlockType = textOr(event, "unlockType", QStringLiteral("none"));
    d.completeType = textOr(event, "completeType", QStringLiteral("prompt"));
    // Remembers the type as loaded, because unlockType changes while the draft is edited.
    d.m_keywordsStored = d.unlockType == QLatin1String("keywords");
    if (d.unlockType == QLatin1String("events"))
        d.unlockSelection = selectionOf(decodedList(event, "unlockCondition"), bookEvents);
    if (d.completeType == QLatin1String("events"))
        d.completeSelection = selectionOf(decodedList(event, "compeletCondition"), bookEvents);
    if (d.unlockType == QLatin1String("status")) d.unlockRows = rowsOf(decodedList(event, "unlockCondition"));
    if (d.completeType == QLatin1String("status")) d.completeRows = rowsOf(decodedList(event, "compeletCondition"));
    return d;
}

// Keeps the order of the selection and drops unknown names and repeats: selected b, a, b, x with
// files a and b gives b, a.
QStringList EventDraft::usableKnowledgeBooks(const QStringList &selected, const std::vector<Json> &booksWithMeta) {
    QSet<QString> files;
    for (const Json &b : booksWithMeta) files.insert(str(b, "fileName"));
    QStringList out;
    for (const QString &name : selected)
        if (files.contains(name) && !out.contains(name)) out << name;
    return out;
}

QStringList EventDraft::offeredUnlockTypes() const {
    QStringList types{QStringLiteral("none"), QStringLiteral("events"), QStringLiteral("status")};
    // Keyword matching is offered only while a loaded event still uses it. Once another type is
    // chosen, it leaves the list.
    if (m_keywordsStored && unlockType == QLatin1String("keywords")) types << QStringLiteral("keywords");
    return types;
}

QStringList EventDraft::offeredCompleteTypes() {
    return {QStringLiteral("none"), QStringLiteral("status"), QStringLiteral("prompt")};
}

QStringList EventDraft::operators() {
    return {QStringLiteral("eq"),       QStringLiteral("neq"),         QStringLiteral("gt"),
            QStringLiteral("lt"),       QStringLiteral("gte"),         QStringLiteral("lte"),
            QStringLiteral("contains"), QStringLiteral("notcontains"), QStringLiteral("empty"),
            QStringLiteral("notempty")};
}

QString EventDraft::unlockTypeText(const QString &type) {
    if (type == QLatin1String("none")) return L("无需解锁", "None");
    if (type == QLatin1String("events")) return L("其他事件完成后", "Other events completed");
    if (type == QLatin1String("status")) return L("状态值条件", "Status value condition");
    if (type == QLatin1String("keywords")) return L("关键词匹配", "Keyword matching");
    return L("未知类型", "Unknown type");
}

QString EventDraft::completeTypeText(const QString &type) {
    if (type == QLatin1String("none")) return L("无需完成", "None");
    // Labelled although offeredCompleteTypes leaves it out, since forEdit can load an event of
    // this type.
    if (type == QLatin1String("events")) return L("其他事件完成后", "Other events completed");
    if (type == QLatin1String("status")) return L("状态值条件", "Status value condition");
    if (type == QLatin1String("prompt")) return L("提示词识别", "Prompt recognition");
    return L("未知类型", "Unknown type");
}

// The preset "eq" is one of the values from operators().
Json EventDraft::newStatusRow() { return Json{{"key", ""}, {"op", "eq"}, {"value", ""}}; }

// Checks run in the order number, title, clash, and the first failure is returned without a
// record. Text that is no number and a number that is not whole both give NotInteger.
EventDraft::Outcome EventDraft::save(const Json &bookEvents) const {
    Outcome out;
    const std::optional<EventState::Number> n = EventState::readNumber(numberText);
    if (!n || !n->isInteger) {
        out.status = Outcome::Status::NotInteger;
        return out;
    }
    // Set before the later checks, so EmptyTitle and NumberClash outcomes carry the number too.
    out.number = n->integer;
    if (title.isEmpty()) {
        out.status = Outcome::Status::EmptyTitle;
        return out;
    }
    if (const Json *clash = EventBookRules::numberClash(bookEvents, out.number, m_editedId)) {
        out.status = Outcome::Status::NumberClash;
        out.clash = *clash;
        return out;
    }
    static const QSet<QString> unlockKnown{QStringLiteral("none"), QStringLiteral("events"), QStringLiteral("status"),
                                           QStringLiteral("keywords")};
    static const QSet<QString> completeKnown{QStringLiteral("none"), QStringLiteral("status"), QStringLiteral("prompt")};
    // A type outside the known set is saved as "none" with an empty condition. For completion this
    // includes "events": a loaded event of that type loses its completion list on saving unless
    // another type is chosen.
    const QString unlock = unlockKnown.contains(unlockType) ? unlockType : QStringLiteral("none");
    const QString complete = completeKnown.contains(completeType) ? completeType : QStringLiteral("none");
    QString unlockCondition;
    // Only the input of the chosen type is written; what was entered for the other types is not
    // stored.
    if (unlock == QLatin1String("events")) unlockCondition = dumpJson(idList(unlockSelection));
    else if (unlock == QLatin1String("status")) unlockCondition = dumpJson(unlockRows);
    else if (unlock == QLatin1String("keywords")) unlockCondition = keywordText;
    QString completeCondition;
    if (complete == QLatin1String("status")) completeCondition = dumpJson(completeRows);
    else if (complete == QLatin1String("prompt")) completeCondition = completionPromptText;

    // Built from nothing, so keys of the edited event other than those set below are not in the
    // record.
    Json r = Json::object();
    r["id"] = fromQString(m_editedId ? *m_editedId : uuidV4());
    r["number"] = out.number;
    r["title"] = fromQString(title);
    r["desp"] = fromQString(desp);
    r["processPrompt"] = fromQString(processPrompt);
    r["unlockType"] = fromQString(unlock);
    r["unlockCondition"] = fromQString(unlockCondition);
    r["completeType"] = fromQString(complete);
    // The key must keep this spelling, as forEdit reads the condition back under the same one.
    r["compeletCondition"] = fromQString(completeCondition);
    r["backgroundImage"] = fromQString(backgroundImage.trimmed());
    r["knowledgeBook"] = fromQString(knowledgeBook);
    out.record = std::move(r);
    out.status = Outcome::Status::Ok;
    return out;
}
