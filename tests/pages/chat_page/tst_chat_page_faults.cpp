// A real chat page against a local server and a real database: the chat's regex rules are
// loaded when the page opens (a rule is seen in the request and in the stored reply), and a
// reply whose writes fail (a full disk) stops with an error that keeps the received text.

#include "FileSizeLimit.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/Uuid.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "platform/Preferences.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/pipeline/ChatRegexRunner.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/toast/ToastHost.h"

#include <QChildEvent>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <optional>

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

QByteArray chunk(const char *text) {
    Json event = Json::object();
    event["choices"] = Json::array({Json::object({{"delta", Json::object({{"content", text}})}})});
    return dumpJson(event).toUtf8();
}

Json rule(const char *id, const char *placement) {
    return Json{{"id", id},
                {"scriptName", id},
                {"findRegex", "cat"},
                {"replaceString", "dog"},
                {"useReplaceStringAsNotebookKey", false},
                {"notebookCategory", "character"},
                {"placement", placement},
                {"enabled", true},
                {"minDepth", nullptr},
                {"maxDepth", nullptr},
                {"group", nullptr}};
}

// Counts the toasts shown in a host that carry a message.
class ToastCounter : public QObject {
public:
    ToastCounter(ToastHost *host, QString message) : m_message(std::move(message)) { host->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::ChildPolished) {
            auto *toast = qobject_cast<ToastWidget *>(static_cast<QChildEvent *>(event)->child());
            if (toast && toast->message() == m_message) ++count;
        }
        return false;
    }

private:
    QString m_message;
};

} // namespace

class TestChatPageFaults : public QObject {
    Q_OBJECT

    QPointer<ChatDetailPage> m_page;
    QString m_chatId;
    QString m_home;

    ChatDetailPage *open(Json record) {
        StorageService storage(Preferences::instance());
        Json copy = record;
        wait(storage.chats().saveChatRecord(copy));
        m_page = ChatDetailPage::open(record);
        if (!m_page) return nullptr;
        m_page->resize(640, 480);
        m_page->show();
        if (!QTest::qWaitForWindowExposed(m_page.data())) return nullptr;
        TestKit::waitFor([this] { return m_page && m_page->isSetUp(); });
        return m_page;
    }
    Json record(const FakeHttpServer &server) const {
        Json r = Json{{"id", m_chatId.toStdString()}, {"title", "Chat"}, {"enable_time_prompt", false}};
        r["api"] = Json{{"id", "api-1"},
                        {"apiSpec", "openai"},
                        {"apiKey", TestKit::markerSecret(2).toStdString()},
                        {"apiBaseUrl", server.url(QStringLiteral("/v1")).toString().toStdString()},
                        {"chatModel", "gpt-test"}};
        return r;
    }
    // A reply bubble shows the partial text with the not-completed marker under it.
    bool showsIncompleteReply() const {
        for (auto *text : m_page->findChildren<MarkdownBubbleText *>())
            if (text->isVisible() && text->content().startsWith(QLatin1String("000")) &&
                text->content().endsWith(QLatin1String("*Reply not completed*")))
                return true;
        return false;
    }
    bool hasMessage(const QString &content) const {
        for (const Json &m : m_page->messages())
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
        m_home = TestKit::freshHome();
        PathUtils::init();
        m_chatId = uuidV4();
    }
    void cleanup() {
        WidgetTest::unmountToasts();
        delete m_page.data();
        TestKit::flushEvents();
    }

