/*
 * Holds the table of plain chat settings and the conversions between stored JSON, values in use
 * and typed text. buildKeys lists each key with its kind, default and limits; plainKeys keeps that
 * list, and find and loadValues work from it. Loading replaces missing, null or wrongly typed
 * values by the default and then applies the limits, so the result holds a value for each key in
 * the table. The functions for ids, string maps and typed limits work without the table.
 */
#include "utils/chat_settings/ChatSettingsKeys.h"

#include "core/NumberText.h"
#include "l10n/L.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <limits>

namespace ChatSettingsKeys {

namespace {

// Colours are 32-bit values with an opaque alpha in the top byte; kWhite, 4294967295, is past the
// range of a signed 32-bit int, hence qint64. It also serves readKind as the largest colour
// accepted.
constexpr qint64 kBlack = 0xFF000000LL;
constexpr qint64 kWhite = 0xFFFFFFFFLL;
constexpr qint64 kBlue = 0xFF2196F3LL;

Key text(const char *name, const char *absent) { return {name, Kind::Text, Json(absent), {}, {}, false, false}; }
Key flag(const char *name, bool absent, bool live = false) {
    return {name, Kind::Bool, Json(absent), {}, {}, false, live};
}
Key real(const char *name, double absent, bool live = false) {
    return {name, Kind::Real, Json(absent), {}, {}, false, live};
}
// An empty min or max leaves that side open. Both are applied on each load; `onSave` asks
// saveValue to apply them as well.
Key integer(const char *name, qint64 absent, std::optional<qint64> min = {}, std::optional<qint64> max = {},
            bool onSave = false) {
    return {name, Kind::Integer, Json(int64_t(absent)), min, max, onSave, false};
}
Key colour(const char *name, qint64 absent) {
    return {name, Kind::Colour, Json(int64_t(absent)), {}, {}, false, false};
}

// The order of the rows matters: the notes in the list mark where save() puts keys of its own
// between them. A new key needs a place in that order, a default of its own kind and an unused
// name, since find returns the first match.
std::vector<Key> buildKeys() {
    std::vector<Key> k;
    // General keys.
    k.push_back(text("title", ""));
    k.push_back(text("system_prompt", ""));
    k.push_back(real("chat_display_ratio", 50.0));
    k.push_back(flag("role_play_enabled", false));
    k.push_back(flag("long_term_memory_enabled", false));
    // Limited on load and on save: 5000 becomes 1000 either way, and 0 becomes 1.
    k.push_back(integer("max_memories", 1000, 1, 1000, true));
    k.push_back(flag("stream_enabled", true));
    k.push_back(real("background_opacity", 1.0));
    k.push_back(flag("allow_new_topic", false));
    k.push_back(flag("concise_input_mode", false, true));
    k.push_back(flag("auto_launch_livepage", false, true));
    k.push_back(flag("focus_input_after_send", true, true));
    k.push_back(flag("auto_extract_memory", true));
    k.push_back(flag("add_time_to_memory", true));
    k.push_back(flag("update_role_info_to_notebook", false));
    k.push_back(flag("enable_time_prompt", true));
    k.push_back(flag("show_role_avatar", false, true));
    k.push_back(flag("show_mask_avatar", true, true));
    k.push_back(flag("show_role_name", true, true));
    k.push_back(flag("show_status_bar", true, true));
    k.push_back(real("font_size", 16.0, true));
    k.push_back(integer("recent_history_count", 0));
    k.push_back(flag("persistent_memory_enabled", false));
    // Limited on load alone: a stored 3 loads as 5, but saveValue passes a 3 through.
    k.push_back(integer("persistent_memory_context_count", 5, 5, 100));
    k.push_back(flag("enable_full_text_search_tool", false));
    k.push_back(flag("auto_speech_enabled", false));
    k.push_back(integer("memory_extraction_trigger", 1, 1, 30, true));
    k.push_back(integer("memory_extraction_min_messages", 4, 1, 30, true));
    k.push_back(flag("save_memory_to_kb", false));
    k.push_back(text("memory_kb_file", ""));
    // Appearance keys.
    k.push_back(colour("user_bubble_color", kBlack));
    k.push_back(real("user_bubble_opacity", 0.8));
    k.push_back(colour("role_bubble_color", kBlue));
    k.push_back(real("role_bubble_opacity", 0.8));
    k.push_back(flag("use_custom_user_bubble_color", false));
    k.push_back(flag("use_custom_role_bubble_color", false));
    k.push_back(colour("user_blockquote_background_color", kBlack));
    k.push_back(flag("use_custom_user_blockquote_background_color", false));
    k.push_back(colour("role_blockquote_background_color", kBlack));
    k.push_back(flag("use_custom_role_blockquote_background_color", false));
    k.push_back(colour("user_nickname_background_color", kBlack));
    k.push_back(flag("use_custom_user_nickname_background_color", false));
    k.push_back(colour("role_nickname_background_color", kBlack));
    k.push_back(flag("use_custom_role_nickname_background_color", false));
    k.push_back(colour("user_text_color", kWhite));
    // `user_text_opacity` is written here by save().
    k.push_back(colour("role_text_color", kWhite));
    // `role_text_opacity` is written here by save().
    k.push_back(flag("use_custom_user_text_color", false));
    k.push_back(flag("use_custom_role_text_color", false));
    k.push_back(colour("role_italic_text_color", kWhite));
    k.push_back(colour("role_bold_text_color", kWhite));
    k.push_back(flag("use_custom_role_italic_text_color", false));
    k.push_back(flag("use_custom_role_bold_text_color", false));
    k.push_back(colour("user_italic_text_color", kWhite));
    k.push_back(colour("user_bold_text_color", kWhite));
    k.push_back(flag("use_custom_user_italic_text_color", false));
    k.push_back(flag("use_custom_user_bold_text_color", false));
    for (const char *font : {"user_normal_text_font", "user_italic_text_font", "user_bold_text_font"})
        k.push_back(text(font, "Default"));
    for (const char *f :
         {"use_custom_user_normal_text_font", "use_custom_user_italic_text_font", "use_custom_user_bold_text_font"})
        k.push_back(flag(f, false));
    for (const char *font : {"role_normal_text_font", "role_italic_text_font", "role_bold_text_font"})
        k.push_back(text(font, "Default"));
    for (const char *f :
         {"use_custom_role_normal_text_font", "use_custom_role_italic_text_font", "use_custom_role_bold_text_font"})
        k.push_back(flag(f, false));
    // Structured and closing keys (`config` and the tool maps come first, from save()).
    k.push_back(flag("override_global_settings", false));
    // The chat reads absent limits as 10000 and 10; the screen loads them the same way.
    k.push_back(integer("conversation_max_tokens", 10000));
    k.push_back(integer("conversation_history_count", 10));
    k.push_back(flag("sync_to_cloud_enabled", false, true));
    k.push_back(flag("auto_sync_enabled", false, true));
    return k;
}

// Guards the casts from double to int64_t, which are undefined for values that do not fit.
// Fractions, NaN and infinities fail: 16.5 has the floor 16.
bool wholeInRange(double v, double lo, double hi) {
    return std::isfinite(v) && std::floor(v) == v && v >= lo && v <= hi;
}

// The value of a present, non-null entry by the key's kind; none when it has another kind.
std::optional<Json> readKind(const Key &key, const Json &v) {
    switch (key.kind) {
    case Kind::Text:
        if (v.is_string()) return v;
        return std::nullopt;
    case Kind::Bool:
        if (v.is_boolean()) return v;
        return std::nullopt;
    case Kind::Real:
        if (v.is_number()) return Json(v.get<double>());
        return std::nullopt;
    case Kind::Integer:
        // Tested first because is_number_integer is true for unsigned values as well. A value
        // above the int64_t maximum is pinned to that maximum, where a plain conversion would turn
        // it negative.
        if (v.is_number_unsigned()) {
            const uint64_t u = v.get<uint64_t>();
            if (u > uint64_t(std::numeric_limits<int64_t>::max())) return Json(std::numeric_limits<int64_t>::max());
            return Json(int64_t(u));
        }
        if (v.is_number_integer()) return Json(v.get<int64_t>());
        // A float holding a whole number is accepted, 5.0 as 5. The bound 9.2e18 lies a little
        // under 2^63, about 9.22e18, so the cast fits.
        if (v.is_number_float() && wholeInRange(v.get<double>(), -9.2e18, 9.2e18))
            return Json(int64_t(v.get<double>()));
        return std::nullopt;
    case Kind::Colour:
        if (v.is_number_integer()) {
            // The cap of 2^40 keeps a huge unsigned value positive in int64_t and still above
            // kWhite, so the range test below rejects it.
            const int64_t i = v.is_number_unsigned() ? int64_t(std::min<uint64_t>(v.get<uint64_t>(), 1ULL << 40))
                                                     : v.get<int64_t>();
            if (i >= 0 && i <= kWhite) return Json(i);
            return std::nullopt;
        }
        if (v.is_number_float() && wholeInRange(v.get<double>(), 0, double(kWhite)))
            return Json(int64_t(v.get<double>()));
        return std::nullopt;
    }
    return std::nullopt;
}

// Pulls an Integer into its limits; other kinds, and values that are no integer, come back as they
// are. saveValue can hand in such values, as it does no kind check.
Json limited(const Key &key, Json value) {
    if (key.kind != Kind::Integer || !value.is_number_integer()) return value;
    qint64 i = value.get<int64_t>();
    if (key.min && i < *key.min) i = *key.min;
    if (key.max && i > *key.max) i = *key.max;
    return Json(int64_t(i));
}

} // namespace

const std::vector<Key> &plainKeys() {
    // Built on the first call and unchanged after it, so the row pointers that find returns stay
    // valid.
    static const std::vector<Key> keys = buildKeys();
    return keys;
}

const Key *find(const QString &name) {
    const std::string n = name.toStdString();
    for (const Key &k : plainKeys())
        if (n == k.name) return &k;
    return nullptr;
}

// Twelve names, those of user before those of role, from "user_bubble_color" to
// "role_nickname_background_color". Each has a row of the same spelling in buildKeys, and so does
// its flagOf name; keep them in step.
QStringList colourKeys() {
    QStringList out;
    for (const char *side : {"user", "role"})
        for (const char *what : {"bubble_color", "text_color", "italic_text_color", "bold_text_color",
                                 "blockquote_background_color", "nickname_background_color"})
            out << QStringLiteral("%1_%2").arg(QLatin1String(side), QLatin1String(what));
    return out;
}

QStringList fontKeys() {
    QStringList out;
    for (const char *side : {"user", "role"})
        for (const char *style : {"normal", "italic", "bold"})
            out << QStringLiteral("%1_%2_text_font").arg(QLatin1String(side), QLatin1String(style));
    return out;
}

QString flagOf(const QString &key) { return QStringLiteral("use_custom_") + key; }

Json loadValues(const Json &record) {
    Json values = Json::object();
    for (const Key &key : plainKeys()) {
        // Starts from the default, which stays when the record is no object or the entry is absent
        // or null. Keys of the record that are not in the table do not reach the result.
        Json value = key.absent;
        if (record.is_object()) {
            const auto it = record.find(key.name);
            if (it != record.end() && !it->is_null()) {
                if (auto read = readKind(key, *it)) value = *read;
                else
                    qWarning().noquote() << QStringLiteral("Chat settings - %1 holds a value of another kind (%2); "
                                                           "its default applies")
                                                .arg(QLatin1String(key.name), QString::fromUtf8(it->type_name()));
            }
        }
        values[key.name] = limited(key, std::move(value));
    }
    return values;
}

Json saveValue(const Key &key, const Json &value) {
    Json v = value.is_null() ? key.absent : value;
    // Turns a whole number into a double, so a setting of 1 is stored as 1.0. Values of another
    // kind pass unchecked.
    if (key.kind == Kind::Real && v.is_number()) v = Json(v.get<double>());
    if (key.limitOnSave) v = limited(key, std::move(v));
    return v;
}

Json convertToStringMap(const Json &value) {
    if (!value.is_object()) return Json::object();
    Json out = Json::object();
    // Each value ends as a string: null as "", lists and objects as compact JSON. The unsigned
    // test precedes the integer one, which would match unsigned values too.
    for (const auto &item : value.items()) {
        const Json &v = item.value();
        if (v.is_string()) out[item.key()] = v;
        else if (v.is_null()) out[item.key()] = "";
        else if (v.is_boolean()) out[item.key()] = v.get<bool>() ? "true" : "false";
        else if (v.is_number_unsigned()) out[item.key()] = std::to_string(v.get<uint64_t>());
        else if (v.is_number_integer()) out[item.key()] = fromQString(numberText(qint64(v.get<int64_t>())));
        else if (v.is_number_float()) out[item.key()] = fromQString(numberText(v.get<double>()));
        else out[item.key()] = v.dump();
    }
    return out;
}

// Gives ids one text form, so the number 7 and the text "7" are the same id. An empty result
// stands for no id, which an empty text id also gives.
QString idOf(const Json &entry) {
    if (!entry.is_object()) return {};
    const auto it = entry.find("id");
    if (it == entry.end() || it->is_null()) return {};
    if (it->is_string()) return toQString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(qint64(it->get<int64_t>()));
    return toQString(it->dump());
}

Json dedupeApiConfigsById(const Json &configs) {
    Json out = Json::array();
    if (!configs.is_array()) return out;
    QSet<QString> seen;
    for (const Json &c : configs) {
        const QString id = idOf(c);
        // The first entry with an id wins and the order is kept; entries without an id all stay.
        // Ids 1, "1" and two without one leave three entries.
        if (!id.isEmpty()) {
            if (seen.contains(id)) continue;
            seen.insert(id);
        }
        out.push_back(c);
    }
    return out;
}

QStringList enabledPromptIds(const Json &record) {
    QStringList out;
    if (!record.is_object()) return out;
    const auto config = record.find("config");
    if (config == record.end() || !config->is_object()) return out;
    const auto ids = config->find("enabledPromptIds");
    if (ids == config->end() || !ids->is_array()) return out;
    for (const Json &id : *ids) {
        QString text;
        if (id.is_string()) text = toQString(id.get<std::string>());
        else if (id.is_number_unsigned()) text = QString::number(quint64(id.get<uint64_t>()));
        else if (id.is_number_integer()) text = QString::number(qint64(id.get<int64_t>()));
        else if (id.is_number_float()) text = numberText(id.get<double>());
        else if (id.is_null()) continue;
        else text = toQString(id.dump());
        // Compared as text: 3, "3", null and 4 give "3" and "4".
        if (!out.contains(text)) out << text;
    }
    return out;
}

// Unlike idOf, this tells a missing or null id, nullopt, from an empty one, which comes back as
// empty text.
std::optional<QString> copyId(const Json &record, const char *key) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_object()) return std::nullopt;
    const auto id = it->find("id");
    if (id == it->end() || id->is_null()) return std::nullopt;
    return idOf(*it);
}

