#pragma once
// A user regex rule: where it acts, its pattern and its replacement template.

#include "core/Json.h"

#include <QString>
#include <optional>
#include <stdexcept>

class RegexPlacement {
public:
    enum Value { beforeToApi, beforeToDatabase };

    constexpr RegexPlacement(Value value = beforeToApi) : m_value(value) {}
    constexpr operator Value() const { return m_value; }
    friend constexpr bool operator==(RegexPlacement, RegexPlacement) = default;

    // The value whose stored code equals the text exactly; any other text is beforeToApi.
    static RegexPlacement fromString(const QString &code);
    // "BEFORE_TO_API" / "BEFORE_TO_DATABASE": the stored form.
    QString code() const;
    // "beforeToApi" / "beforeToDatabase": the exchange form of import and export.
    QString name() const;
    // "RegexPlacement." + name.
    QString toString() const;

private:
    Value m_value;
};

// Thrown by RegexScript::fromJson for a missing or mistyped key.
class RegexScriptFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RegexScript {
    QString id;
    QString scriptName;
    QString findRegex;
    QString replaceString;
    bool useReplaceStringAsNotebookKey = false;
    QString notebookCategory = QStringLiteral("character");
    RegexPlacement placement = RegexPlacement::beforeToApi;
    bool enabled = true;
    std::optional<qint64> minDepth;
    std::optional<qint64> maxDepth;
    std::optional<QString> group;

    // Reads the stored form; throws RegexScriptFormatError.
    static RegexScript fromJson(const Json &json);
    // The stored form, keys in field order, absent depths and group as null.
    Json toJson() const;
    RegexScript copyWith(bool enabled) const;
    QString toString() const;

    bool operator==(const RegexScript &other) const = default;
};

size_t qHash(const RegexScript &script, size_t seed = 0);