    // The rules of the chat's API configuration apply to the request and the stored reply
    // without any call but opening the page.
    void regexRulesApplyOnOpen() {
        FakeHttpServer server;
        QVERIFY(server.start());
        server.on("POST", "/v1/chat/completions", Response::sse({chunk("the cat "), chunk("sleeps"), "[DONE]"}));
        Json r = record(server);
        r["api"]["regexEnabled"] = true;
        r["api"]["regexSettings"] = Json::array({rule("to-api", "BEFORE_TO_API"), rule("to-db", "BEFORE_TO_DATABASE")});
        QVERIFY(open(r));
        QVERIFY(TestKit::waitFor([this] { return bool(m_page->pipeline()->chatService()); }));
        m_page->setInputText(QStringLiteral("my cat is grey"));
        m_page->sendMessage();
        QVERIFY(server.waitForRequests(1));
        const QByteArray body = server.requests().first().body;
        QVERIFY2(body.contains("my dog is grey"), body.constData());
        QVERIFY(!body.contains("cat"));
        QVERIFY(TestKit::waitFor([this] { return !m_page->pipeline()->isRequesting(); }));
        QVERIFY(TestKit::waitFor([this] { return hasMessage(QStringLiteral("the dog sleeps")); }));
        // What the database holds, read again.
        StorageService storage(Preferences::instance());
        const auto stored = wait(storage.chats().getChatMessages(m_chatId));
        bool found = false;
        for (const Json &m : stored) found = found || str(m, "content") == QStringLiteral("the dog sleeps");
        QVERIFY(found);
    }

    // A stored chat (as a cloud download stores it) whose role's rules text nests 100,000 deep:
    // the chat opens, the rules count as failed and one warning says so, though the page loads
    // the rules twice while it opens.
    void deepRegexRulesTextOpens() {
        FakeHttpServer server;
        QVERIFY(server.start());
        QWidget window;
        ToastHost *host = WidgetTest::mountToasts(&window);
        const QString warning = QStringLiteral("The regex rules could not be read; regex processing is off for this chat");
        ToastCounter counter(host, warning);
        Json r = record(server);
        r["role"] = Json{{"id", "role-1"},
                         {"name", "Deep"},
                         {"regex_enabled", "true"},
                         {"regex_settings_json", std::string(100000, '[') + std::string(100000, ']')}};
        QVERIFY(open(r));
        QVERIFY(TestKit::waitFor([&] { return counter.count == 1; }));
        QVERIFY(TestKit::waitFor([this] { return bool(m_page->pipeline()->chatService()); }));
        // Not a condition wait: the second load of the opening has run by now and must not warn
        // again (a slow machine only misses).
        QTest::qWait(500);
        QCOMPARE(counter.count, 1);
        QVERIFY(m_page->pipeline()->regex().loadFailed());
        QVERIFY(!m_page->pipeline()->regex().isEnabled());
        QVERIFY(m_page->isSetUp());
    }

