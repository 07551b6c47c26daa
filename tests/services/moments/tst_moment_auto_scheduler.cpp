// The scheduled check over all roles: time windows, the day's stamp, notifications, failures,
// the source messages and the notification text.

#include "MomentsTestUtil.h"

#include "Fakes.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/moments/MomentAutoScheduler.h"
#include "services/moments/MomentsAutoLog.h"
#include "services/moments/MomentsChatSource.h"
#include "services/moments/MomentsManager.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"

#include <QTest>

using namespace MomentsTest;

namespace {

// The scripted reply holds exactly one moment, so a slot that runs adds exactly one row and the
// row counts below equal the number of slots that ran.
const char *kOne = "[{\"content\":\"  Hello\\n\\n   world again  \",\"search_keywords\":\"sea\"}]";

// The log's messages, without their times.
int countContaining(const QString &part) {
    int n = 0;
    // Matches anywhere in the line, because failure lines carry "[ERROR] " before the scheduler's
    // name.
    for (const QString &m : logMessages()) n += m.contains(part) ? 1 : 0;
    return n;
}

// One time slot of a schedule. The hour is a decimal number, so 9.5 means 09:30. A null lastRun
// must become JSON null, the state of a slot that has not run yet; a null pointer may not be
// turned into a string.
Json group(double hour, bool notify = false, const char *lastRun = nullptr) {
    Json g = Json::object();
    g["hour"] = hour;
    g["enabled"] = true;
    g["notify"] = notify;
    g["lastRunDate"] = lastRun ? Json(lastRun) : Json(nullptr);
    return g;
}

// Replaces the role's whole stored schedule. The enabled flag here switches the role as a whole,
// apart from the flag inside each group.
void storeSchedule(const QString &roleId, Json groups, bool enabled = true) {
    Json config = Json::object();
    config["enabled"] = enabled;
    config["groups"] = std::move(groups);
    Preferences::instance().setString(QStringLiteral("moments_auto_config_") + roleId, dumpJson(config));
}

// Reads back what the scheduler wrote. The temporary UTF-8 buffer lives until the full expression
// ends, so its pointer stays valid while J parses it.
Json storedSchedule(const QString &roleId = QStringLiteral("r1")) {
    return J(Preferences::instance().getString(QStringLiteral("moments_auto_config_") + roleId).toUtf8().constData());
}

qint64 momentsOfR1() {
    return connection()->queryValue("SELECT COUNT(*) FROM moments WHERE role_id = 'r1'").get<qint64>();
}

// The day is fixed to 2025-03-07, the date the lastRunDate expectations and the log lines spell
// out.
void at(int hour, int minute, int second = 0) {
    TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 7), QTime(hour, minute, second)));
}

} // namespace

// Runs the scheduler against a fresh home, a fixed clock and a scripted backend. A test stores a
// schedule, usually runs check(), then judges the run by three traces: the log lines, the rows in
// the moments table and the lastRunDate written back into the schedule. Since init() rebuilds the
// environment before each test, a test states just what differs from the default of role Lia, one
// chat with messages and 09:15 on the clock.
class TestMomentAutoScheduler : public QObject {
    Q_OBJECT

    std::shared_ptr<AIScript> m_script;

    void check() { wait(MomentAutoScheduler::checkAndGenerateMoments()); }

private slots:
    void initTestCase() {
        // No notification service here: every notification fails and is logged.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kovra-test-bus");
        GlobalLocalizationService::instance().initialize();
    }
    // The order matters: setUpScheduledRun creates the new home first, and the seeds go into it
    // afterwards. Switching to Chinese here also undoes a switch to English made by an earlier
    // test. The time 09:15 is 9.25 in decimal hours, within one hour of both 9.0 and 9.5, which
    // many tests rely on.
    void init() {
        m_script = setUpScheduledRun(QString::fromUtf8(kOne));
        QVERIFY(TestKit::switchLanguage("zh"));
        at(9, 15);
        ChatTest::seedChat(QStringLiteral("c1"), Json::object({{"role", roleLia()}}));
        ChatTest::seedMessages(QStringLiteral("c1"), 4, 0);
    }
    // Qt Test calls this after a failed test too. The replaced builder shares ownership of the
    // script, and the manager of r1 is let go so that the next test does not start with it.
    void cleanup() {
        AIServiceFactory::replaceInstanceBuilder({});
        MomentsManager::releaseInstance(QStringLiteral("r1"));
    }
    void cleanupTestCase() { PathUtils::resetForTests(); }

