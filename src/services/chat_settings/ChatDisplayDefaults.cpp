/*
 * Keeps one ordered table of display keys, each with a value kind and a built-in value, and
 * derives the key list, the built-in object and the cleaned object from it. forEach() walks the
 * plain entries and then the font entries, and the public functions go through it, so they agree
 * on keys and order. Keys outside the table never reach the result.
 */
#include "services/chat_settings/ChatDisplayDefaults.h"

#include <QDebug>
#include <vector>

namespace {

// The kind decides which JSON types fits() accepts and how normalised() rewrites them.
enum class Kind { Real, Bool, Colour, Font };

struct Entry {
    const char *key;
    Kind kind;
    // Must already have the right type for its kind, because built-ins are written out without
    // passing fits() or normalised().
    Json builtIn;
};

// Opaque colours exceed a signed 32-bit integer, 0xFF000000 being 4278190080, hence the 64-bit
// constants.
constexpr int64_t kBlack = 0xFF000000LL;
constexpr int64_t kWhite = 0xFFFFFFFFLL;
constexpr int64_t kBlue = 0xFF2196F3LL;

// The order of the calls below is the written order, so a new key's place matters. The list is
// built once, on first use.
const std::vector<Entry> &entries() {
    static const std::vector<Entry> list = [] {
        std::vector<Entry> e;
        const auto real = [&](const char *k, double v) { e.push_back({k, Kind::Real, Json(v)}); };
        const auto flag = [&](const char *k, bool v) { e.push_back({k, Kind::Bool, Json(v)}); };
        const auto colour = [&](const char *k, int64_t v) { e.push_back({k, Kind::Colour, Json(v)}); };
        real("chat_display_ratio", 50.0);
        real("background_opacity", 1.0);
        flag("concise_input_mode", false);
        flag("auto_launch_livepage", false);
        flag("focus_input_after_send", true);
        flag("show_role_avatar", false);
        flag("show_mask_avatar", true);
        flag("show_role_name", true);
        flag("show_status_bar", true);
        real("font_size", 16.0);
        colour("user_bubble_color", kBlack);
        real("user_bubble_opacity", 0.8);
        colour("role_bubble_color", kBlue);
        real("role_bubble_opacity", 0.8);
        flag("use_custom_user_bubble_color", false);
        flag("use_custom_role_bubble_color", false);
        colour("user_text_color", kWhite);
        colour("role_text_color", kWhite);
        flag("use_custom_user_text_color", false);
        flag("use_custom_role_text_color", false);
        colour("user_italic_text_color", kWhite);
        colour("user_bold_text_color", kWhite);
        flag("use_custom_user_italic_text_color", false);
        flag("use_custom_user_bold_text_color", false);
        colour("role_italic_text_color", kWhite);
        colour("role_bold_text_color", kWhite);
        flag("use_custom_role_italic_text_color", false);
        flag("use_custom_role_bold_text_color", false);
        colour("user_blockquote_background_color", kBlack);
        colour("role_blockquote_background_color", kBlack);
        flag("use_custom_user_blockquote_background_color", false);
        flag("use_custom_role_blockquote_background_color", false);
        colour("user_nickname_background_color", kBlack);
        colour("role_nickname_background_color", kBlack);
        flag("use_custom_user_nickname_background_color", false);
        flag("use_custom_role_nickname_background_color", false);
        flag("allow_new_topic", false);
        return e;
    }();
    return list;
}

// The font keys and their flags, in written order after allow_new_topic.
const std::vector<std::pair<std::string, Kind>> &fontEntries() {
    static const std::vector<std::pair<std::string, Kind>> list = [] {
        std::vector<std::pair<std::string, Kind>> out;
        // Each side gives its three fonts, then their three flags: user_normal_text_font to
        // user_bold_text_font, then use_custom_user_normal_text_font and so on, which makes 12
        // keys. `side` is a std::string so that + joins text.
        for (const std::string side : {"user", "role"}) {
            for (const char *style : {"normal", "italic", "bold"})
                out.emplace_back(side + "_" + style + "_text_font", Kind::Font);
            for (const char *style : {"normal", "italic", "bold"})
                out.emplace_back("use_custom_" + side + "_" + style + "_text_font", Kind::Bool);
        }
        return out;
    }();
    return list;
}

// Real also takes integers, but Colour refuses a number with a fractional part, even 4278190080.0.
bool fits(const Json &v, Kind kind) {
    switch (kind) {
    case Kind::Real: return v.is_number();
    case Kind::Bool: return v.is_boolean();
    case Kind::Colour: return v.is_number_integer();
    case Kind::Font: return v.is_string();
    }
    return false;
}

// Expects a value that passed fits() for the same kind. A real given as 16 becomes 16.0. A colour
// keeps its low 32 bits as an unsigned number, so the signed form -16777216 becomes 4278190080.
Json normalised(const Json &v, Kind kind) {
    if (kind == Kind::Real) return Json(v.get<double>());
    if (kind == Kind::Colour) return Json(int64_t(uint32_t(v.get<int64_t>())));
    return v;
}

template <class Fn>
void forEach(Fn fn) {
    for (const Entry &e : entries()) fn(std::string(e.key), e.kind, e.builtIn);
    // The font table holds no built-ins; they follow from the kind, "Default" for a font and false
    // for its flag.
    for (const auto &[key, kind] : fontEntries()) fn(key, kind, kind == Kind::Font ? Json("Default") : Json(false));
}

} // namespace

const QStringList &ChatDisplayDefaults::keys() {
    static const QStringList list = [] {
        QStringList out;
        forEach([&](const std::string &key, Kind, const Json &) { out << QString::fromStdString(key); });
        return out;
    }();
    return list;
}

Json ChatDisplayDefaults::builtIns() {
    Json out = Json::object();
    forEach([&](const std::string &key, Kind, const Json &builtIn) { out[key] = builtIn; });
    return out;
}

Json ChatDisplayDefaults::fromValues(const Json &values) {
    Json out = Json::object();
    forEach([&](const std::string &key, Kind kind, const Json &builtIn) {
        // When `values` is not an object, each key takes its built-in value.
        const auto it = values.is_object() ? values.find(key) : values.end();
        if (values.is_object() && it != values.end() && fits(*it, kind)) {
            out[key] = normalised(*it, kind);
        } else {
            // A missing or null value is normal and falls back silently; only a value of the wrong
            // kind is logged, by key and without its content.
            if (values.is_object() && it != values.end() && !it->is_null())
                qWarning().noquote() << "Display defaults - a value of the wrong kind takes the built-in:"
                                     << QString::fromStdString(key);
            out[key] = builtIn;
        }
    });
    return out;
}
