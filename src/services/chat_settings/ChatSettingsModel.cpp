/*
 * Holds the edits of one conversation's settings in memory and builds the records to hand back.
 * The constructor derives m_values from the received record, and apply() later adds the lists,
 * selections and field texts. Edits then take two paths: set() and handBackMap() also collect live
 * changes in m_live, from which liveRecord() is built, while other edits wait in the members until
 * save(). m_received is not altered after construction, so both kinds of record start from the
 * same base.
 */
#include "services/chat_settings/ChatSettingsModel.h"

#include "core/NumberText.h"
#include "l10n/L.h"
#include "services/roles/RoleLibrary.h"
#include "utils/api/ApiConfigRecord.h"
#include "utils/chat_settings/ChatSettingsKeys.h"

#include <QDebug>

using namespace ChatSettingsKeys;

namespace {

// The first match wins, and the pointer refers into the list, so it must not be kept across a
// change to that list.
const Json *findById(const Json &list, const std::optional<QString> &id) {
    if (!id || !list.is_array()) return nullptr;
    for (const Json &e : list)
        if (e.is_object() && e.contains("id") && idOf(e) == *id) return &e;
    return nullptr;
}

Json *findById(Json &list, const std::optional<QString> &id) {
    return const_cast<Json *>(findById(static_cast<const Json &>(list), id));
}

// Missing and null values become an empty string, which the callers test as absent; 3 gives "3",
// and an array or object gives its JSON text.
QString textValue(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    if (it->is_string()) return toQString(it->get<std::string>());
    // Tested before the signed case because is_number_integer() is also true for unsigned numbers,
    // and a value above the int64 range would come out wrong there.
    if (it->is_number_unsigned()) return QString::number(quint64(it->get<uint64_t>()));
    if (it->is_number_integer()) return QString::number(qint64(it->get<int64_t>()));
    if (it->is_number_float()) return numberText(it->get<double>());
    if (it->is_boolean()) return it->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return toQString(it->dump());
}

} // namespace

// m_received is declared before m_values, so it is already filled when loadValues() reads it;
// swapping the declarations would break this. A record that is not an object is replaced by an
// empty one.
ChatSettingsModel::ChatSettingsModel(Json received)
    : m_received(received.is_object() ? std::move(received) : Json::object()), m_values(loadValues(m_received)) {
    m_title = text(QStringLiteral("title"));
    const auto it = m_received.find("last_sync_time");
    if (it != m_received.end() && it->is_string()) m_lastSyncTime = toQString(it->get<std::string>());
}

QString ChatSettingsModel::chatId() const { return idOf(m_received); }

// Rebuilds the groups from the prompts: p1 in A, p2 without a group and p3 in A give the groups
// allLabel and A, with A holding p1 and p3. The current group returns to allLabel.
void ChatSettingsModel::apply(ChatSettingsLists lists, const QString &allLabel) {
    m_roles = lists.roles.is_array() ? std::move(lists.roles) : Json::array();
    m_masks = lists.masks.is_array() ? std::move(lists.masks) : Json::array();
    m_apis = lists.apis.is_array() ? std::move(lists.apis) : Json::array();
    m_prompts = lists.manualPrompts.is_array() ? std::move(lists.manualPrompts) : Json::array();

    m_enabledIds = ChatSettingsKeys::enabledPromptIds(m_received);
    m_allLabel = allLabel;
    m_currentGroup = allLabel;
    m_groups = QStringList{allLabel};
    m_groupIds.clear();
    QStringList all;
    for (const Json &p : m_prompts) {
        const QString id = idOf(p);
        all << id;
        const QString group = textValue(p, "group");
        if (group.isEmpty()) continue;
        if (!m_groups.contains(group)) m_groups << group;
        if (!m_groupIds[group].contains(id)) m_groupIds[group] << id;
    }
    // Assigned after the loop, so a stored group that has the same name as the label still ends up
    // with every prompt.
    m_groupIds[allLabel] = all;

    m_roleId = copyId(m_received, "role");
    m_maskId = copyId(m_received, "mask");
    m_apiId = copyId(m_received, "api");
    // The working values were read from the record when the copy was made.
    m_title = text(QStringLiteral("title"));
    m_systemPrompt = text(QStringLiteral("system_prompt"));
    m_maxTokensText = QString::number(integer(QStringLiteral("conversation_max_tokens")));
    m_historyCountText = QString::number(integer(QStringLiteral("conversation_history_count")));
    if (lists.knowledgeBooks && flag(QStringLiteral("save_memory_to_kb"))) setMemoryBooks(*lists.knowledgeBooks);
    m_loaded = true;
}

