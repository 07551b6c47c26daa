// A real chat page on a small file system of its own (tmpfs), filled up at chosen moments: a
// send on a full disk stores nothing and says why; a reply lost to a full disk gives the
// user's message back in the input and offers its received text once at the next opening;
// a reply stored whole just before the disk filled stays stored. Skipped where the machine
// does not allow mounting.

#include "SmallDisk.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/Uuid.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/pipeline/ChatReplyRequest.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/ChatStore.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"
#include "widgets/toast/ToastHost.h"

#include <QChildEvent>
#include <QPointer>

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

namespace {

class SilentSpeech : public ChatSpeech {
public:
    QCoro::Task<> speak(QString, Json, Json, QString) override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    bool isPlaying(const QString &) const override { return false; }
    void dispose() override {}
};

QByteArray chunk(const QString &text) {
    Json event = Json::object();
    event["choices"] = Json::array({Json::object({{"delta", Json::object({{"content", text.toStdString()}})}})});
    return dumpJson(event).toUtf8();
}

QByteArray wholeReply(const char *text) {
    Json message = Json::object();
    message["role"] = "assistant";
    message["content"] = text;
    Json choice = Json::object();
    choice["message"] = message;
    Json body = Json::object();
    body["choices"] = Json::array({choice});
    return dumpJson(body).toUtf8();
}

// Every toast shown in a host, in order.
class ToastLog : public QObject {
public:
    explicit ToastLog(ToastHost *host) { host->installEventFilter(this); }
    QStringList shown;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::ChildPolished)
            if (auto *toast = qobject_cast<ToastWidget *>(static_cast<QChildEvent *>(event)->child()))
                shown << toast->message();
        return false;
    }
};

std::shared_ptr<SqlConnection> database() { return SqlConnection::open(DbService::getDatabasePath()); }

} // namespace

class TestChatPageFullDisk : public QObject {
    Q_OBJECT

    std::unique_ptr<TestKit::SmallDisk> m_disk;
    QPointer<ChatDetailPage> m_page;
    std::unique_ptr<ToastLog> m_toasts;
    QString m_chatId;
    bool m_mounted = false;

    Json record(const FakeHttpServer &server, bool stream = true) const {
        Json r = Json{{"id", m_chatId.toStdString()}, {"title", "Chat"}, {"enable_time_prompt", false}};
        r["stream_enabled"] = stream;
        r["api"] = Json{{"id", "api-1"},
                        {"apiSpec", "openai"},
                        {"apiKey", TestKit::markerSecret(3).toStdString()},
                        {"apiBaseUrl", server.url(QStringLiteral("/v1")).toString().toStdString()},
                        {"chatModel", "gpt-test"}};
        return r;
    }
    bool open(const Json &record, bool store = true) {
        if (store) {
            StorageService storage(Preferences::instance());
            Json copy = record;
            wait(storage.chats().saveChatRecord(copy));
        }
        m_page = ChatDetailPage::open(record);
        if (!m_page) return false;
        m_page->resize(640, 480);
        ToastHost *host = WidgetTest::mountToasts(m_page.data());
        m_toasts = std::make_unique<ToastLog>(host);
        m_page->show();
        if (!QTest::qWaitForWindowExposed(m_page.data())) return false;
        return TestKit::waitFor([this] { return m_page && m_page->isSetUp() && m_page->pipeline()->chatService(); });
    }
    void closePage() {
        WidgetTest::unmountToasts();
        m_toasts.reset();
        delete m_page.data();
        TestKit::flushEvents();
    }
    bool toastWith(const QString &text) const {
        return m_toasts && std::any_of(m_toasts->shown.begin(), m_toasts->shown.end(),
                                       [&](const QString &m) { return m.contains(text); });
    }
    std::vector<Json> storedMessages() {
        StorageService storage(Preferences::instance());
        return wait(storage.chats().getChatMessages(m_chatId));
    }
    size_t repliesInProgress() {
        StorageService storage(Preferences::instance());
        return wait(storage.chats().repliesInProgress(m_chatId)).size();
    }
    // The application ends while the disk is still full: what the preferences could not write
    // is lost, and the next start reads the file.
    void restart() {
        closePage();
        MessageManager::releaseInstance(m_chatId);
        Preferences::resetInstance();
    }
    bool stored(const QString &content) {
        for (const Json &m : storedMessages())
            if (str(m, "content") == content) return true;
        return false;
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        ChatPageMedia::registerSpeechFactory([] { return std::make_unique<SilentSpeech>(); });
    }
    void cleanupTestCase() { ChatPageMedia::registerSpeechFactory({}); }
    void init() {
        const QString home = TestKit::freshHome();
        m_disk = std::make_unique<TestKit::SmallDisk>();
        m_mounted = m_disk->mount(home, 8 * 1024 * 1024);
        if (!m_mounted) QSKIP("mounting a small file system is not allowed here");
        PathUtils::init();
        m_chatId = uuidV4();
    }
    void cleanup() {
        SqlConnection::setStatementHook({});
        closePage();
        Preferences::instance().flush();
        // The database is closed before its file system goes.
        if (m_mounted) database()->close();
        m_disk.reset();
    }

