// The automatic upload after message changes, against a local cloud server.
#include "../sync/CloudTestUtil.h"
#include "ChatTestUtil.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/chat/messages/MessageManager.h"
#include "services/sync/CloudSyncService.h"

using namespace ChatTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
// Runs the automatic upload of one chat's messages against a local fake server and compares the
// requests it received with the rows marked as synced in the database. Most tests seed unsynced
// rows, register the server's two replies with serve(), open the message manager and await
// triggerAutoUpload(). An upload first asks whether the server knows the chat, then posts a batch
// of up to ten messages. The rows are marked only after an accepted reply. Replies must be
// registered before the upload is triggered, and init() must have stored the server's address by
// then.
const QString kChat = QStringLiteral("9b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d");

// 25 unsynced messages with distinctive texts, the 3 oldest soft-deleted.
void seedUnsynced(int count = 25) {
    std::vector<Json> rows;
    for (int i = 0; i < count; ++i) {
        Json m = Json::object();
        m["role"] = i % 2 ? "assistant" : "user";
        // The shared phrase "plain words" is what uploadsTheTenOldest() later searches for in the
        // log.
        m["content"] = "plain words " + std::to_string(i);
        m["timestamp"] = timeAt(i);
        m["uuid"] = "uuid-" + std::to_string(i);
        m["is_synced"] = 0;
        rows.push_back(m);
    }
    DbService db;
    wait(db.chats().saveChatMessages(kChat, rows));
    // Set directly in the table, so the rows stay unsynced. The tests expect these deleted rows in
    // the first batch: uuidRange(0, 10) starts at uuid-0.
    connection()->execute("UPDATE messages SET is_deleted = 1 WHERE uuid IN ('uuid-0', 'uuid-1', 'uuid-2')");
}

// Ordered by timestamp, which seedUnsynced() takes from timeAt(i), so the result can be compared
// directly with uuidRange().
QStringList syncedUuids() {
    QStringList out;
    for (const auto &row : connection()->query("SELECT uuid FROM messages WHERE is_synced = 1 ORDER BY timestamp"))
        out << toQString(row.at("uuid").get<std::string>());
    return out;
}

// The upper bound is excluded: uuidRange(0, 10) gives uuid-0 to uuid-9.
QStringList uuidRange(int from, int to) {
    QStringList out;
    for (int i = from; i < to; ++i) out << QStringLiteral("uuid-%1").arg(i);
    return out;
}

QStringList sentIds(const TestKit::RecordedRequest &r) {
    QStringList out;
    const Json body = Json::parse(r.body.toStdString());
    for (const Json &e : body["messages"]) out << toQString(e["id"].get<std::string>());
    return out;
}
} // namespace