Json ChatSettingsModel::value(const QString &key) const {
    const auto it = m_values.find(key.toStdString());
    return it == m_values.end() ? Json() : *it;
}

bool ChatSettingsModel::flag(const QString &key) const {
    const Json v = value(key);
    return v.is_boolean() && v.get<bool>();
}

double ChatSettingsModel::real(const QString &key) const {
    const Json v = value(key);
    return v.is_number() ? v.get<double>() : 0.0;
}

qint64 ChatSettingsModel::integer(const QString &key) const {
    const Json v = value(key);
    return v.is_number_integer() ? qint64(v.get<int64_t>()) : 0;
}

QString ChatSettingsModel::text(const QString &key) const {
    const Json v = value(key);
    return v.is_string() ? toQString(v.get<std::string>()) : QString();
}

// Writes the working value even when it answers nothing, so a key that is not live waits for
// save(). An unknown key is logged and changes nothing.
std::optional<Json> ChatSettingsModel::set(const QString &key, Json v) {
    const Key *spec = find(key);
    if (!spec) {
        qWarning().noquote() << "Chat settings - not a settings key:" << key;
        return std::nullopt;
    }
    if (spec->kind == Kind::Real && v.is_number()) v = Json(v.get<double>());
    const std::string name = key.toStdString();
    // Compared before the assignment; operator[] creates a missing key as null, so a first
    // non-null value counts as a change.
    const bool changed = m_values[name] != v;
    m_values[name] = v;
    if (!spec->live || !changed) return std::nullopt;
    m_live[name] = v;
    return liveRecord();
}

// Starts from m_received rather than m_values, so pending edits that are not live stay out of the
// record handed back.
Json ChatSettingsModel::liveRecord() const {
    Json record = m_received;
    for (const auto &item : m_live.items()) record[item.key()] = item.value();
    return record;
}

// A refused text stays in the field while m_values keeps the last accepted number, which is what
// save() works from.
void ChatSettingsModel::setMaxTokensText(const QString &text) {
    m_maxTokensText = text;
    if (const auto v = acceptedLimit(text, 100)) m_values["conversation_max_tokens"] = int64_t(*v);
}

void ChatSettingsModel::setHistoryCountText(const QString &text) {
    m_historyCountText = text;
    if (const auto v = acceptedLimit(text, 1)) m_values["conversation_history_count"] = int64_t(*v);
}

// The 100 and the 1 passed here must match those in the two setters, or a text could be refused
// without a message.
QString ChatSettingsModel::maxTokensMessage() const { return limitMessage(m_maxTokensText, 100, true); }
QString ChatSettingsModel::historyCountMessage() const { return limitMessage(m_historyCountText, 1, false); }

const Json *ChatSettingsModel::selectedRole() const { return findById(m_roles, m_roleId); }
const Json *ChatSettingsModel::selectedMask() const { return findById(m_masks, m_maskId); }
const Json *ChatSettingsModel::selectedApi() const { return findById(m_apis, m_apiId); }

// Writes role_play_enabled straight into m_values, so no live record is produced. Deselecting
// leaves allow_new_topic as it is, unlike setRolePlay(false).
void ChatSettingsModel::tapRole(const QString &id) {
    if (m_roleId && *m_roleId == id) {
        m_roleId.reset();
        m_values["role_play_enabled"] = false;
    } else {
        m_roleId = id;
        m_values["role_play_enabled"] = true;
    }
    handleRoleOrMaskChange();
}

void ChatSettingsModel::tapMask(const QString &id) {
    if (m_maskId && *m_maskId == id) m_maskId.reset();
    else m_maskId = id;
    handleRoleOrMaskChange();
}

void ChatSettingsModel::tapApi(const QString &id) { m_apiId = id; }

void ChatSettingsModel::setRolePlay(bool on) {
    m_values["role_play_enabled"] = on;
    if (!on) m_values["allow_new_topic"] = true;
}

bool ChatSettingsModel::autoSpeechAvailable() const {
    const Json *role = selectedRole();
    const Json *api = selectedApi();
    return role && api && !textValue(*role, "language_params").isEmpty() && !textValue(*api, "speechModel").isEmpty();
}

