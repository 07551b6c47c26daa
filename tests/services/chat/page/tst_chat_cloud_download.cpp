// The download of changed messages when a chat with cloud sync opens, against a local server.
#include "../sync/CloudTestUtil.h"
#include "ChatTestUtil.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/page/ChatCloudDownload.h"
#include "services/memory/JiebaSegmenter.h"
#include "services/memory/PersistentMemoryIndex.h"
#include "services/memory/PersistentMemoryService.h"

using namespace ChatTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
const QString kChat = QStringLiteral("5f0c2a7e-1d3b-4c5a-9e8f-0a1b2c3d4e5f");

// One server message under the test key.
Json serverMessage(const std::string &id, const QString &content, const std::string &timestamp, int deleted = 0) {
    // The cipher and its nonce are made together and must travel together, since AES-GCM cannot
    // decrypt without the nonce used for sealing.
    const auto [cipher, nonce] = CloudTest::seal(content);
    Json m = Json::object();
    m["id"] = id;
    m["role"] = "assistant";
    m["timestamp"] = timestamp;
    m["updated_at"] = timestamp;
    m["content_cipher"] = cipher;
    m["nonce"] = nonce;
    m["alg"] = "AES-256-GCM";
    m["is_deleted"] = deleted;
    return m;
}

QByteArray body(const std::vector<Json> &messages) {
    Json b = Json::object();
    // Created explicitly, so that an empty list is sent as an empty array; without this line the
    // key would be absent.
    b["messages"] = Json::array();
    for (const Json &m : messages) b["messages"].push_back(m);
    return QByteArray::fromStdString(b.dump());
}

void seedRows() {
    std::vector<Json> rows;
    for (int i = 0; i < 5; ++i) {
        Json m = Json::object();
        m["role"] = i % 2 ? "assistant" : "user";
        m["content"] = "local " + std::to_string(i);
        // The last row gets a fixed time with milliseconds, which mergesChangedAndNewMessages
        // expects back as the since parameter of the request.
        m["timestamp"] = i == 4 ? std::string("2024-05-01T09:05:07.123") : timeAt(i);
        m["uuid"] = "uuid-" + std::to_string(i);
        // Unsynced to begin with, so a merged row is recognisable by its flag having turned to 1.
        m["is_synced"] = 0;
        rows.push_back(m);
    }
    DbService db;
    wait(db.saveChatMessages(kChat, rows));
}

int rowCount() {
    // Counts the stored rows of the chat with no filter on deletion, so it measures the table and
    // not what the window shows.
    return int(connection()->queryValue("SELECT COUNT(*) FROM messages WHERE chat_id = ?", {kChat}).get<qint64>());
}
} // namespace

