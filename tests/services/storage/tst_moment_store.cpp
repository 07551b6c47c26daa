// Moments: preferences with their defaults, the Unsplash access key kept in the secure store,\nand the table operations through the facade.
#include "Fakes.h"
#include "StorageTestUtil.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/storage/MomentStore.h"
#include "services/storage/StorageDatabase.h"
#include "services/storage/StorageService.h"

#include <QFile>

using namespace StorageTest;

namespace {
// JSON texts are written with single quotes here (q turns them into double quotes), which
// keeps them readable and out of the way of moc.
QString q(const char *text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"')); }
QString D(const Json &v) { return dumpJson(v); }
Json J(const QString &text) { return Json::parse(text.toStdString()); }
Preferences &prefs() { return Preferences::instance(); }

// A file that cannot be opened reads as empty, and a check that text is missing would then pass.
// Callers therefore flush the preferences first.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Gives the number of captured lines containing the part, so a test can tell one report from
// repeated ones.
int logCount(const QString &part) {
    int n = 0;
    for (const QString &l : LogCapture::snapshot()) n += l.contains(part) ? 1 : 0;
    return n;
}
} // namespace

class TestMomentStore : public QObject {
    Q_OBJECT

    StorageFixture m_fixture;

private slots:
    void initTestCase() { LogCapture::install(); }
    // Runs before every test and every data row. The autoConfig rows need it, since they share one
    // preference key and each expects its own log count.
    void init() { m_fixture.setUp(); }

    // ------------------------------------------------------------ LivePages

    // ------------------------------------------------------------ moments preferences

    void momentsDefaults() {
        StorageDatabase db;
        MomentStore s(prefs(), db);
        // With nothing stored, the key reads as an empty string while the two selected ids read as
        // null.
        QCOMPARE(
            D(wait(s.getMomentsConfig())),
            q("{'maxChatRecords':20,'enableImageGeneration':false,'unsplashAccessKey':'','selectedApiId':null,'selectedChatId':null}"));
    }

    void momentsWrites() {
        StorageDatabase db;
        MomentStore s(prefs(), db);
        wait(s.saveMomentsConfig(true, 35, QString("api1"), QString("chat1"), "K3y"));
        QCOMPARE(
            D(wait(s.getMomentsConfig())),
            q("{'maxChatRecords':35,'enableImageGeneration':true,'unsplashAccessKey':'K3y','selectedApiId':'api1','selectedChatId':'chat1'}"));
        // An empty chat id means no selection: the preference is removed and the getter returns
        // nullopt.
        wait(s.saveMomentsSelectedChatId(QString("")));
        QVERIFY(!prefs().contains("moments_selected_chat_id"));
        QVERIFY(!wait(s.getMomentsSelectedChatId()).has_value());
        // The api id treats empty text differently from the chat id: it is kept as a value and
        // read back as "". Only nullopt removes the preference.
        wait(s.saveMomentsSelectedApiId(QString("")));
        QCOMPARE(*wait(s.getMomentsSelectedApiId()), QString(""));
        wait(s.saveMomentsSelectedApiId(std::nullopt));
        QVERIFY(!prefs().contains("moments_selected_api_id"));
        // The chat id is already absent here, so this covers clearing a selection that does not
        // exist.
        wait(s.saveMomentsSelectedChatId(std::nullopt));
        QVERIFY(!wait(s.getMomentsSelectedChatId()).has_value());
    }

    void accessKeyRestsInTheSecureStore() {
        StorageDatabase db;
        MomentStore s(prefs(), db);
        wait(s.saveMomentsUnsplashAccessKey("K3y"));
        // Pushes pending preferences to disk, so that the file read next reflects the save.
        QVERIFY(prefs().flush());
        QVERIFY(!readFile(prefs().filePath()).contains("K3y"));
        QCOMPARE(wait(s.getMomentsUnsplashAccessKey()), QStringLiteral("K3y"));
        // Saving an empty key erases the secret instead of storing an empty one. The check on the
        // whole vault would also catch an entry left under another name.
        wait(s.saveMomentsUnsplashAccessKey(""));
        QCOMPARE(wait(s.getMomentsUnsplashAccessKey()), QString());
        QVERIFY(m_fixture.vault->entries.isEmpty());
    }

