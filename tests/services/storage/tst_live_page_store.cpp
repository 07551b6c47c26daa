// LivePages through the facade and their preferences.
#include "Fakes.h"
#include "StorageTestUtil.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/storage/ApiConfigStore.h"
#include "services/storage/LivePageStore.h"
#include "services/storage/StorageDatabase.h"
#include "services/storage/StorageService.h"

#include <QFile>

using namespace StorageTest;

namespace {
// JSON texts are written with single quotes here (q turns them into double quotes), which
// keeps them readable and out of the way of moc.
QString q(const char *text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"')); }
// Comparing dumped text instead of Json values makes key order and number spelling part of the
// expectation: 1.0 and 1 would not match.
QString D(const Json &v) { return dumpJson(v); }
Json J(const QString &text) { return Json::parse(text.toStdString()); }
Preferences &prefs() { return Preferences::instance(); }

// Counts captured lines, not occurrences: a line holding the part twice still adds one.
int logCount(const QString &part) {
    int n = 0;
    for (const QString &l : LogCapture::snapshot()) n += l.contains(part) ? 1 : 0;
    return n;
}
} // namespace

class TestLivePageStore : public QObject {
    Q_OBJECT

    StorageFixture m_fixture;

private slots:
    void initTestCase() { LogCapture::install(); }
    // Qt Test runs this before every test function and before each data row. The
    // environmentVariables rows depend on it: each one ends by saving variables, yet the "absent"
    // row must find none stored, and the log counts must start at zero.
    void init() { m_fixture.setUp(); }

    // ------------------------------------------------------------ LivePages

    void livePagesThroughTheFacade() {
        StorageService s(prefs());
        Json p = J(q(
            "{'id':'A','name':'a','slug':'alpha','show_icon':1,'html_code':'<p></p>','created_at':1,'updated_at':999}"));
        wait(s.livePages().saveLivePage(p));
        Json second = J(q(
            "{'id':'B','name':'b','slug':'beta','show_icon':1,'html_code':'<p></p>','created_at':1,'updated_at':1000}"));
        wait(s.livePages().saveLivePage(second));
        QStringList ids;
        for (const Json &row : wait(s.livePages().getLivePages())) ids << toQString(row["id"].get<std::string>());
        // The newest updated_at comes first, compared as a number: 1000 (B) precedes 999 (A),
        // whereas a text comparison would put 999 first.
        QCOMPARE(ids, (QStringList{"B", "A"}));
        // The second argument is the page being edited, which may keep its own slug. A holds
        // alpha, so alpha is free for A but taken for B.
        QCOMPARE(wait(s.livePages().livePageSlugExists("alpha", QString("A"))), false);
        QCOMPARE(wait(s.livePages().livePageSlugExists("alpha", QString("B"))), true);
        Json c = J(
            q("{'id':'C','name':'c','slug':'beta','show_icon':1,'html_code':'<p></p>','created_at':1,'updated_at':1}"));
        // C has a new id but B's slug, so the save must fail on the unique constraint. The two
        // lookups after it show that B was not replaced.
        QVERIFY(failureOf(s.livePages().saveLivePage(c)).contains("UNIQUE"));
        QVERIFY(wait(s.livePages().getLivePageBySlug("beta")).has_value());
        QVERIFY(wait(s.livePages().getLivePageById("B")).has_value());
        wait(s.livePages().deleteLivePage("B"));
        QVERIFY(!wait(s.livePages().getLivePageById("B")).has_value());
    }

    void livePageApiConfig() {
        StorageDatabase db;
        ApiConfigStore apis(prefs(), db);
        LivePageStore s(prefs(), db, apis);
        // Written after the stores are built: the list is read at call time, so a later change to
        // the preference shows up in the same store object.
        prefs().setString("api_configs",
                          q("[{'id':'x','name':'X','isActive':'false'},{'id':'y','name':'Y','isActive':'false'}]"));
        QVERIFY(!s.getLivePageApiConfigId().has_value());
        QCOMPARE(D(wait(s.getLivePageApiConfig())), QStringLiteral("{}"));
        // The chosen id wins although y is not marked active.
        wait(s.setLivePageApiConfigId("y"));
        QCOMPARE(*s.getLivePageApiConfigId(), QStringLiteral("y"));
        QCOMPARE(D(wait(s.getLivePageApiConfig())["name"]), QStringLiteral("\"Y\""));
        // An id that matches no entry is still stored. With no active entry to fall back on, the
        // result is an empty object.
        wait(s.setLivePageApiConfigId("deleted"));
        QCOMPARE(D(wait(s.getLivePageApiConfig())), QStringLiteral("{}"));
        // The stored id is still "deleted", so y is now found through its active flag and not
        // through the selection.
        prefs().setString("api_configs",
                          q("[{'id':'x','name':'X','isActive':'false'},{'id':'y','name':'Y','isActive':'true'}]"));
        QCOMPARE(D(wait(s.getLivePageApiConfig())["id"]), QStringLiteral("\"y\""));
    }

    void environmentVariables_data() {
        QTest::addColumn<QString>("stored"); // "<absent>" for no value
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("logged");
        // Text stays as it is, while numbers and booleans become their JSON spelling, so 1.0 keeps
        // its fraction.
        QTest::newRow("values as text") << q("{'A':5,'B':2.5,'C':'x','D':1.0,'E':true}")
                                        << q("{'A':'5','B':'2.5','C':'x','D':'1.0','E':'true'}") << false;
        QTest::newRow("absent") << "<absent>"
                                << "{}" << false;
        // An empty string counts as no value, so unlike the malformed rows it logs nothing.
        QTest::newRow("empty") << ""
                               << "{}" << false;
        QTest::newRow("not json") << "not json"
                                  << "{}" << true;
        // A parse error can quote its input, so the broken text carries a recognisable token that
        // must not reach the log.
        QTest::newRow("cut off") << q("{'TOKEN':'s3cr3tv4lue") << "{}" << true;
        // Valid JSON that is not an object is also reported as an error and read as empty.
        QTest::newRow("a list") << q("['s3cr3tv4lue']") << "{}" << true;
    }
    void environmentVariables() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QFETCH(bool, logged);
        if (stored != "<absent>") prefs().setString("livepage_env_variables", stored);
        StorageDatabase db;
        ApiConfigStore apis(prefs(), db);
        LivePageStore s(prefs(), db, apis);
        QCOMPARE(D(s.getLivePageEnvVariables()), expected);
        QCOMPARE(logCount("Error parsing LivePage environment variables: "), logged ? 1 : 0);
        for (const QString &line : LogCapture::snapshot()) QVERIFY2(!line.contains("s3cr3tv4lue"), qPrintable(line));
        // Saving replaces the whole set, whatever was stored before: after the first row, A to E
        // are gone and only K remains.
        Json vars = Json::object();
        vars["K"] = "v";
        wait(s.saveLivePageEnvVariables(vars));
        QCOMPARE(prefs().getString("livepage_env_variables"), q("{'K':'v'}"));
    }
};

KOVRA_TEST_MAIN(TestLivePageStore)
#include "tst_live_page_store.moc"
