#pragma once
// Cuts JSON values (objects and arrays) out of free text such as a model answer. The cost
// stays linear in the text: a text built to make the search rescan itself (brackets that
// never close) ends the search early instead.

#include "core/Json.h"

#include <QList>
#include <QString>
#include <optional>
#include <vector>

class JsonExtractor {
public:
    // Every value that decodes as strict JSON, in order of its start; values nested in a
    // found value are not reported again.
    static QList<Json> extractJson(const QString &text);
    static std::optional<Json> extractFirstJson(const QString &text);

private:
    // One pass over the text that answers, for each opening bracket, where its value ends,
    // and the reading budget of the extraction.
    class Scan {
    public:
        explicit Scan(const QString &text);
        // The end of the opener at `start` (one nextOpener gave) as findBalancedEnd gives it
        // (-1: none); none once the budget is spent.
        std::optional<qsizetype> balancedEnd(qsizetype start);
        // Takes characters from the budget; false when it is spent.
        bool spend(qsizetype characters);
        // The first opening bracket at or after `from` (calls never go back), or -1.
        qsizetype nextOpener(qsizetype from);

    private:
        static constexpr qsizetype kInsideString = -2;
        const QString &m_text;
        qsizetype m_budget;
        std::vector<qsizetype> m_openers; // positions of every opening bracket, in order
        std::vector<qsizetype> m_match;   // per opener: its end, -1 for none, or kInsideString
        size_t m_next = 0;
    };

    // At most `limit` values.
    static QList<Json> extract(const QString &text, qsizetype limit);
    // The index of the bracket that closes the one at `start`, or -1.
    static qsizetype findBalancedEnd(const QString &text, qsizetype start);
};