    // The current time is hour + minute / 60, and a slot runs when its distance from the target is
    // at most 1.0, both edges included. At 07:59 the value is 7.9833 and the distance to 9.0 is
    // 1.0167, so the slot stays out.
    void timeWindows_data() {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<double>("target");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QString>("present");
        QTest::addColumn<QString>("line");
        QTest::newRow("08:00, 9.0") << 8 << 0 << 9.0 << true << "8.0"
                                    << "角色 Lia 时间组 0 处于时间窗口: current=8.0, target=9.0, diff=1.0";
        QTest::newRow("10:00, 9.0") << 10 << 0 << 9.0 << true << "10.0"
                                    << "角色 Lia 时间组 0 处于时间窗口: current=10.0, target=9.0, diff=1.0";
        QTest::newRow("07:59, 9.0") << 7 << 59 << 9.0 << false << "7.983333333333333"
                                    << "角色 Lia 时间组 0 不在时间窗口: current=7.983333333333333, target=9.0, "
                                       "diff=1.0166666666666666";
        // The log prints doubles in full, so rounding noise belongs to the expected text:
        // 10.016666666666667 - 9.0 ends in 75, while the mirrored distance at 07:59 ends in 66.
        QTest::newRow("10:01, 9.0") << 10 << 1 << 9.0 << false << "10.016666666666667"
                                    << "角色 Lia 时间组 0 不在时间窗口: current=10.016666666666667, target=9.0, "
                                       "diff=1.0166666666666675";
        // The distance does not wrap around midnight. Half an hour before 0.0 counts as 23.5 hours
        // away.
        QTest::newRow("23:30, 0.0") << 23 << 30 << 0.0 << false << "23.5"
                                    << "角色 Lia 时间组 0 不在时间窗口: current=23.5, target=0.0, diff=23.5";
        QTest::newRow("00:30, 0.0") << 0 << 30 << 0.0 << true << "0.5"
                                    << "角色 Lia 时间组 0 处于时间窗口: current=0.5, target=0.0, diff=0.5";
        // A target of 24.0 covers the end of the day instead: 23:59 lies about 0.0167 hours before
        // it.
        QTest::newRow("23:59, 24.0") << 23 << 59 << 24.0 << true << "23.983333333333334"
                                     << "角色 Lia 时间组 0 处于时间窗口: current=23.983333333333334, target=24.0, "
                                        "diff=0.01666666666666572";
        QTest::newRow("09:45, 9.5") << 9 << 45 << 9.5 << true << "9.75"
                                    << "角色 Lia 时间组 0 处于时间窗口: current=9.75, target=9.5, diff=0.25";
    }
    void timeWindows() {
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(double, target);
        QFETCH(bool, runs);
        QFETCH(QString, present);
        QFETCH(QString, line);
        // Second 59 shows that seconds are ignored. If they counted, 10:00:59 would give a
        // distance of about 1.016 from 9.0 and the slot would not run.
        at(hour, minute, 59);
        storeSchedule(QStringLiteral("r1"), Json::array({group(target)}));
        check();
        const QStringList log = logMessages();
        QCOMPARE(log.first(), QStringLiteral("MomentAutoScheduler - 开始检查所有角色配置"));
        QVERIFY2(log.contains(QStringLiteral("MomentAutoScheduler - 当前时间: ") + present +
                              QStringLiteral(" 小时, 日期: 2025-03-07")),
                 qPrintable(log.join('\n')));
        QVERIFY2(log.contains(QStringLiteral("MomentAutoScheduler - ") + line), qPrintable(log.join('\n')));
        QCOMPARE(log.last(), QStringLiteral("MomentAutoScheduler - 检查完成"));
        QCOMPARE(momentsOfR1(), runs ? 1 : 0);
        // The stamp goes with the run: a slot outside its window keeps null and stays open for a
        // later check that day.
        JCOMPARE(storedSchedule()["groups"][0]["lastRunDate"], runs ? Json("2025-03-07") : Json(nullptr));
    }

    void englishLines() {
        QVERIFY(TestKit::switchLanguage("en"));
        at(8, 0);
        storeSchedule(QStringLiteral("r1"), Json::array({group(9.0)}));
        check();
        const QStringList log = logMessages();
        QVERIFY(log.contains(QStringLiteral("MomentAutoScheduler - Current time: 8.0 hours, date: 2025-03-07")));
        QVERIFY2(log.contains(QStringLiteral(
                     "MomentAutoScheduler - Role Lia time group 0 inside its window: current=8.0, target=9.0, diff=1.0")),
                 qPrintable(log.join('\n')));
        QCOMPARE(log.last(), QStringLiteral("MomentAutoScheduler - Check finished"));
        QCOMPARE(momentsOfR1(), 1);
    }

