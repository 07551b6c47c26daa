// Activation, set-up and wake-ups of the scheduled moments: the in-process stand-in with
// shortened delays, a resumed schedule after a restart, and doubles for refusals and time-outs.

#include "MomentsTestUtil.h"

#include "Fakes.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/moments/BackgroundTaskScheduler.h"
#include "services/moments/InProcessTaskScheduler.h"
#include "services/moments/MomentAutoScheduler.h"
#include "services/moments/MomentsAutoLog.h"
#include "services/moments/MomentsManager.h"
#include "services/storage/StorageFiles.h"
#include "utils/files/PathUtils.h"

#include <QTest>

using namespace MomentsTest;

namespace {

// The preference that says whether the schedule is running. The activation test reads what
// syncActivation() leaves in it, and the restart test sets it by hand to imitate an earlier
// process.
const QString kStarted = QStringLiteral("moments_background_task_started");

// Counts entries equal to the whole message. Lines with a varying tail, such as errors, need
// countStarting() instead.
int count(const QString &message) { return int(logMessages().count(message)); }

// Changes just the top-level switch. The 9:00 group stays off and the 13:00 group on, so a test
// that wants a due slot sets the clock to 13:00.
void storeActive(bool active) {
    Json config = J(R"({"enabled":true,"groups":[{"hour":9.0,"enabled":false,"notify":true,"lastRunDate":null},
                                                {"hour":13.0,"enabled":true,"notify":true,"lastRunDate":null}]})");
    config["enabled"] = active;
    Preferences::instance().setString(QStringLiteral("moments_auto_config_r1"), dumpJson(config));
}

// Refuses configure and start; records what reaches it and lets the test fire its handlers.
class DoubleScheduler : public BackgroundTaskScheduler {
public:
    // Refusal is the default, so a test that needs the handlers has to clear this before
    // initialize() runs.
    bool refuse = true;
    // Empty until the scheduler hands them over, which a test can check by converting them to bool
    // before it fires one.
    TaskHandler fetch, timeout, headless;
    QStringList finished;
    int starts = 0, stops = 0;
    // The refusal comes before anything is stored, so a refused call leaves settings and handlers
    // untouched. This is a coroutine, so the exception reaches the caller when it awaits the task.
    QCoro::Task<> configure(BackgroundTaskSettings settings, TaskHandler onFetch, TaskHandler onTimeout) override {
        if (refuse) throw std::runtime_error("MissingPluginException(configure)");
        lastSettings = settings;
        fetch = std::move(onFetch);
        timeout = std::move(onTimeout);
        co_return;
    }
    QCoro::Task<> registerHeadlessTask(TaskHandler entry) override {
        headless = std::move(entry);
        co_return;
    }
    QCoro::Task<> start() override {
        // Counted ahead of the refusal, so that refused attempts show up in the number too.
        ++starts;
        if (refuse) throw std::runtime_error("MissingPluginException(start)");
        co_return;
    }
    QCoro::Task<> stop() override {
        ++stops;
        co_return;
    }
    QCoro::Task<> finish(QString taskId) override {
        // The id is recorded before the throw, so a test can see that finish() was reached even
        // when it fails.
        finished << taskId;
        if (taskId == QLatin1String("unavailable")) throw BackgroundTaskUnavailable();
        co_return;
    }
    BackgroundTaskSettings lastSettings;
};

} // namespace

// The tests drive MomentAutoScheduler through its static functions and judge it by its log, the
// stored flag and the task scheduler beneath it. That state belongs to the process, so init()
// resets it before each test and cleanup() drops a double even when a test has returned early.
class TestMomentSchedulerWakeups : public QObject {
    Q_OBJECT