QString ChatSettingsModel::generateDefaultTitle(const Json &mask, const Json &role) {
    const QString roleName = textValue(role, "name");
    const QString maskName = textValue(mask, "name");
    if (!roleName.isEmpty() && !maskName.isEmpty()) return roleName + QStringLiteral(" & ") + maskName;
    if (!roleName.isEmpty()) return roleName;
    if (!maskName.isEmpty()) return maskName;
    return L("新对话", "New conversation");
}

// Overwrites the title, including one typed by hand. A selected id that is not in its list counts
// as no selection.
void ChatSettingsModel::handleRoleOrMaskChange() {
    const Json *role = selectedRole();
    const Json *mask = selectedMask();
    m_title = generateDefaultTitle(mask ? *mask : Json::object(), role ? *role : Json::object());
}

void ChatSettingsModel::putAddedRole(const Json &role) {
    std::vector<Json> roles = RoleLibrary::toVector(m_roles);
    RoleLibrary::putAdded(roles, role);
    m_roles = RoleLibrary::toList(roles);
}

// The entry is found by the selected id, not by the id in the new role; without a match nothing
// changes.
void ChatSettingsModel::putEditedRole(const Json &role) {
    if (Json *entry = findById(m_roles, m_roleId)) *entry = role;
}

void ChatSettingsModel::putAddedMask(const Json &mask) {
    const QString id = idOf(mask);
    // An empty id is not looked up, so masks without an id are appended rather than replacing each
    // other.
    if (Json *entry = id.isEmpty() ? nullptr : findById(m_masks, id)) *entry = mask;
    else m_masks.push_back(mask);
}

void ChatSettingsModel::putEditedMask(const Json &mask) {
    if (Json *entry = findById(m_masks, m_maskId)) *entry = mask;
}

void ChatSettingsModel::putApi(const Json &config, bool editing) {
    ApiConfigRecord::upsertFromConversation(m_apis, config, editing);
}

void ChatSettingsModel::setApis(Json apis) {
    m_apis = apis.is_array() ? std::move(apis) : Json::array();
    if (m_apiId && !findById(m_apis, m_apiId)) m_apiId.reset();
}

void ChatSettingsModel::setPromptEnabled(const QString &id, bool on) {
    // Removing first prevents duplicates, and enabling an id again moves it to the end: a, b
    // becomes b, a when a is enabled.
    m_enabledIds.removeAll(id);
    if (on) m_enabledIds << id;
}

void ChatSettingsModel::switchPromptGroup(const QString &group) {
    if (m_groups.contains(group)) m_currentGroup = group;
}

std::vector<Json> ChatSettingsModel::filteredPrompts() const {
    std::vector<Json> out;
    const bool all = m_currentGroup == m_allLabel;
    const QStringList ids = m_groupIds.value(m_currentGroup);
    for (const Json &p : m_prompts)
        if (all || ids.contains(idOf(p))) out.push_back(p);
    return out;
}

// Ids already enabled keep their place: with b enabled, enabling the group a, b, c gives b, a, c.
void ChatSettingsModel::toggleGroupPrompts(bool enable) {
    for (const QString &id : m_groupIds.value(m_currentGroup)) {
        if (enable && !m_enabledIds.contains(id)) m_enabledIds << id;
        if (!enable) m_enabledIds.removeAll(id);
    }
}

void ChatSettingsModel::toggleExpanded(const QString &id) {
    if (!m_expanded.remove(id)) m_expanded.insert(id);
}

QString ChatSettingsModel::promptTitle(const Json &prompt) {
    const QString name = textValue(prompt, "name");
    if (!name.isEmpty()) return name;
    const QString title = textValue(prompt, "title");
    if (!title.isEmpty()) return title;
    return L("未命名提示词", "Unnamed Prompt");
}

QStringList ChatSettingsModel::promptTags(const Json &prompt) {
    QStringList tags;
    const QString role = textValue(prompt, "role");
    tags << (role.isEmpty() ? QStringLiteral("system") : role);
    const QString position = textValue(prompt, "position");
    tags << (position.isEmpty() ? QStringLiteral("relative") : position);
    // The stored position is compared, not the "relative" shown in its place, so the depth tag
    // needs an explicit chat_history.
    if (position == QLatin1String("chat_history")) {
        // The reader of injected prompts places one without a depth at depth 1.
        const QString depth = textValue(prompt, "depth");
        tags << L("深度", "Depth") + QStringLiteral(": ") + (depth.isEmpty() ? QStringLiteral("1") : depth);
    }
    const QString group = textValue(prompt, "group");
    if (!group.isEmpty()) tags << group;
    return tags;
}