    // At 9.25 both targets, 9.0 and 9.5, are 0.25 hours away, so one check runs both slots. The
    // script repeats its last reply, which gives two moments but a single notification attempt for
    // the role.
    void twoSlotsOneNotification() {
        storeSchedule(QStringLiteral("r1"), Json::array({group(9.0, true), group(9.5, true)}));
        check();
        QCOMPARE(momentsOfR1(), 2);
        // The sum counts attempts whatever their outcome; the next line pins the outcome to
        // failure, as the bus address leads nowhere.
        QCOMPARE(countContaining(QStringLiteral("发送通知失败")) + countContaining(QStringLiteral("通知已发送")), 1);
        QCOMPARE(countContaining(QStringLiteral("[ERROR] MomentAutoScheduler - 发送通知失败 ")), 1);
        // A failed notification does not keep the slot from its stamp.
        const Json stored = storedSchedule();
        JCOMPARE(stored["groups"][0]["lastRunDate"], Json("2025-03-07"));
        JCOMPARE(stored["groups"][1]["lastRunDate"], Json("2025-03-07"));
        QVERIFY(logMessages().contains(
            QStringLiteral("MomentAutoScheduler - 已更新角色 Lia 时间组 1 的lastRunDate=2025-03-07")));

        // The clock has not moved, so both windows still match and the stamps alone must hold the
        // slots back. The log is not emptied between the checks, but the skip lines can come just
        // from this one, as the first check met null stamps.
        check();
        QCOMPARE(momentsOfR1(), 2);
        QVERIFY(logMessages().contains(QStringLiteral("MomentAutoScheduler - 角色 Lia 的时间组 0 今天已执行,跳过")));
        QVERIFY(logMessages().contains(QStringLiteral("MomentAutoScheduler - 角色 Lia 的时间组 1 今天已执行,跳过")));
    }

    // Covers three reasons to skip: a role without an id, a role whose schedule is off and a group
    // that is off. None of them may stop the loop, so Lia, last in the list, still gets a moment
    // from her second group.
    void skippedRolesAndSlots() {
        storeJson("role_configs", Json::array({J(R"({"name":"NoId"})"), J(R"({"id":"r2"})"), roleLia()}));
        storeSchedule(QStringLiteral("r2"), Json::array({group(9.0)}), false);
        Json off = group(9.0);
        off["enabled"] = false;
        storeSchedule(QStringLiteral("r1"), Json::array({off, group(9.0)}));
        check();
        const QStringList log = logMessages();
        QVERIFY(log.contains(QStringLiteral("MomentAutoScheduler - 跳过无效角色配置: 缺少id")));
        QVERIFY(log.contains(QStringLiteral("MomentAutoScheduler - 检查角色: r2, 名称: null")));
        QVERIFY(log.contains(QStringLiteral("MomentAutoScheduler - 角色 r2 自动配置: enabled=false, groups_count=1")));
        QVERIFY(log.contains(QStringLiteral("MomentAutoScheduler - 角色 r2 自动生成未启用, 跳过")));
        QVERIFY(log.contains(QStringLiteral("MomentAutoScheduler - 角色 Lia 时间组数量: 2")));
        QVERIFY(log.contains(QStringLiteral("MomentAutoScheduler - 角色 Lia 时间组 0 未启用, 跳过")));
        // Groups keep their stored index in the log even when an earlier one is skipped.
        QVERIFY(log.contains(
            QStringLiteral("MomentAutoScheduler - 角色 Lia 时间组 1 详情: hour=9.0h, notify=false, lastRunDate=null")));
        QVERIFY(log.contains(QStringLiteral("MomentAutoScheduler - 为角色 Lia 生成朋友圈 (时间组 1: 9.0h, 当前=9.25)")));
        QVERIFY(log.contains(QStringLiteral("MomentAutoScheduler - 生成了 1 条动态")));
        // The count is taken before the invalid role is sorted out, hence 3 and not 2.
        QVERIFY(log.contains(QStringLiteral("MomentAutoScheduler - 角色配置数量: 3")));
        QCOMPARE(momentsOfR1(), 1);
    }

