// The split of API keys between records and secure-store entries: which fields count as
// keys, how a chat's copy is blanked for storage and filled again on read.
#include "StorageTestUtil.h"
#include "TestKit.h"
#include "services/storage/ApiKeySplit.h"

using namespace StorageTest;

namespace {
// Comparisons made through this text also pin the order of fields and the form of values, so 5 and
// "5" differ.
QString D(const Json &v) { return dumpJson(v); }
Json J(const QString &text) { return Json::parse(text.toStdString()); }
} // namespace

// The tests call ApiKeySplit directly and read or plant entries in the fixture's vault, so they
// share that one vault. They rely on init() for an empty vault with failReads off: one test
// expects no entries at all, and two others leave failReads on.
class TestApiKeySplit : public QObject {
    Q_OBJECT

    StorageFixture m_fixture;

private slots:
    // Installed once before the first test, because two tests look for a logged line rather than
    // for a failure.
    void initTestCase() { LogCapture::install(); }
    void init() { m_fixture.setUp(); }

    // The prefixes keep the two kinds of entry apart, so a configuration and a chat with the same
    // id don't share keys.
    void entryNames() {
        QCOMPARE(ApiKeySplit::configEntryName("A"), QStringLiteral("api_config/A"));
        QCOMPARE(ApiKeySplit::chatEntryName("c1"), QStringLiteral("chat_api/c1"));
    }

