// The notification of a scheduled run, on a private session bus: what the notification
// service receives in both languages, and a run without the service.

#include "MomentsTestUtil.h"

#include "Fakes.h"
#include "PrivateSessionBus.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/DesktopNotifications.h"
#include "services/moments/MomentAutoScheduler.h"
#include "services/moments/MomentsAutoLog.h"
#include "services/moments/MomentsManager.h"
#include "utils/files/PathUtils.h"

#include <QDBusConnection>
#include <QTest>
#include <QVariantMap>

using namespace MomentsTest;

// Stands in for the desktop's notification service.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // The fields are filled by position in Notify(), so the strings have to stay ahead of the two
    // numbers in this order. The record is a copy and can be compared after the object has left
    // the bus.
    struct Shown {
        QString app, icon, summary, body;
        uint replaces;
        int timeout;
    };
    QList<Shown> shown;
public slots:
    // QtDBus derives the exported signature from these parameter types. The two unused parameters
    // therefore have to stay, and turning the int timeout into a uint would offer callers a
    // different method.
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout) {
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        shown.append(Shown{app, icon, summary, body, replaces, timeout});
        // The size is taken after the append, so the first id is 1. Zero is no valid id for a
        // notification.
        return uint(shown.size());
    }
};

// Each test stores one due slot, runs the scheduler's check to its end, and compares what left
// over the bus with the date stamped into the config. The bus is shared by all tests of the class,
// so a test has to give back the name it took.
class TestMomentNotifications : public QObject {
    Q_OBJECT
    PrivateSessionBus m_bus;
    std::shared_ptr<AIScript> m_script;

    // Stores the slot afresh with a null run date, so an earlier test's stamp cannot make it count
    // as done. It returns once the check has finished, and the callers rely on that by looking at
    // the results right away.
    void runOneSlot() {
        Preferences::instance().setString(
            QStringLiteral("moments_auto_config_r1"),
            QStringLiteral(R"({"enabled":true,"groups":[{"hour":9.0,"enabled":true,"notify":true,"lastRunDate":null}]})"));
        wait(MomentAutoScheduler::checkAndGenerateMoments());
    }
    // Reads the date from the stored preference, which shows that the run was saved and not just
    // remembered. The empty fallback covers a missing key.
    QString stamp() {
        const Json config = J(
            Preferences::instance().getString(QStringLiteral("moments_auto_config_r1")).toUtf8().constData());
        return toQString(config["groups"][0].value("lastRunDate", std::string()));
    }

private slots:
    void initTestCase() {
        // A skip inside initTestCase() skips all tests of the class.
        if (!PrivateSessionBus::available()) QSKIP("no dbus-daemon");
        // The private bus has to be up before anything asks for QDBusConnection::sessionBus(),
        // because Qt opens that connection once and keeps it for the process.
        QVERIFY(m_bus.start());
        GlobalLocalizationService::instance().initialize();
    }
    void cleanupTestCase() {
        PathUtils::resetForTests();
        m_bus.stop();
    }
    void init() {
        m_script = setUpScheduledRun(
            QStringLiteral("[{\"content\":\"  Hello\\n\\n   world again  \",\"search_keywords\":\"sea\"},"
                           "{\"content\":\"second\",\"search_keywords\":\"sky\"}]"));
        // The clock stands exactly on the slot's hour of 9.0, and its date is the stamp both tests
        // expect.
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 7), QTime(9, 0)));
        ChatTest::seedChat(QStringLiteral("c1"), Json::object({{"role", roleLia()}}));
        ChatTest::seedMessages(QStringLiteral("c1"), 2, 0);
    }
    void cleanup() {
        AIServiceFactory::replaceInstanceBuilder({});
        MomentsManager::releaseInstance(QStringLiteral("r1"));
    }

    void reachesTheService_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("sent");
        QTest::newRow("zh") << "zh"
                            << "Lia 发布了新的朋友圈"
                            << "MomentAutoScheduler - 通知已发送: Lia 发布了新的朋友圈";
        QTest::newRow("en") << "en"
                            << "Lia posted new moments"
                            << "MomentAutoScheduler - Notification sent: Lia posted new moments";
    }
    void reachesTheService() {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, sent);
        QVERIFY(TestKit::switchLanguage(language));
        FakeNotifications service;
        auto bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                   QDBusConnection::ExportAllSlots));
        runOneSlot();
        // Name and object are given back before the first comparison: a failing QCOMPARE returns
        // at once, and the name would then still be owned when withoutTheService() runs.
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));

        QCOMPARE(service.shown.size(), 1);
        QCOMPARE(service.shown[0].app, QStringLiteral("Kovra"));
        QCOMPARE(service.shown[0].summary, title);
        // Runs of white space become one blank and the ends are trimmed, giving "Hello world
        // again". The first ten characters, "Hello worl", are kept and an ellipsis follows. The
        // second moment adds no notification of its own.
        QCOMPARE(service.shown[0].body, QStringLiteral("Hello worl…"));
        // Zero asks for a new notification instead of replacing one, and the timeout of -1 leaves
        // the duration to the service.
        QCOMPARE(service.shown[0].replaces, 0u);
        QCOMPARE(service.shown[0].timeout, -1);
        QVERIFY2(logMessages().contains(sent), qPrintable(logMessages().join('\n')));
        QCOMPARE(stamp(), QStringLiteral("2025-03-07"));
    }

    void withoutTheService() {
        QVERIFY(TestKit::switchLanguage("zh"));
        runOneSlot();
        // One failed call gives one error line, and the date below is stamped all the same: a lost
        // notification does not make the slot due again.
        QCOMPARE(countStarting(QStringLiteral("[ERROR] MomentAutoScheduler - 发送通知失败 ")), 1);
        QCOMPARE(stamp(), QStringLiteral("2025-03-07"));
        // The scheduler turns the failure into a log line, so the exception itself is checked by
        // calling show() directly. Its text has to begin with the D-Bus error name.
        try {
            wait(DesktopNotifications::show(QStringLiteral("t"), std::nullopt));
            QFAIL("a missing service must fail the notification");
        } catch (const std::runtime_error &e) {
            QVERIFY(QString::fromUtf8(e.what()).startsWith(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")));
        }
    }
};

// The include below is needed because the Q_OBJECT classes are defined in this source and not in a
// header; without it their meta-object code would be missing at link time.
KOVRA_TEST_MAIN(TestMomentNotifications)
#include "tst_moment_notifications.moc"
