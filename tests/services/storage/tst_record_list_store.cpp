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
// Comparing dumped text makes key order count as well: a role stored with "similarity_threshold"
// before "b" has to come back in that order.
QString D(const Json &v) { return dumpJson(v); }
Json J(const QString &text) { return Json::parse(text.toStdString()); }
// Fetched anew on each call, because some tests call Preferences::resetInstance() and a kept
// reference would belong to the instance before it.
Preferences &prefs() { return Preferences::instance(); }
} // namespace

// Drives RecordListStore over real preferences: the tests plant raw text under "role_configs" or
// "injected_prompts", call the store, then compare both its answer and the text left behind.
// wait() gives the result of a call and failureOf() its failure text, so an answer of false and a
// failed call are told apart. Steps inside a test build on what earlier ones stored, so their
// order matters.
class TestRecordListStore : public QObject {
    Q_OBJECT

    StorageFixture m_fixture;

private slots:
    void initTestCase() { LogCapture::install(); }
    // Qt Test runs this before each test function and each data row, so rows that write the same
    // key start from a fresh fixture.
    void init() { m_fixture.setUp(); }

    // Ids come from the clock in milliseconds: 1700000000123000 microseconds gives 1700000000123,
    // and the second prompt, added at the same setting, takes the next number, 1700000000124. The
    // id "old" that came with the first prompt is replaced.
    void injectedPrompts() {
        RecordListStore s(prefs());
        TestKit::clock().setMicros(1700000000123000LL);
        Json a = J("{\"id\":\"old\",\"name\":\"a\"}"), b = J("{\"name\":\"b\"}");
        // The new id is written back into the argument, so a and b have to be named objects that
        // can be read again below.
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
        // Adding to an unreadable list starts a new one, which is why the list then holds exactly
        // this prompt.
        Json c = J("{\"name\":\"c\"}");
        QVERIFY(wait(s.addInjectedPrompt(c)));
        QCOMPARE(wait(s.getInjectedPrompts()).size(), size_t(1));
    }