    void plainAccessKeyMovesAtFirstRead() {
        // Plants the key as plain text in the preferences, before the store exists. The first read
        // must return it and also take it out of there.
        prefs().setString("moments_unsplash_access_key", "0ldK3y");
        StorageDatabase db;
        MomentStore s(prefs(), db);
        QCOMPARE(wait(s.getMomentsUnsplashAccessKey()), QStringLiteral("0ldK3y"));
        QVERIFY(!prefs().contains("moments_unsplash_access_key"));
        QVERIFY(prefs().flush());
        QVERIFY(!readFile(prefs().filePath()).contains("0ldK3y"));
        // The preference is gone by now, so this second read shows the key was moved and not
        // merely dropped after the first one.
        QCOMPARE(wait(s.getMomentsUnsplashAccessKey()), QStringLiteral("0ldK3y"));
    }

    void autoConfig_data() {
        // The marker separates a missing preference from one stored as an empty string; both give
        // the defaults without a log line.
        QTest::addColumn<QString>("stored"); // "<absent>" for no value
        QTest::addColumn<bool>("logged");
        QTest::newRow("absent") << "<absent>" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("not json") << "not json" << true;
        // Parses as JSON but is not an object, so it is logged and replaced by the defaults like
        // broken text.
        QTest::newRow("a list") << "[1]" << true;
    }
    void autoConfig() {
        QFETCH(QString, stored);
        QFETCH(bool, logged);
        // The role id ends the preference name, so r1 here matches the role asked for below.
        if (stored != "<absent>") prefs().setString("moments_auto_config_r1", stored);
        StorageDatabase db;
        MomentStore s(prefs(), db);
        // Every row expects the same default: disabled, with three groups at 9, 13 and 20. The
        // hours are floating point, hence 9.0 in the dumped text.
        QCOMPARE(
            D(wait(s.getMomentsAutoConfig("r1"))),
            q("{'enabled':false,'groups':[{'hour':9.0,'enabled':false,'notify':true,'lastRunDate':null},{'hour':13.0,'enabled':false,'notify':true,'lastRunDate':null},{'hour':20.0,'enabled':false,'notify':true,'lastRunDate':null}]}"));
        QCOMPARE(logCount(QStringLiteral("解析角色自动生成配置失败: ")), logged ? 1 : 0);
    }

    void autoConfigRoundTrip() {
        StorageDatabase db;
        MomentStore s(prefs(), db);
        // Each value differs from the defaults, including a fractional hour (7.5) and a single
        // group instead of three, so a fallback to the defaults cannot pass as a round trip.
        const Json schedule = J(
            q("{'enabled':true,'groups':[{'hour':7.5,'enabled':true,'notify':false,'lastRunDate':'2024-06-01'}]}"));
        wait(s.saveMomentsAutoConfig("r2", schedule));
        QCOMPARE(D(wait(s.getMomentsAutoConfig("r2"))), D(schedule));
        // Saving for r2 must leave r1 on the defaults, as schedules are kept per role.
        QCOMPARE(D(wait(s.getMomentsAutoConfig("r1"))), D(MomentStore::defaultMomentsAutoConfig()));
    }

    void momentsThroughTheFacade() {
        StorageService s(prefs());
        Json m = J(q(
            "{'id':'m1','role_id':'r1','role_name':'R','content':'c','timestamp':'2024-01-01T00:00:00.000','created_at':'2024-01-01T00:00:00.000'}"));
        wait(s.moments().createMoment(m));
        QCOMPARE(wait(s.moments().getRoleMomentsCount("r1")), 1);
        // Returns the state after the toggle: the moment had no likes, so the first call gives
        // true and the list below holds one entry.
        QCOMPARE(wait(s.moments().toggleMomentLike("m1", "ME")), true);
        QCOMPARE(wait(s.moments().getRoleMoments("r1", 20)).front()["likes"].size(), size_t(1));
        // The moment still has a like when it is deleted, and the role's count must drop from 1 to
        // 0.
        wait(s.moments().deleteMoment("m1"));
        QCOMPARE(wait(s.moments().getRoleMomentsCount("r1")), 0);
    }
};

KOVRA_TEST_MAIN(TestMomentStore)
#include "tst_moment_store.moc"