// m_live is left alone, so these values reach the record through save() and not through a later
// liveRecord().
void ChatSettingsModel::setWorkingValues(const Json &values) {
    if (!values.is_object()) return;
    for (const auto &item : values.items()) {
        const Key *spec = find(toQString(item.key()));
        if (!spec) continue;
        Json v = item.value();
        if (spec->kind == Kind::Real && v.is_number()) v = Json(v.get<double>());
        m_values[item.key()] = std::move(v);
    }
}

void ChatSettingsModel::setToolMaps(Json enabledTools, Json enabledServers) {
    m_toolMaps = std::make_pair(enabledTools.is_object() ? std::move(enabledTools) : Json::object(),
                                enabledServers.is_object() ? std::move(enabledServers) : Json::object());
}

Json ChatSettingsModel::handBackMap(const char *key, const Json &map) {
    // Any key other than enabled_tools lands in the second map. setToolMaps() must have run for
    // the change to reach save() as well.
    if (m_toolMaps) (std::string(key) == "enabled_tools" ? m_toolMaps->first : m_toolMaps->second) = map;
    m_live[key] = map;
    return liveRecord();
}

void ChatSettingsModel::setMemoryBooks(const QStringList &books) {
    m_memoryBooks = books;
    const QString file = text(QStringLiteral("memory_kb_file"));
    if (!file.isEmpty() && !books.contains(file)) m_values["memory_kb_file"] = "";
}

Json ChatSettingsModel::save() const {
    Json record = m_received;
    // Has three outcomes: no id erases the key, a listed id stores the whole current entry, and an
    // id that is not listed falls back to the received copy, passed through convertToStringMap().
    const auto copyOf = [&](const char *key, const Json &list, const std::optional<QString> &id) {
        if (!id) {
            record.erase(key);
            return;
        }
        if (const Json *entry = findById(list, id)) record[key] = *entry;
        else record[key] = convertToStringMap(m_received.contains(key) ? m_received.at(key) : Json());
    };
    // Some entries are written when the loop meets a particular name: the prompt ids and tool maps
    // at override_global_settings, the selections and sync time at auto_sync_enabled. Removing
    // either name from plainKeys() would leave those entries as received.
    for (const Key &key : plainKeys()) {
        const std::string name = key.name;
        if (name == "override_global_settings") {
            // Starts from the received config so that its other entries survive; only
            // enabledPromptIds is replaced.
            Json config = m_received.contains("config") && m_received.at("config").is_object() ? m_received.at("config")
                                                                                               : Json::object();
            Json ids = Json::array();
            for (const QString &id : m_enabledIds) ids.push_back(fromQString(id));
            config["enabledPromptIds"] = ids;
            record["config"] = config;
            // The Tools tab's working maps; until its load copied them they go back as received.
            if (m_toolMaps) {
                record["enabled_tools"] = m_toolMaps->first;
                record["enabled_mcp_servers"] = m_toolMaps->second;
            } else {
                for (const char *map : {"enabled_tools", "enabled_mcp_servers"}) {
                    const auto it = m_received.find(map);
                    record[map] = it != m_received.end() && it->is_object() ? *it : Json::object();
                }
            }
        }
        // The title and system prompt come from the fields, because setTitle() and
        // setSystemPrompt() do not update m_values.
        if (name == "title") record[name] = fromQString(m_title);
        else if (name == "system_prompt") record[name] = fromQString(m_systemPrompt);
        else record[name] = saveValue(key, m_values.contains(name) ? m_values.at(name) : Json());
        if (name == "user_text_color") record["user_text_opacity"] = 1.0;
        if (name == "role_text_color") record["role_text_opacity"] = 1.0;
        if (name == "auto_sync_enabled") {
            record["last_sync_time"] = m_lastSyncTime ? Json(fromQString(*m_lastSyncTime)) : Json();
            copyOf("role", m_roles, m_roleId);
            copyOf("mask", m_masks, m_maskId);
            // Unlike a cleared role or mask, a cleared API selection does not erase the key: the
            // received copy stays in the record.
            if (m_apiId) copyOf("api", m_apis, m_apiId);
        }
    }
    return record;
}
