/*
 * Generates moments for roles at the hours set in their time groups. syncActivation() starts the
 * background scheduler when some role has an enabled group and stops it when none has;
 * initialize() hands over the handlers first. A wake-up enters through fetchEntry() or
 * headlessEntry(), and both run checkAndGenerateMoments() and then finish the task id. The check
 * calls generateMomentsForRole() for a slot that is due, may send a notification, and stamps the
 * slot with today's date so that it does not run again that day. Failures end up in the
 * MomentsAutoLog and do not reach the scheduler.
 */
#include "services/moments/MomentAutoScheduler.h"

#include "core/FireAndForget.h"
#include "core/NumberText.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DesktopNotifications.h"
#include "platform/Preferences.h"
#include "services/ai/AIService.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/moments/BackgroundTaskScheduler.h"
#include "services/moments/MomentsAutoLog.h"
#include "services/moments/MomentsChatSource.h"
#include "services/moments/MomentsDataService.h"
#include "services/moments/MomentsGenerationService.h"
#include "services/moments/MomentsManager.h"
#include "services/storage/StorageService.h"

#include <QDebug>
#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// Set only after configure() has succeeded, so a failed initialize() can be tried again.
bool g_initialized = false;

const QString kPrefix = QStringLiteral("MomentAutoScheduler - ");

// A log line in the language current when it is written.
QString line(const QString &chinese, const QString &english) { return kPrefix + L(chinese, english); }

void record(const QString &message) { MomentsAutoLog::log(message); }

void recordError(const QString &message, const QString &error) {
    // Only the error text is redacted; the message is written as it is, so callers must keep
    // secrets out of it.
    MomentsAutoLog::log(QStringLiteral("[ERROR] ") + message + QLatin1Char(' ') + redactSecrets(error));
}

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

QString textOf(const Json &map, const char *key) {
    // Missing keys and values of another type both read as empty, so a role whose id is a number
    // is treated as one without an id.
    if (!map.is_object()) return {};
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

bool isTrue(const Json &map, const char *key) {
    if (!map.is_object()) return false;
    const auto it = map.find(key);
    // Only the JSON value true counts; 1 or "true" read as off.
    return it != map.end() && *it == Json(true);
}

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A slot's hour; a missing one counts as midnight, a value of another kind ends the check.
double hourOf(const Json &group) {
    const auto it = group.find("hour");
    if (it == group.end() || it->is_null()) return 0.0;
    if (!it->is_number()) throw std::runtime_error("hour is not a number");
    return it->get<double>();
}

std::optional<QString> optionalText(const Json &config, const char *key) {
    if (!config.is_object()) return std::nullopt;
    const auto it = config.find(key);
    // An empty string is returned as a value here, whereas textOf() gives the same result for
    // empty and missing.
    if (it == config.end() || !it->is_string()) return std::nullopt;
    return toQString(it->get<std::string>());
}

bool roleIsActive(const Json &schedule) {
    // Both switches must be on, the role's own and that of at least one group, which matches what
    // the check asks before it generates.
    if (!isTrue(schedule, "enabled")) return false;
    const auto groups = schedule.find("groups");
    if (groups == schedule.end() || !groups->is_array()) return false;
    for (const Json &group : *groups)
        if (group.is_object() && isTrue(group, "enabled")) return true;
    return false;
}

} // namespace

bool MomentAutoScheduler::isInitialized() { return g_initialized; }

void MomentAutoScheduler::resetForTests() { g_initialized = false; }

// --- registration and set-up ---

void MomentAutoScheduler::registerHeadlessTask() {
    try {
        fireAndForget(registerEntry());
    } catch (const std::exception &e) {
        recordError(line("注册Headless任务失败", "Failed to register the headless task"), errorText(e));
    }
}

QCoro::Task<> MomentAutoScheduler::registerEntry() {
    // A refusal of the registration is the facility's to report; it changes nothing here.
    try {
        co_await BackgroundTaskScheduler::instance().registerHeadlessTask(&MomentAutoScheduler::headlessEntry);
    } catch (const std::exception &e) {
        qDebug().noquote() << kPrefix + QStringLiteral("headless registration refused: ") + redactSecrets(errorText(e));
    }
}

// The handler type returns nothing, so the coroutine is started and left to run. It takes the id
// by value and so keeps its own copy after this call has returned.
void MomentAutoScheduler::fetchEntry(const QString &taskId) { fireAndForget(onBackgroundFetch(taskId)); }