    // The disk is full when a message is sent. With no room for the database's log the send
    // stores nothing and says the disk is full, the text stays in the input and no request
    // goes out; with room left in the log (a disk that filled after it grew) the exchange is
    // stored whole and completes. Never a part of it.
    void sendOnFullDisk_data() {
        QTest::addColumn<bool>("logHasRoom");
        QTest::newRow("no room at all") << false;
        QTest::newRow("room in the database log") << true;
    }
    void sendOnFullDisk() {
        QFETCH(bool, logHasRoom);
        FakeHttpServer server;
        QVERIFY(server.start());
        server.on("POST", "/v1/chat/completions", Response::sse({chunk("fine"), "[DONE]"}));
        QVERIFY(open(record(server)));
        auto db = database();
        if (logHasRoom) {
            // Frames the next writes can reuse without growing the file.
            db->execute("CREATE TABLE IF NOT EXISTS test_filler (x TEXT)");
            for (int i = 0; i < 64; ++i) db->execute("INSERT INTO test_filler VALUES (?)", {std::string(4000, 'x')});
            db->execute("DELETE FROM test_filler");
            db->queryValue("PRAGMA wal_checkpoint(RESTART)");
        } else {
            db->queryValue("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        QVERIFY(m_disk->fill());
        m_page->setInputText(QStringLiteral("hello"));
        m_page->sendMessage();
        if (!logHasRoom) {
            QVERIFY(TestKit::waitFor([this] { return toastWith(StorageFullError::text()); }));
            QVERIFY(TestKit::waitFor([this] { return !m_page->pipeline()->isProcessing(); }));
            QCOMPARE(m_page->inputText(), QStringLiteral("hello"));
            QTest::qWait(200);
            QCOMPARE(server.requests().size(), 0);
            m_disk->release();
            QVERIFY(!stored(QStringLiteral("hello")));
            QCOMPARE(storedMessages().size(), size_t(0));
        } else {
            QVERIFY(TestKit::waitFor([this] { return stored(QStringLiteral("fine")); }));
            QVERIFY(TestKit::waitFor([this] { return !m_page->pipeline()->isProcessing(); }));
            m_disk->release();
            QVERIFY(stored(QStringLiteral("hello")));
        }
        QCOMPARE(repliesInProgress(), size_t(0));
    }

    // The disk fills while a reply streams: the reply cannot be stored and neither row can be
    // deleted. At the next opening with space back, the user's message is in the input (as an
    // abort leaves it), the text the reply had received is offered once, and the chat holds
    // neither row.
    void lostReplyComesBackAtNextOpening() {
        FakeHttpServer server;
        QVERIFY(server.start());
        QList<QByteArray> events;
        QString whole;
        for (int i = 0; i < 100; ++i) {
            const QString piece = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')) + QString(12, QLatin1Char('x'));
            whole += piece;
            events << chunk(piece);
        }
        events << "[DONE]";
        QList<QByteArray> pieces;
        for (const QByteArray &e : events) pieces << Response::sseBody({e});
        Response reply = Response::sse(events);
        reply.streamed(pieces, 20);
        server.on("POST", "/v1/chat/completions", reply);
        QVERIFY(open(record(server)));
        m_page->setInputText(QStringLiteral("tell me"));
        m_page->sendMessage();
        QVERIFY(TestKit::waitFor([this] {
            for (const Json &m : m_page->messages())
                if (str(m, "role") == QLatin1String("assistant") && str(m, "content").size() >= 30) return true;
            return false;
        }));
        database()->queryValue("PRAGMA wal_checkpoint(TRUNCATE)");
        QVERIFY(m_disk->fill());
        QVERIFY(TestKit::waitFor([this] { return !m_page->pipeline()->isRequesting(); }));
        QVERIFY(toastWith(QStringLiteral("could not be saved")));
        QTest::qWait(200); // the rollback's write has failed by now
        restart();
        QVERIFY(stored(QStringLiteral("tell me"))); // read back; the log needs no room for reads
        QString partial;
        for (const Json &m : storedMessages())
            if (str(m, "role") == QLatin1String("assistant")) partial = str(m, "content");
        QVERIFY(!partial.isEmpty());
        QVERIFY(whole.startsWith(partial));

        m_disk->release();
        QVERIFY(open(record(server), false));
        QVERIFY(TestKit::waitFor([this] { return m_page->inputText() == QLatin1String("tell me"); }));
        QVERIFY(TestKit::waitFor([&] { return toastWith(ChatReplyRequest::recoveredReplyText(partial)); }));
        QCOMPARE(repliesInProgress(), size_t(0));
        QVERIFY(!stored(QStringLiteral("tell me")));
        QVERIFY(!stored(partial));
        for (const Json &m : m_page->messages()) QVERIFY(str(m, "content") != QLatin1String("tell me"));

        // Offered once.
        closePage();
        QVERIFY(open(record(server), false));
        QTest::qWait(300);
        QVERIFY(!toastWith(QStringLiteral("The last reply could not be saved")));
        QCOMPARE(m_page->inputText(), QStringLiteral("tell me"));
    }

    // The disk fills in the moment a reply is stored whole (its final write still finds room
    // in the database's log, nothing after it does): the next opening keeps the exchange.
    void completedReplyOutlivesTheFullDisk() {
        FakeHttpServer server;
        QVERIFY(server.start());
        server.on("POST", "/v1/chat/completions", Response::json(wholeReply("the whole reply")));
        QVERIFY(open(record(server, false)));
        auto db = database();
        db->execute("CREATE TABLE IF NOT EXISTS test_filler (x TEXT)");
        for (int i = 0; i < 64; ++i) db->execute("INSERT INTO test_filler VALUES (?)", {std::string(4000, 'x')});
        db->execute("DELETE FROM test_filler");
        db->queryValue("PRAGMA wal_checkpoint(RESTART)");
        bool filled = false;
        SqlConnection::setStatementHook([&](const std::string &sql) {
            if (!filled && sql.rfind("UPDATE messages SET content", 0) == 0) {
                filled = true;
                m_disk->fill();
            }
        });
        m_page->setInputText(QStringLiteral("ask"));
        m_page->sendMessage();
        QVERIFY(TestKit::waitFor([this] {
            for (const Json &m : m_page->messages())
                if (str(m, "content") == QLatin1String("the whole reply")) return true;
            return false;
        }));
        QVERIFY(TestKit::waitFor([this] { return !m_page->pipeline()->isProcessing(); }));
        QVERIFY(filled);
        QTest::qWait(200); // what follows the reply has run by now
        SqlConnection::setStatementHook({});
        restart();
        m_disk->release();
        QVERIFY(open(record(server, false), false));
        QTest::qWait(300);
        QVERIFY(stored(QStringLiteral("ask")));
        QVERIFY(stored(QStringLiteral("the whole reply")));
        QCOMPARE(repliesInProgress(), size_t(0));
        StorageService storage(Preferences::instance());
        QVERIFY(storage.settings().getPendingReplies(m_chatId).empty());
    }
};

KOVRA_TEST_MAIN(TestChatPageFullDisk)
#include "tst_chat_page_full_disk.moc"
