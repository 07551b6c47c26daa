#pragma once
// Cuts JSON values (objects and arrays) out of free text such as a model answer.

#include "core/Json.h"

#include <QList>
#include <QString>
#include <optional>

class JsonExtractor {
public:
    // Every value that decodes as strict JSON, in order of its start; values nested in a
    // found value are not reported again.
    static QList<Json> extractJson(const QString &text);
    static std::optional<Json> extractFirstJson(const QString &text);

private:
    // At most `limit` values.
    static QList<Json> extract(const QString &text, qsizetype limit);
    // The index of the bracket that closes the one at `start`, or -1.
    static qsizetype findBalancedEnd(const QString &text, qsizetype start);
};
