/*
 * Reads names, numbers and texts out of event and book JSON without failing on missing fields, and
 * builds labels, number proposals and search results from them. Event numbers come from
 * `EventState::eventNumber` as doubles, so labels, clashes, proposals and sorting agree on one
 * reading. The functions keep no state; `fillCompletion` and `sortByNumber` change their argument,
 * and the searches return copies.
 */
#include "services/events/EventBookRules.h"

#include "core/NumberText.h"
#include "l10n/L.h"
#include "services/events/EventState.h"

#include <algorithm>
#include <cmath>

namespace {
QString textOf(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// Infinity and NaN are ruled out first, because flooring an infinity gives the same infinity and
// would pass the comparison.
bool integral(double v) { return std::isfinite(v) && std::floor(v) == v; }
} // namespace

QString EventBookRules::defaultBookName() { return L("未命名事件书", "Unnamed Event Book"); }

QString EventBookRules::bookName(const Json &book) {
    const QString name = metaText(book, "name");
    return name.isEmpty() ? defaultBookName() : name;
}

QString EventBookRules::metaText(const Json &book, const char *key) {
    if (!book.is_object()) return {};
    const auto meta = book.find("meta");
    return meta == book.end() ? QString() : textOf(*meta, key);
}

QString EventBookRules::numberLabel(const Json &event) {
    const double v = EventState::eventNumber(event);
    // Below 9.0e15 a double holds whole numbers exactly and fits `qint64`, so the cast loses
    // nothing.
    if (integral(v) && std::fabs(v) < 9.0e15) return QString::number(qint64(v));
    const auto it = event.find("number");
    if (it != event.end() && it->is_string()) return toQString(it->get<std::string>());
    return numberText(v);
}

QString EventBookRules::eventLine(const Json &event) {
    return QStringLiteral("#") + numberLabel(event) + QLatin1Char(' ') + textOf(event, "title");
}

QString EventBookRules::defaultCompletionCriterion() {
    return L("同时满足以下两个条件 ① 历史对话已经覆盖了描述的主要剧情 ② 并且对话已推进至当前剧情的最后节点",
             "Both of the following conditions must be met: ① The historical conversation has covered the main plot "
             "of the description ② The conversation has progressed to the last node of the current plot");
}

void EventBookRules::fillCompletion(Json &event) {
    // The presence of the key decides, not its value: an event with a null `completeType` is left
    // alone.
    if (!event.is_object() || event.contains("completeType")) return;
    event["completeType"] = "prompt";
    // Looked up after `completeType` is added, since that insertion may invalidate iterators. A
    // condition that is not text is kept.
    const auto it = event.find("compeletCondition");
    if (it == event.end() || (it->is_string() && it->get<std::string>().empty()))
        event["compeletCondition"] = fromQString(defaultCompletionCriterion());
}

qint64 EventBookRules::nextEventNumber(const Json &events) {
    qint64 greatest = 0;
    if (events.is_array())
        for (const Json &e : events) {
            const double v = std::floor(EventState::eventNumber(e));
            // Negative, non-finite and huge numbers are ignored; the upper bound also keeps the
            // cast in range.
            if (std::isfinite(v) && v > double(greatest) && v < 9.0e15) greatest = qint64(v);
        }
    // Integer division gives the next multiple of ten above the greatest: 25.7 floors to 25 and
    // gives 30, 30 gives 40, and an empty list gives 10.
    return (greatest / 10 + 1) * 10;
}

const Json *EventBookRules::numberClash(const Json &events, qint64 number, const std::optional<QString> &ownId) {
    if (!events.is_array()) return nullptr;
    for (const Json &e : events) {
        // The comparison is exact, so 10.5 does not clash with 10.
        if (EventState::eventNumber(e) != double(number)) continue;
        // Lets an edited event keep its own number. An event without an id never equals `ownId`
        // and so still clashes. The returned pointer refers into `events` and lasts only as long
        // as that list is unchanged.
        if (ownId && EventState::eventId(e) == ownId) continue;
        return &e;
    }
    return nullptr;
}

void EventBookRules::sortByNumber(std::vector<Json> &events) {
    std::stable_sort(events.begin(), events.end(), [](const Json &a, const Json &b) {
        return EventState::eventNumber(a) < EventState::eventNumber(b);
    });
}

std::vector<Json> EventBookRules::filteredEvents(const std::vector<Json> &events, const QString &search) {
    std::vector<Json> out;
    if (search.isEmpty()) {
        out = events;
    } else {
        // A search of spaces alone trims to an empty needle, which any text contains, so it also
        // lists everything.
        const QString needle = search.trimmed().toLower();
        for (const Json &e : events)
            if (textOf(e, "title").toLower().contains(needle) || textOf(e, "desp").toLower().contains(needle))
                out.push_back(e);
    }
    sortByNumber(out);
    return out;
}

bool EventBookRules::checklistMatches(const Json &event, const QString &search) {
    if (search.isEmpty()) return true;
    // Not trimmed, unlike the list searches: a typed space has to occur in the text. The number
    // part matches anywhere, so "1" finds both 10 and 21.
    const QString needle = search.toLower();
    return textOf(event, "title").toLower().contains(needle) || textOf(event, "desp").toLower().contains(needle) ||
           numberLabel(event).contains(search);
}

std::vector<Json> EventBookRules::filteredBooks(const std::vector<Json> &books, const QString &search) {
    if (search.isEmpty()) return books;
    const QString needle = search.trimmed().toLower();
    std::vector<Json> out;
    for (const Json &b : books)
        if (metaText(b, "name").toLower().contains(needle) || metaText(b, "author").toLower().contains(needle) ||
            metaText(b, "desp").toLower().contains(needle))
            out.push_back(b);
    return out;
}

bool EventBookRules::hasLinkPrefix(const QString &link) {
    return link.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           link.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ||
           link.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive);
}

bool EventBookRules::authorLinkAccepted(const QString &link) { return link.isEmpty() || hasLinkPrefix(link); }

QString EventBookRules::launchableLink(const QString &link) {
    // An empty link, which `authorLinkAccepted` allows, comes back as the bare scheme, so test for
    // emptiness before opening it.
    return hasLinkPrefix(link) ? link : QStringLiteral("https://") + link;
}
