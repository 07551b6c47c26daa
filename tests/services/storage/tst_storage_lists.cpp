// Simple settings and record lists in the preferences, with the API keys kept apart.
#include "Fakes.h"
#include "StorageTestUtil.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/app/ApiKeyCheck.h"
#include "services/storage/StorageApiConfigSource.h"
#include "services/storage/StorageService.h"
#include "utils/api/ApiConfigRecord.h"

#include <QDir>

using namespace StorageTest;

namespace {
// Json keeps keys in the order they were added, so comparing dumps also checks the order of the
// fields.
QString D(const Json &v) { return dumpJson(v); }
Json J(const QString &text) { return Json::parse(text.toStdString()); }
Preferences &prefs() { return Preferences::instance(); }
} // namespace

// Runs the settings and record lists through StorageService, the facade over the single stores,
// and adds what concerns API keys. A saved config list is split: the list goes to the
// "api_configs" preference without its keys, and the keys go to the vault under "api_config/" and
// the config's id. Reading puts the two together again. The key tests therefore look at three
// places: the facade's answer, the raw preference and the entries of the in-memory vault.
class TestStorageLists : public QObject {
    Q_OBJECT

    MemoryVault *m_vault = nullptr;

private slots:
    void initTestCase() { LogCapture::install(); }
    // Gives each test and each data row a new home folder, a new vault and an empty log. The log
    // has to be cleared because LogCapture is installed once for the whole run, and a line from an
    // earlier row would satisfy a later check.
    void init() {
        TestKit::freshHome();
        auto vault = std::make_unique<MemoryVault>();
        // The pointer is taken before the move, since the unique_ptr is empty afterwards.
        m_vault = vault.get();
        KeyVault::replace(std::move(vault));
        LogCapture::lines().clear();
    }

    // The facade must hand out the same built-in values as the settings store when nothing is
    // stored. A missing system prompt stays an empty optional.
    void freshDefaults() {
        StorageService s(prefs());
        QCOMPARE(wait(s.getHistoryCount()), 10);
        QCOMPARE(wait(s.getMaxTokens()), 10000);
        QCOMPARE(wait(s.getTemperature()), 0.0);
        QCOMPARE(wait(s.getEnableTemperature()), false);
        QCOMPARE(wait(s.getGroupChatHistoryCount()), 20);
        QCOMPARE(wait(s.getGroupChatMaxTokens()), 20000);
        QCOMPARE(wait(s.getChatMessagePageSize()), 100);
        QCOMPARE(wait(s.getFloatingBallAlpha()), 0.3);
        QVERIFY(!wait(s.getSystemPrompt()).has_value());
    }

    void alphaClamps_data() {
        QTest::addColumn<double>("alpha");
        QTest::addColumn<double>("stored");
        QTest::newRow("above") << 1.7 << 1.0;
        QTest::newRow("below") << -0.2 << 0.0;
        QTest::newRow("inside") << 0.5 << 0.5;
    }
    void alphaClamps() {
        QFETCH(double, alpha);
        QFETCH(double, stored);
        StorageService s(prefs());
        // The value is limited when it is saved, so -0.2 is already 0.0 in the preference that the
        // next line reads directly.
        wait(s.setFloatingBallAlpha(alpha));
        QCOMPARE(*prefs().readReal("floating_ball_alpha").value, stored);
    }

