// The chat's four cloud transfers against a local cloud server: batches, marking, the
// existence check, merges, the watermark, the request log, failures and a closed screen.
#include "../chat/ChatTestUtil.h"
#include "../sync/CloudTestUtil.h"
#include "TestKit.h"
#include "core/FireAndForget.h"
#include "core/TimeText.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat_settings/ChatCloudTransfers.h"
#include "services/sync/CloudSyncService.h"

using namespace ChatTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
const QString kChat = QStringLiteral("c0ffee00-3b7d-4bad-9bdd-2b0d7b3dcb6d");
// A distinctive title, so that a search of the request log for it cannot match by chance.
const char *kTitle = "Quiet Harbour Title";

// Stores rows numbered from 0, with user and assistant taking turns and each timestamp one second
// after the last. Row i has the uuid "uuid-i", so tests can tell which rows a batch took and in
// which order. By default the rows still wait to be uploaded.
void seedRows(int count, int isSynced = 0) {
    std::vector<Json> rows;
    for (int i = 0; i < count; ++i) {
        Json m = Json::object();
        m["role"] = i % 2 ? "assistant" : "user";
        m["content"] = "plain words " + std::to_string(i);
        m["timestamp"] = timeAt(i);
        m["uuid"] = "uuid-" + std::to_string(i);
        m["is_synced"] = isSynced;
        rows.push_back(m);
    }
    DbService db;
    wait(db.chats().saveChatMessages(kChat, rows));
}

// Reads the flag straight from the table, so the result does not depend on what the transfer
// object reports.
int syncedCount() {
    return int(connection()
                   ->queryValue("SELECT COUNT(*) FROM messages WHERE chat_id = ? AND is_synced = 1", {kChat})
                   .get<qint64>());
}

Json bodyOf(const TestKit::RecordedRequest &r) { return Json::parse(r.body.toStdString()); }

// The server's sync route: answers the number of messages sent (or a fixed list of answers).
Response countAnswer(const TestKit::RecordedRequest &r) {
    const Json body = bodyOf(r);
    return Response::json(QByteArray::fromStdString(Json{{"syncedCount", body["messages"].size()}}.dump()));
}

// Builds a message as the server would return it. The cipher and nonce come from one seal call and
// must stay together, because AES-GCM can only open a text with the nonce it was sealed with. The
// id is what the merge matches against a local uuid.
Json sealedMessage(const char *id, const char *text, const char *timestamp, int deleted = 0) {
    const auto [cipher, nonce] = CloudTest::seal(QString::fromUtf8(text));
    return Json{{"id", id},
                {"role", "assistant"},
                {"content_cipher", cipher},
                {"nonce", nonce},
                {"alg", "AES-256-GCM"},
                {"timestamp", timestamp},
                {"is_deleted", deleted}};
}
} // namespace

// Each test gets its own server, home and chat. The transfer object reports only through signals,
// which make() records in the members below, so a test runs a transfer and then compares these
// lists, the requests the server saw and the database rows.
class TestChatCloudTransfers : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> m_server;
    // A second owner beside the pointer make() returns, so a test that needs the object to go away
    // must let go of both.
    std::shared_ptr<ChatCloudTransfers> m_t;
    QStringList m_infos, m_warnings, m_errors;
    // Pairs of messages done and messages in total, in the order they were reported.
    QList<std::pair<int, int>> m_progress;
    int m_closedDialogs = 0;

    // Creates the transfers for the seeded chat and starts recording their signals. The extra keys
    // are applied last, so a test can add to the record, such as a last_sync_time, or override its
    // id and title.
    std::shared_ptr<ChatCloudTransfers> make(Json extra = Json::object()) {
        Json record = J(R"({"title":"x"})");
        record["id"] = fromQString(kChat);
        record["title"] = kTitle;
        for (const auto &item : extra.items()) record[item.key()] = item.value();
        m_t = ChatCloudTransfers::create(record);
        QObject::connect(m_t.get(), &ChatCloudTransfers::info, this, [this](const QString &t) { m_infos << t; });
        QObject::connect(m_t.get(), &ChatCloudTransfers::warning, this, [this](const QString &t) { m_warnings << t; });
        QObject::connect(m_t.get(), &ChatCloudTransfers::error, this, [this](const QString &t) { m_errors << t; });
        QObject::connect(m_t.get(), &ChatCloudTransfers::progress, this,
                         [this](int s, int t) { m_progress << std::make_pair(s, t); });
        QObject::connect(m_t.get(), &ChatCloudTransfers::progressClosed, this, [this] { ++m_closedDialogs; });
        return m_t;
    }
    // Keeps the order of arrival and matches the whole path, so chat metadata, message batches and
    // GET checks can be counted apart from each other.
    QList<TestKit::RecordedRequest> posts(const QString &path) const {
        QList<TestKit::RecordedRequest> out;
        for (const auto &r : m_server->requests())
            if (r.method == "POST" && r.path == path) out << r;
        return out;
    }
    void serveExists(bool exists) {
        m_server->on("GET", QStringLiteral("/api/chats/check/") + kChat,
                     Response::json(exists ? R"({"exists":true})" : R"({"exists":false})"));
    }

