// What the conversation settings read and store: the de-duplicated API configurations
// (stored once, keys kept), the manual prompts, a held or failing load, and the single
// changes of the pickers' dialogs over a list changed elsewhere.
#include "TaskWait.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/chat_settings/ChatSettingsData.h"
#include "services/storage/StorageService.h"

using TestKit::wait;

namespace {
// Seeds lists through a storage service over the shared preferences, runs a load or a single store
// from ChatSettingsData, then reads the lists back to see what was written. Where the exact
// spelling matters, the raw preference text is compared instead of the parsed list. Each test
// begins with a fresh home, so no list carries over from the test before.
Json J(const char *text) { return Json::parse(text); }
QString D(const Json &v) { return toQString(v.dump()); }
// Each call makes a new service, but all of them sit on the same preferences instance, which is
// where the lists live between calls.
std::shared_ptr<StorageService> storage() { return std::make_shared<StorageService>(Preferences::instance()); }
// A dash marks an entry without an id key, which keeps it apart from one whose id is present but
// empty.
QStringList ids(const Json &list) {
    QStringList out;
    for (const Json &e : list) out << (e.contains("id") ? toQString(e["id"].get<std::string>()) : QStringLiteral("-"));
    return out;
}
} // namespace

class TestChatSettingsData : public QObject {
    Q_OBJECT
private slots:
    void init() { TestKit::freshHome(); }
    void cleanup() { ChatSettingsData::setBeforeRoleReadForTests({}); }

    // Four entries go in and three come out: the second "a" is dropped in favour of the first,
    // while the entry without an id and the one with an empty id both survive as separate
    // configurations.
    void duplicateApiConfigurationsAreStoredOnceWithTheirKeys() {
        auto s = storage();
        const QString key = TestKit::markerSecret(1);
        Json list = J(
            R"([{"id":"a","name":"first"},{"id":"a","name":"second"},{"name":"none"},{"id":"","name":"blank"}])");
        list[0]["apiKey"] = fromQString(key);
        list[1]["apiKey"] = fromQString(key); // one key entry per id
        wait(s->apiConfigs().saveApiConfigs(list));
        const ChatSettingsLists lists = wait(ChatSettingsData::load(s, J(R"({"id":"c"})")));
        // Configurations saved without an id got one at that write (their keys need an entry).
        const QStringList loaded = ids(lists.apis);
        QCOMPARE(loaded.size(), 3);
        QCOMPARE(loaded[0], QStringLiteral("a"));
        // An empty id is treated like a missing one: both entries must have received a 36
        // character id, and not the same one.
        QVERIFY(loaded[1].size() == 36 && loaded[2].size() == 36 && loaded[1] != loaded[2]);
        // Reading the list again shows that the reduced list was really stored, with the ids that
        // load returned, and not just cleaned up in memory.
        const Json stored = wait(s->apiConfigs().getApiConfigs());
        QCOMPARE(ids(stored), loaded);
        QCOMPARE(toQString(stored[1]["name"].get<std::string>()), QStringLiteral("none"));
        QCOMPARE(toQString(stored[2]["name"].get<std::string>()), QStringLiteral("blank"));
        QCOMPARE(toQString(stored[0]["name"].get<std::string>()), QStringLiteral("first"));
        // QVERIFY reports only the expression when it fails, whereas QCOMPARE would print both
        // strings, and with them the key.
        QVERIFY(toQString(stored[0]["apiKey"].get<std::string>()) == key);
    }

    void withoutDuplicatesNothingIsWritten() {
        auto s = storage();
        wait(s->apiConfigs().saveApiConfigs(J(R"([{"id":"a","name":"x"},{"id":"b","name":"y"}])")));
        // The same list in another spelling: a write would respell it.
        const QString text = Preferences::instance().getString("api_configs");
        // Only the spacing changes: no name contains a comma, so the parsed list stays equal while
        // its text differs.
        const QString respelled = QString(text).replace(QStringLiteral(","), QStringLiteral(", "));
        Preferences::instance().setString("api_configs", respelled);
        wait(ChatSettingsData::load(s, J(R"({"id":"c"})")));
        QCOMPARE(Preferences::instance().getString("api_configs"), respelled);
    }

