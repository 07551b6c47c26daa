#pragma once
// The keys of a chat record that the conversation settings edit: each key's kind, the value
// it takes when the record lacks it, its load and save limits, and the pure steps around
// them (reading a record into working values, the text forms of copies, de-duplicating the
// API configurations, and the checks of the two limit fields).

#include "core/Json.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace ChatSettingsKeys {

enum class Kind { Text, Bool, Real, Integer, Colour };

struct Key {
    const char *name;
    Kind kind;
    Json absent;                    // the value a record without the key loads
    std::optional<qint64> min, max; // load limits of integers
    bool limitOnSave = false;       // the limits apply again on save
    bool live = false;              // handed back at once on a change
};

// The plain keys, in save order: the general table, then the appearance table, then
// `override_global_settings`, the two limits and the two sync switches. The structured keys
// (`config`, the tool maps, `last_sync_time`, the copies and the two text opacities) are
// written by save() around them.
const std::vector<Key> &plainKeys();
const Key *find(const QString &name);
// The names of the 12 colour keys and of the 6 font keys, each with its `use_custom_` flag.
QStringList colourKeys();
QStringList fontKeys();
QString flagOf(const QString &key);

// The working value of every plain key from a record: absent or null takes the default; a
// value of another kind counts as absent and is logged once per key; a JSON number is read
// by value (16 as 16.0 for a real key, 1000.0 as 1000 for an integer key); integers are
// limited to their range.
Json loadValues(const Json &record);
// One key's value as save() writes it (the save limits applied).
Json saveValue(const Key &key, const Json &value);

// A map of texts unchanged; any other map with each value as text (null "", booleans
// "true"/"false", numbers in the stored number form, arrays and objects compact JSON);
// anything else an empty map.
Json convertToStringMap(const Json &value);
// Keeps the first entry of each non-empty `id` and every entry without one.
Json dedupeApiConfigsById(const Json &configs);
// The record's `config` → `enabledPromptIds` as texts, repeats dropped, stored order.
QStringList enabledPromptIds(const Json &record);
// The id of a copy (`role`, `mask` or `api`), none when the map or its id is absent.
std::optional<QString> copyId(const Json &record, const char *key);
// The `id` of a list entry as text ("" when absent).
QString idOf(const Json &entry);

// The limit fields. A typed text that is a whole number within [min, kLimitMax], else none.
constexpr qint64 kLimitMax = 9999999999999LL;
std::optional<qint64> acceptedLimit(const QString &text, qint64 min);
// The message a Save shows under the field ("" when it passes). `maxTokens` picks the
// texts of the max-tokens field, else those of the history count.
QString limitMessage(const QString &text, qint64 min, bool maxTokens);

} // namespace ChatSettingsKeys
