#pragma once
// The new conversation record and the choices of the new-chat dialog that lead to it. The
// dialog only wires its controls to NewChatChoices and hands the result to build(); both are
// pure, so the record's keys, order and value kinds are fixed here.

#include "core/Json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

// The lists, the selection and the switches of one dialog session.
struct NewChatChoices {
    Json roles = Json::array(); // RoleConfig maps
    Json masks = Json::array(); // MaskConfig maps
    Json apis = Json::array();  // ApiConfig maps
    bool groupChatEnabled = false;

    QStringList selectedRoleIds; // in the order chosen
    std::optional<QString> selectedMaskId;
    std::optional<QString> selectedApiId;
    bool rolePlayEnabled = false;
    bool longTermMemoryEnabled = false;
    double chatDisplayRatio = 50.0;
    bool allowNewTopic = false;
    QString chatPrompt; // as typed

    // The loaded lists and the starting state: the preselected role (role play on), the
    // active (else first) API configuration, the active mask, and the slider and new-topic
    // switch from the display defaults.
    void load(Json roleList, Json maskList, Json apiList, bool groupChat, const std::optional<QString> &roleId,
              const std::optional<Json> &displayDefaults);

    // Two or more roles chosen.
    bool groupMode() const { return selectedRoleIds.size() >= 2; }
    bool isRoleSelected(const QString &id) const { return selectedRoleIds.contains(id); }

    // A role chip: selects (replacing the choice outside group chat, role play on) or
    // deselects (with none left, role play off and the new-topic button on); then the
    // role-count rules.
    void toggleRole(const QString &id);
    // The role-count rules: two or more → full ratio, memory and new-topic off; none → ratio
    // 50, memory off, new-topic on; exactly one changes nothing.
    void updateSettingsBasedOnSelectedRoles();
    // A mask chip: selects it, or clears the choice when it is the chosen one.
    void toggleMask(const QString &id);
    // An API chip: selects it; the chosen one stays chosen.
    void selectApi(const QString &id);
    // Switching role play off also turns the new-topic button on.
    void setRolePlay(bool on);
};

// What the record takes from outside the dialog.
struct NewChatEnvironment {
    qint64 nowMicros = 0;                // time of saving, microseconds since the epoch
    QString id;                          // a new UUID v4
    bool chinese = false;                // the dialog's language at saving
    std::optional<Json> displayDefaults; // `default_display_settings`, none when absent
};

// Saving without any API configuration.
class NoApiConfigurationError : public std::runtime_error {
public:
    NoApiConfigurationError() : std::runtime_error("no API configuration") {}
};

namespace NewChatRecord {

// "请先到设置页面添加API配置" / "Please add API configuration first".
QString noApiConfigurationText();

// The title of a record: group names or count, role and mask names, else "新对话" / "New conversation".
QString title(const Json &roles, bool group, const Json &role, const Json &mask, bool chinese);

// The whole record, rows in their fixed order. The `api` copy carries no key field (keys
// rest in the secure store and are filled back when the chat is read). Throws
// NoApiConfigurationError when the API list is empty.
Json build(const NewChatChoices &choices, const NewChatEnvironment &env);

// The display keys of a new record with their fallbacks, in order.
Json displayFallbacks();

} // namespace NewChatRecord