    // One failure leaves two lines: the first comes without the role, the second names it. Both
    // carry the reason in the current language.
    void noApiConfiguration_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("zh") << "zh"
                            << "[ERROR] MomentAutoScheduler - 生成朋友圈失败 暂无API配置"
                            << "[ERROR] MomentAutoScheduler - 角色 Lia 朋友圈生成失败 暂无API配置";
        QTest::newRow("en") << "en"
                            << "[ERROR] MomentAutoScheduler - Moments generation failed No API configs"
                            << "[ERROR] MomentAutoScheduler - Role Lia: moments generation failed No API configs";
    }
    void noApiConfiguration() {
        QFETCH(QString, language);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QVERIFY(TestKit::switchLanguage(language));
        storeJson("api_configs", Json::array());
        storeSchedule(QStringLiteral("r1"), Json::array({group(9.0)}));
        check();
        QVERIFY2(logMessages().contains(first), qPrintable(logMessages().join('\n')));
        QVERIFY(logMessages().contains(second));
        // A failed generation leaves the slot unstamped, unlike an empty result, which
        // stampedWithoutMoments covers. A later check inside the window can try again.
        JCOMPARE(storedSchedule()["groups"][0]["lastRunDate"], Json(nullptr));
        QCOMPARE(m_script->requests.size(), 0);
    }

    void stampedWithoutMoments_data() {
        QTest::addColumn<bool>("withChat");
        QTest::newRow("nothing generated") << true;
        QTest::newRow("no chat") << false;
    }
    // A run that succeeds without producing anything still uses up the day's slot. It gets there
    // in two ways: the backend answers an empty array, or the chat has no messages to work from.
    void stampedWithoutMoments() {
        QFETCH(bool, withChat);
        if (!withChat) connection()->execute("DELETE FROM messages");
        m_script->replies = {QStringLiteral("[]")};
        storeSchedule(QStringLiteral("r1"), Json::array({group(9.0, true)}));
        check();
        QCOMPARE(momentsOfR1(), 0);
        JCOMPARE(storedSchedule()["groups"][0]["lastRunDate"], Json("2025-03-07"));
        QCOMPARE(logMessages().contains(QStringLiteral("MomentAutoScheduler - 角色 r1 没有新的聊天记录")), !withChat);
        // The word searched for is part of both the sent and the failed line, so zero proves that
        // no notification was attempted, although the group asks for one.
        QCOMPARE(countContaining(QStringLiteral("通知")), 0);
        QVERIFY(logMessages().contains(QStringLiteral("MomentAutoScheduler - 角色 Lia 朋友圈生成成功")));
    }

    // The schedule is edited while the backend is still answering. The stamp must be merged into
    // the schedule as stored at that moment; writing back the copy read at the start would turn
    // the role on again and restore hour 20.0.
    void scheduleSwitchedOffMeanwhileStaysOff() {
        storeSchedule(QStringLiteral("r1"), Json::array({group(9.0), group(20.0)}));
        m_script->hold = true;
        bool done = false;
        // The flag is passed as a parameter because the lambda object is gone after this
        // statement. A capture would dangle once the coroutine resumes, whereas parameters live in
        // the coroutine's own frame.
        auto running = [](bool *finished) -> QCoro::Task<> {
            co_await MomentAutoScheduler::checkAndGenerateMoments();
            *finished = true;
        }(&done);
        // The script records a request before it waits, so one request means that the run has read
        // its schedule and is now held inside the backend.
        QVERIFY(TestKit::waitFor([&] { return m_script->requests.size() == 1; }));
        storeSchedule(QStringLiteral("r1"), Json::array({group(9.0), group(21.0)}), false);
        m_script->hold = false;
        QVERIFY(TestKit::waitFor([&] { return done; }));
        const Json stored = storedSchedule();
        JCOMPARE(stored["enabled"], Json(false));
        JCOMPARE(stored["groups"][0]["lastRunDate"], Json("2025-03-07"));
        JCOMPARE(stored["groups"][1]["hour"], Json(21.0));
    }

    // A malformed group is not skipped like a disabled one: the error leaves the loop over the
    // roles. Lia must come before r3 in the list, as the test shows that the later role is never
    // reached and the closing line is missing.
    void aGroupThatIsNoObjectEndsTheCheck() {
        storeJson("role_configs", Json::array({roleLia(), J(R"({"id":"r3","name":"Later"})")}));
        storeSchedule(QStringLiteral("r1"), Json::array({7}));
        check();
        QCOMPARE(countContaining(QStringLiteral("[ERROR] MomentAutoScheduler - 检查过程出错 ")), 1);
        QVERIFY(!logMessages().contains(QStringLiteral("MomentAutoScheduler - 检查完成")));
        QCOMPARE(countContaining(QStringLiteral("检查角色: r3")), 0);
    }

    void sourceAcrossChats() {
        // The chat c1 from init() belongs to Lia as well, so its messages would mix into the
        // expected ones.
        connection()->execute("DELETE FROM messages");
        ChatTest::seedChat(QStringLiteral("newer"),
                           Json::object({{"role", roleLia()}, {"updated_at", ChatTest::timeAt(500)}}));
        ChatTest::seedMessages(QStringLiteral("newer"), 12, 0, 100);
        ChatTest::seedChat(QStringLiteral("older"),
                           Json::object({{"role", roleLia()}, {"updated_at", ChatTest::timeAt(400)}}));
        ChatTest::seedMessages(QStringLiteral("older"), 15, 0, 200);
        ChatTest::seedChat(QStringLiteral("other"), Json::object({{"role", J(R"({"id":"r2","name":"Bo"})")},
                                                                  {"updated_at", ChatTest::timeAt(600)}}));
        ChatTest::seedMessages(QStringLiteral("other"), 3, 0, 300);
        StorageService storage(Preferences::instance());
        QStringList failures;
        // The chosen chat "other" belongs to r2, so it is passed over for r1 although it was
        // updated last, and the role's own chats are gathered instead.
        const std::vector<Json> got = wait(MomentsChatSource::recentMessagesForSchedule(
            storage, QStringLiteral("r1"), roleLia(), 20, QStringLiteral("other"),
            [&](const QString &error) { failures << error; }));
        QStringList expected;
        // The limit of 20 is filled from the most recently updated chat first: all 12 messages of
        // "newer", then the last 8 of "older", m207 to m214. The result puts the older chat in
        // front.
        for (int i = 207; i <= 214; ++i) expected << QStringLiteral("m%1").arg(i);
        for (int i = 100; i <= 111; ++i) expected << QStringLiteral("m%1").arg(i);
        QStringList contents;
        for (const Json &m : got) contents << toQString(m["content"].get<std::string>());
        QCOMPARE(contents, expected);
        QVERIFY(failures.isEmpty());

        // The chosen chat of the role is used alone.
        const std::vector<Json> chosen = wait(MomentsChatSource::recentMessagesForSchedule(
            storage, QStringLiteral("r1"), roleLia(), 20, QStringLiteral("older"), {}));
        // All 15 messages of "older" come back, and the 5 places left under the limit are not
        // filled from "newer".
        QCOMPARE(chosen.size(), size_t(15));
    }

    // Runs of whitespace become one space and the ends are trimmed before the text is cut to 10
    // code points plus an ellipsis. "Hello world again" thus becomes "Hello worl…".
    void notificationText_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("body"); // "<none>" for no body
        QTest::newRow("collapsed and cut") << "  Hello\n\n   world again  "
                                           << "Hello worl…";
        QTest::newRow("blank") << " \n\t "
                               << "<none>";
        QTest::newRow("10 code points") << "0123456789"
                                        << "0123456789";
        // The raw text has 13 characters but 10 after collapsing, so cutting first would wrongly
        // shorten it.
        QTest::newRow("10 after collapsing") << " 01234\n\n5678 "
                                             << "01234 5678";
        QTest::newRow("wide characters") << "一二三四五六七八九十"
                                         << "一二三四五六七八九十";
        // Each of these eleven characters takes two UTF-16 units. Counting QString units would
        // keep five of them; counting code points keeps ten.
        QTest::newRow("beyond the BMP") << "😀😀😀😀😀😀😀😀😀😀😀"
                                        << "😀😀😀😀😀😀😀😀😀😀…";
    }
    void notificationText() {
        QFETCH(QString, content);
        QFETCH(QString, body);
        const auto got = MomentAutoScheduler::notificationBody(content);
        // Blank content yields no value at all rather than an empty string, and the marker makes
        // that visible in the comparison.
        QCOMPARE(got.value_or(QStringLiteral("<none>")), body);
        QCOMPARE(MomentAutoScheduler::notificationTitle(roleLia()), QStringLiteral("Lia 发布了新的朋友圈"));
        // A role without a name falls back to the generic word for a role.
        QCOMPARE(MomentAutoScheduler::notificationTitle(Json::object()), QStringLiteral("角色 发布了新的朋友圈"));
    }
};

KOVRA_TEST_MAIN(TestMomentAutoScheduler)
#include "tst_moment_auto_scheduler.moc"
