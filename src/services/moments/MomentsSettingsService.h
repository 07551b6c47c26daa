#pragma once
// What the moments settings page reads and writes besides the five moments settings: the API
// configurations to choose from, the role's chats, and the role's schedule, which the page
// saves at every change (then starts or stops the background task).
//
// The schedule of a role is kept under its id ("moments_auto_config_" + role key); one stored
// only under the role's name is shown and moves to the key at the first save. A save keeps a
// slot's stored `lastRunDate` while its hour stays, so a changed switch does not let a slot
// that already ran today run again.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

class StorageService;

class MomentsSettingsService {
public:
    MomentsSettingsService() = delete;

    struct Slot {
        double hour = 9.0;
        bool enabled = false;
        bool notify = true;
    };
    struct Schedule {
        bool enabled = false;
        std::array<Slot, 3> timeSlots{{{9.0, false, true}, {13.0, false, true}, {20.0, false, true}}};
    };
    struct Chat {
        QString id;
        QString title;
    };
    struct ApiChoices {
        Json configs = Json::array();
        // The chosen id, else the default configuration's (none when there is none).
        std::optional<QString> selectedId;
    };
    struct Saved {
        // Keys under which unreadable schedules were kept before being replaced.
        QStringList keptAside;
    };

    // The configurations in list order; without a chosen id, the default one's id.
    static QCoro::Task<ApiChoices> loadApiChoices(StorageService &storage, std::optional<QString> selectedId);
    // The role's chats from the chat summaries (most recently updated first): those whose
    // `role` has the role key as `id` or the role's name as `name`; the title is the summary's,
    // else the id. Reads no chat record.
    static QCoro::Task<QList<Chat>> loadRoleChats(QString roleKey, QString roleName);

    // The schedule under the role key, unless it is off with no slot on: then the one under
    // the role's name. A stored `groups` of other than three elements leaves the default slots.
    static QCoro::Task<Schedule> loadSchedule(StorageService &storage, QString roleKey, QString roleName);
    // The stored form of the schedule, taking each slot's `lastRunDate` from `stored` when its
    // hour there is the same (else null).
    static Json toStored(const Schedule &schedule, const Json &stored);
    static Schedule fromStored(const Json &stored);
    // Writes the schedule under the role key (unreadable stored ones kept aside first), removes
    // the copy under the role's name and syncs the background task. Failures reach the caller.
    static QCoro::Task<Saved> saveSchedule(StorageService &storage, QString roleKey, QString roleName, Schedule schedule);

    // "09:30" for 9.5, "24:00" for 24.0.
    static QString timeText(double hour);
};