private slots:
    // Runs once before all tests. The toasts are compared as full sentences, so the translations
    // must be loaded before any transfer runs.
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    // Runs before each test. The new home comes first because the settings and rows that follow
    // belong to it, and the server must be running before its address is stored as the cloud
    // address.
    void init() {
        TestKit::freshHome();
        useLocale("en");
        m_infos.clear();
        m_warnings.clear();
        m_errors.clear();
        m_progress.clear();
        m_closedDialogs = 0;
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        CloudTest::store(m_server->baseUrl());
        seedChat(kChat);
        // Metadata uploads succeed unless a test says otherwise. No message route is set, so each
        // test that expects batches has to register its own.
        m_server->on("POST", QStringLiteral("/api/chats/sync"), Response::json(R"({"success":true})"));
    }
    // The timeout is static and the chat id is the same in every test, so a shortened timeout or a
    // message manager left behind would carry over into the next one. The server goes last, after
    // the object that talks to it.
    void cleanup() {
        m_t.reset();
        CloudSyncService::setRequestTimeoutMs(30000);
        MessageManager::releaseInstance(kChat);
        m_server.reset();
    }

    // Follows one full upload from end to end: the chat metadata once, then 23 rows as batches of
    // 10, 10 and 3, then the marks, the time and the log.
    void fullUploadInBatchesAndItsLog() {
        seedRows(23);
        m_server->on("POST", QStringLiteral("/api/messages/sync"), TestKit::Handler(countAnswer));
        auto t = make();
        wait(t->fullUpload());
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(m_infos, QStringList{QStringLiteral("Full sync complete! Synced 23 messages")});
        const auto chat = posts(QStringLiteral("/api/chats/sync"));
        QCOMPARE(chat.size(), 1);
        std::vector<std::string> keys;
        const Json chatBody = bodyOf(chat[0]);
        for (const auto &item : chatBody.items()) keys.push_back(item.key());
        QCOMPARE(keys, (std::vector<std::string>{"id", "title", "data_cipher", "nonce", "alg"}));
        const auto batches = posts(QStringLiteral("/api/messages/sync"));
        QCOMPARE(batches.size(), 3);
        QCOMPARE(bodyOf(batches[0])["messages"].size(), size_t(10));
        QCOMPARE(bodyOf(batches[1])["messages"].size(), size_t(10));
        QCOMPARE(bodyOf(batches[2])["messages"].size(), size_t(3));
        JCOMPARE(bodyOf(batches[0])["messages"][0]["id"], Json("uuid-0")); // oldest first
        // The first report comes before any batch with 0 done, and then one follows each batch,
        // ending on the full total.
        QCOMPARE(m_progress, (QList<std::pair<int, int>>{{0, 23}, {10, 23}, {20, 23}, {23, 23}}));
        QCOMPARE(m_closedDialogs, 1);
        QCOMPARE(syncedCount(), 23);
        QVERIFY(t->lastSyncTime() && TimeText::toDateTime(*t->lastSyncTime()));
        QVERIFY(!t->busy());

        const QString log = t->requestLog().value_or(QString());
        const Json list = Json::parse(log.toStdString());
        // Dumping the parsed log again with an indent of 2 must give the same text, which pins
        // both its layout and its key order.
        QCOMPARE(log, toQString(list.dump(2)));
        // One entry for the metadata and one for each of the three batches.
        QCOMPARE(list.size(), size_t(4));
        JCOMPARE(list[0]["type"], Json("chat_sync"));
        JCOMPARE(list[0]["data_cipher"], bodyOf(chat[0])["data_cipher"]);
        QCOMPARE(list[0].size(), size_t(2));
        for (int i = 1; i <= 3; ++i) JCOMPARE(list[size_t(i)]["type"], Json("messages_sync"));
        // A batch of ten is shortened to its first three messages plus an ellipsis marker, which
        // makes four entries. The last batch has just three, so it is listed whole and without a
        // marker.
        QCOMPARE(list[1]["messages"].size(), size_t(4));
        JCOMPARE(list[1]["messages"][3], J(R"({"ellipsis":"..."})"));
        Json first = Json::object();
        first["content_cipher"] = bodyOf(batches[0])["messages"][0]["content_cipher"];
        // A logged message keeps only its cipher text; the id, role, timestamp and nonce that were
        // sent are left out.
        JCOMPARE(list[1]["messages"][0], first);
        QCOMPARE(list[2]["messages"].size(), size_t(4));
        QCOMPARE(list[3]["messages"].size(), size_t(3));
        // Neither the keys, the nonces, the title nor any message text may appear in the log. Even
        // the word "nonce" is searched for, so a nonce field without a familiar value is found as
        // well.
        for (const QString &secret : {CloudTest::cloudKey(), CloudTest::keyText(), QStringLiteral("nonce"),
                                      QString::fromUtf8(kTitle), QStringLiteral("plain words")})
            QVERIFY2(!log.contains(secret), qPrintable(secret));
    }

    // Marks go by batch, while the toast adds up the server's numbers. An answer of 7 for ten rows
    // still marks all ten, so 7, 10 and 3 give 23 marked but 20 reported. An answer of 0 marks
    // none of its batch, and the later batches are still sent: 10 + 0 + 3 gives 13 for both.
    void fullUploadMarking_data() {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("marked");
        QTest::addColumn<QString>("toast");
        QTest::newRow("a batch answered 7") << QList<int>{7, 10, 3} << 23 << "Full sync complete! Synced 20 messages";
        QTest::newRow("a batch refused") << QList<int>{10, 0, 3} << 13 << "Full sync complete! Synced 13 messages";
        QTest::newRow("all refused") << QList<int>{0, 0, 0} << 0 << "Full sync complete! Synced 0 messages";
    }
    void fullUploadMarking() {
        QFETCH(QList<int>, answers);
        QFETCH(int, marked);
        QFETCH(QString, toast);
        seedRows(23);
        QList<Response> replies;
        for (int n : answers) replies << Response::json(QByteArray::fromStdString(Json{{"syncedCount", n}}.dump()));
        m_server->on("POST", QStringLiteral("/api/messages/sync"), replies);
        auto t = make();
        wait(t->fullUpload());
        QCOMPARE(m_infos, QStringList{toast});
        QCOMPARE(syncedCount(), marked);
        // The time is set even when each batch was refused, because a full upload that ran to its
        // end counts as complete.
        QVERIFY(t->lastSyncTime().has_value());
    }

    // All three rows fit in one batch, and the server's handler edits one before it answers.
    // Marking that row would hide the edit from later incremental uploads, which pick up only rows
    // that are not synced.
    void rowEditedDuringItsUploadStaysUnsynced() {
        seedRows(3);
        m_server->on("POST", QStringLiteral("/api/messages/sync"), TestKit::Handler([](const auto &r) {
                         // Another writer changes a row while its batch is on the way.
                         connection()->execute(
                             "UPDATE messages SET content = 'edited', is_synced = 0 WHERE uuid = 'uuid-1'");
                         return countAnswer(r);
                     }));
        auto t = make();
        wait(t->fullUpload());
        QCOMPARE(syncedCount(), 2);
        JCOMPARE(connection()->queryValue("SELECT is_synced FROM messages WHERE uuid = 'uuid-1'"), Json(0));
    }

    // The metadata goes first and decides the rest. With no rows to send, its success alone sets
    // the time; when it is refused, the upload stops there and the time stays unset.
    void fullUploadWithoutMessagesOrMetadata_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("timeSet");
        QTest::newRow("no messages") << 200 << "No messages to sync"
                                     << "" << true;
        QTest::newRow("metadata refused") << 500 << ""
                                          << "Failed to sync chat metadata" << false;
    }
    void fullUploadWithoutMessagesOrMetadata() {
        QFETCH(int, status);
        QFETCH(QString, info);
        QFETCH(QString, error);
        QFETCH(bool, timeSet);
        // Removes the success answer that init() registered, so that the status of the current row
        // applies.
        m_server->clearRoutes();
        m_server->on("POST", QStringLiteral("/api/chats/sync"), Response::json(R"({})", status));
        auto t = make();
        wait(t->fullUpload());
        QCOMPARE(m_infos.join(""), info);
        QCOMPARE(m_errors.join(""), error);
        QCOMPARE(t->lastSyncTime().has_value(), timeSet);
        QCOMPARE(posts(QStringLiteral("/api/chats/sync")).size(), 1);
        QVERIFY(posts(QStringLiteral("/api/messages/sync")).isEmpty());
        QVERIFY(!t->busy());
    }

    // An incremental upload first asks whether the chat exists on the server. If it does not,
    // nothing is sent or marked, and the user is told to run a full upload.
    void incrementalUploadNeedsTheChatOnTheServer() {
        seedRows(5);
        serveExists(false);
        auto t = make();
        wait(t->incrementalUpload());
        QCOMPARE(m_errors,
                 QStringList{QStringLiteral("Chat record not exists in cloud, please perform full sync first")});
        QCOMPARE(syncedCount(), 0);
        QVERIFY(!t->requestLog().has_value()); // the check is not recorded
        QVERIFY(posts(QStringLiteral("/api/messages/sync")).isEmpty());
    }

    // One call sends at most ten rows, oldest first, unlike a full upload, which sends them all.
    // The marks carry the progress: the second run starts at uuid-10 because the first ten are
    // synced by then, and after 10, 10 and 5 the fourth run finds nothing.
    void incrementalUploadRunsOfTen() {
        seedRows(25);
        serveExists(true);
        m_server->on("POST", QStringLiteral("/api/messages/sync"), TestKit::Handler(countAnswer));
        auto t = make();
        for (int run = 0; run < 3; ++run) wait(t->incrementalUpload());
        const auto batches = posts(QStringLiteral("/api/messages/sync"));
        QCOMPARE(batches.size(), 3);
        QCOMPARE(bodyOf(batches[0])["messages"].size(), size_t(10));
        QCOMPARE(bodyOf(batches[1])["messages"].size(), size_t(10));
        QCOMPARE(bodyOf(batches[2])["messages"].size(), size_t(5));
        JCOMPARE(bodyOf(batches[1])["messages"][0]["id"], Json("uuid-10"));
        QCOMPARE(m_infos, (QStringList{QStringLiteral("Incremental sync complete! Synced 10 messages"),
                                       QStringLiteral("Incremental sync complete! Synced 10 messages"),
                                       QStringLiteral("Incremental sync complete! Synced 5 messages")}));
        QCOMPARE(syncedCount(), 25);
        wait(t->incrementalUpload());
        QCOMPARE(m_infos.last(), QStringLiteral("No messages to sync"));
    }

    // An answer of 0 is an error here, while a full upload still reports completion. It is not
    // retried, no row is marked, and the time given in the record stays as it was.
    void incrementalUploadRefused() {
        seedRows(4);
        serveExists(true);
        m_server->on("POST", QStringLiteral("/api/messages/sync"), Response::json(R"({"syncedCount":0})"));
        auto t = make(J(R"({"last_sync_time":"2025-03-04T05:06:07.000"})"));
        wait(t->incrementalUpload());
        QCOMPARE(m_errors, QStringList{QStringLiteral("Incremental sync failed")});
        QCOMPARE(posts(QStringLiteral("/api/messages/sync")).size(), 1);
        QCOMPARE(syncedCount(), 0);
        QCOMPARE(t->lastSyncTime(), std::optional<QString>(QStringLiteral("2025-03-04T05:06:07.000")));
    }

    // Closing the screen lets the batch under way run out but must prevent the next one: 25 rows
    // would need three batches, and only one may be sent. The 300 ms timeout ends the held
    // request, so the test need not wait for the usual limit.
    void closedScreenStopsBeforeTheNextBatch() {
        seedRows(25);
        CloudSyncService::setRequestTimeoutMs(300);
        m_server->on("POST", QStringLiteral("/api/messages/sync"), Response::held());
        // Watches the object without keeping it alive, so its expiry shows that the abandoned
        // upload has really finished.
        std::weak_ptr<ChatCloudTransfers> weak;
        {
            auto t = make();
            weak = t;
            fireAndForget(t->fullUpload());
            // The two requests are the metadata and the first batch, so the upload is now waiting
            // in the middle of a batch.
            QVERIFY(m_server->waitForRequests(2));
            t->detach(); // the screen closed while batch 1 is held
            m_t.reset();
        }
        const int shownBefore = int(m_infos.size() + m_errors.size() + m_warnings.size());
        QVERIFY(TestKit::waitFor([&] { return weak.expired(); }));
        QCOMPARE(posts(QStringLiteral("/api/messages/sync")).size(), 1);
        QCOMPARE(int(m_infos.size() + m_errors.size() + m_warnings.size()), shownBefore);
        // The upload must also let go of the chat's message manager on its own, as cleanup() has
        // not run yet.
        QVERIFY(!MessageManager::existing(kChat));
    }

    // The cloud returns one message known here and one new. The known uuid takes over the cloud's
    // text, time and deleted flag without becoming a second row, and the new one is added, so 2
    // rows become 3. Both arrive marked as synced, so they are not uploaded again.
    void fullDownloadMerges() {
        seedRows(2, 0);
        Json reply = Json::object();
        reply["messages"] = Json::array({sealedMessage("uuid-1", "from the cloud", "2024-02-02T00:00:00.000", 1),
                                         sealedMessage("cloud-new", "brand new", "2024-02-03T00:00:00.000")});
        m_server->on("GET", QStringLiteral("/api/messages/") + kChat,
                     Response::json(QByteArray::fromStdString(reply.dump())));
        auto t = make();
        wait(t->fullDownload());
        QCOMPARE(m_infos, QStringList{QStringLiteral("Full download complete! Merged 2 messages")});
        const auto rows = connection()->query(
            "SELECT uuid, role, content, timestamp, is_deleted, is_synced FROM messages WHERE chat_id = ? ORDER BY id",
            {kChat});
        QCOMPARE(rows.size(), size_t(3));
        JCOMPARE(rows[1].at("uuid"), Json("uuid-1"));
        JCOMPARE(rows[1].at("role"), Json("assistant"));
        JCOMPARE(rows[1].at("content"), Json("from the cloud"));
        JCOMPARE(rows[1].at("timestamp"), Json("2024-02-02T00:00:00.000"));
        JCOMPARE(rows[1].at("is_deleted"), Json(1));
        JCOMPARE(rows[1].at("is_synced"), Json(1));
        JCOMPARE(rows[2].at("uuid"), Json("cloud-new"));
        // uuid-0 was not in the reply, so it stays unsynced and a later upload can still send it.
        JCOMPARE(rows[0].at("is_synced"), Json(0));
        QVERIFY(t->lastSyncTime().has_value());
        const Json summary = Json::parse(t->requestLog()->toStdString());
        // The log of a download is a single summary with a count and no message content.
        JCOMPARE(summary, (Json{{"action", "full_download"},
                                {"chatId", fromQString(kChat)},
                                {"endpoint", fromQString(QStringLiteral("/api/messages/") + kChat)},
                                {"messages_count", 2}}));
    }

    // An empty reply gives each kind of download its own toast, and neither moves the last sync
    // time.
    void downloadsWithNothingNew_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("toast");
        QTest::newRow("full") << true << "No messages on cloud";
        QTest::newRow("incremental") << false << "No new updates";
    }
    void downloadsWithNothingNew() {
        QFETCH(bool, full);
        QFETCH(QString, toast);
        // Matching by prefix lets one route serve both downloads, whose paths differ only in the
        // ending.
        m_server->onPrefix("GET", QStringLiteral("/api/messages/"), Response::json(R"({"messages":[]})"));
        auto t = make();
        wait(full ? t->fullDownload() : t->incrementalDownload());
        QCOMPARE(m_infos, QStringList{toast});
        QVERIFY(!t->lastSyncTime().has_value());
    }

    // An incremental download asks for changes since the newest stored timestamp, and a chat
    // without rows uses a fixed early date instead. Rows 0 to 2 lie at seconds 0 to 2, hence
    // 00:00:02.
    void incrementalDownloadWatermark_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("since");
        QTest::newRow("empty chat") << 0 << "2020-01-01T00:00:00Z";
        QTest::newRow("newest stored time") << 3 << "2024-01-01T00:00:02.000";
    }
    void incrementalDownloadWatermark() {
        QFETCH(int, rows);
        QFETCH(QString, since);
        seedRows(rows);
        // Deletes the newest row to show that deleted rows still count. If they were skipped, the
        // time asked for would be that of uuid-1, 00:00:01.
        if (rows) connection()->execute("UPDATE messages SET is_deleted = 1 WHERE uuid = 'uuid-2'");
        m_server->onPrefix("GET", QStringLiteral("/api/messages/"), Response::json(R"({"messages":[]})"));
        auto t = make();
        wait(t->incrementalDownload());
        const auto r = m_server->lastRequest();
        QCOMPARE(r.path, QStringLiteral("/api/messages/") + kChat + QStringLiteral("/updated"));
        // Decoded fully because a time contains colons, which may be percent-encoded in the query.
        QCOMPARE(r.query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded), since);
        // The summary's keys in their order.
        const QString log = t->requestLog().value_or(QString());
        const Json summary = Json::parse(log.toStdString());
        std::vector<std::string> keys;
        for (const auto &item : summary.items()) keys.push_back(item.key());
        QCOMPARE(keys, (std::vector<std::string>{"action", "chatId", "endpoint", "query", "messages_count"}));
        JCOMPARE(summary["query"], (Json{{"since", fromQString(since)}}));
        QCOMPARE(log, toQString(summary.dump(2)));
    }

    // A download writes its summary only when no log is there yet; after an upload the more
    // detailed upload log stays until it is cleared.
    void downloadKeepsTheUploadLog() {
        seedRows(2);
        m_server->on("POST", QStringLiteral("/api/messages/sync"), TestKit::Handler(countAnswer));
        m_server->onPrefix("GET", QStringLiteral("/api/messages/"), Response::json(R"({"messages":[]})"));
        auto t = make();
        wait(t->fullUpload());
        const auto uploadLog = t->requestLog();
        QVERIFY(uploadLog && uploadLog->contains(QLatin1String("chat_sync")));
        wait(t->incrementalDownload());
        QCOMPARE(t->requestLog(), uploadLog);
        t->clearRequestLog();
        QVERIFY(!t->requestLog().has_value());
    }

    // The trigger makes the database refuse the new row, so the download succeeds and only the
    // merge fails. The database's own text must reach the user, and the time must stay unset, as
    // nothing was stored.
    void failingMergeReportsAndKeepsTheTime() {
        connection()->execute(
            "CREATE TRIGGER refuse BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
        Json reply = Json::object();
        reply["messages"] = Json::array({sealedMessage("n1", "x", "2024-02-02T00:00:00.000")});
        m_server->onPrefix("GET", QStringLiteral("/api/messages/"),
                           Response::json(QByteArray::fromStdString(reply.dump())));
        auto t = make();
        wait(t->fullDownload());
        // Dropped before the checks, because a failing QCOMPARE leaves the test function at once.
        connection()->execute("DROP TRIGGER refuse");
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors[0].startsWith(QLatin1String("Sync failed: ")) && m_errors[0].contains("disk says no"),
                 qPrintable(m_errors[0]));
        QVERIFY(!t->busy());
        QVERIFY(!t->lastSyncTime().has_value());
    }

    void unconfiguredAndBusy() {
        auto t = make();
        // Taking away the stored address is enough to count as not configured. The transfer must
        // then report it and end without staying busy, or every later one would be turned away.
        Preferences::instance().remove(QStringLiteral("cloud_api_base_url"));
        wait(t->fullDownload());
        QCOMPARE(m_errors, QStringList{QStringLiteral("Cloud sync not configured, please configure the key first")});
        QVERIFY(!t->busy());

        CloudTest::store(m_server->baseUrl());
        m_server->onPrefix("GET", QStringLiteral("/api/messages/"), Response::held());
        CloudSyncService::setRequestTimeoutMs(300);
        fireAndForget(t->fullDownload());
        // The download was started without waiting for it, so the test first has to see it
        // running; otherwise the second transfer might meet an idle object.
        QVERIFY(TestKit::waitFor([&] { return t->busy(); }));
        QCOMPARE(t->running(), ChatCloudTransfers::Kind::FullDownload);
        // Only one transfer runs at a time, whatever its kind. The second returns with a warning
        // and sends nothing, and the first ends by itself once the 300 ms timeout has passed.
        wait(t->incrementalUpload());
        QCOMPARE(m_warnings, QStringList{QStringLiteral("Syncing in progress, please wait")});
        QVERIFY(TestKit::waitFor([&] { return !t->busy(); }));
        QVERIFY(posts(QStringLiteral("/api/messages/sync")).isEmpty());
    }
};

KOVRA_TEST_MAIN(TestChatCloudTransfers)
#include "tst_chat_cloud_transfers.moc"
