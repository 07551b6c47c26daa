#pragma once
// Scheduled moments: every role whose schedule is on posts at up to three times of day. Each
// wake-up of the background-task scheduler runs one check over all roles: an enabled time
// slot within one hour of now that has not run today runs once (the role's recent messages
// to the generation service, the moments stored through the role's manager, a desktop
// notification when asked), then is stamped with today's date. Every step goes to
// MomentsAutoLog, in the language current when logged; no failure reaches the user or stops
// the background task.
//
// The schedule of a role is the preference "moments_auto_config_" + role id:
// {enabled, groups: [{hour, enabled, notify, lastRunDate}]}.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <vector>

class StorageService;

class MomentAutoScheduler {
public:
    MomentAutoScheduler() = delete;

    // Start-up: registers the headless entry with the scheduler without waiting.
    static void registerHeadlessTask();
    // Once per process: notifications, the scheduler's settings and handlers, the headless
    // entry. A failure leaves the process uninitialised, so the next activation tries again.
    static QCoro::Task<> initialize();
    // After a schedule was saved: starts the background task when any role with an id is
    // active (its schedule and one of its slots on), else stops it.
    static QCoro::Task<> syncActivation();
    // The check over all roles that every wake-up runs.
    static QCoro::Task<> checkAndGenerateMoments();

    // "<name> 发布了新的朋友圈" / "<name> posted new moments" ("角色" / "Role" without a name).
    static QString notificationTitle(const Json &role);
    // The first 10 code points of the text with its white space collapsed, "…" when longer;
    // none for blank text.
    static std::optional<QString> notificationBody(const QString &content);

    static bool isInitialized();
    // A new process: not initialised.
    static void resetForTests();

private:
    static QCoro::Task<> registerEntry();
    static void fetchEntry(const QString &taskId);
    static void headlessEntry(const QString &taskId);
    static QCoro::Task<std::vector<Json>> generateMomentsForRole(QString roleId, Json role, StorageService &storage);
    static QCoro::Task<Json> getApiConfig(StorageService &storage, std::optional<QString> chosenId);
    static QCoro::Task<> sendNotification(QString title, std::optional<QString> body);
    static QCoro::Task<> onBackgroundFetch(QString taskId);
    static void onBackgroundFetchTimeout(const QString &taskId);
    static QCoro::Task<> backgroundFetchHeadlessTask(QString taskId);
    // One wake-up: its line, the check (a throwing one logged), then the task finished.
    static QCoro::Task<> runWakeUp(QString taskId, QString firedLine, QString failedLine);
    static QCoro::Task<> safeFinish(QString taskId);
};