void MomentAutoScheduler::headlessEntry(const QString &taskId) { fireAndForget(backgroundFetchHeadlessTask(taskId)); }

QCoro::Task<> MomentAutoScheduler::initialize() {
    // A second call must not configure the scheduler again, so it only leaves a log line.
    if (g_initialized) {
        record(line("已初始化,跳过", "Already initialized, skipped"));
        co_return;
    }
    record(line("开始初始化", "Initializing"));
    try {
        // The desktop's notifications need no set-up: each one is a call on the session bus.
        co_await BackgroundTaskScheduler::instance().configure(
            BackgroundTaskSettings{}, &MomentAutoScheduler::fetchEntry, &MomentAutoScheduler::onBackgroundFetchTimeout);
    } catch (const std::exception &e) {
        recordError(line("初始化失败", "Initialization failed"), errorText(e));
        co_return;
    }
    // Not waited for: registerEntry() handles a refusal itself, and the fetch handler configured
    // above serves the wake-ups without it.
    fireAndForget(registerEntry());
    g_initialized = true;
    record(line("初始化完成", "Initialized"));
}

QCoro::Task<> MomentAutoScheduler::syncActivation() {
    // One schedule serves all roles, so the first active role decides and the rest are not read.
    // stop() is reached only after the loop has found none. If reading the storage fails, neither
    // is called and the scheduler stays as it was.
    try {
        StorageService storage(Preferences::instance());
        const Json roles = co_await storage.lists().getRoleConfigs();
        for (const Json &role : roles) {
            const QString id = textOf(role, "id");
            if (id.isEmpty()) continue;
            const Json schedule = co_await storage.moments().getMomentsAutoConfig(id);
            if (!roleIsActive(schedule)) continue;
            // The handlers have to be in place before the start, so that a wake-up finds them.
            if (!g_initialized) co_await initialize();
            try {
                // With the in-process scheduler, a start while already started sets the next
                // wake-up back to the first delay.
                co_await BackgroundTaskScheduler::instance().start();
                record(line("后台任务已启动", "Background task started"));
            } catch (const std::exception &e) {
                recordError(line("启动后台任务失败", "Failed to start the background task"), errorText(e));
            }
            // Leaves before the stop below, also when the start was refused.
            co_return;
        }
        try {
            co_await BackgroundTaskScheduler::instance().stop();
            record(line("后台任务已停止", "Background task stopped"));
        } catch (const std::exception &e) {
            recordError(line("停止后台任务失败", "Failed to stop the background task"), errorText(e));
        }
    } catch (const std::exception &e) {
        recordError(line("同步激活状态失败", "Failed to sync the activation state"), errorText(e));
    }
}

// --- wake-ups ---

QCoro::Task<> MomentAutoScheduler::onBackgroundFetch(QString taskId) {
    co_await runWakeUp(taskId, line("后台任务触发: ", "Background task fired: "),
                       line("后台任务执行失败", "Background task failed"));
}

void MomentAutoScheduler::onBackgroundFetchTimeout(const QString &taskId) {
    // A check still running goes on.
    record(line("后台任务超时: ", "Background task timed out: ") + taskId);
    fireAndForget(safeFinish(taskId));
}

QCoro::Task<> MomentAutoScheduler::backgroundFetchHeadlessTask(QString taskId) {
    co_await runWakeUp(taskId, line("Headless任务触发: ", "Headless task fired: "),
                       line("Headless任务执行失败", "Headless task failed"));
}

QCoro::Task<> MomentAutoScheduler::runWakeUp(QString taskId, QString firedLine, QString failedLine) {
    record(firedLine + taskId);
    // Whatever the check does, the task id is finished afterwards. The in-process scheduler calls
    // no handler again while a task is open, so leaving out the finish would end the automatic
    // runs until the next launch.
    try {
        co_await checkAndGenerateMoments();
    } catch (const std::exception &e) {
        recordError(failedLine, errorText(e));
    }
    co_await safeFinish(taskId);
}

