#pragma once
// The working copy of one conversation's settings: the value of every key the settings
// edit, the selected role, mask and API configuration, the lists they are picked from, the
// injected prompts of the Prompt tab with their groups, and the texts of the four fields.
// It changes nothing stored: save() answers the record to hand back, liveRecord() the
// record of a change that applies at once.

#include "core/Json.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

// What the data load read (see ChatSettingsData::load).
struct ChatSettingsLists {
    Json roles = Json::array();
    Json masks = Json::array();
    Json apis = Json::array();                 // de-duplicated
    Json manualPrompts = Json::array();        // injected prompts whose enableStatus is "manual"
    std::optional<QStringList> knowledgeBooks; // read only when save_memory_to_kb is on
};

class ChatSettingsModel {
public:
    // The record as the opener holds it; the working values take their load defaults.
    explicit ChatSettingsModel(Json received);

    const Json &received() const { return m_received; }
    QString chatId() const;

    // The data load's single step: the lists, the prompt groups, the selections and the field
    // texts. `allLabel` is the "All" group in the language of the opening.
    void apply(ChatSettingsLists lists, const QString &allLabel);
    bool isLoaded() const { return m_loaded; }

    // --- working values of the plain keys ---
    const Json &values() const { return m_values; }
    Json value(const QString &key) const;
    bool flag(const QString &key) const;
    double real(const QString &key) const;
    qint64 integer(const QString &key) const;
    QString text(const QString &key) const;
    // Sets a working value; for a live key whose value really changed, answers the record
    // to hand back at once (the received record with every live change of this opening).
    std::optional<Json> set(const QString &key, Json value);
    Json liveRecord() const;

    // --- fields ---
    QString title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    QString systemPrompt() const { return m_systemPrompt; }
    void setSystemPrompt(const QString &text) { m_systemPrompt = text; }
    QString maxTokensText() const { return m_maxTokensText; }
    QString historyCountText() const { return m_historyCountText; }
    // The field's text; the working value follows only when the text passes its rule.
    void setMaxTokensText(const QString &text);
    void setHistoryCountText(const QString &text);
    // The messages under the two fields for a Save on the Basic tab ("" when it passes).
    QString maxTokensMessage() const;
    QString historyCountMessage() const;

    // --- lists and selections ---
    const Json &roles() const { return m_roles; }
    const Json &masks() const { return m_masks; }
    const Json &apis() const { return m_apis; }
    const Json &manualPrompts() const { return m_prompts; }
    std::optional<QString> selectedRoleId() const { return m_roleId; }
    std::optional<QString> selectedMaskId() const { return m_maskId; }
    std::optional<QString> selectedApiId() const { return m_apiId; }
    // The list entry of the selection, or nullptr.
    const Json *selectedRole() const;
    const Json *selectedMask() const;
    const Json *selectedApi() const;

    // A role chip: selects it (role play on) or, when selected, deselects it (role play
    // off); the title follows. The same for a mask chip without role play.
    void tapRole(const QString &id);
    void tapMask(const QString &id);
    // An API chip: selects it; the selected one stays. The title stays.
    void tapApi(const QString &id);
    // Role play switched by hand: off also turns the new-topic button on.
    void setRolePlay(bool on);
    // The auto speech switch is usable: the selected role speaks and the selected API has a
    // speech model.
    bool autoSpeechAvailable() const;
    // `role name & mask name`, one of them, or "New conversation" / "新对话".
    static QString generateDefaultTitle(const Json &mask, const Json &role);
    // The title after a role or mask change.
    void handleRoleOrMaskChange();

    // The dialogs' hand-backs, applied to the screen's lists (the stores apply the same).
    void putAddedRole(const Json &role);
    void putEditedRole(const Json &role);
    void putAddedMask(const Json &mask);
    void putEditedMask(const Json &mask);
    void putApi(const Json &config, bool editing);
    // A reload of the API list (de-duplicated): a selection that left it is cleared.
    void setApis(Json apis);
    void selectApi(const QString &id) { m_apiId = id; }

    // --- Prompt tab ---
    QStringList enabledPromptIds() const { return m_enabledIds; }
    bool isPromptEnabled(const QString &id) const { return m_enabledIds.contains(id); }
    // On appends the id, off removes it.
    void setPromptEnabled(const QString &id, bool on);
    QStringList promptGroups() const { return m_groups; }
    QStringList groupPromptIds(const QString &group) const { return m_groupIds.value(group); }
    QString currentGroup() const { return m_currentGroup; }
    void switchPromptGroup(const QString &group);
    // The prompts of the current group, in stored order.
    std::vector<Json> filteredPrompts() const;
    // Enable all: the group's missing ids appended in group order; disable all: its ids removed.
    void toggleGroupPrompts(bool enable);
    bool isExpanded(const QString &id) const { return m_expanded.contains(id); }
    void toggleExpanded(const QString &id);
    static QString promptTitle(const Json &prompt);
    // role, position, "Depth: N" for chat_history, group.
    static QStringList promptTags(const Json &prompt);

    // --- Interface tab: display defaults ---
    // Sets working values without handing anything back (the reset to built-in values).
    void setWorkingValues(const Json &values);

    // --- Tools tab ---
    // The working maps once the tab's load copied them; until then Save writes both maps as
    // received.
    void setToolMaps(Json enabledTools, Json enabledServers);
    bool hasToolMaps() const { return m_toolMaps.has_value(); }
    // A switch change: the map (`enabled_tools` or `enabled_mcp_servers`) whole, answered as
    // the record to hand back at once.
    Json handBackMap(const char *key, const Json &map);

    // --- Memory tab ---
    QStringList memoryBooks() const { return m_memoryBooks; }
    // A loaded book list; a chosen book no longer listed is cleared.
    void setMemoryBooks(const QStringList &books);

    // --- Sync tab ---
    // The record's `last_sync_time` text until a transfer finishes; Save writes it.
    std::optional<QString> lastSyncTime() const { return m_lastSyncTime; }
    void setLastSyncTime(std::optional<QString> time) { m_lastSyncTime = std::move(time); }

    // --- Save ---
    // A copy of the received record with every key written from the working copy.
    Json save() const;

private:
    Json m_received;
    Json m_values;
    Json m_live = Json::object();
    bool m_loaded = false;
    QString m_title, m_systemPrompt, m_maxTokensText, m_historyCountText;
    Json m_roles = Json::array(), m_masks = Json::array(), m_apis = Json::array(), m_prompts = Json::array();
    std::optional<QString> m_roleId, m_maskId, m_apiId;
    QStringList m_enabledIds;
    QStringList m_groups;
    QHash<QString, QStringList> m_groupIds;
    QString m_allLabel, m_currentGroup;
    QSet<QString> m_expanded;
    std::optional<std::pair<Json, Json>> m_toolMaps;
    QStringList m_memoryBooks;
    std::optional<QString> m_lastSyncTime;
};
