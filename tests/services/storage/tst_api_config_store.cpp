// The API configurations in the preferences, with their keys kept in the secure store.
#include "Fakes.h"
#include "StorageTestUtil.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/app/ApiKeyCheck.h"
#include "services/storage/ApiConfigStore.h"
#include "services/storage/StorageApiConfigSource.h"
#include "services/storage/StorageDatabase.h"
#include "services/storage/StorageService.h"
#include "utils/api/ApiConfigRecord.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

using namespace StorageTest;

namespace {
// Values are compared as text, so the order of the keys counts as well as their contents.
QString D(const Json &v) { return dumpJson(v); }
Json J(const QString &text) { return Json::parse(text.toStdString()); }
Preferences &prefs() { return Preferences::instance(); }
} // namespace

// Drives the store through real preferences and an in-memory vault, looking at both sides
// separately: the preferences must hold the list without keys, the vault one entry per
// configuration, named "api_config/" plus its id. Reading through the store joins the two again.
// Several cases write the preferences directly to imitate data that the store did not save itself.
class TestApiConfigStore : public QObject {
    Q_OBJECT

    StorageFixture m_fixture;

private slots:
    // Installed once for the class. A second install would record the capture's own handler as the
    // previous one, and it would then call itself without end.
    void initTestCase() { LogCapture::install(); }
    // Each case gets a new home and a new vault, so a key found in the vault was put there by that
    // case.
    void init() { m_fixture.setUp(); }

    void defaultApiConfigWhenAbsent() {
        StorageDatabase db;
        ApiConfigStore s(prefs(), db);
        const Json list = wait(s.getApiConfigs());
        QCOMPARE(list.size(), size_t(1));
        const Json &c = list[0];
        // The number of fields and their order are fixed together, since the order check below
        // compares the complete list.
        QCOMPARE(c.size(), size_t(23));
        const QStringList order{"id",
                                "name",
                                "apiSpec",
                                "apiKey",
                                "apiBaseUrl",
                                "chatModel",
                                "embeddingModel",
                                "embeddingApiUrl",
                                "embeddingApiKey",
                                "summaryModel",
                                "summaryApiUrl",
                                "summaryApiKey",
                                "speechModel",
                                "speechModelParams",
                                "imageModel",
                                "imageModelParams",
                                "imageApiUrl",
                                "imageApiKey",
                                "asrModel",
                                "asrModelParams",
                                "asrApiUrl",
                                "asrApiKey",
                                "isActive"};
        QStringList keys;
        for (const auto &item : c.items()) keys << toQString(item.key());
        QCOMPARE(keys, order);
        QCOMPARE(D(c["id"]), QStringLiteral("\"siliconflow\""));
        QCOMPARE(D(c["name"]), QStringLiteral("\"Swipe left to edit name and key\""));
        QCOMPARE(D(c["chatModel"]), QStringLiteral("\"deepseek-ai/DeepSeek-V3\""));
        QCOMPARE(D(c["isActive"]), QStringLiteral("\"true\""));
        // Reading the built-in default must not store it.
        QVERIFY(!prefs().contains("api_configs"));
        QCOMPARE(D(wait(s.getDefaultApiConfig())), D(c));
        QCOMPARE(D(wait(s.getActiveApiConfig())), D(c));
    }

