/*
 * Converts a role's moments schedule between its stored JSON and the typed form the page edits,
 * and gathers the API configurations and chats the page offers. Loading and saving share one rule,
 * chosen(), for picking between the schedules under the role key and the role name. fromStored()
 * reads the result tolerantly, field by field, while toStored() builds the JSON anew and carries
 * run dates over. A save reads the store again, writes, and only then syncs the scheduler.
 */
#include "services/moments/MomentsSettingsService.h"

#include "core/Redact.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/moments/MomentAutoScheduler.h"
#include "services/moments/MomentsChatSource.h"
#include "services/storage/StorageService.h"

#include <QDebug>
#include <cmath>

namespace {

QString textOf(const Json &map, const char *key) {
    if (!map.is_object()) return {};
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// Only a JSON true counts; 1 or "true" reads as off. find() on a value that is not an object
// yields end(), so no type check is needed first.
bool isTrue(const Json &map, const char *key) {
    const auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

// Whole and fractional numbers both pass, so 9 and 9.5 are read alike. Without a number,
// fromStored() falls back to 9.0 and toStored() carries no run date over.
std::optional<double> hourOf(const Json &group) {
    const auto it = group.find("hour");
    if (it == group.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

bool anySlotOn(const Json &schedule) {
    const auto groups = schedule.find("groups");
    if (groups == schedule.end() || !groups->is_array()) return false;
    for (const Json &group : *groups)
        if (group.is_object() && isTrue(group, "enabled")) return true;
    return false;
}

// The schedule the page shows: the role key's unless it is off with no slot on.
Json chosen(const Json &byKey, const Json &byName) {
    // byName comes back unchecked, so callers whose role key and name are equal pass byKey twice
    // and get it either way.
    if (byKey.is_object() && (isTrue(byKey, "enabled") || anySlotOn(byKey))) return byKey;
    return byName;
}

} // namespace

QCoro::Task<MomentsSettingsService::ApiChoices>
MomentsSettingsService::loadApiChoices(StorageService &storage, std::optional<QString> selectedId) {
    ApiChoices out;
    const Json configs = co_await storage.apiConfigs().getApiConfigs();
    if (configs.is_array()) out.configs = configs;
    out.selectedId = selectedId;
    if (!out.selectedId) {
        // A failure here is logged and leaves selectedId empty; one from getApiConfigs() above is
        // outside the try and reaches the caller.
        try {
            const Json fallback = co_await storage.apiConfigs().getDefaultApiConfig();
            const QString id = textOf(fallback, "id");
            if (!id.isEmpty()) out.selectedId = id;
        } catch (const std::exception &e) {
            // No configuration at all: nothing is chosen.
            qDebug().noquote() << QStringLiteral("MomentsSettings - 获取默认API配置失败: ") +
                                      redactSecrets(QString::fromUtf8(e.what()));
        }
    }
    co_return out;
}

QCoro::Task<QList<MomentsSettingsService::Chat>> MomentsSettingsService::loadRoleChats(QString roleKey, QString roleName) {
    const std::vector<Json> summaries = co_await ChatMetaManager::instance().refreshChatRecords();
    QList<Chat> out;
    for (const Json &summary : summaries) {
        const QString id = textOf(summary, "id");
        if (id.isEmpty() || !MomentsChatSource::belongsToRole(summary, roleKey, roleName)) continue;
        const QString title = textOf(summary, "title");
        out.append(Chat{id, title.isEmpty() ? id : title});
    }
    co_return out;
}

MomentsSettingsService::Schedule MomentsSettingsService::fromStored(const Json &stored) {
    Schedule out;
    if (!stored.is_object()) return out;
    out.enabled = isTrue(stored, "enabled");
    const auto groups = stored.find("groups");
    // enabled is already set here, so a schedule with an unusable groups list keeps its main
    // switch while the slots stay at 9, 13 and 20.
    if (groups == stored.end() || !groups->is_array() || groups->size() != 3) return out;
    for (size_t i = 0; i < 3; ++i) {
        const Json &group = (*groups)[i];
        Slot slot;
        // Inside a list of three, a damaged group falls back to 9.0, off and notifying, whatever
        // its position: a null second group gives 9.0, not 13.0.
        slot.hour = 9.0;
        slot.enabled = false;
        slot.notify = true;
        if (group.is_object()) {
            slot.hour = hourOf(group).value_or(9.0);
            if (const auto it = group.find("enabled"); it != group.end() && it->is_boolean())
                slot.enabled = it->get<bool>();
            if (const auto it = group.find("notify"); it != group.end() && it->is_boolean())
                slot.notify = it->get<bool>();
        }
        out.timeSlots[i] = slot;
    }
    return out;
}

Json MomentsSettingsService::toStored(const Schedule &schedule, const Json &stored) {
    // Points into stored, which outlives the call. It stays null unless there are exactly three
    // groups, so index i below is in range for both lists.
    const Json *storedGroups = nullptr;
    if (stored.is_object())
        if (const auto it = stored.find("groups"); it != stored.end() && it->is_array() && it->size() == 3)
            storedGroups = &*it;
    Json groups = Json::array();
    for (size_t i = 0; i < schedule.timeSlots.size(); ++i) {
        const Slot &slot = schedule.timeSlots[i];
        Json lastRun = nullptr;
        if (storedGroups && (*storedGroups)[i].is_object()) {
            const Json &before = (*storedGroups)[i];
            const auto hour = hourOf(before);
            const auto last = before.find("lastRunDate");
            // The hours are compared exactly: a slot stored at 9.5 and saved at 9.5 keeps its
            // date, while one moved to 10.0 gets null.
            if (hour && *hour == slot.hour && last != before.end() && last->is_string()) lastRun = *last;
        }
        Json group = Json::object();
        group["hour"] = slot.hour;
        group["enabled"] = slot.enabled;
        group["notify"] = slot.notify;
        group["lastRunDate"] = std::move(lastRun);
        groups.push_back(std::move(group));
    }
    Json out = Json::object();
    out["enabled"] = schedule.enabled;
    out["groups"] = std::move(groups);
    return out;
}

QCoro::Task<MomentsSettingsService::Schedule> MomentsSettingsService::loadSchedule(StorageService &storage,
                                                                                   QString roleKey, QString roleName) {
    const Json byKey = co_await storage.moments().getMomentsAutoConfig(roleKey);
    Json byName = Json::object();
    if (roleName != roleKey) byName = co_await storage.moments().getMomentsAutoConfig(roleName);
    co_return fromStored(chosen(byKey, roleName != roleKey ? byName : byKey));
}

QCoro::Task<MomentsSettingsService::Saved> MomentsSettingsService::saveSchedule(StorageService &storage, QString roleKey,
                                                                                QString roleName, Schedule schedule) {
    Saved saved;
    const bool nameCopy = roleName != roleKey;
    // Re-read now: the scheduler may have stamped a slot since the page opened.
    const Json byKey = co_await storage.moments().getMomentsAutoConfig(roleKey);
    Json byName = Json::object();
    if (nameCopy) byName = co_await storage.moments().getMomentsAutoConfig(roleName);
    const Json stored = chosen(byKey, nameCopy ? byName : byKey);

    // Must come before the save below, which replaces what is stored under the key.
    if (const auto aside = co_await storage.moments().keepAsideUnreadableMomentsAutoConfig(roleKey))
        saved.keptAside << *aside;
    if (nameCopy)
        if (const auto aside = co_await storage.moments().keepAsideUnreadableMomentsAutoConfig(roleName))
            saved.keptAside << *aside;

    co_await storage.moments().saveMomentsAutoConfig(roleKey, toStored(schedule, stored));
    // Removed only after the write under the key; an exception there leaves the name's copy in
    // place.
    if (nameCopy) co_await storage.moments().removeMomentsAutoConfig(roleName);
    // Runs last, once both keys are in their final state.
    co_await MomentAutoScheduler::syncActivation();
    co_return saved;
}

QString MomentsSettingsService::timeText(double hour) {
    const int whole = int(std::floor(hour));
    // Rounding matters because fractions are inexact: 9.1 - 9 is slightly less than 0.1, so the
    // product is just under 6, which truncation would show as 09:05 instead of 09:06.
    const int minutes = int(std::lround((hour - whole) * 60.0));
    return QStringLiteral("%1:%2").arg(whole, 2, 10, QLatin1Char('0')).arg(minutes, 2, 10, QLatin1Char('0'));
}