    // Serves a reply of 100 pieces, 20 ms apart, sends "tell me" and returns once the first
    // piece shows; `wal` is then the size of the database's write-ahead log.
    bool sendStreaming(FakeHttpServer &server, QString &whole, qint64 &wal) {
        QList<QByteArray> events;
        for (int i = 0; i < 100; ++i) {
            const QString piece = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')) + QString(12, QLatin1Char('x'));
            whole += piece;
            events << chunk(piece.toUtf8().constData());
        }
        events << "[DONE]";
        QList<QByteArray> pieces;
        for (const QByteArray &e : events) pieces << Response::sseBody({e});
        Response r = Response::sse(events);
        r.streamed(pieces, 20);
        server.on("POST", "/v1/chat/completions", r);
        if (!open(record(server))) return false;
        WidgetTest::mountToasts(m_page.data());
        if (!TestKit::waitFor([this] { return bool(m_page->pipeline()->chatService()); })) return false;
        m_page->setInputText(QStringLiteral("tell me"));
        m_page->sendMessage();
        if (!TestKit::waitFor([this] {
                for (const Json &m : m_page->messages())
                    if (str(m, "role") == QLatin1String("assistant") && str(m, "content").startsWith(QLatin1String("000")))
                        return true;
                return false;
            }))
            return false;
        wal = 0;
        for (QDirIterator it(m_home, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            if (path.endsWith(QLatin1String("-wal"))) wal = std::max(wal, QFileInfo(path).size());
        }
        return wal > 0;
    }

    // The disk fills while a reply streams (a file size limit on this process, so writes past
    // it fail as on a full disk): the stream stops, the request fails with a clear error that
    // holds the text received so far, and the typed text is back in the input for a retry.
    void diskFullWhileStreaming() {
        FakeHttpServer server;
        QVERIFY(server.start());
        QString whole;
        qint64 wal = 0;
        QVERIFY(sendStreaming(server, whole, wal));
        auto *host = m_page->findChild<ToastHost *>();
        QVERIFY(host);
        {
            const TestKit::FileSizeLimit full(rlim_t(wal + 1));
            QVERIFY(TestKit::waitFor([this] { return !m_page->pipeline()->isRequesting(); }));
        }
        QVERIFY(host->current());
        const QString message = host->current()->message();
        QVERIFY2(message.contains(QLatin1String("could not be saved")), qPrintable(message));
        const QString kept = m_page->pipeline()->unsavedReply();
        QVERIFY(kept.size() > 15);
        QVERIFY(kept.size() < whole.size()); // the stream stopped at the failure
        QVERIFY(whole.startsWith(kept));
        QVERIFY(message.contains(kept));
        QCOMPARE(m_page->inputText(), QStringLiteral("tell me"));
        QVERIFY(!hasMessage(whole));
        QVERIFY(TestKit::waitFor([&] { return server.clientClosesMidReply() >= 1; }));
    }

    // The disk stays full through the rollback too, so neither row can be deleted: the partial
    // reply shows marked as not completed and the exchange stays recorded as in progress. Reopened with space back, the
    // chat holds neither row and no record; reopened while writes still fail, the reply shows marked as not completed.
    void unfinishedExchangeEndsAtNextOpening_data() {
        QTest::addColumn<bool>("spaceBack");
        QTest::newRow("space back") << true;
        QTest::newRow("still full") << false;
    }
    void unfinishedExchangeEndsAtNextOpening() {
        QFETCH(bool, spaceBack);
        FakeHttpServer server;
        QVERIFY(server.start());
        QString whole;
        qint64 wal = 0;
        QVERIFY(sendStreaming(server, whole, wal));
        StorageService storage(Preferences::instance());
        {
            const TestKit::FileSizeLimit full(rlim_t(wal + 1));
            QVERIFY(TestKit::waitFor([this] { return !m_page->pipeline()->isRequesting(); }));
            // The rollback's deletes fail: the partial reply stays in sight, marked.
            QVERIFY(TestKit::waitFor([this] { return showsIncompleteReply(); }));
            delete m_page.data();
            TestKit::flushEvents();
        }
        QCOMPARE(wait(storage.chats().repliesInProgress(m_chatId)).size(), size_t(1));
        bool rowsLeft = false;
        for (const Json &m : wait(storage.chats().getChatMessages(m_chatId)))
            rowsLeft = rowsLeft || str(m, "content") == QLatin1String("tell me");
        QVERIFY(rowsLeft);

        std::optional<TestKit::FileSizeLimit> stillFull;
        if (!spaceBack) stillFull.emplace(rlim_t(0));
        m_page = ChatDetailPage::open(record(server));
        QVERIFY(m_page);
        m_page->resize(640, 480);
        m_page->show();
        QVERIFY(TestKit::waitFor([this] { return m_page->isSetUp(); }));
        if (spaceBack) {
            QVERIFY(TestKit::waitFor([&] { return wait(storage.chats().repliesInProgress(m_chatId)).empty(); }));
            QVERIFY(!hasMessage(QStringLiteral("tell me")));
            for (const Json &m : wait(storage.chats().getChatMessages(m_chatId)))
                QVERIFY2(str(m, "content") != QLatin1String("tell me") &&
                             !str(m, "content").startsWith(QLatin1String("000")),
                         qPrintable(str(m, "content")));
        } else {
            QVERIFY(TestKit::waitFor([this] {
                for (const Json &m : m_page->messages())
                    if (str(m, "role") == QLatin1String("assistant") && m.contains("reply_incomplete")) return true;
                return false;
            }));
            QVERIFY(TestKit::waitFor([this] { return showsIncompleteReply(); }));
            stillFull.reset();
            QCOMPARE(wait(storage.chats().repliesInProgress(m_chatId)).size(), size_t(1));
        }
    }
};

KOVRA_TEST_MAIN(TestChatPageFaults)
#include "tst_chat_page_faults.moc"