QCoro::Task<> MomentAutoScheduler::safeFinish(QString taskId) {
    try {
        // Errors stop here, because the callers have nothing left to do with them. The more
        // specific type has to be caught first, as it derives from std::runtime_error and the
        // second handler would take it otherwise.
        co_await BackgroundTaskScheduler::instance().finish(taskId);
    } catch (const BackgroundTaskUnavailable &e) {
        recordError(line("finish 发生 ", "finish raised ") + QString::fromLatin1(e.what()), QString());
    } catch (const std::exception &e) {
        recordError(line("finish 失败", "finish failed"), errorText(e));
    }
}

// --- the check ---

QCoro::Task<> MomentAutoScheduler::checkAndGenerateMoments() {
    // Goes through roles and slots one after the other, waiting for each generation. Trouble
    // inside one slot's generation is logged there and the next slot follows; an error outside it,
    // such as a failed read or a malformed group, ends the check for the remaining roles as well.
    try {
        record(line("开始检查所有角色配置", "Checking all role configurations"));
        StorageService storage(Preferences::instance());
        co_await MomentsDataService::instance().initialize(storage);
        const Json roles = co_await storage.lists().getRoleConfigs();

        // Read once, so that slots are compared with the same time and date even if earlier
        // generations take minutes or run past midnight.
        const QDateTime now = Clock::now();
        // The time as a fraction of hours, without seconds: 14:30 becomes 14 + 30 / 60 = 14.5.
        const double presentHours = double(now.time().hour()) + double(now.time().minute()) / 60.0;
        const QString today = now.date().toString(QStringLiteral("yyyy-MM-dd"));
        const QString present = numberText(presentHours);
        record(line("当前时间: ", "Current time: ") + present + L(" 小时, 日期: ", " hours, date: ") + today);
        record(line("角色配置数量: ", "Role configurations: ") + QString::number(roles.is_array() ? roles.size() : 0));

        for (const Json &role : roles) {
            const QString id = textOf(role, "id");
            if (id.isEmpty()) {
                record(line("跳过无效角色配置: 缺少id", "Skipped an invalid role configuration: no id"));
                continue;
            }
            const QString roleName = textOf(role, "name");
            // Log lines need something to tell roles apart, so an unnamed role goes by its id.
            const QString name = roleName.isEmpty() ? id : roleName;
            record(line("检查角色: ", "Checking role: ") + id + L(", 名称: ", ", name: ") +
                   (roleName.isEmpty() ? QStringLiteral("null") : roleName));

            const Json schedule = co_await storage.moments().getMomentsAutoConfig(id);
            const auto groupsIt = schedule.find("groups");
            // Missing or malformed groups become an empty list, and the loop below has nothing to
            // do. It is a copy, so the loop is not affected when a schedule is saved during the
            // waits.
            const Json groups = groupsIt != schedule.end() && groupsIt->is_array() ? *groupsIt : Json::array();
            const bool enabled = isTrue(schedule, "enabled");
            const QString who = L("角色 ", "Role ") + name;
            record(kPrefix + who + L(" 自动配置: enabled=", " auto config: enabled=") + flag(enabled) +
                   QStringLiteral(", groups_count=") + QString::number(groups.size()));
            if (!enabled) {
                record(kPrefix + who + L(" 自动生成未启用, 跳过", ": auto generation off, skipped"));
                continue;
            }
            record(kPrefix + who + L(" 时间组数量: ", " time groups: ") + QString::number(groups.size()));
            // Kept per role and per check: two slots that are due in the same wake-up give one
            // notification.
            bool notified = false;

            for (size_t index = 0; index < groups.size(); ++index) {
                const Json &group = groups[index];
                // Thrown outside the slot's own try, so it reaches the outer handler and ends the
                // check.
                if (!group.is_object())
                    throw std::runtime_error("time group " + std::to_string(index) + " is not an object");
                const QString slot = QString::number(index);
                const QString inGroup = kPrefix + who + L(" 时间组 ", " time group ") + slot;
                if (!isTrue(group, "enabled")) {
                    record(inGroup + L(" 未启用, 跳过", " off, skipped"));
                    continue;
                }
                const double hour = hourOf(group);
                const bool notify = isTrue(group, "notify");
                const auto lastRunIt = group.find("lastRunDate");
                const bool hasLastRun = lastRunIt != group.end() && lastRunIt->is_string();
                const QString lastRun = hasLastRun ? toQString(lastRunIt->get<std::string>()) : QString();
                const QString hourText = numberText(hour);
                record(inGroup + L(" 详情: hour=", " details: hour=") + hourText + QStringLiteral("h, notify=") +
                       flag(notify) + QStringLiteral(", lastRunDate=") + (hasLastRun ? lastRun : QStringLiteral("null")));
                const double diff = std::fabs(presentHours - hour);
                const QString numbers = QStringLiteral("current=") + present + QStringLiteral(", target=") + hourText +
                                        QStringLiteral(", diff=") + numberText(diff);
                // The window reaches one hour to either side, both ends included. For a slot at 9,
                // a check at 9:45 has a difference of 0.75 and goes on, while one at 10:15 has
                // 1.25 and is skipped.
                if (diff > 1.0) {
                    record(inGroup + L(" 不在时间窗口: ", " outside its window: ") + numbers);
                    continue;
                }
                record(inGroup + L(" 处于时间窗口: ", " inside its window: ") + numbers);
                // With the default interval several wake-ups fall into the same two-hour window;
                // the stamp lets only one of them generate per day.
                if (hasLastRun && lastRun == today) {
                    record(kPrefix + who + L(" 的时间组 ", " time group ") + slot +
                           L(" 今天已执行,跳过", " already ran today, skipped"));
                    continue;
                }
                record(kPrefix + L("为角色 ", "Generating moments for role ") + name +
                       L(" 生成朋友圈 (时间组 ", " (time group ") + slot + QStringLiteral(": ") + hourText +
                       L("h, 当前=", "h, current=") + present + QStringLiteral(")"));

                // An exception in here leaves the slot without today's stamp, so the next wake-up
                // inside the window tries it again.
                try {
                    const std::vector<Json> moments = co_await generateMomentsForRole(id, role, storage);
                    if (notify && !moments.empty() && !notified) {
                        // The first moment supplies the text. sendNotification() logs its own
                        // errors, so a failed notification does not keep the slot from being
                        // stamped.
                        co_await sendNotification(notificationTitle(role),
                                                  notificationBody(textOf(moments.front(), "content")));
                        notified = true;
                    }
                    // The schedule read again: a change saved meanwhile stays, only this slot is stamped.
                    Json stored = co_await storage.moments().getMomentsAutoConfig(id);
                    // The position is checked again because the schedule just read may have fewer
                    // groups than the copy being looped over; in that case nothing is written.
                    if (stored.is_object() && stored.contains("groups") && stored["groups"].is_array() &&
                        index < stored["groups"].size() && stored["groups"][index].is_object()) {
                        // Reached with an empty result too, so a slot that found no new chat
                        // records is also done for today.
                        stored["groups"][index]["lastRunDate"] = fromQString(today);
                        co_await storage.moments().saveMomentsAutoConfig(id, stored);
                    }
                    record(kPrefix + L("已更新角色 ", "Updated role ") + name + L(" 时间组 ", " time group ") + slot +
                           L(" 的lastRunDate=", " lastRunDate=") + today);
                    record(kPrefix + who + L(" 朋友圈生成成功", ": moments generated"));
                } catch (const std::exception &e) {
                    recordError(kPrefix + who + L(" 朋友圈生成失败", ": moments generation failed"), errorText(e));
                }
            }
        }
        record(line("检查完成", "Check finished"));
    } catch (const std::exception &e) {
        // Ends here and not in the caller, so runWakeUp() carries on normally and finishes the
        // task.
        recordError(line("检查过程出错", "Check failed"), errorText(e));
    }
}