    void onlyManualPromptsAreKept() {
        auto s = storage();
        // Of the four prompts only "2" and "4" are manual, and they must come back in their stored
        // order.
        wait(s->lists().saveInjectedPrompts(J(R"([{"id":"1","enableStatus":"global"},{"id":"2","enableStatus":"manual"},
            {"id":"3","enableStatus":"disabled"},{"id":"4","enableStatus":"manual"}])")));
        const ChatSettingsLists lists = wait(ChatSettingsData::load(s, J(R"({"id":"c"})")));
        QCOMPARE(ids(lists.manualPrompts), (QStringList{"2", "4"}));
        // The list of books stays unset, which is not the same as an empty list, for a record that
        // holds nothing but an id.
        QVERIFY(!lists.knowledgeBooks);
    }

    void aFailingReadReachesTheCaller() {
        // Written straight to the preferences, because the text is not valid JSON and so cannot be
        // saved as a list.
        Preferences::instance().setString("role_configs", "{broken");
        auto s = storage();
        bool failed = false;
        try {
            // The record names no role, yet the unreadable role list still has to surface as an
            // error instead of passing for an empty list.
            wait(ChatSettingsData::load(s, J(R"({"id":"c"})")));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        // Nothing was written over the unreadable list.
        QCOMPARE(Preferences::instance().getString("role_configs"), QStringLiteral("{broken"));
        bool storeFailed = false;
        try {
            // A store changes the list it has just read, so it must stop when that read fails;
            // carrying on with an empty list would replace the user's roles with this single one.
            wait(ChatSettingsData::storeAddedRole(s, J(R"({"id":"n","name":"N"})")));
        } catch (const std::exception &) {
            storeFailed = true;
        }
        QVERIFY(storeFailed);
        QCOMPARE(Preferences::instance().getString("role_configs"), QStringLiteral("{broken"));
    }

    void storesApplyOneChangeToTheStoredList() {
        auto s = storage();
        wait(s->lists().saveRoleConfigs(J(R"([{"id":"r1","name":"Lia"},{"id":"r2","name":"Mo"}])")));
        // Edited elsewhere after the screen read the list.
        wait(s->lists().saveRoleConfigs(J(R"([{"id":"r1","name":"Lia"},{"id":"r2","name":"Mo","edited":"yes"}])")));
        // The new role has an unknown id but shares the name "Lia" with r1, so it takes over r1's
        // place instead of being appended. r2 keeps its "edited" field, which proves the change
        // was applied to the list as stored now.
        wait(ChatSettingsData::storeAddedRole(s, J(R"({"id":"n","name":"Lia","v":"2"})")));
        QCOMPARE(D(wait(s->lists().getRoleConfigs())),
                 QStringLiteral(R"([{"id":"n","name":"Lia","v":"2"},{"id":"r2","name":"Mo","edited":"yes"}])"));

        wait(s->apiConfigs().saveApiConfigs(J(R"([{"id":"a","name":"A","isActive":"true"},{"id":"b","name":"B"}])")));
        // The active flag in the handed-over entry is ignored: "a" stays "true" although "false"
        // comes in, and "b", which has no flag in either place, ends up with "false". Editing a
        // configuration therefore cannot change which one is active.
        wait(ChatSettingsData::storeApi(s, J(R"({"id":"a","name":"A2","isActive":"false"})"), true));
        wait(ChatSettingsData::storeApi(s, J(R"({"id":"b","name":"B2"})"), true));
        const Json apis = wait(s->apiConfigs().getApiConfigs());
        QCOMPARE(D(apis[0]["isActive"]), QStringLiteral(R"("true")"));
        QCOMPARE(D(apis[1]["isActive"]), QStringLiteral(R"("false")"));

        wait(s->lists().saveMaskConfigs(J(R"([{"id":"m1","name":"M"}])")));
        wait(ChatSettingsData::storeAddedMask(s, J(R"({"id":"m2","name":"N"})")));
        // The edited mask is found by its id and replaced where it stands, so m1 stays ahead of
        // m2, which was added at the end.
        wait(ChatSettingsData::storeEditedMask(s, "m1", J(R"({"id":"m1","name":"M2"})")));
        QCOMPARE(D(wait(s->lists().getMaskConfigs())),
                 QStringLiteral(R"([{"id":"m1","name":"M2"},{"id":"m2","name":"N"}])"));
    }
};

KOVRA_TEST_MAIN(TestChatSettingsData)
#include "tst_chat_settings_data.moc"
