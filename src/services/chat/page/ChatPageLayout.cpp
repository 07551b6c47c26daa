/*
 * Derives what the chat screen shows from the record, without storing or changing anything. The
 * lookup helpers turn a missing key or a wrong type into null, empty text or no value, and the
 * callers choose the default. The choice of videos lies in standingVideo and hasVideoBackground,
 * which backgroundLayers uses too, so the layers and the video test follow one rule.
 */
#include "services/chat/page/ChatPageLayout.h"

#include <cmath>

namespace ChatPageLayout {

namespace {
const Json *mapOf(const Json &record, const char *key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    return it != record.end() && it->is_object() ? &*it : nullptr;
}

QString textOf(const Json *map, const char *key) {
    // Accepting null lets the result of mapOf be passed straight in, as hasVisionModel does.
    if (!map) return QString();
    const auto it = map->find(key);
    return it != map->end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// None differs from a stored false; newTopicSwitch depends on that difference.
std::optional<bool> boolOf(const Json &record, const char *key) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}
} // namespace

Split split(double displayRatio) {
    Split s;
    // Must come before the casts: converting NaN or infinity to int is undefined.
    if (!std::isfinite(displayRatio)) displayRatio = 50.0;
    s.messages = int(displayRatio);
    // Both parts are cut down separately, so they need not add up to 100: 70.5 gives 70 and 29.
    // From 100 upwards the blank area is 0.
    s.blank = displayRatio < 100 ? int(100 - displayRatio) : 0;
    // The message area never drops to nothing: a ratio of 0 gives 1 against a blank area of 100.
    if (s.messages < 1) s.messages = 1;
    return s;
}

double displayRatio(const Json &chatRecord) {
    if (!chatRecord.is_object()) return 50.0;
    const auto it = chatRecord.find("chat_display_ratio");
    return it != chatRecord.end() && it->is_number() ? it->get<double>() : 50.0;
}

QString standingVideo(const Json &role) {
    if (!role.is_object()) return QString();
    // The presence of the key decides, not its value: an empty or null `standing_video` gives ""
    // and `idle_video` is not consulted.
    if (role.contains("standing_video")) return textOf(&role, "standing_video");
    return textOf(&role, "idle_video");
}

bool hasVideoBackground(const Json &role) {
    if (!role.is_object()) return false;
    return !standingVideo(role).isEmpty() || !textOf(&role, "talking_video").isEmpty();
}

QList<BackgroundLayer> backgroundLayers(const Json &chatRecord, const std::optional<Json> &activeEvent) {
    QList<BackgroundLayer> layers;
    // contains() has to come first, because operator[] on a const JSON object requires the key to
    // exist.
    const double opacity = chatRecord.is_object() && chatRecord.contains("background_opacity") &&
                                   chatRecord["background_opacity"].is_number()
                               ? chatRecord["background_opacity"].get<double>()
                               : 1.0;
    if (const Json *role = mapOf(chatRecord, "role")) {
        const QString background = textOf(role, "background");
        const QString standing = standingVideo(*role);
        const QString talking = textOf(role, "talking_video");
        // The order of the append calls is the stacking order. Both videos carry the role's
        // picture as their fallback, which is why the picture gets its own layer only when there
        // is no video.
        if (!standing.isEmpty()) layers.append({BackgroundLayer::Kind::StandingVideo, standing, background, opacity});
        if (!talking.isEmpty()) layers.append({BackgroundLayer::Kind::TalkingVideo, talking, background, opacity});
        if (!background.isEmpty() && !hasVideoBackground(*role))
            layers.append({BackgroundLayer::Kind::Image, background, QString(), opacity});
    }
    // Outside the role block, so an event picture appears even for a chat without a role.
    if (activeEvent && activeEvent->is_object()) {
        const QString picture = textOf(&*activeEvent, "backgroundImage");
        if (!picture.isEmpty()) layers.append({BackgroundLayer::Kind::EventImage, picture, QString(), opacity});
    }
    return layers;
}

bool rolePlaySwitch(const Json &chatRecord) { return boolOf(chatRecord, "role_play_enabled").value_or(false); }

bool newTopicSwitch(const Json &chatRecord) {
    if (const auto allow = boolOf(chatRecord, "allow_new_topic")) return *allow;
    // With neither key stored, role play reads as off and new topics are therefore on. A stored
    // `allow_new_topic` wins over role play in both directions.
    return !rolePlaySwitch(chatRecord);
}

bool conciseMode(const Json &chatRecord) { return boolOf(chatRecord, "concise_input_mode").value_or(false); }

bool hasVisionModel(const Json &chatRecord) { return !textOf(mapOf(chatRecord, "api"), "visionModel").isEmpty(); }

bool offersRegenerate(const std::vector<Json> &messages) {
    if (messages.empty() || !messages.back().is_object()) return false;
    const auto it = messages.back().find("role");
    return it != messages.back().end() && it->is_string() && it->get<std::string>() == "assistant";
}

// The list is taken by value, so the caller's own list stays as it was and the result must be
// assigned.
QStringList removeImage(QStringList images, int index) {
    if (index >= 0 && index < images.size()) images.removeAt(index);
    return images;
}

} // namespace ChatPageLayout
