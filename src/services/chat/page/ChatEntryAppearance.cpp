/*
 * Collects a chat's custom colours by walking one table that ties a switch key to its colour key,
 * its default and the pages that get it. Both public methods share that table and the same test
 * for "on", but treat switches differently: forShare writes a plain boolean for each slot it
 * takes, while forSearch copies the stored value. A record that is not an object gives an empty
 * map.
 */
#include "services/chat/page/ChatEntryAppearance.h"

namespace {

// `flag` and `color` are keys both in the record and in the result. `share` matters to forShare
// alone; forSearch takes the slot either way.
struct Slot {
    const char *flag;
    const char *color;
    qint64 fallback;
    bool share;
};

// Opaque ARGB values need 64 bits here: 0xFF000000 is 4278190080, above the signed 32-bit maximum
// of 2147483647.
constexpr qint64 kBlack = 0xFF000000LL;
constexpr qint64 kBlue = 0xFF2196F3LL;
constexpr qint64 kWhite = 0xFFFFFFFFLL;

const Slot kSlots[] = {
    {"use_custom_user_bubble_color", "user_bubble_color", kBlack, true},
    {"use_custom_role_bubble_color", "role_bubble_color", kBlue, true},
    {"use_custom_user_text_color", "user_text_color", kWhite, true},
    {"use_custom_role_text_color", "role_text_color", kWhite, true},
    {"use_custom_user_italic_text_color", "user_italic_text_color", kWhite, true},
    {"use_custom_user_bold_text_color", "user_bold_text_color", kWhite, true},
    {"use_custom_role_italic_text_color", "role_italic_text_color", kWhite, true},
    {"use_custom_role_bold_text_color", "role_bold_text_color", kWhite, true},
    {"use_custom_user_blockquote_background_color", "user_blockquote_background_color", kBlack, true},
    {"use_custom_role_blockquote_background_color", "role_blockquote_background_color", kBlack, true},
    {"use_custom_user_nickname_background_color", "user_nickname_background_color", kBlack, false},
    {"use_custom_role_nickname_background_color", "role_nickname_background_color", kBlack, false},
};

// Strict on type: a stored 1 or "true" counts as off.
bool isTrue(const Json &record, const char *key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

Json colorOf(const Json &record, const Slot &slot) {
    const auto it = record.find(slot.color);
    // A colour stored as text or as a fraction is not used; the slot's default takes its place.
    if (it != record.end() && it->is_number_integer()) return *it;
    return Json(slot.fallback);
}

} // namespace

Json ChatEntryAppearance::forShare(const Json &chatRecord) {
    Json out = Json::object();
    if (!chatRecord.is_object()) return out;
    for (const Slot &slot : kSlots) {
        if (!slot.share) continue;
        const bool on = isTrue(chatRecord, slot.flag);
        out[slot.flag] = on;
        if (on) out[slot.color] = colorOf(chatRecord, slot);
    }
    return out;
}

Json ChatEntryAppearance::forSearch(const Json &chatRecord) {
    Json out = Json::object();
    if (!chatRecord.is_object()) return out;
    for (const Slot &slot : kSlots) {
        // The switch is copied whatever its type, but the colour needs a real true: a stored 1 is
        // handed on as 1 with no colour beside it.
        if (const auto it = chatRecord.find(slot.flag); it != chatRecord.end() && !it->is_null()) out[slot.flag] = *it;
        if (isTrue(chatRecord, slot.flag)) out[slot.color] = colorOf(chatRecord, slot);
    }
    for (const char *key : {"user_bubble_opacity", "role_bubble_opacity", "user_text_opacity", "role_text_opacity"}) {
        if (const auto it = chatRecord.find(key); it != chatRecord.end() && it->is_number()) out[key] = *it;
    }
    return out;
}