QCoro::Task<std::vector<Json>> MomentAutoScheduler::generateMomentsForRole(QString roleId, Json role,
                                                                           StorageService &storage) {
    // Reads the settings, collects recent messages, has the AI write moments from them, and adds
    // these to the role's MomentsManager. The storage is held by reference, so the caller must
    // keep it alive until the result is there, which it does by awaiting the call.
    try {
        const Json config = co_await storage.moments().getMomentsConfig();
        const qint64 max = config.value("maxChatRecords", Json(20)).is_number_integer()
                               ? config["maxChatRecords"].get<qint64>()
                               : 20;
        const bool images = config.value("enableImageGeneration", Json(false)) == Json(true);
        const QString accessKey = textOf(config, "unsplashAccessKey");
        const std::optional<QString> selectedApiId = optionalText(config, "selectedApiId");
        const std::optional<QString> selectedChatId = optionalText(config, "selectedChatId");

        const std::shared_ptr<MomentsManager> manager = MomentsManager::instance(roleId);
        // The limit is clamped before the cast to int: -5 becomes 0 and 5000000000 becomes
        // 2147483647, where a bare cast could give an unrelated number.
        const std::vector<Json> messages = co_await MomentsChatSource::recentMessagesForSchedule(
            storage, roleId, role, int(std::clamp<qint64>(max, 0, std::numeric_limits<int>::max())), selectedChatId,
            [](const QString &error) { recordError(line("读取指定对话失败", "Failed to read the chosen chat"), error); });
        // Without messages it stops before an AI service is created. The empty list is a normal
        // result, not an error.
        if (messages.empty()) {
            record(kPrefix + L("角色 ", "Role ") + roleId + L(" 没有新的聊天记录", " has no new chat records"));
            co_return std::vector<Json>{};
        }
        const Json api = co_await getApiConfig(storage, selectedApiId);
        // The custom deleter ties dispose() to the end of the service's life, so it runs on each
        // way out, exceptions included. A shared_ptr built with a deleter calls it for a null
        // pointer too, hence the test.
        const std::shared_ptr<AIService> service(AIServiceFactory::createSummaryService(api).release(), [](AIService *s) {
            if (s) s->dispose();
            delete s;
        });

        record(line("调用MomentsGenerationService生成朋友圈", "Calling MomentsGenerationService to generate moments"));
        std::vector<Json> moments;
        try {
            moments = co_await MomentsGenerationService::generateMoments(api, messages, images, role, storage, *service,
                                                                         accessKey);
        } catch (const std::exception &e) {
            recordError(line("AI生成失败", "AI generation failed"), errorText(e));
            // A failed AI call becomes an empty list rather than an exception. The caller then
            // sees a finished run without moments and stamps the slot.
            moments.clear();
        }
        for (const Json &moment : moments) co_await manager->addMoment(moment);
        record(kPrefix + L("生成了 ", "Generated ") + QString::number(moments.size()) + L(" 条动态", " moments"));
        co_return moments;
    } catch (const std::exception &e) {
        recordError(line("生成朋友圈失败", "Moments generation failed"), errorText(e));
        // Passed on after logging, so the caller skips the notification and the stamp. It logs the
        // error a second time, with the role's name.
        throw;
    }
}