namespace {
enum class LimitRead { Empty, NotNumber, Ok, Overflow, Underflow };
LimitRead readLimit(const QString &text, qint64 &out) {
    // Tested before trimming, so a text of blanks is NotNumber, not Empty.
    if (text.isEmpty()) return LimitRead::Empty;
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const QString t = text.trimmed();
    if (!whole.match(t).hasMatch()) return LimitRead::NotNumber;
    bool ok = false;
    // The pattern has let just a sign and digits through, so a failure here means the number does
    // not fit 64 bits, and the sign tells on which side.
    out = t.toLongLong(&ok);
    if (ok) return LimitRead::Ok;
    return t.startsWith(QLatin1Char('-')) ? LimitRead::Underflow : LimitRead::Overflow;
}
} // namespace

// Accepts both bounds themselves. It shares readLimit with limitMessage, which for the same text
// and min is empty exactly when this gives a value; keep the two tests alike.
std::optional<qint64> acceptedLimit(const QString &text, qint64 min) {
    qint64 v = 0;
    if (readLimit(text, v) != LimitRead::Ok || v < min || v > kLimitMax) return std::nullopt;
    return v;
}

// `min` decides the comparison but `maxTokens` picks the wording, so pass 100 with true and 1 with
// false. The text "50" with 100 and true gives "Minimum value is 100".
QString limitMessage(const QString &text, qint64 min, bool maxTokens) {
    qint64 v = 0;
    const auto minimum = [&] {
        return maxTokens ? L("最小值为100", "Minimum value is 100") : L("最小值为1", "Minimum value is 1");
    };
    switch (readLimit(text, v)) {
    case LimitRead::Empty:
        return maxTokens ? L("请输入最大token数", "Please input max tokens number")
                         : L("请输入历史对话记录数量", "Please input history count number");
    case LimitRead::NotNumber: return L("请输入有效数字", "Please input valid number");
    case LimitRead::Underflow: return minimum();
    case LimitRead::Overflow: return L("最大值为9999999999999", "Maximum value is 9999999999999");
    case LimitRead::Ok: break;
    }
    if (v < min) return minimum();
    if (v > kLimitMax) return L("最大值为9999999999999", "Maximum value is 9999999999999");
    return {};
}

} // namespace ChatSettingsKeys
