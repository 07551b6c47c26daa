// Record lists in the preferences: roles, injected prompts.
#include "Fakes.h"
#include "StorageTestUtil.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/app/ApiKeyCheck.h"
#include "services/storage/RecordListStore.h"
#include "services/storage/StorageApiConfigSource.h"
#include "utils/api/ApiConfigRecord.h"

#include <QDir>

using namespace StorageTest;

namespace {
QString D(const Json &v) { return dumpJson(v); }
Json J(const QString &text) { return Json::parse(text.toStdString()); }
Preferences &prefs() { return Preferences::instance(); }
} // namespace

class TestRecordListStore : public QObject {
    Q_OBJECT

    StorageFixture m_fixture;

private slots:
    void initTestCase() { LogCapture::install(); }
    void init() { m_fixture.setUp(); }

    void injectedPrompts() {
        RecordListStore s(prefs());
        TestKit::clock().setMicros(1700000000123000LL);
        Json a = J("{\"id\":\"old\",\"name\":\"a\"}"), b = J("{\"name\":\"b\"}");
        QVERIFY(wait(s.addInjectedPrompt(a)));
        QVERIFY(wait(s.addInjectedPrompt(b)));
        QCOMPARE(D(a["id"]), QStringLiteral("\"1700000000123\""));
        QCOMPARE(D(b["id"]), QStringLiteral("\"1700000000124\""));
        const QString before = prefs().getString("injected_prompts");
        QVERIFY(!wait(s.updateInjectedPrompt(J("{\"id\":\"none\",\"name\":\"x\"}"))));
        QCOMPARE(prefs().getString("injected_prompts"), before);
        prefs().setString("injected_prompts", "not json");
        QCOMPARE(D(wait(s.getInjectedPrompts())), QStringLiteral("[]"));
        QVERIFY(LogCapture::contains("Error parsing injected prompts: "));
        Json c = J("{\"name\":\"c\"}");
        QVERIFY(wait(s.addInjectedPrompt(c)));
        QCOMPARE(wait(s.getInjectedPrompts()).size(), size_t(1));
    }

    void roleValuesReadAsText_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("read");
        QTest::newRow("integer") << "{\"id\":\"r\",\"max_recall_count\":7}"
                                 << "{\"id\":\"r\",\"max_recall_count\":\"7\"}";
        QTest::newRow("real") << "{\"similarity_threshold\":1.0,\"b\":0.25}"
                              << "{\"similarity_threshold\":\"1.0\",\"b\":\"0.25\"}";
        QTest::newRow("booleans") << "{\"is_pinned\":true,\"regex_enabled\":false}"
                                  << "{\"is_pinned\":\"true\",\"regex_enabled\":\"false\"}";
        QTest::newRow("object and array") << "{\"x\":{\"a\":[1, 2]},\"y\":[]}"
                                          << "{\"x\":\"{\\\"a\\\":[1,2]}\",\"y\":\"[]\"}";
        QTest::newRow("null dropped") << "{\"id\":\"r\",\"avatar\":null,\"name\":\"A\"}"
                                      << "{\"id\":\"r\",\"name\":\"A\"}";
    }
    void roleValuesReadAsText() {
        QFETCH(QString, stored);
        QFETCH(QString, read);
        prefs().setString("role_configs", "[{\"id\":\"first\",\"name\":\"Lia\"}," + stored + "]");
        RecordListStore s(prefs());
        const Json roles = wait(s.getRoleConfigs());
        QCOMPARE(roles.size(), size_t(2));
        QCOMPARE(D(roles[0]), QStringLiteral("{\"id\":\"first\",\"name\":\"Lia\"}"));
        QCOMPARE(D(roles[1]), read);
    }

    void unreadableRoleListFails_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not json") << "[{";
        QTest::newRow("object") << "{\"id\":\"r\"}";
        QTest::newRow("list of texts") << "[\"r\"]";
    }
    void unreadableRoleListFails() {
        QFETCH(QString, stored);
        prefs().setString("role_configs", stored);
        RecordListStore s(prefs());
        QVERIFY(!failureOf(s.getRoleConfigs()).isEmpty());
        QCOMPARE(prefs().getString("role_configs"), stored);
    }

    void deleteUnknownRole() {
        prefs().setString("role_configs", "[{\"id\":\"r1\",\"name\":\"A\"}]");
        RecordListStore s(prefs());
        QVERIFY(!wait(s.deleteRoleConfig("zz")));
        QVERIFY(LogCapture::contains("RoleConfigs - Role not found: "));
    }

    void deleteRoleMovesItToTheBin() {
        const QString home = QString::fromLocal8Bit(qgetenv("KOVRA_HOME"));
        prefs().setString("role_configs", "[{\"id\":\"r1\",\"name\":\"A\"},{\"id\":\"r2\",\"name\":\"B\"}]");
        RecordListStore s(prefs());
        QVERIFY(!wait(s.deleteRoleConfig("zz")));
        QVERIFY(QDir(home + "/recycle_bin").entryList(QDir::Files).isEmpty());
        QVERIFY(wait(s.deleteRoleConfig("r1")));
        QCOMPARE(QDir(home + "/recycle_bin").entryList(QDir::Files).size(), 1);
        QCOMPARE(prefs().getString("role_configs"), QStringLiteral("[{\"id\":\"r2\",\"name\":\"B\"}]"));
    }
};

KOVRA_TEST_MAIN(TestRecordListStore)
#include "tst_record_list_store.moc"
