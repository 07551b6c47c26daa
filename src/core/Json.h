#pragma once
// The one record type and the few helpers that convert record values at the widget boundary.

#include "core/JsonParser.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

using Json = nlohmann::ordered_json;

QString toQString(const std::string &text);
std::string fromQString(const QString &text);

// Typed reads of one key of a record. An absent key gives the default; a value of the
// wrong kind counts as absent and is logged once per key.
QString str(const Json &record, const char *key, const QString &fallback = {});
bool boolValue(const Json &record, const char *key, bool fallback = false);
qint64 intValue(const Json &record, const char *key, qint64 fallback = 0);
// Integers are accepted for real-valued keys.
double realValue(const Json &record, const char *key, double fallback = 0.0);
QStringList stringList(const Json &record, const char *key);

// Parses JSON text; std::nullopt (with the parser's message in `error` when given) on failure.
std::optional<Json> parseJson(const std::string &text, QString *error = nullptr);
std::optional<Json> parseJson(const QString &text, QString *error = nullptr);

// Compact text, or pretty-printed with two spaces.
QString dumpJson(const Json &value, bool pretty = false);
// The compact text as UTF-8, byte for byte what fromQString(dumpJson(value)) gives, without
// the round trip through UTF-16 (large documents written into a text key).
std::string dumpJsonUtf8(const Json &value);