    void keyFields_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("blanked");
        QTest::addColumn<bool>("holdsKeys");
        // Both key fields are taken out and blanked, while id and name keep their value and place.
        QTest::newRow("keys and others") << "{\"id\":\"A\",\"apiKey\":\"k1\",\"asrApiKey\":\"k2\",\"name\":\"N\"}"
                                         << "{\"apiKey\":\"k1\",\"asrApiKey\":\"k2\"}"
                                         << "{\"id\":\"A\",\"apiKey\":\"\",\"asrApiKey\":\"\",\"name\":\"N\"}" << true;
        // An empty key counts as no key: nothing is extracted and holdsKeys is false, though the
        // field itself stays.
        QTest::newRow("empty key") << "{\"apiKey\":\"\"}"
                                   << "{}"
                                   << "{\"apiKey\":\"\"}" << false;
        // Only text counts as a key, so the number 5 is neither extracted nor blanked.
        QTest::newRow("key not a text") << "{\"apiKey\":5}"
                                        << "{}"
                                        << "{\"apiKey\":5}" << false;
        QTest::newRow("no keys") << "{\"name\":\"N\"}"
                                 << "{}"
                                 << "{\"name\":\"N\"}" << false;
    }
    void keyFields() {
        QFETCH(QString, record);
        QFETCH(QString, keys);
        QFETCH(QString, blanked);
        QFETCH(bool, holdsKeys);
        QCOMPARE(D(ApiKeySplit::keysOf(J(record))), keys);
        QCOMPARE(D(ApiKeySplit::blankKeys(J(record))), blanked);
        QCOMPARE(ApiKeySplit::copyHoldsKeys(J(record)), holdsKeys);
        // Blanking a whole chat must treat its nested "api" object just as blankKeys treats a bare
        // record.
        Json chat = Json::object();
        chat["api"] = J(record);
        QCOMPARE(D(ApiKeySplit::blankChatApi(chat)["api"]), blanked);
    }

    void configEntry() {
        // A missing entry is no failure; it reads as an empty object.
        QCOMPARE(D(wait(ApiKeySplit::readConfigEntry("A"))), QStringLiteral("{}"));
        m_fixture.vault->entries.insert("api_config/A", "{\"apiKey\":\"k\"}");
        QCOMPARE(D(wait(ApiKeySplit::readConfigEntry("A"))), QStringLiteral("{\"apiKey\":\"k\"}"));
        // Text that can't be parsed also reads as an empty object, but it leaves a line in the
        // log.
        m_fixture.vault->entries.insert("api_config/B", "not json");
        QCOMPARE(D(wait(ApiKeySplit::readConfigEntry("B"))), QStringLiteral("{}"));
        QVERIFY(LogCapture::contains("the key entry of configuration"));
        // A store that can't be read must stay distinct from a missing entry, so here the failure
        // reaches the caller.
        m_fixture.vault->failReads = true;
        QVERIFY(!failureOf(ApiKeySplit::readConfigEntry("A")).isEmpty());
    }

    void configEntryIsOnlySeeded() {
        const Json record = J("{\"id\":\"c1\",\"api\":{\"id\":\"A\",\"apiKey\":\"new\"}}");
        // The api part has the id "A", so its key goes to api_config/A and not to an entry of chat
        // c1.
        const Json stored = wait(ApiKeySplit::blankedForStore(record));
        QCOMPARE(D(stored), QStringLiteral("{\"id\":\"c1\",\"api\":{\"id\":\"A\",\"apiKey\":\"\"}}"));
        QCOMPARE(m_fixture.vault->entries.value("api_config/A"), QStringLiteral("{\"apiKey\":\"new\"}"));
        // An existing configuration entry wins over the copy.
        const Json again = J("{\"id\":\"c1\",\"api\":{\"id\":\"A\",\"apiKey\":\"other\"}}");
        wait(ApiKeySplit::blankedForStore(again));
        QCOMPARE(m_fixture.vault->entries.value("api_config/A"), QStringLiteral("{\"apiKey\":\"new\"}"));
    }

    void ownEntryFollowsTheCopy() {
        // Without an id in the api part the key belongs to the chat, and the entry is named after
        // the record's id. Unlike a configuration entry it is overwritten by each later copy:
        // "one" becomes "two".
        wait(ApiKeySplit::blankedForStore(J("{\"id\":\"c1\",\"api\":{\"apiKey\":\"one\"}}")));
        QCOMPARE(m_fixture.vault->entries.value("chat_api/c1"), QStringLiteral("{\"apiKey\":\"one\"}"));
        wait(ApiKeySplit::blankedForStore(J("{\"id\":\"c1\",\"api\":{\"apiKey\":\"two\"}}")));
        QCOMPARE(m_fixture.vault->entries.value("chat_api/c1"), QStringLiteral("{\"apiKey\":\"two\"}"));
    }

    void recordWithoutKeysIsStoredAsItIs() {
        const Json record = J("{\"id\":\"c1\",\"api\":{\"id\":\"A\",\"apiKey\":\"\"}}");
        QCOMPARE(D(wait(ApiKeySplit::blankedForStore(record))), D(record));
        // A blank key must not create an entry, since a configuration entry that exists wins over
        // later copies.
        QVERIFY(m_fixture.vault->entries.isEmpty());
    }

    void filling() {
        // The number under imageApiKey is not a text and must not reach the record.
        m_fixture.vault->entries.insert("api_config/A", "{\"apiKey\":\"k\",\"imageApiKey\":3}");
        Json record = J("{\"id\":\"c1\",\"api\":{\"id\":\"A\",\"apiKey\":\"\"}}");
        // The record is filled in place, so it has to outlive the task that wait() runs to its
        // end.
        wait(ApiKeySplit::fillChatApi(record, "c1"));
        QCOMPARE(D(record), QStringLiteral("{\"id\":\"c1\",\"api\":{\"id\":\"A\",\"apiKey\":\"k\"}}"));
        Json own = J("{\"id\":\"c2\",\"api\":{\"apiKey\":\"\"}}");
        m_fixture.vault->entries.insert("chat_api/c2", "{\"apiKey\":\"mine\"}");
        wait(ApiKeySplit::fillChatApi(own, "c2"));
        QCOMPARE(D(own["api"]), QStringLiteral("{\"apiKey\":\"mine\"}"));
    }

    void fillingWithAFailingStoreLeavesTheRecordKeyless() {
        m_fixture.vault->failReads = true;
        Json record = J("{\"id\":\"c1\",\"api\":{\"id\":\"A\",\"apiKey\":\"\"}}");
        // Unlike readConfigEntry, filling completes when the store fails; the chat stays readable
        // with its blank key, and only the log tells of it.
        wait(ApiKeySplit::fillChatApi(record, "c1"));
        QCOMPARE(D(record), QStringLiteral("{\"id\":\"c1\",\"api\":{\"id\":\"A\",\"apiKey\":\"\"}}"));
        QVERIFY(LogCapture::contains("cannot be read; the record is handed out without keys"));
    }
};

KOVRA_TEST_MAIN(TestApiKeySplit)
#include "tst_api_key_split.moc"