    void position_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("present");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::newRow("integers") << "{\"x\": 12, \"y\": 40}" << true << 12.0 << 40.0;
        // A text in place of one number makes the whole position absent; the other coordinate is
        // not used alone.
        QTest::newRow("text x") << "{\"x\": \"a\", \"y\": 1}" << false << 0.0 << 0.0;
        QTest::newRow("not json") << "nope" << false << 0.0 << 0.0;
    }
    void position() {
        QFETCH(QString, stored);
        QFETCH(bool, present);
        QFETCH(double, x);
        QFETCH(double, y);
        prefs().setString("floating_ball_position", stored);
        StorageService s(prefs());
        const auto p = wait(s.getFloatingBallPosition());
        QCOMPARE(p.has_value(), present);
        if (present) QCOMPARE(*p, QPointF(x, y));
    }

    // Integers passed in are stored with a fraction, so 300 is written as 300.0.
    void positionIsWrittenAsReals() {
        StorageService s(prefs());
        wait(s.saveFloatingBallPosition(300, 300));
        QCOMPARE(prefs().getString("floating_ball_position"), QStringLiteral("{\"x\":300.0,\"y\":300.0}"));
    }

    void categories_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("logged");
        QTest::newRow("duplicates") << "[\"character\",\"character\",\"eventbook\"]"
                                    << QStringList{"character", "eventbook"} << false;
        QTest::newRow("not json") << "not json" << QStringList{} << true;
        QTest::newRow("numbers") << "[1]" << QStringList{} << true;
    }
    void categories() {
        QFETCH(QString, stored);
        QFETCH(QStringList, expected);
        QFETCH(bool, logged);
        prefs().setString("notebook_auto_load_categories_c1", stored);
        StorageService s(prefs());
        QStringList got = s.getNotebookAutoLoadCategories("c1").values();
        got.sort();
        QCOMPARE(got, expected);
        // Checked in both directions: duplicates are merged silently, while broken text and a list
        // of numbers have to leave a log line.
        QCOMPARE(LogCapture::contains("Error parsing notebook auto load categories: "), logged);
        QVERIFY(s.getNotebookAutoLoadCategories("c2").isEmpty());
    }

    // A setting stored with another type is an error for the caller and not a reason to use the
    // default or to convert the text.
    void wrongTypeFailsTheTypedReader() {
        prefs().setString("history_count", "10");
        StorageService s(prefs());
        QVERIFY(!failureOf(s.getHistoryCount()).isEmpty());
    }

    void injectedPrompts() {
        StorageService s(prefs());
        // Sets the time from which the ids are made: the first prompt gets these microseconds as
        // milliseconds, 1700000000123. The second would get the same id and so takes
        // 1700000000124, which keeps ids unique within the list.
        TestKit::clock().setMicros(1700000000123000LL);
        Json a = J("{\"id\":\"old\",\"name\":\"a\"}"), b = J("{\"name\":\"b\"}");
        QVERIFY(wait(s.addInjectedPrompt(a)));
        QVERIFY(wait(s.addInjectedPrompt(b)));
        QCOMPARE(D(a["id"]), QStringLiteral("\"1700000000123\""));
        QCOMPARE(D(b["id"]), QStringLiteral("\"1700000000124\""));
        const QString before = prefs().getString("injected_prompts");
        // Updating a prompt that is not in the list answers false and must not add it; the text is
        // compared with the copy taken before.
        QVERIFY(!wait(s.updateInjectedPrompt(J("{\"id\":\"none\",\"name\":\"x\"}"))));
        QCOMPARE(prefs().getString("injected_prompts"), before);
        // Unlike the role list, an unreadable prompt list does not fail: it is logged, reads as
        // empty and is replaced by the next add.
        prefs().setString("injected_prompts", "not json");
        QCOMPARE(D(wait(s.getInjectedPrompts())), QStringLiteral("[]"));
        QVERIFY(LogCapture::contains("Error parsing injected prompts: "));
        Json c = J("{\"name\":\"c\"}");
        QVERIFY(wait(s.addInjectedPrompt(c)));
        QCOMPARE(wait(s.getInjectedPrompts()).size(), size_t(1));
    }

    // Each row pairs a stored role with the role as it is read. Values that are not text become
    // their JSON text, and nulls disappear.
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
        // Placing the row's role behind a finished one checks that converting one role leaves its
        // neighbour and the order alone.
        prefs().setString("role_configs", "[{\"id\":\"first\",\"name\":\"Lia\"}," + stored + "]");
        StorageService s(prefs());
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
    // Here a failure is the wanted result. If an unreadable list counted as empty, the next save
    // would write over the user's roles, so the stored text must also be unchanged afterwards.
    void unreadableRoleListFails() {
        QFETCH(QString, stored);
        prefs().setString("role_configs", stored);
        StorageService s(prefs());
        QVERIFY(!failureOf(s.getRoleConfigs()).isEmpty());
        QCOMPARE(prefs().getString("role_configs"), stored);
    }

    void deleteUnknownRole() {
        prefs().setString("role_configs", "[{\"id\":\"r1\",\"name\":\"A\"}]");
        StorageService s(prefs());
        // An unknown role is an ordinary answer of false with a log line, not a failed call.
        QVERIFY(!wait(s.deleteRoleConfig("zz")));
        QVERIFY(LogCapture::contains("RoleConfigs - Role not found: "));
    }

    // Deleting takes two steps that have to agree: a copy in the recycle bin and a role list
    // without the role. A refused deletion does neither, so the bin is checked while it should
    // still be empty.
    void deleteRoleMovesItToTheBin() {
        const QString home = QString::fromLocal8Bit(qgetenv("KOVRA_HOME"));
        prefs().setString("role_configs", "[{\"id\":\"r1\",\"name\":\"A\"},{\"id\":\"r2\",\"name\":\"B\"}]");
        StorageService s(prefs());
        QVERIFY(!wait(s.deleteRoleConfig("zz")));
        QVERIFY(QDir(home + "/recycle_bin").entryList(QDir::Files).isEmpty());
        QVERIFY(wait(s.deleteRoleConfig("r1")));
        QCOMPARE(QDir(home + "/recycle_bin").entryList(QDir::Files).size(), 1);
        QCOMPARE(prefs().getString("role_configs"), QStringLiteral("[{\"id\":\"r2\",\"name\":\"B\"}]"));
    }

    // With no "api_configs" stored, the facade supplies one built-in config. Reading must not
    // write it, so the preference is still absent afterwards, and since it is marked active it is
    // both the default and the active config.
    void defaultApiConfigWhenAbsent() {
        StorageService s(prefs());
        const Json list = wait(s.getApiConfigs());
        QCOMPARE(list.size(), size_t(1));
        const Json &c = list[0];
        QCOMPARE(c.size(), size_t(23));
        // The order is part of what is checked: the keys are collected as the object yields them
        // and compared as a list, so a new field has to be added here in its place and to the
        // count of 23.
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
        // The flag is the text "true" and not a JSON boolean, the form the active rules below
        // compare with.
        QCOMPARE(D(c["isActive"]), QStringLiteral("\"true\""));
        QVERIFY(!prefs().contains("api_configs"));
        QCOMPARE(D(wait(s.getDefaultApiConfig())), D(c));
        QCOMPARE(D(wait(s.getActiveApiConfig())), D(c));
    }

    // The columns are the stored list, the expected failure of the default lookup, the id it
    // should find and the whole active config. When a failure is expected, the id is not looked
    // at.
    void activeRules_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("defaultFailure");
        QTest::addColumn<QString>("defaultId");
        QTest::addColumn<QString>("active");
        // An empty list is not the same as an absent one: no built-in config steps in. The default
        // lookup fails, while the active lookup answers with an empty object.
        QTest::newRow("empty") << "[]"
                               << "No API configs"
                               << ""
                               << "{}";
        // Only the exact text "true" counts, so "TRUE" marks nothing as active. The default then
        // falls back to the first config, "a", but the active lookup has no fallback and stays
        // empty.
        QTest::newRow("capitals") << "[{\"id\":\"a\",\"isActive\":\"false\"},{\"id\":\"b\",\"isActive\":\"TRUE\"}]"
                                  << ""
                                  << "a"
                                  << "{}";
        // A marked config wins over the first one, and a config without the flag counts as not
        // active.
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
        prefs().setString("api_configs", stored);
        StorageService s(prefs());
        if (!defaultFailure.isEmpty()) QCOMPARE(failureOf(s.getDefaultApiConfig()), defaultFailure);
        else QCOMPARE(toQString(wait(s.getDefaultApiConfig())["id"].get<std::string>()), defaultId);
        // The expected text is parsed and dumped again, so both sides have the same spacing.
        QCOMPARE(D(wait(s.getActiveApiConfig())), D(J(active)));
    }

    // --- keys ---

    void keysRestInTheVault() {
        StorageService s(prefs());
        Json list = J(
            "[{\"id\":\"A\",\"name\":\"a\",\"apiKey\":\"\",\"summaryApiKey\":\"\"},{\"id\":\"B\",\"apiKey\":\"\"}]");
        // The keys are set after parsing, with a different number for each marker, so a search can
        // tell which key ended up where.
        list[0]["apiKey"] = TestKit::markerSecret(1).toStdString();
        list[0]["summaryApiKey"] = TestKit::markerSecret(2).toStdString();
        list[1]["apiKey"] = TestKit::markerSecret(8).toStdString();
        wait(s.saveApiConfigs(list));
        QVERIFY(!prefs().getString("api_configs").contains(TestKit::markerSecret(1)));
        QVERIFY(!prefs().getString("api_configs").contains(TestKit::markerSecret(8)));
        // The field itself stays in the stored list; it is the value that is taken out.
        QCOMPARE(D(J(prefs().getString("api_configs"))[0]["apiKey"]), QStringLiteral("\"\""));
        // Reading has to give back exactly what was saved, with each key in its own field.
        QCOMPARE(D(wait(s.getApiConfigs())), D(list));
        // Clearing a key removes it from the entry.
        list[0]["apiKey"] = "";
        wait(s.saveApiConfigs(list));
        // Both keys of A share one vault entry. Clearing one must rewrite that entry and keep the
        // other, so marker 1 is gone and marker 2 is still there.
        QVERIFY(!m_vault->entries.value("api_config/A").contains(TestKit::markerSecret(1)));
        QVERIFY(m_vault->entries.value("api_config/A").contains(TestKit::markerSecret(2)));
        // Removing B (no chat uses it) removes its entry.
        list.erase(1);
        wait(s.saveApiConfigs(list));
        QVERIFY(!m_vault->entries.contains("api_config/B"));
    }

    // A list with a key in plain text is moved on the first read: the caller gets the key at once,
    // the preference is rewritten without it and the vault gets the entry.
    void plainKeyFromAnOlderBuildMoves() {
        Json stored = J("[{\"id\":\"A\",\"apiKey\":\"\"}]");
        stored[0]["apiKey"] = TestKit::markerSecret(3).toStdString();
        // Written straight to the preference, because saveApiConfigs() would already have moved
        // the key to the vault.
        prefs().setString("api_configs", dumpJson(stored));
        StorageService s(prefs());
        const Json first = wait(s.getApiConfigs());
        QCOMPARE(toQString(first[0]["apiKey"].get<std::string>()), TestKit::markerSecret(3));
        QVERIFY(!prefs().getString("api_configs").contains(TestKit::markerSecret(3)));
        QVERIFY(m_vault->entries.value("api_config/A").contains(TestKit::markerSecret(3)));
        // The preference no longer holds the key, so this second read can only have it from the
        // vault.
        QCOMPARE(toQString(wait(s.getApiConfigs())[0]["apiKey"].get<std::string>()), TestKit::markerSecret(3));
    }

    void failingVault() {
        StorageService s(prefs());
        Json list = J("[{\"id\":\"A\",\"apiKey\":\"\"}]");
        list[0]["apiKey"] = TestKit::markerSecret(4).toStdString();
        wait(s.saveApiConfigs(list));
        // The text and the vault entries are both copied here, after a good save, as the state
        // that each failure below must leave untouched.
        const QString before = prefs().getString("api_configs");
        const auto entries = m_vault->entries;
        m_vault->failReads = true;
        // A vault that cannot be read fails the whole call. A list returned without its keys could
        // be saved again, and that would clear them.
        QVERIFY(!failureOf(s.getApiConfigs()).isEmpty());
        QCOMPARE(prefs().getString("api_configs"), before);
        m_vault->failReads = false;
        m_vault->failWrites = true;
        list[0]["apiKey"] = TestKit::markerSecret(5).toStdString();
        // The name changes together with the key, so a list written in spite of the failed vault
        // write would show up as a difference in the preference.
        list[0]["name"] = "renamed";
        QVERIFY(!failureOf(s.saveApiConfigs(list)).isEmpty());
        QCOMPARE(prefs().getString("api_configs"), before);
        QCOMPARE(m_vault->entries, entries);
    }

    // The key check asks ApiConfigSource for its configs. This shows that the source registered
    // for storage reads through the facade and so sees keys that the preference alone does not
    // hold.
    void keyCheckReadsThroughTheFacade() {
        StorageService s(prefs());
        Json list = J("[{\"id\":\"A\",\"apiKey\":\"\",\"apiBaseUrl\":\"https://api.example.com/v1\"}]");
        list[0]["apiKey"] = TestKit::markerSecret(6).toStdString();
        wait(s.saveApiConfigs(list));
        // The stored list alone is keyless; the facade fills the key back.
        QVERIFY(!ApiKeyCheck::anyKeyed(J(prefs().getString("api_configs"))));
        registerStorageApiConfigSource();
        QVERIFY(ApiKeyCheck::anyKeyed(wait(ApiConfigSource::instance().getApiConfigs())));
        // The source is shared by the whole process, so it is taken out again before the next test
        // runs.
        ApiConfigSource::replace(nullptr);
    }

    // Two saves overlap and must still act as if one followed the other. If they mixed, the list
    // of one could end up with the vault entries of the other.
    void savesRunOneAtATime() {
        StorageService s(prefs());
        Json a = J("[{\"id\":\"A\",\"apiKey\":\"k-first-1111\"}]"),
             b = J("[{\"id\":\"B\",\"apiKey\":\"k-second-2222\"}]");
        // Slow writes keep the first save busy when the second is started; otherwise it might
        // finish at once and the test would show nothing.
        m_vault->slowWrites = true;
        // These flags and the exception pointers below are declared before t1 and t2, so they are
        // destroyed after them.
        bool done1 = false, done2 = false;
        std::exception_ptr e1, e2;
        // Both calls are started before either is waited for, which is what makes them overlap.
        auto t1 = TestKit::detail::captureDone(s.saveApiConfigs(a), e1, done1);
        auto t2 = TestKit::detail::captureDone(s.saveApiConfigs(b), e2, done2);
        TestKit::detail::spinUntil(done1);
        TestKit::detail::spinUntil(done2);
        QVERIFY(!e1 && !e2);
        // A before B shows that the second save waited for its turn.
        QCOMPARE(m_vault->writeOrder, (QStringList{"api_config/A", "api_config/B"}));
        QCOMPARE(D(J(prefs().getString("api_configs"))[0]["id"]), QStringLiteral("\"B\""));
        // The second list has no A, so its save also clears the entry that the first one had just
        // written.
        QVERIFY(!m_vault->entries.contains("api_config/A"));
    }
};

KOVRA_TEST_MAIN(TestStorageLists)
#include "tst_storage_lists.moc"