    void roleValuesReadAsText_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("read");
        QTest::newRow("integer") << "{\"id\":\"r\",\"max_recall_count\":7}"
                                 << "{\"id\":\"r\",\"max_recall_count\":\"7\"}";
        // The text keeps the fraction of a whole real: 1.0 becomes "1.0" and not "1".
        QTest::newRow("real") << "{\"similarity_threshold\":1.0,\"b\":0.25}"
                              << "{\"similarity_threshold\":\"1.0\",\"b\":\"0.25\"}";
        QTest::newRow("booleans") << "{\"is_pinned\":true,\"regex_enabled\":false}"
                                  << "{\"is_pinned\":\"true\",\"regex_enabled\":\"false\"}";
        // Nested values turn into their compact dump, so the space in [1, 2] is gone from the
        // expected text.
        QTest::newRow("object and array") << "{\"x\":{\"a\":[1, 2]},\"y\":[]}"
                                          << "{\"x\":\"{\\\"a\\\":[1,2]}\",\"y\":\"[]\"}";
        // A null is left out altogether; it must not turn into the text "null".
        QTest::newRow("null dropped") << "{\"id\":\"r\",\"avatar\":null,\"name\":\"A\"}"
                                      << "{\"id\":\"r\",\"name\":\"A\"}";
    }
    void roleValuesReadAsText() {
        QFETCH(QString, stored);
        QFETCH(QString, read);
        // The row's role goes second, behind one that holds only texts, to show that such a role
        // passes unchanged and that the order is kept.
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
        // The outer shape is right here, but an element that is not an object still fails the
        // whole list.
        QTest::newRow("list of texts") << "[\"r\"]";
    }
    void unreadableRoleListFails() {
        QFETCH(QString, stored);
        prefs().setString("role_configs", stored);
        RecordListStore s(prefs());
        QVERIFY(!failureOf(s.getRoleConfigs()).isEmpty());
        // A failed read must leave the stored text alone, or the user's roles would be lost with
        // it.
        QCOMPARE(prefs().getString("role_configs"), stored);
    }

    // The role list is parsed once and kept in step by its own writes (every facade shares
    // it); a value stored another way (a restore, a sync) is read again; readers of the
    // preference (backups, sync) see the latest list.
    void heldRoleListStaysInStep() {
        prefs().setString("role_configs", R"([{"id":"a","name":"A","n":5}])");
        RecordListStore s(prefs());
        const RoleSnapshot first = s.roleSnapshot();
        // The same pointer twice means that the second call did not parse the text again.
        QCOMPARE(s.roleSnapshot().get(), first.get());
        QCOMPARE(D(*first->at(0)), QStringLiteral(R"({"id":"a","name":"A","n":"5"})"));
        // This copies the references and not the roles, so the first role stays the same object in
        // the next snapshot, as checked below.
        RoleRefs changed = *first;
        changed.push_back(std::make_shared<const Json>(J(R"({"id":"b","name":"B"})")));
        s.storeRoles(changed);
        const RoleSnapshot second = RecordListStore(prefs()).roleSnapshot();
        QCOMPARE(second->size(), size_t(2));
        QCOMPARE(second->at(0).get(), first->at(0).get());
        // The number 5 was stored, but the converted text "5" is written: a role's values change
        // on disk with the next write of the list.
        QCOMPARE(prefs().getString("role_configs"),
                 QStringLiteral(R"([{"id":"a","name":"A","n":"5"},{"id":"b","name":"B"}])"));
        // This goes past the store, so the held list no longer matches the preference and has to
        // be parsed again.
        prefs().setString("role_configs", R"([{"id":"c","name":"C"}])");
        const RoleSnapshot restored = wait(s.loadRoleSnapshot());
        QCOMPARE(restored->size(), size_t(1));
        QCOMPARE(s.roleSnapshot().get(), restored.get());
        QCOMPARE(D(wait(s.getRoleConfigs())), QStringLiteral(R"([{"id":"c","name":"C"}])"));
        QCOMPARE(D(wait(s.getRoleConfig(QStringLiteral("c")))), QStringLiteral(R"({"id":"c","name":"C"})"));
        Preferences::resetInstance();
        QCOMPARE(D(wait(RecordListStore(prefs()).getRoleConfigs())), QStringLiteral(R"([{"id":"c","name":"C"}])"));
    }

    // A write that fails and a stop before the next one: the list on disk is the last one
    // written, whole.
    void stopAfterFailedWriteLeavesTheLastList() {
        {
            RecordListStore s(prefs());
            wait(s.saveRoleConfigs(J(R"([{"id":"one"}])")));
            // The short list must reach the disk before the size limit starts; it is what the end
            // of the test expects to find.
            QVERIFY(prefs().flush());
            // Each ignoreMessage call covers one warning, and an expected warning that does not
            // come fails the test: one is for the flush, one for the write in resetInstance().
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot write")));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot write")));
            const TestKit::FileSizeLimit limit(8);
            wait(s.saveRoleConfigs(J(R"([{"id":"two","name":"longer than the limit"}])")));
            QVERIFY(!prefs().flush());
            Preferences::resetInstance(); // its last write fails too
        }
        QCOMPARE(D(wait(RecordListStore(prefs()).getRoleConfigs())), QStringLiteral(R"([{"id":"one"}])"));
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
        // The unknown id goes first, while the bin is still empty, to show that a refused deletion
        // leaves no copy there.
        QVERIFY(!wait(s.deleteRoleConfig("zz")));
        QVERIFY(QDir(home + "/recycle_bin").entryList(QDir::Files).isEmpty());
        QVERIFY(wait(s.deleteRoleConfig("r1")));
        QCOMPARE(QDir(home + "/recycle_bin").entryList(QDir::Files).size(), 1);
        QCOMPARE(prefs().getString("role_configs"), QStringLiteral("[{\"id\":\"r2\",\"name\":\"B\"}]"));
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so the moc output has to be included after
// it.
KOVRA_TEST_MAIN(TestRecordListStore)
#include "tst_record_list_store.moc"