QCoro::Task<Json> MomentAutoScheduler::getApiConfig(StorageService &storage, std::optional<QString> chosenId) {
    // A chosen id that matches no stored configuration, for instance after its deletion, falls
    // through to the default one, as does having no choice at all.
    if (chosenId) {
        const Json configs = co_await storage.apiConfigs().getApiConfigs();
        if (configs.is_array())
            for (const Json &config : configs)
                if (textOf(config, "id") == *chosenId) co_return config;
    }
    co_return co_await storage.apiConfigs().getDefaultApiConfig();
}

// --- notifications ---

QString MomentAutoScheduler::notificationTitle(const Json &role) {
    // An unnamed role appears under the general word here, not under its id as in the log lines.
    const QString name = textOf(role, "name");
    return (name.isEmpty() ? L("角色", "Role") : name) + L(" 发布了新的朋友圈", " posted new moments");
}

std::optional<QString> MomentAutoScheduler::notificationBody(const QString &content) {
    // Makes a one-line preview of at most ten characters and an ellipsis. "Hello\n\nbig  world"
    // first becomes "Hello big world", and its first ten characters give "Hello big …". Text that
    // is blank after trimming gives no body at all.
    QString text = content;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    text.replace(spaces, QStringLiteral(" "));
    // Counted in code points rather than UTF-16 units, so that a cut cannot split the surrogate
    // pair of an emoji.
    const QList<uint> points = text.toUcs4();
    // Text of exactly ten characters stays whole and gets no ellipsis.
    if (points.size() <= 10) return text;
    const QList<uint> head = points.mid(0, 10);
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(head.constData()), head.size()) + QChar(0x2026);
}

QCoro::Task<> MomentAutoScheduler::sendNotification(QString title, std::optional<QString> body) {
    // A failure is only logged: the moments are already stored by then, and an exception would
    // make the caller treat the whole slot as failed.
    try {
        co_await DesktopNotifications::show(title, body);
        record(line("通知已发送: ", "Notification sent: ") + title);
    } catch (const std::exception &e) {
        recordError(line("发送通知失败", "Failed to send the notification"), errorText(e));
    }
}