class TestAutoUpload : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> m_server;

    QString checkPath() const { return QStringLiteral("/api/chats/check/") + kChat; }
    // Each comparison adds 1 for a matching method and 0 otherwise.
    int count(const QByteArray &method) const {
        int n = 0;
        for (const auto &r : m_server->requests()) n += r.method == method;
        return n;
    }
    std::shared_ptr<MessageManager> open() {
        auto mm = MessageManager::instance(kChat);
        wait(mm->getMessagesCount());
        return mm;
    }
    // Registers both replies together, so a test can tell from the request count how far an upload
    // got: 0 for none, 1 for the check alone, 2 for check and post.
    void serve(const Response &check, const Response &sync) {
        m_server->on("GET", checkPath(), check);
        m_server->on("POST", QStringLiteral("/api/messages/sync"), sync);
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    // The order matters: the base URL is known only once the server runs, and the chat is seeded
    // into the fresh home. The switch is stored here as a real boolean.
    void init() {
        TestKit::freshHome();
        useLocale("en");
        MessageManager::setGlobalPageSize(100);
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        CloudTest::store(m_server->baseUrl());
        seedChat(kChat, J(R"({"auto_sync_enabled":true})"));
    }
    // Also ends the log capture for a test that stopped early, because a failed QCOMPARE returns
    // before the test's own reset.
    void cleanup() {
        MessageManager::releaseInstance(kChat);
        setLogCapture(nullptr);
        m_server.reset();
    }

    void uploadsTheTenOldest() {
        seedUnsynced();
        // The reported count equals the batch size, ten of the 25 seeded rows.
        serve(Response::json(R"({"exists":true})"), Response::json(R"({"syncedCount":10})"));
        captureLog();
        logLines().clear();
        auto mm = open();
        std::vector<Json> notified;
        // The returned handle is kept in a local so that it lives until the end of the test.
        const auto listening = mm->listen({[&](const std::vector<Json> &list) { notified = list; }, {}, {}});
        wait(mm->triggerAutoUpload());
        setLogCapture(nullptr);

        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].method, QByteArray("GET"));
        QCOMPARE(requests[0].path, checkPath());
        QCOMPARE(requests[1].path, QStringLiteral("/api/messages/sync"));
        QCOMPARE(sentIds(requests[1]), uuidRange(0, 10));
        for (const auto &r : requests) {
            QCOMPARE(r.header("Authorization"), "Bearer " + CloudTest::cloudKey().toUtf8());
            QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        }
        QCOMPARE(syncedUuids(), uuidRange(0, 10));
        QVERIFY(!notified.empty()); // the window was reloaded with the new flags

        const QString log = logLines().join(QLatin1Char('\n'));
        // The captured log may contain neither form of the key nor any seeded message text.
        QVERIFY(!log.contains(CloudTest::cloudKey()));
        QVERIFY(!log.contains(CloudTest::keyText()));
        QVERIFY(!log.contains(QStringLiteral("plain words")));
    }

    void nothingWithoutTheSwitch() {
        // Replaces the chat's boolean switch with the text "true", which does not count as on. Not
        // even the check request is sent.
        seedChat(kChat, J(R"({"auto_sync_enabled":"true"})"));
        seedUnsynced();
        serve(Response::json(R"({"exists":true})"), Response::json(R"({"syncedCount":10})"));
        auto mm = open();
        wait(mm->triggerAutoUpload());
        QCOMPARE(m_server->requests().size(), 0);
        QVERIFY(syncedUuids().isEmpty());
    }

    // The single request is the check. Its negative answer ends the upload before any message
    // leaves.
    void unknownChatIsNotUploaded() {
        seedUnsynced();
        serve(Response::json(R"({"exists":false})"), Response::json(R"({"syncedCount":10})"));
        auto mm = open();
        wait(mm->triggerAutoUpload());
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(syncedUuids().isEmpty());
    }

    void nothingMarkedWithoutACount_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("count 0") << 200 << QByteArray(R"({"syncedCount":0})");
        QTest::newRow("count absent") << 200 << QByteArray("{}");
        // The body alone would pass as a success with ten rows, so only the status can keep them
        // unmarked.
        QTest::newRow("500") << 500 << QByteArray(R"({"syncedCount":10})");
    }
    void nothingMarkedWithoutACount() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        seedUnsynced();
        serve(Response::json(R"({"exists":true})"), Response::json(reply, status));
        auto mm = open();
        wait(mm->triggerAutoUpload());
        // Both requests went out, so the empty result comes from the reply and not from an upload
        // that never started.
        QCOMPARE(count("GET"), 1);
        QCOMPARE(count("POST"), 1);
        QVERIFY(syncedUuids().isEmpty());
    }

    void rowEditedDuringItsUploadStaysUnsynced() {
        seedUnsynced();
        // The late reply to the post leaves time to edit a row after the batch was sent and before
        // it is marked.
        serve(Response::json(R"({"exists":true})"), Response::json(R"({"syncedCount":10})").delayed(400));
        auto mm = open();
        wait(mm->loadMoreMessages());
        auto upload = mm->triggerAutoUpload();
        // The second request is the post, so the batch already holds the old text of uuid-5 when
        // the edit below is made.
        QVERIFY(m_server->waitForRequests(2));
        const auto rows = connection()->query("SELECT id FROM messages WHERE uuid = 'uuid-5'");
        const QString id = QString::number(rows.front().at("id").get<qint64>());
        wait(mm->updateMessageContentById(id, QStringLiteral("edited meanwhile"), true, false));
        wait(std::move(upload));
        // Nine of the ten sent rows are marked: uuid-0 to uuid-4 and uuid-6 to uuid-9.
        QStringList expected = uuidRange(0, 10);
        expected.removeOne(QStringLiteral("uuid-5"));
        QCOMPARE(syncedUuids(), expected);
    }

    // The mark receives the rows as they were read and skips those whose content or deletion flag
    // has changed since. Being deleted is no obstacle in itself: uuid-0 and uuid-1 were deleted
    // before the read and still get marked, which gives the count of 2.
    void guardedMarkComparesContentAndDeletion() {
        seedUnsynced(4);
        DbService db;
        const std::vector<Json> sent = wait(db.chats().getUnsyncedMessages(kChat));
        // Both updates leave is_synced at 0, so only the comparison with the earlier copy can
        // exclude these rows.
        connection()->execute("UPDATE messages SET is_deleted = 1, is_synced = 0 WHERE uuid = 'uuid-3'");
        connection()->execute("UPDATE messages SET content = 'changed', is_synced = 0 WHERE uuid = 'uuid-2'");
        QCOMPARE(wait(db.chats().markMessagesAsSyncedIfUnchanged(kChat, sent)), 2);
        QCOMPARE(syncedUuids(), uuidRange(0, 2));
        // A row id that is not a number refuses the whole mark.
        std::vector<Json> bad = sent;
        bad.back()["id"] = "x";
        QVERIFY(!failureOf(db.chats().markMessagesAsSyncedIfUnchanged(kChat, bad)).isEmpty());
    }

    // Triggers that arrive during an upload are merged into one follow-up run. Three of them lead
    // to two posts in total, not four, and the second batch takes uuid-10 to uuid-19. Awaiting the
    // first call covers both runs, because the counts are checked right after it.
    void changesDuringAnUploadRunOneMore() {
        seedUnsynced();
        serve(Response::json(R"({"exists":true})").delayed(200), Response::json(R"({"syncedCount":10})").delayed(200));
        auto mm = open();
        auto first = mm->triggerAutoUpload();
        for (int i = 0; i < 3; ++i) wait(mm->triggerAutoUpload()); // each returns at once
        wait(std::move(first));
        QCOMPARE(count("POST"), 2);
        QCOMPARE(syncedUuids(), uuidRange(0, 20));
    }

    // A plain http address on another host replaces the local one, and the upload must end without
    // marking a row.
    void remoteHttpAddressGetsNothing() {
        Preferences::instance().setString(QStringLiteral("cloud_api_base_url"), QStringLiteral("http://example.org"));
        seedUnsynced();
        auto mm = open();
        wait(mm->triggerAutoUpload());
        QCOMPARE(m_server->requests().size(), 0);
        QVERIFY(syncedUuids().isEmpty());
    }

    void writesThatStartAnUpload() {
        serve(Response::json(R"({"exists":true})"), Response::json(R"({"syncedCount":1})"));
        auto mm = open();
        // An assistant message of blanks only, and the content update after it, must not start an
        // upload.
        const qint64 placeholder = wait(mm->addMessage(J(R"({"role":"assistant","content":"   "})")));
        wait(mm->updateMessageContentById(QString::number(placeholder), QStringLiteral("stream"), true, false));
        // Not a condition wait: no upload may start within the time one would take.
        QTest::qWait(100);
        QCOMPARE(m_server->requests().size(), 0);

        wait(mm->addMessage(J(R"({"role":"assistant","content":"ok"})")));
        QVERIFY(m_server->waitForRequests(2));
        // Polls because the server sees the post before the rows are marked. The placeholder is
        // marked too, which makes two rows.
        QTRY_COMPARE(syncedUuids().size(), 2);

        // A refused write starts nothing.
        m_server->clearRequests();
        // The trigger aborts each insert into messages, so addMessage() fails in the database
        // itself.
        connection()->executeScript("CREATE TRIGGER refuse BEFORE INSERT ON messages BEGIN "
                                    "SELECT RAISE(ABORT, 'disk full'); END;");
        QVERIFY(!failureOf(mm->addMessage(J(R"({"role":"user","content":"lost"})"))).isEmpty());
        // Not a condition wait: no upload may start within the time one would take.
        QTest::qWait(100);
        QCOMPARE(m_server->requests().size(), 0);
    }
};

KOVRA_TEST_MAIN(TestAutoUpload)
#include "tst_auto_upload.moc"
