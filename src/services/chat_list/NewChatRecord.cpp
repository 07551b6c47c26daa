/*
 * Turns the choices made for a new chat into its JSON record. load fills the choices from the
 * given lists, the toggle methods change them and keep dependent settings in step, and build
 * combines them with the environment (id, time, language, display defaults). The choices hold ids
 * only; build looks these up in the lists beside them and copies what it finds, so later changes
 * to those lists don't reach the record.
 */
#include "services/chat_list/NewChatRecord.h"

#include "core/TimeText.h"
#include "l10n/L.h"
#include "utils/api/ApiConfigRecord.h"
#include "utils/prompts/PromptTemplates.h"

#include <QDebug>
#include <cmath>

namespace {

// Gives a pointer into `list`, valid only while that list is neither changed nor destroyed. With
// duplicate ids the first one wins, and an item whose id is not a text is passed over.
const Json *findById(const Json &list, const QString &id) {
    if (!list.is_array()) return nullptr;
    for (const Json &item : list)
        if (item.is_object() && item.contains("id") && item["id"].is_string() &&
            toQString(item["id"].get<std::string>()) == id)
            return &item;
    return nullptr;
}

QString textOf(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

bool isTrueText(const Json &record, const char *key) { return textOf(record, key) == QLatin1String("true"); }

constexpr qint64 kOpaqueBlack = 4278190080LL;  // 0xFF000000
constexpr qint64 kOpaqueWhite = 4294967295LL;  // 0xFFFFFFFF
constexpr qint64 kMaterialBlue = 4280391411LL; // 0xFF2196F3

// A default of the same kind as the fallback, else none (a wrong kind counts as absent).
std::optional<Json> sameKind(const Json &fallback, const Json &value, const std::string &key) {
    if (value.is_null()) return std::nullopt;
    if (fallback.is_boolean() && value.is_boolean()) return value;
    if (fallback.is_string() && value.is_string()) return value;
    // A whole number is accepted for a fractional setting and widened, so a font size of 18 is
    // stored as 18.0 and keeps its kind.
    if (fallback.is_number_float() && value.is_number()) return Json(value.get<double>());
    if (fallback.is_number_integer()) {
        if (value.is_number_integer()) return value;
        // A colour that arrives as 4278190080.0 is turned back into an integer; 1.5 has a fraction
        // and is refused. isfinite comes first because infinity equals its own floor.
        if (value.is_number_float()) {
            const double d = value.get<double>();
            if (std::isfinite(d) && d == std::floor(d)) return Json(qint64(d));
        }
    }
    qWarning().noquote() << "New chat record - the display default" << toQString(key) << "has the wrong kind; "
                         << "the fallback is used";
    return std::nullopt;
}

} // namespace

// ---- choices ----

void NewChatChoices::load(Json roleList, Json maskList, Json apiList, bool groupChat,
                          const std::optional<QString> &roleId, const std::optional<Json> &displayDefaults) {
    roles = roleList.is_array() ? std::move(roleList) : Json::array();
    masks = maskList.is_array() ? std::move(maskList) : Json::array();
    apis = apiList.is_array() ? std::move(apiList) : Json::array();
    groupChatEnabled = groupChat;
    rolePlayEnabled = roleId.has_value();
    selectedRoleIds.clear();
    if (roleId) selectedRoleIds << *roleId;

    // The first configuration marked active wins, else the first in the list. If the chosen one
    // has no text id the selection stays empty, and build then takes the first configuration
    // itself.
    selectedApiId.reset();
    if (!apis.empty()) {
        const Json *chosen = nullptr;
        for (const Json &a : apis)
            if (isTrueText(a, "isActive")) {
                chosen = &a;
                break;
            }
        if (!chosen) chosen = &apis.front();
        const QString id = textOf(*chosen, "id");
        if (!id.isEmpty()) selectedApiId = id;
    }
    // Unlike the API, a mask has no fallback: with none active, none is selected. The search ends
    // at the first active mask even when its id is empty.
    selectedMaskId.reset();
    for (const Json &m : masks)
        if (isTrueText(m, "isActive")) {
            const QString id = textOf(m, "id");
            if (!id.isEmpty()) selectedMaskId = id;
            break;
        }
    if (displayDefaults && displayDefaults->is_object()) {
        const Json &d = *displayDefaults;
        if (d.contains("chat_display_ratio") && d["chat_display_ratio"].is_number())
            chatDisplayRatio = d["chat_display_ratio"].get<double>();
        if (d.contains("allow_new_topic") && d["allow_new_topic"].is_boolean())
            allowNewTopic = d["allow_new_topic"].get<bool>();
    }
}

// Outside group chats a new role replaces the selected one; in a group it is added at the end, and
// that order carries over to the record and the title. The dependent settings are adjusted last,
// once the selection is final.
void NewChatChoices::toggleRole(const QString &id) {
    if (selectedRoleIds.contains(id)) {
        selectedRoleIds.removeAll(id);
        if (selectedRoleIds.isEmpty()) {
            rolePlayEnabled = false;
            allowNewTopic = true;
        }
    } else {
        if (!groupChatEnabled) selectedRoleIds.clear();
        selectedRoleIds << id;
        rolePlayEnabled = true;
    }
    updateSettingsBasedOnSelectedRoles();
}

// Exactly one role leaves all three values as they are. Going from none to one therefore keeps a
// ratio of 50 with new topics on, and adding a second gives 100 with new topics off.
void NewChatChoices::updateSettingsBasedOnSelectedRoles() {
    if (selectedRoleIds.size() >= 2) {
        chatDisplayRatio = 100.0;
        longTermMemoryEnabled = false;
        allowNewTopic = false;
    } else if (selectedRoleIds.isEmpty()) {
        chatDisplayRatio = 50.0;
        longTermMemoryEnabled = false;
        allowNewTopic = true;
    }
}

void NewChatChoices::toggleMask(const QString &id) {
    if (selectedMaskId == id) selectedMaskId.reset();
    else selectedMaskId = id;
}

void NewChatChoices::selectApi(const QString &id) { selectedApiId = id; }

// Turning role play off allows new topics again but keeps the selected roles; turning it on leaves
// the topic setting alone.
void NewChatChoices::setRolePlay(bool on) {
    rolePlayEnabled = on;
    if (!on) allowNewTopic = true;
}

// ---- record ----

namespace NewChatRecord {

QString noApiConfigurationText() { return L("请先到设置页面添加API配置", "Please add API configuration first"); }

// A group of two gives "[Group] A & B", one of three "[Group] Group chat with 3 people". A group
// without roles is named like a single chat, from role and mask; if the role has no name, the
// mask's name stands alone.
QString title(const Json &roles, bool group, const Json &role, const Json &mask, bool chinese) {
    const auto pick = [chinese](const QString &zh, const QString &en) { return chinese ? zh : en; };
    QString out;
    if (group && roles.is_array() && !roles.empty()) {
        out = QStringLiteral("[") + pick(QStringLiteral("群"), QStringLiteral("Group")) + QStringLiteral("] ");
        const int n = int(roles.size());
        if (n >= 3) {
            out += chinese ? QStringLiteral("等%1人群聊").arg(n) : QStringLiteral("Group chat with %1 people").arg(n);
        } else {
            QStringList names;
            for (const Json &r : roles) names << textOf(r, "name");
            out += names.join(QStringLiteral(" & "));
        }
    } else {
        out = textOf(role, "name");
        if (mask.is_object() && !mask.empty()) {
            const QString maskName = textOf(mask, "name");
            out = out.isEmpty() ? maskName : out + QStringLiteral(" & ") + maskName;
        }
    }
    if (out.isEmpty()) out = pick(QStringLiteral("新对话"), QStringLiteral("New conversation"));
    return out;
}

// Serves as value list and schema at once: build's display loop takes only defaults whose keys
// stand here, and sameKind checks them against the kind of the value here. A fractional setting
// must be written 1.0, since an integer 1 would make a default of 0.8 be refused.
Json displayFallbacks() {
    Json d = Json::object();
    d["background_opacity"] = 1.0;
    d["show_role_avatar"] = false;
    d["show_mask_avatar"] = true;
    d["show_role_name"] = true;
    d["show_status_bar"] = true;
    d["font_size"] = 16.0;
    d["user_bubble_color"] = kOpaqueBlack;
    d["user_bubble_opacity"] = 0.8;
    d["role_bubble_color"] = kMaterialBlue;
    d["role_bubble_opacity"] = 0.8;
    d["use_custom_user_bubble_color"] = false;
    d["use_custom_role_bubble_color"] = false;
    d["user_text_color"] = kOpaqueWhite;
    d["user_text_opacity"] = 1.0;
    d["role_text_color"] = kOpaqueWhite;
    d["role_text_opacity"] = 1.0;
    d["use_custom_user_text_color"] = false;
    d["use_custom_role_text_color"] = false;
    d["user_italic_text_color"] = kOpaqueWhite;
    d["user_bold_text_color"] = kOpaqueWhite;
    d["use_custom_user_italic_text_color"] = false;
    d["use_custom_user_bold_text_color"] = false;
    d["role_italic_text_color"] = kOpaqueWhite;
    d["role_bold_text_color"] = kOpaqueWhite;
    d["use_custom_role_italic_text_color"] = false;
    d["use_custom_role_bold_text_color"] = false;
    d["user_blockquote_background_color"] = kOpaqueBlack;
    d["role_blockquote_background_color"] = kOpaqueBlack;
    d["use_custom_user_blockquote_background_color"] = false;
    d["use_custom_role_blockquote_background_color"] = false;
    d["user_nickname_background_color"] = kOpaqueBlack;
    d["role_nickname_background_color"] = kOpaqueBlack;
    d["use_custom_user_nickname_background_color"] = false;
    d["use_custom_role_nickname_background_color"] = false;
    // Yields six keys, such as "user_normal_text_font"; the second loop adds a switch for each,
    // such as "use_custom_user_normal_text_font".
    for (const char *side : {"user", "role"})
        for (const char *style : {"normal", "italic", "bold"})
            d[std::string(side) + "_" + style + "_text_font"] = "Default";
    for (const char *side : {"user", "role"})
        for (const char *style : {"normal", "italic", "bold"})
            d[std::string("use_custom_") + side + "_" + style + "_text_font"] = false;
    return d;
}

Json build(const NewChatChoices &c, const NewChatEnvironment &env) {
    const std::optional<Json> defaults = env.displayDefaults && env.displayDefaults->is_object() ? env.displayDefaults
                                                                                                 : std::nullopt;
    const bool group = c.groupMode();

    // Roles, mask and API configuration as chosen.
    Json groupRoles = Json::array();
    Json role = Json::object();
    if (group) {
        for (const QString &id : c.selectedRoleIds)
            if (const Json *r = findById(c.roles, id)) groupRoles.push_back(*r);
    } else if (!c.selectedRoleIds.isEmpty()) {
        if (const Json *r = findById(c.roles, c.selectedRoleIds.front())) role = *r;
    }
    Json mask = Json::object();
    if (c.selectedMaskId)
        if (const Json *m = findById(c.masks, *c.selectedMaskId)) mask = *m;
    // A selected id that isn't found falls back to the first configuration, so the error arises
    // only when the list is empty or not an array.
    const Json *api = c.selectedApiId ? findById(c.apis, *c.selectedApiId) : nullptr;
    if (!api) {
        if (!c.apis.is_array() || c.apis.empty()) throw NoApiConfigurationError();
        api = &c.apis.front();
    }
    // Works on a copy, so erasing the secret keys keeps them out of the chat record without
    // touching the configuration in `c.apis`.
    Json apiCopy = api->is_object() ? *api : Json::object();
    for (const QString &k : ApiConfigRecord::secretKeys()) apiCopy.erase(k.toStdString());

    // One instant serves the whole record: creation, update and first message carry the same text,
    // and the placeholder values come from the same microseconds cut to milliseconds.
    const QString now = TimeText::fromEpochMicros(env.nowMicros);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(env.nowMicros / 1000);
    Json messages = Json::array();
    const QString firstMessage = textOf(role, "first_message");
    if (!group && !role.empty() && c.rolePlayEnabled && !firstMessage.isEmpty()) {
        const QDate d = local.date();
        const QTime t = local.time();
        const QString maskName = textOf(mask, "name");
        // Numbers go in without padding, so 5 March at 09:07 gives month 3, day 5, hour 9 and
        // minute 7.
        const PromptValues values{
            {QStringLiteral("year"), QString::number(d.year())},
            {QStringLiteral("month"), QString::number(d.month())},
            {QStringLiteral("day"), QString::number(d.day())},
            {QStringLiteral("hour"), QString::number(t.hour())},
            {QStringLiteral("minute"), QString::number(t.minute())},
            {QStringLiteral("second"), QString::number(t.second())},
            {QStringLiteral("char"), textOf(role, "name")},
            {QStringLiteral("user"),
             !maskName.isEmpty() ? maskName : (env.chinese ? QStringLiteral("用户") : QStringLiteral("User"))}};
        Json first = Json::object();
        first["role"] = "assistant";
        first["content"] = fromQString(PromptTemplates::eval(firstMessage, values));
        first["timestamp"] = fromQString(now);
        messages.push_back(std::move(first));
    }

    Json r = Json::object();
    r["id"] = fromQString(env.id);
    // Must run before `groupRoles`, `role` and `mask` are moved into the record below; afterwards
    // the title would be built from moved-from values.
    r["title"] = fromQString(title(groupRoles, group, role, mask, env.chinese));
    r["created_at"] = fromQString(now);
    r["updated_at"] = fromQString(now);
    r["messages"] = std::move(messages);
    r["api"] = std::move(apiCopy);
    r["role_play_enabled"] = c.rolePlayEnabled;
    r["long_term_memory_enabled"] = group ? false : c.longTermMemoryEnabled;
    r["chat_display_ratio"] = group ? 100.0 : double(c.chatDisplayRatio);
    r["allow_new_topic"] = c.allowNewTopic;
    r["is_group_chat"] = group;
    r["stream_enabled"] = true;
    r["background_opacity"] = 1.0;
    r["auto_extract_memory"] = true;
    r["add_time_to_memory"] = true;
    r["max_memories"] = 1000;
    r["show_role_avatar"] = false;
    r["show_mask_avatar"] = true;
    r["show_role_name"] = true;
    r["show_status_bar"] = true;
    r["enable_time_prompt"] = true;
    if (group) r["roles"] = std::move(groupRoles);
    else r["role"] = std::move(role);
    // A single chat keeps `mask` even when empty, as `{}`; a group carries the key only when a
    // mask was found.
    if (!group || !mask.empty()) r["mask"] = std::move(mask);
    if (!c.chatPrompt.isEmpty()) r["system_prompt"] = fromQString(c.chatPrompt);
    // With display defaults the key is always written, as false when absent or of the wrong kind;
    // without them the record lacks it.
    if (defaults) {
        bool concise = false;
        if (defaults->contains("concise_input_mode")) {
            if (const auto v = sameKind(Json(false), (*defaults)["concise_input_mode"], "concise_input_mode"))
                concise = v->get<bool>();
        }
        r["concise_input_mode"] = concise;
    }
    const Json fallbacks = displayFallbacks();
    // Runs after the plain assignments because it overwrites some of them: `background_opacity` is
    // first 1.0 and becomes 0.5 when the defaults say so. Placed before them, it would lose those
    // defaults to the constants.
    for (const auto &item : fallbacks.items()) {
        const std::string &key = item.key();
        Json value = item.value();
        // These two stay at 1.0 whatever the defaults hold.
        const bool fixed = key == "user_text_opacity" || key == "role_text_opacity";
        if (!fixed && defaults && defaults->contains(key))
            if (auto v = sameKind(item.value(), (*defaults)[key], key)) value = std::move(*v);
        r[key] = std::move(value); // an existing key keeps its place
    }
    r["pinned_buttons"] = Json::array({"feedback", "search", "prompts", "eventbook", "share", "management"});
    return r;
}

} // namespace NewChatRecord