    std::shared_ptr<AIScript> m_script;

private slots:
    void initTestCase() {
        // Has to be set before the first use of the session bus, since Qt keeps that connection.
        // With an unreachable address the groups that ask for a notification cannot show one on
        // the desktop of whoever runs the test.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kovra-test-bus");
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        m_script = setUpScheduledRun(QStringLiteral("[]"));
        // Forgets that the scheduler was set up. Without this, activation() would miss the
        // initialisation lines whenever another test had run first.
        MomentAutoScheduler::resetForTests();
        // With no replacement installed, instance() gives the in-process scheduler, which is what
        // the casts in the tests below depend on.
        BackgroundTaskScheduler::replace(nullptr);
        // Zeros bring back the regular delays and do not mean "at once": activation() expects 60
        // seconds and 15 minutes after this call.
        InProcessTaskScheduler::setDelaysForTests(0, 0);
        QVERIFY(TestKit::switchLanguage("zh"));
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 7), QTime(3, 0)));
    }
    void cleanup() {
        BackgroundTaskScheduler::replace(nullptr);
        InProcessTaskScheduler::setDelaysForTests(0, 0);
        AIServiceFactory::replaceInstanceBuilder({});
        MomentsManager::releaseInstance(QStringLiteral("r1"));
    }
    void cleanupTestCase() { PathUtils::resetForTests(); }

    void activation() {
        // The cast holds just while no double is installed, which init() has seen to.
        auto &scheduler = static_cast<InProcessTaskScheduler &>(BackgroundTaskScheduler::instance());
        QCOMPARE(scheduler.firstDelayMs(), 60 * 1000);
        storeActive(true);
        wait(MomentAutoScheduler::syncActivation());
        // The whole list is compared, so no further line may appear. The first wake-up is a minute
        // away and cannot add one during the test.
        QCOMPARE(logMessages(), (QStringList{"MomentAutoScheduler - 开始初始化", "MomentAutoScheduler - 初始化完成",
                                             "MomentAutoScheduler - 后台任务已启动"}));
        QVERIFY(Preferences::instance().getBool(kStarted));
        QVERIFY(scheduler.isStarted());
        QCOMPARE(scheduler.intervalMs(), 15 * 60 * 1000);

        // Set up once per process.
        wait(MomentAutoScheduler::syncActivation());
        QCOMPARE(count(QStringLiteral("MomentAutoScheduler - 开始初始化")), 1);
        // A direct call logs that it was skipped. The count of one also shows that the second
        // syncActivation() above did not log a skip itself.
        wait(MomentAutoScheduler::initialize());
        QCOMPARE(count(QStringLiteral("MomentAutoScheduler - 已初始化,跳过")), 1);

        storeActive(false);
        wait(MomentAutoScheduler::syncActivation());
        QCOMPARE(logMessages().last(), QStringLiteral("MomentAutoScheduler - 后台任务已停止"));
        // The fallback is true, so a key that was merely removed would fail here: stopping has to
        // store false.
        QVERIFY(!Preferences::instance().getBool(kStarted, true));
        QVERIFY(!scheduler.isStarted());
    }

    void aRoleWithoutIdNeverActivates() {
        // The role's name equals the id in the config's key, so this also shows that the name does
        // not stand in for a missing id. The config is switched on, yet the schedule is stopped
        // and no set-up is logged.
        storeJson("role_configs", Json::array({J(R"({"name":"r1"})")}));
        storeActive(true);
        wait(MomentAutoScheduler::syncActivation());
        QCOMPARE(logMessages(), QStringList{"MomentAutoScheduler - 后台任务已停止"});
    }

    void wakeUpsWhileTheApplicationRuns() {
        // The first wake-up comes after 40 ms and later ones at 60 ms. The delays have to be set
        // before the activation that starts the schedule.
        InProcessTaskScheduler::setDelaysForTests(40, 60);
        storeActive(true);
        // The held model keeps the first check from ending, so the test decides how long it
        // overlaps with later wake-ups.
        m_script->hold = true;
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 7), QTime(13, 0)));
        ChatTest::seedChat(QStringLiteral("c1"), Json::object({{"role", roleLia()}}));
        ChatTest::seedMessages(QStringLiteral("c1"), 2, 0);
        wait(MomentAutoScheduler::syncActivation());
        const QString fired = QStringLiteral("MomentAutoScheduler - 后台任务触发: ") +
                              QString::fromLatin1(InProcessTaskScheduler::kTaskId);
        QVERIFY(TestKit::waitFor([&] { return count(fired) == 1; }));
        // The check waits for the model: no wake-up reaches it meanwhile.
        QVERIFY(TestKit::waitFor([&] { return m_script->requests.size() == 1; }));
        // Not a condition wait: several wake-up delays pass; none may fire meanwhile.
        QTest::qWait(250);
        // About four intervals of 60 ms have passed in the 250 ms, and the wake-up count is still
        // one because the first check has not ended.
        QCOMPARE(count(fired), 1);
        m_script->hold = false;
        QVERIFY(TestKit::waitFor([&] { return count(QStringLiteral("MomentAutoScheduler - 检查完成")) >= 1; }));
        // The schedule has to go on by itself once the model answers, so at least two more
        // wake-ups are awaited.
        QVERIFY(TestKit::waitFor([&] { return count(fired) >= 3; }));
        // Each check ran alone: as many finished as fired (the last may still run).
        QVERIFY(count(QStringLiteral("MomentAutoScheduler - 检查完成")) >= count(fired) - 1);
        // Stops the short interval here, so that its wake-ups cannot write into the log of the
        // next test.
        wait(BackgroundTaskScheduler::instance().stop());
    }

    void aStartedScheduleResumesAfterARestart() {
        // No second wake-up within the test, however slow the machine makes the first check.
        InProcessTaskScheduler::setDelaysForTests(30, 3600000);
        // Stands for an earlier process that ended while its schedule was running. No
        // syncActivation() follows: registering the headless task has to resume the schedule from
        // this flag.
        Preferences::instance().setBool(kStarted, true);
        MomentAutoScheduler::registerHeadlessTask();
        const QString fired = QStringLiteral("MomentAutoScheduler - Headless任务触发: ") +
                              QString::fromLatin1(InProcessTaskScheduler::kTaskId);
        QVERIFY(TestKit::waitFor([&] { return count(QStringLiteral("MomentAutoScheduler - 检查完成")) >= 1; }));
        QCOMPARE(count(fired), 1);
        // The line has to be in the log file as well as in memory, since a headless run may have
        // nobody watching it.
        const QString file = QString::fromUtf8(StorageFiles::readAll(MomentsAutoLog::logFilePath()));
        QVERIFY(file.contains(fired));
        auto &scheduler = static_cast<InProcessTaskScheduler &>(BackgroundTaskScheduler::instance());
        QVERIFY(scheduler.isStarted());
        // The completion line can be logged before the task itself has ended, so the test waits
        // for the task too before it stops the scheduler.
        QVERIFY(TestKit::waitFor([&] { return !scheduler.taskRunning(); }));
        wait(scheduler.stop());
    }

    void aStoppedScheduleStaysStopped() {
        InProcessTaskScheduler::setDelaysForTests(20, 20);
        // The same call as in the resuming test, but without the stored flag. The wait below spans
        // about seven delays of 20 ms, enough for a wrongly started schedule to show.
        MomentAutoScheduler::registerHeadlessTask();
        // Not a condition wait: several wake-up delays pass; a stopped schedule must not start.
        QTest::qWait(150);
        QVERIFY(logMessages().isEmpty());
        QVERIFY(!static_cast<InProcessTaskScheduler &>(BackgroundTaskScheduler::instance()).isStarted());
    }

    void refusalsAreLoggedPerActivation() {
        auto *scheduler = new DoubleScheduler;
        // Ownership passes to BackgroundTaskScheduler. The raw pointer stays usable until
        // cleanup() installs nullptr, so the checks have to come before that.
        BackgroundTaskScheduler::replace(std::unique_ptr<BackgroundTaskScheduler>(scheduler));
        storeActive(true);
        wait(MomentAutoScheduler::syncActivation());
        wait(MomentAutoScheduler::syncActivation());
        // A refused configure() neither stops start() from being tried nor counts as set up. Two
        // activations therefore log two set-ups begun, two configure errors and two start errors.
        QCOMPARE(
            countStarting(QStringLiteral("[ERROR] MomentAutoScheduler - 初始化失败 MissingPluginException(configure)")),
            2);
        QCOMPARE(countStarting(
                     QStringLiteral("[ERROR] MomentAutoScheduler - 启动后台任务失败 MissingPluginException(start)")),
                 2);
        QCOMPARE(count(QStringLiteral("MomentAutoScheduler - 开始初始化")), 2);
        QVERIFY(!MomentAutoScheduler::isInitialized());
        QCOMPARE(scheduler->starts, 2);
    }

    void handlersOfADouble() {
        auto *scheduler = new DoubleScheduler;
        scheduler->refuse = false;
        BackgroundTaskScheduler::replace(std::unique_ptr<BackgroundTaskScheduler>(scheduler));
        // Calls initialize() alone, without an activation, so what the double receives comes from
        // the set-up and start() plays no part.
        wait(MomentAutoScheduler::initialize());
        QVERIFY(MomentAutoScheduler::isInitialized());
        QCOMPARE(scheduler->lastSettings.minimumFetchIntervalMinutes, 15);
        QVERIFY(!scheduler->lastSettings.stopOnTerminate);
        QVERIFY(scheduler->lastSettings.startOnBoot && scheduler->lastSettings.enableHeadless);
        QVERIFY(scheduler->fetch && scheduler->timeout);
        // Waited for and not checked at once, because the headless handler may arrive after
        // initialize() has returned.
        QVERIFY(TestKit::waitFor([&] { return bool(scheduler->headless); }));

        // Fires the time-out by hand. A task that ran out of time still has to be finished under
        // its own id.
        scheduler->timeout(QStringLiteral("t1"));
        QVERIFY(TestKit::waitFor([&] { return scheduler->finished.contains(QStringLiteral("t1")); }));
        QVERIFY(logMessages().contains(QStringLiteral("MomentAutoScheduler - 后台任务超时: t1")));

        // This id makes the double's finish() throw. The wake-up is logged, the check completes,
        // and the failure of finish() then becomes one error line instead of escaping from the
        // handler.
        scheduler->fetch(QStringLiteral("unavailable"));
        QVERIFY(TestKit::waitFor([&] { return scheduler->finished.contains(QStringLiteral("unavailable")); }));
        // A wait of its own is needed because the double records the id before it throws, so the
        // error line can come later than the id.
        QVERIFY(TestKit::waitFor([&] {
            return countStarting(QStringLiteral("[ERROR] MomentAutoScheduler - finish 发生 BackgroundTaskUnavailable")) ==
                   1;
        }));
        QVERIFY(logMessages().contains(QStringLiteral("MomentAutoScheduler - 后台任务触发: unavailable")));
        QVERIFY(logMessages().contains(QStringLiteral("MomentAutoScheduler - 检查完成")));
    }
};

KOVRA_TEST_MAIN(TestMomentSchedulerWakeups)
#include "tst_moment_scheduler_wakeups.moc"