    void activeRules_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("defaultFailure");
        QTest::addColumn<QString>("defaultId");
        QTest::addColumn<QString>("active");
        // A stored empty list is not the same as an absent one: the built-in default does not step
        // in, so asking for the default fails and the active configuration is an empty object.
        QTest::newRow("empty") << "[]"
                               << "No API configs"
                               << ""
                               << "{}";
        // Only the exact text "true" marks an entry as active. With "TRUE" none is active, so the
        // default falls back to the first entry, "a", while the active one stays empty.
        QTest::newRow("capitals") << "[{\"id\":\"a\",\"isActive\":\"false\"},{\"id\":\"b\",\"isActive\":\"TRUE\"}]"
                                  << ""
                                  << "a"
                                  << "{}";
        // With a flagged entry both questions give the same answer, even though it is not the
        // first.
        QTest::newRow("second") << "[{\"id\":\"a\"},{\"id\":\"b\",\"isActive\":\"true\"}]"
                                << ""
                                << "b"
                                << "{\"id\":\"b\",\"isActive\":\"true\"}";
    }
    void activeRules() {
        QFETCH(QString, stored);
        QFETCH(QString, defaultFailure);
        QFETCH(QString, defaultId);
        QFETCH(QString, active);
        // Written past the store, so the rows can hold lists exactly as given.
        prefs().setString("api_configs", stored);
        StorageDatabase db;
        ApiConfigStore s(prefs(), db);
        // A row with a failure text expects the call to throw; the others compare the id of the
        // entry returned.
        if (!defaultFailure.isEmpty()) QCOMPARE(failureOf(s.getDefaultApiConfig()), defaultFailure);
        else QCOMPARE(toQString(wait(s.getDefaultApiConfig())["id"].get<std::string>()), defaultId);
        QCOMPARE(D(wait(s.getActiveApiConfig())), D(J(active)));
    }

    // --- keys ---

    void keysRestInTheVault() {
        StorageDatabase db;
        ApiConfigStore s(prefs(), db);
        Json list = J(
            "[{\"id\":\"A\",\"name\":\"a\",\"apiKey\":\"\",\"summaryApiKey\":\"\"},{\"id\":\"B\",\"apiKey\":\"\"}]");
        // A has two keys and B has one, which lets the steps below clear one key of an entry and
        // remove another entry as a whole.
        list[0]["apiKey"] = TestKit::markerSecret(1).toStdString();
        list[0]["summaryApiKey"] = TestKit::markerSecret(2).toStdString();
        list[1]["apiKey"] = TestKit::markerSecret(8).toStdString();
        wait(s.saveApiConfigs(list));
        QVERIFY(!prefs().getString("api_configs").contains(TestKit::markerSecret(1)));
        QVERIFY(!prefs().getString("api_configs").contains(TestKit::markerSecret(8)));
        // The key field stays in the stored list as an empty string, so the record keeps its
        // shape.
        QCOMPARE(D(J(prefs().getString("api_configs"))[0]["apiKey"]), QStringLiteral("\"\""));
        // Reading puts each key back into its own field; the result must match what was saved,
        // down to the field order.
        QCOMPARE(D(wait(s.getApiConfigs())), D(list));
        // Clearing a key removes it from the entry.
        list[0]["apiKey"] = "";
        wait(s.saveApiConfigs(list));
        QVERIFY(!m_fixture.vault->entries.value("api_config/A").contains(TestKit::markerSecret(1)));
        // Both keys of A share one vault entry, so clearing the first must rewrite that entry and
        // not erase it.
        QVERIFY(m_fixture.vault->entries.value("api_config/A").contains(TestKit::markerSecret(2)));
        // Removing B (no chat uses it) removes its entry.
        list.erase(1);
        wait(s.saveApiConfigs(list));
        QVERIFY(!m_fixture.vault->entries.contains("api_config/B"));
    }

    void plainKeyFromAnOlderBuildMoves() {
        Json stored = J("[{\"id\":\"A\",\"apiKey\":\"\"}]");
        // The key is placed in the preferences in plain text, where the store itself would not
        // leave it.
        stored[0]["apiKey"] = TestKit::markerSecret(3).toStdString();
        prefs().setString("api_configs", dumpJson(stored));
        StorageDatabase db;
        ApiConfigStore s(prefs(), db);
        // The read alone moves the key: it returns it to the caller, writes it to the vault and
        // blanks it in the preferences, without any save.
        const Json first = wait(s.getApiConfigs());
        QCOMPARE(toQString(first[0]["apiKey"].get<std::string>()), TestKit::markerSecret(3));
        QVERIFY(!prefs().getString("api_configs").contains(TestKit::markerSecret(3)));
        QVERIFY(m_fixture.vault->entries.value("api_config/A").contains(TestKit::markerSecret(3)));
        // The second read finds no key in the preferences, so this value comes from the vault.
        QCOMPARE(toQString(wait(s.getApiConfigs())[0]["apiKey"].get<std::string>()), TestKit::markerSecret(3));
    }

    void idlessKeyedEntryGetsAnIdOnSave() {
        const QString home = QString::fromLocal8Bit(qgetenv("KOVRA_HOME"));
        // Without an id there is no name for a vault entry, so the keys cannot be moved until the
        // entry has one.
        Json stored = J("[{\"name\":\"old\",\"apiKey\":\"\",\"imageApiKey\":\"\"}]");
        stored[0]["apiKey"] = TestKit::markerSecret(4).toStdString();
        stored[0]["imageApiKey"] = TestKit::markerSecret(5).toStdString();
        prefs().setString("api_configs", dumpJson(stored));
        StorageDatabase db;
        ApiConfigStore s(prefs(), db);
        // The entry is read and saved back unchanged, which is the moment it receives its id and
        // its keys leave the list.
        wait(s.saveApiConfigs(wait(s.getApiConfigs())));
        // Brings the saved values to disk first; otherwise the scan below could look at outdated
        // files.
        QVERIFY(prefs().flush());

        // Searches all files under the home folder, hidden ones too, as a key could also remain in
        // a file other than the preferences.
        QDirIterator it(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int scanned = 0;
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray text = f.readAll();
            ++scanned;
            for (int n : {4, 5})
                QVERIFY2(!text.contains(TestKit::markerSecret(n).toUtf8()), qPrintable(QFileInfo(f).fileName()));
        }
        // A scan that found no file would prove nothing.
        QVERIFY(scanned >= 1);
        const Json now = J(prefs().getString("api_configs"));
        const QString id = toQString(now[0]["id"].get<std::string>());
        // 36 characters is the length of a UUID without braces: 32 hex digits and four hyphens.
        QCOMPARE(id.size(), 36);
        QCOMPARE(D(now[0]["name"]), QStringLiteral("\"old\""));
        const Json read = wait(s.getApiConfigs());
        // The id must stay the same on later reads, as the vault entry is found by it.
        QCOMPARE(toQString(read[0]["id"].get<std::string>()), id);
        QCOMPARE(toQString(read[0]["apiKey"].get<std::string>()), TestKit::markerSecret(4));
        QCOMPARE(toQString(read[0]["imageApiKey"].get<std::string>()), TestKit::markerSecret(5));
        // The log lines captured since init() must not show a key either.
        for (const QString &line : LogCapture::snapshot())
            QVERIFY(!line.contains(QStringLiteral("kovra-marker-secret")));
    }

    void failingVault() {
        StorageDatabase db;
        ApiConfigStore s(prefs(), db);
        Json list = J("[{\"id\":\"A\",\"apiKey\":\"\"}]");
        list[0]["apiKey"] = TestKit::markerSecret(4).toStdString();
        // A successful save first, so there is a known state that the failures below must leave
        // alone.
        wait(s.saveApiConfigs(list));
        const QString before = prefs().getString("api_configs");
        const auto entries = m_fixture.vault->entries;
        m_fixture.vault->failReads = true;
        // A vault that cannot be read has to fail the call. Returning the list with empty keys
        // would be dangerous, since saving an empty key clears the stored one.
        QVERIFY(!failureOf(s.getApiConfigs()).isEmpty());
        QCOMPARE(prefs().getString("api_configs"), before);
        m_fixture.vault->failReads = false;
        m_fixture.vault->failWrites = true;
        list[0]["apiKey"] = TestKit::markerSecret(5).toStdString();
        // The new name has nothing to do with the vault, yet it must not be stored either: if the
        // keys cannot be written, the whole save leaves the list as it was.
        list[0]["name"] = "renamed";
        QVERIFY(!failureOf(s.saveApiConfigs(list)).isEmpty());
        QCOMPARE(prefs().getString("api_configs"), before);
        QCOMPARE(m_fixture.vault->entries, entries);
    }

    void keyCheckReadsThroughTheFacade() {
        StorageService s(prefs());
        Json list = J("[{\"id\":\"A\",\"apiKey\":\"\",\"apiBaseUrl\":\"https://api.example.com/v1\"}]");
        list[0]["apiKey"] = TestKit::markerSecret(6).toStdString();
        wait(s.apiConfigs().saveApiConfigs(list));
        // The stored list alone is keyless; the facade fills the key back.
        QVERIFY(!ApiKeyCheck::anyKeyed(J(prefs().getString("api_configs"))));
        // From here on the global source answers from storage, so the check sees the keys filled
        // in.
        registerStorageApiConfigSource();
        QVERIFY(ApiKeyCheck::anyKeyed(wait(ApiConfigSource::instance().getApiConfigs())));
        // The source is global and would otherwise stay registered for the cases that follow.
        ApiConfigSource::replace(nullptr);
    }

    void savesRunOneAtATime() {
        StorageDatabase db;
        ApiConfigStore s(prefs(), db);
        Json a = J("[{\"id\":\"A\",\"apiKey\":\"k-first-1111\"}]"),
             b = J("[{\"id\":\"B\",\"apiKey\":\"k-second-2222\"}]");
        // Each vault write now waits 20 ms, so the second save is requested while the first is
        // still under way.
        m_fixture.vault->slowWrites = true;
        bool done1 = false, done2 = false;
        std::exception_ptr e1, e2;
        // Both saves are started before either is waited for. The flags and exception pointers are
        // filled in when a save ends, so they have to outlive the tasks.
        auto t1 = TestKit::detail::captureDone(s.saveApiConfigs(a), e1, done1);
        auto t2 = TestKit::detail::captureDone(s.saveApiConfigs(b), e2, done2);
        TestKit::detail::spinUntil(done1);
        TestKit::detail::spinUntil(done2);
        QVERIFY(!e1 && !e2);
        // A name is noted after its wait, so this is the order in which the writes finished.
        QCOMPARE(m_fixture.vault->writeOrder, (QStringList{"api_config/A", "api_config/B"}));
        QCOMPARE(D(J(prefs().getString("api_configs"))[0]["id"]), QStringLiteral("\"B\""));
        // The second list has no A, so its save must remove the entry that the first one wrote. It
        // can do so only if it starts from the finished result of the first save.
        QVERIFY(!m_fixture.vault->entries.contains("api_config/A"));
    }
};

KOVRA_TEST_MAIN(TestApiConfigStore)
#include "tst_api_config_store.moc"
