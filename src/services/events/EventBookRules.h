#pragma once
// Small rules shared by the event book screens: names and number labels, the default
// completion criterion and its fill-in, the number proposal and clash test of the event
// dialog, the searches of the library and the editor, and the author-link rules.

#include "core/Json.h"

#include <QString>
#include <optional>
#include <vector>

class EventBookRules {
public:
    EventBookRules() = delete;

    // "未命名事件书" / "Unnamed Event Book" in the language in effect.
    static QString defaultBookName();
    // The book's `meta.name` when it is non-empty text, else the default name.
    static QString bookName(const Json &book);
    // A text field of the book's meta ("" when absent or not text).
    static QString metaText(const Json &book, const char *key);

    // An event's number as shown: an integral value as digits (10.0 as "10"), any other
    // stored value as its text ("1.5"); no number reads as 0.
    static QString numberLabel(const Json &event);
    // "#<number> <title>".
    static QString eventLine(const Json &event);

    // The completion criterion that new and filled-in events carry, in the language in effect.
    static QString defaultCompletionCriterion();
    // An event without `completeType` gets "prompt" and, when its `compeletCondition` is
    // absent or "", the default criterion. Events with the key, and non-objects, stay.
    static void fillCompletion(Json &event);

    // (greatest floored number, at least 0, divided by 10, plus 1) times 10.
    static qint64 nextEventNumber(const Json &events);
    // The first event using the number whose `id` differs from the given one (every event
    // counts when none is given), or null.
    static const Json *numberClash(const Json &events, qint64 number, const std::optional<QString> &ownId);

    // The editor's list: every event for an empty search, else those whose lower-cased title
    // or description holds the trimmed, lower-cased text; sorted stably by number.
    static std::vector<Json> filteredEvents(const std::vector<Json> &events, const QString &search);
    // Sorts the list by number, keeping the order of equal numbers.
    static void sortByNumber(std::vector<Json> &events);
    // The event dialog's checklist filter: title or description (lower-cased), or the
    // number's text as typed.
    static bool checklistMatches(const Json &event, const QString &search);
    // The library's list: every book for an empty search, else those whose name, author or
    // description holds the trimmed, lower-cased text; storage order.
    static std::vector<Json> filteredBooks(const std::vector<Json> &books, const QString &search);

    // Whether the text starts with "http://", "https://" or "mailto:" regardless of case.
    static bool hasLinkPrefix(const QString &link);
    // The book form's test: empty, or one of the three prefixes.
    static bool authorLinkAccepted(const QString &link);
    // The link as it is opened: unchanged with a prefix, else with "https://" in front.
    static QString launchableLink(const QString &link);
};