// Plays the opening of a synced chat against a local HTTP server: seal messages under the test
// key, let the download fetch and merge them, then check the request, the table and the listener.
// run() does the download and returns the number of merged messages. init() gives each test a new
// home, server and cloud configuration, so request counts start at zero.
class TestChatCloudDownload : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> m_server;
    QString path() const { return QStringLiteral("/api/messages/") + kChat + QStringLiteral("/updated"); }
    Json record(Json extra = J(R"({"auto_sync_enabled":true})")) {
        Json r = Json::object();
        r["id"] = kChat.toStdString();
        // Copied over the id one by one, so a test can leave the sync switch out or give it
        // another type.
        for (const auto &item : extra.items()) r[item.key()] = item.value();
        return r;
    }
    int run(const Json &rec, int *notices = nullptr) {
        auto mm = MessageManager::instance(kChat);
        // Lets the manager's first load finish before the listener is set, so that its
        // notification is not counted as one from the download.
        wait(mm->getMessagesCount());
        int count = 0;
        mm->onMessagesChanged = [&count](const std::vector<Json> &) { ++count; };
        const int merged = wait(ChatCloudDownload::run(rec, mm));
        if (notices) *notices = count;
        // The listener refers to the local counter, and the shared manager outlives this function,
        // so it must be removed before returning.
        mm->onMessagesChanged = nullptr;
        return merged;
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        TestKit::freshHome();
        useLocale("en");
        m_server = std::make_unique<FakeHttpServer>();
        // The server has to be running before its base URL is stored in the next step.
        QVERIFY(m_server->start());
        CloudTest::store(m_server->baseUrl());
        seedChat(kChat, J(R"({"auto_sync_enabled":true})"));
    }
    void cleanup() {
        MessageManager::releaseInstance(kChat);
        // One test registers the real index factory; removing it keeps the other tests from
        // indexing.
        PersistentMemoryIndex::setFactory(nullptr);
        m_server.reset();
    }

    void mergesChangedAndNewMessages() {
        seedRows();
        // One message matches a local row by uuid and one is unknown: the first replaces the
        // content of its row, the second is inserted. That makes two merged and takes the table
        // from five rows to six.
        m_server->on("GET", path(),
                     Response::json(body({serverMessage("uuid-3", QStringLiteral("changed elsewhere"), timeAt(3)),
                                          serverMessage("uuid-new", QStringLiteral("brand new"), timeAt(9000))})));
        int notices = 0;
        QCOMPARE(run(record(), &notices), 2);

        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("GET"));
        QCOMPARE(requests[0].path, path());
        // The lower bound is the time of the newest local row, sent exactly as stored, with no
        // zone added. It is compared fully decoded because colons may be escaped in a query.
        QCOMPARE(requests[0].query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded),
                 QStringLiteral("2024-05-01T09:05:07.123"));
        QCOMPARE(requests[0].header("Authorization"), "Bearer " + CloudTest::cloudKey().toUtf8());

        const auto three = connection()->query("SELECT content, is_synced, role FROM messages WHERE uuid = 'uuid-3'");
        QCOMPARE(three.size(), size_t(1));
        JCOMPARE(three[0]["content"], "changed elsewhere");
        // The row now equals the server's copy, so it must not be left marked for upload.
        JCOMPARE(three[0]["is_synced"], 1);
        JCOMPARE(three[0]["role"], "assistant");
        QCOMPARE(connection()->query("SELECT id FROM messages WHERE uuid = 'uuid-new'").size(), size_t(1));
        QCOMPARE(rowCount(), 6);
        // Two merged messages lead to a single notification, sent for the batch and not per row.
        QCOMPARE(notices, 1);
    }

    void withoutMessagesAsksFromTheEarliest() {
        m_server->on("GET", path(), Response::json(body({})));
        QCOMPARE(run(record()), 0);
        QCOMPARE(m_server->requests().size(), 1);
        // With no local row to take a time from, a fixed early start is sent, so that the whole
        // history is asked for.
        QCOMPARE(m_server->requests()[0].query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded),
                 QStringLiteral("2020-01-01T00:00:00Z"));
    }

    void noRequest_data() {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("withE2eeKey");
        // The switch has to be a real boolean: the text "true" does not turn the download on.
        QTest::newRow("switch as text") << R"({"auto_sync_enabled":"true"})" << true;
        QTest::newRow("switch absent") << R"({})" << true;
        QTest::newRow("no end-to-end key") << R"({"auto_sync_enabled":true})" << false;
    }
    void noRequest() {
        QFETCH(QString, extra);
        QFETCH(bool, withE2eeKey);
        if (!withE2eeKey) {
            // init() has already stored a configuration with the key, so the home is replaced and
            // both the configuration and the chat row are set up again.
            TestKit::freshHome();
            CloudTest::Config c;
            c.e2eeKey = false;
            CloudTest::store(m_server->baseUrl(), c);
            seedChat(kChat);
        }
        seedRows();
        // The server does have a changed message to offer, so a result of 0 cannot come from an
        // empty reply.
        m_server->on("GET", path(), Response::json(body({serverMessage("uuid-3", QStringLiteral("x"), timeAt(3))})));
        QCOMPARE(run(record(Json::parse(extra.toStdString()))), 0);
        QCOMPARE(m_server->requests().size(), 0);
        QCOMPARE(rowCount(), 5);
    }

    void failuresWriteNothing_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("empty list") << 200 << body({});
        // The body is a valid empty list, so this case covers the handling of an error status with
        // a readable reply.
        QTest::newRow("status 500") << 500 << QByteArray(R"({"messages":[]})");
        QTest::newRow("garbage") << 200 << QByteArray("not json at all");
    }
    void failuresWriteNothing() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        seedRows();
        // All columns are taken, in a fixed order, so that even a changed flag on one row would
        // show in the comparison afterwards.
        const auto before = connection()->query("SELECT * FROM messages ORDER BY id");
        m_server->on("GET", path(), Response::json(reply, status));
        int notices = 0;
        QCOMPARE(run(record(), &notices), 0);
        QCOMPARE(notices, 0);
        JCOMPARE(connection()->query("SELECT * FROM messages ORDER BY id"), before);
    }

    void undecryptableIsLeftOut() {
        Json broken = serverMessage("uuid-bad", QStringLiteral("x"), timeAt(7));
        // The rest of the message stays valid, so it is the decryption that fails. It is sent
        // before the good message, which shows that one failure does not end the merge.
        broken["content_cipher"] = "AAAA";
        m_server->on("GET", path(),
                     Response::json(body({broken, serverMessage("uuid-good", QStringLiteral("good"), timeAt(8))})));
        QCOMPARE(run(record()), 1);
        QCOMPARE(connection()->query("SELECT id FROM messages WHERE uuid = 'uuid-good'").size(), size_t(1));
        QCOMPARE(connection()->query("SELECT id FROM messages WHERE uuid = 'uuid-bad'").size(), size_t(0));
    }

    void deletedRowVanishesOnRefresh() {
        seedRows();
        auto mm = MessageManager::instance(kChat);
        QCOMPARE(wait(mm->refreshMessages()).size(), size_t(5));
        // The content equals the local row's and the deletion flag is set. The change counts as
        // one merged message, and the list passed to the listener shrinks from five to four.
        m_server->on("GET", path(),
                     Response::json(body({serverMessage("uuid-2", QStringLiteral("local 2"), timeAt(2), 1)})));
        std::vector<Json> shown;
        mm->onMessagesChanged = [&shown](const std::vector<Json> &list) { shown = list; };
        QCOMPARE(wait(ChatCloudDownload::run(record(), mm)), 1);
        // Removed while the captured vector still exists, as the manager lives on until cleanup().
        mm->onMessagesChanged = nullptr;
        QCOMPARE(shown.size(), size_t(4));
        for (const Json &m : shown) QVERIFY(m.value("content", std::string()) != "local 2");
    }

    void mergedRowsAreIndexedWithMemoryOn() {
        // The dictionary takes seconds to load in sanitizer builds: once up front, shared later.
        QVERIFY(TestKit::runTask(
            []() -> QCoro::Task<> {
                try {
                    // An exception from the load is swallowed here, so a failure shows up in the
                    // indexing checks below and not in this warm-up.
                    co_await JiebaSegmenter::create();
                } catch (const std::exception &) {
                }
            }(),
            180000));
        // Registered before run(), so that the factory is in place when the download first needs
        // an index.
        PersistentMemoryService::registerFactory();
        m_server->on("GET", path(),
                     Response::json(body({serverMessage("uuid-m", QStringLiteral("searchable zebra words"), timeAt(5))})));
        // The test never enables persistent memory on the manager itself; the switch in the chat
        // record is what leads to the indexing.
        QCOMPARE(run(record(J(R"({"auto_sync_enabled":true,"persistent_memory_enabled":true})"))), 1);
        // The search uses an index obtained directly from the factory with its own DbService, so
        // the hit does not depend on the manager's window.
        auto index = PersistentMemoryIndex::create(std::make_shared<DbService>());
        QVERIFY(index);
        const std::vector<Json> hits = wait(index->searchMessages(kChat, QStringLiteral("zebra"), 5));
        QCOMPARE(hits.size(), size_t(1));
        QVERIFY(hits[0].dump().find("searchable zebra words") != std::string::npos);
    }
};

QTEST_GUILESS_MAIN(TestChatCloudDownload)
#include "tst_chat_cloud_download.moc"
