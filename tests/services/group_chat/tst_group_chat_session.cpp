// The group turn engine against a fake OpenAI-compatible server: turn order by mentions,
// streamed and one-piece replies, failures, the rollback of a turn nobody answered,
// regeneration, the request's settings, and the room's operations without a window.

#include "Fakes.h"
#include "GroupChatFakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/Redact.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/group_chat/GroupChatSession.h"
#include "services/http/HttpClient.h"

#include <QTest>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

// record() puts it into the API settings, and requestSettings() checks that it does not turn up in
// a request body.
const QString kKey = QStringLiteral("sk-GROUPKEY-42");

// One event of a streamed chat completion: "ab" gives {"choices":[{"delta":{"content":"ab"}}]}.
QByteArray delta(const QString &text) {
    Json event = Json::object();
    event["choices"] = Json::array({Json::object({{"delta", Json::object({{"content", fromQString(text)}})}})});
    return dumpJson(event).toUtf8();
}

// One event per piece, then [DONE].
Response stream(const QStringList &pieces, int delayMs = 5) {
    QList<QByteArray> events;
    for (const QString &p : pieces) events << delta(p);
    events << "[DONE]";
    // Every event becomes a chunk of its own, so the client receives the pieces one at a time with
    // delayMs between them, not the whole body at once.
    QList<QByteArray> chunks;
    for (const QByteArray &e : events) chunks << Response::sseBody({e});
    Response r = Response::sse(events);
    r.streamed(chunks, delayMs);
    return r;
}

// Text first, then an error object and no [DONE]: the reply breaks off after part of it has
// arrived. "boom" is the part the tests look for in the shown error.
Response failingAfter(const QString &text) {
    Json error = Json::object();
    error["error"] = Json::object({{"message", "boom"}});
    QList<QByteArray> events{delta(text), dumpJson(error).toUtf8()};
    QList<QByteArray> chunks;
    for (const QByteArray &e : events) chunks << Response::sseBody({e});
    Response r = Response::sse(events);
    r.streamed(chunks, 5);
    return r;
}

// Without a name the "name" key is left out altogether, not set to null, so a test can see how a
// nameless role is shown. The same holds for the avatar.
Json role(const char *name, const char *avatar = nullptr) {
    Json r = Json::object();
    if (name) r["name"] = name;
    r["desp"] = std::string("about ") + (name ? name : "nobody");
    if (avatar) r["avatar"] = avatar;
    return r;
}

// The role a request was made for: its closing "【name】: " turn, else its group prompt's char.
QString askedRole(const TestKit::RecordedRequest &request) {
    const Json body = Json::parse(request.body.toStdString());
    const Json &messages = body["messages"];
    const QString last = toQString(messages.back()["content"].get<std::string>());
    // "【Bob】: " has its closing bracket at index 4, so mid(1, 3) gives "Bob". A last message that
    // does not start with the bracket gives "?".
    if (last.startsWith(QString::fromUtf8("【"))) return last.mid(1, last.indexOf(QString::fromUtf8("】")) - 1);
    return QStringLiteral("?");
}

// The texts of a request's messages in the order sent; content that is not a string makes get()
// throw.
QStringList contentsOf(const Json &body) {
    QStringList out;
    for (const Json &m : body["messages"]) out << toQString(m["content"].get<std::string>());
    return out;
}

} // namespace

// Each test gets its own server, store and view from init(), and most of them open a room with
// open(). The session works on the very store and view the test holds, so a test acts through the
// session or the view and then reads the store, the view and the server's list of requests.
class TestGroupChatSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        registerSecret(kKey);
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        TestKit::freshHome();
        // Set for every test, not once: noApiConfigurationSendsNothing() switches to Chinese and
        // would leave it so if it failed halfway.
        QVERIFY(TestKit::switchLanguage("en"));
        HttpSettings::reset();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        m_store = std::make_shared<FakeGroupStore>();
        m_view = TestGroupView();
    }
    // The session goes first, while the server and the view it uses still exist. It is null in a
    // test that opens no room, such as backgroundFiles().
    void cleanup() {
        if (m_session) m_session->close(QString());
        m_session.reset();
        m_server.reset();
    }

    void turnOrder_data();
    void turnOrder();
    void streamedWrites();
    void streamedChunkNamesOneMessage();
    void snapshotStaysAsGiven_data();
    void snapshotStaysAsGiven();
    void oneShotReplyIsOneWrite();
    void replyRows();
    void failedReplyGoesOthersAnswer_data();
    void failedReplyGoesOthersAnswer();
    void repliesRunOneAfterAnother();
    void rollbackWhenNobodyAnswers_data();
    void rollbackWhenNobodyAnswers();
    void noApiConfigurationSendsNothing();
    void failingUserRowStore();
    void historyCountTwoWithoutMention();
    void requestSettings_data();
    void requestSettings();
    void regenerate();
    void regenerateWithoutReply();
    void stopTurn_data();
    void stopTurn();
    void closingMidStreamKeepsTextSoFar();
    void closingRemovesEmptyRepliesThenReleases();
    void roomOperations();
    void settingsOperations();
    void backgroundChoice();
    void backgroundFiles();
    void initFailureShown();

private:
    // Reads the address of the running server, so it can be called only after init(). Without
    // withApi the "api" key is missing altogether.
    Json record(std::vector<Json> roles, bool withApi = true) const {
        Json r = Json::object();
        r["id"] = "group-1";
        r["title"] = "G";
        r["is_group_chat"] = true;
        r["roles"] = Json::array();
        for (Json &role : roles) r["roles"].push_back(role);
        if (withApi) {
            Json api = Json::object();
            api["id"] = "api-1";
            api["apiSpec"] = "openai";
            api["apiKey"] = fromQString(kKey);
            api["apiBaseUrl"] = fromQString(m_server->url(QStringLiteral("/v1")).toString());
            api["chatModel"] = "gpt-test";
            r["api"] = api;
        }
        return r;
    }
    std::vector<Json> abc() const { return {role("Alice"), role("Bob"), role("Carol")}; }
    // The record is both handed to the session and set as the stored one, so the two agree at the
    // start. The view is attached before initServices(), so that a draft or an error from the
    // start-up reaches it. Rows added to the store beforehand are in the window when
    // loadChatData() is done.
    void open(const Json &chatRecord) {
        m_store->stored = chatRecord;
        m_session = std::make_shared<GroupChatSession>(chatRecord, m_store, Preferences::instance());
        m_session->attachView(&m_view);
        TestKit::wait(m_session->initServices());
        TestKit::wait(m_session->loadChatData());
    }
    // Answers every request with a stream of the asked role's name.
    void answerWithNames() {
        // The reply is made when the request arrives, from the role found in it, so a reply text
        // shows which role was really asked.
        m_server->on("POST", QStringLiteral("/v1/chat/completions"), [](const TestKit::RecordedRequest &request) {
            return stream({askedRole(request) + QStringLiteral(" says hi")});
        });
    }
    // Returns when the whole turn is over, with every role's reply stored or removed. Tests that
    // need to act during a turn start sendMessage() themselves.
    void send(const QString &text) {
        m_view.input = text;
        TestKit::wait(m_session->sendMessage());
    }
    // In the order of arrival, so the list also shows the turn order.
    QStringList askedRoles() const {
        QStringList out;
        for (const auto &r : m_server->requests()) out << askedRole(r);
        return out;
    }

    std::unique_ptr<FakeHttpServer> m_server;
    // Shared with the session, so a test can still read it after the room has closed.
    std::shared_ptr<FakeGroupStore> m_store;
    // The session gets its address: init() assigns a new value to the same object, and by then
    // cleanup() has dropped the session of the test before.
    TestGroupView m_view;
    std::shared_ptr<GroupChatSession> m_session;
};

void TestGroupChatSession::turnOrder_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("answering");
    QTest::newRow("mentions in order") << "@Alice hello @Bob" << QStringList{"Alice", "Bob"};
    QTest::newRow("first mention first, once") << "@Bob hi @Alice @Bob" << QStringList{"Bob", "Alice"};
    // A name runs up to the next blank, so "Alice," with its comma matches no role, and a message
    // without a known mention goes to everyone.
    QTest::newRow("comma: everyone") << "@Alice, hi" << QStringList{"Alice", "Bob", "Carol"};
    QTest::newRow("unknown: everyone") << "@Dave hi" << QStringList{"Alice", "Bob", "Carol"};
    QTest::newRow("none: everyone") << "hi" << QStringList{"Alice", "Bob", "Carol"};
    QTest::newRow("ideographic space") << QString::fromUtf8("@Alice\u3000你好") << QStringList{"Alice"};
    // No blank is needed before the sign, so a mention inside a word counts too.
    QTest::newRow("inside a word") << "x@Bob" << QStringList{"Bob"};
}

void TestGroupChatSession::turnOrder() {
    QFETCH(QString, text);
    QFETCH(QStringList, answering);
    answerWithNames();
    open(record(abc()));
    send(text);
    QCOMPARE(askedRoles(), answering);
    QStringList replies;
    for (const QString &name : answering) replies << name + QStringLiteral(" says hi");
    // The user's text is first and the replies follow in the order asked, which shows that each
    // role's row is added in its turn.
    QCOMPARE(m_store->liveContents(), QStringList{text.trimmed()} + replies);
    QVERIFY(m_view.errors.isEmpty());
}

void TestGroupChatSession::streamedWrites() {
    m_server->on("POST", QStringLiteral("/v1/chat/completions"), stream({"ab", "c", "de"}));
    open(record({role("Alice")}));
    send(QStringLiteral("hi"));
    // Three pieces make two writes: "ab" alone is not stored, "abc" is an interim write, and the
    // full text follows at the end. The interim write skips sync and the search index; the last
    // one does both, so finished text is what gets synced and indexed.
    QCOMPARE(m_store->writes.size(), 2);
    QCOMPARE(m_store->writes[0].content, QStringLiteral("abc"));
    QCOMPARE(m_store->writes[0].updateFts, false);
    QCOMPARE(m_store->writes[0].skipAutoSync, true);
    QCOMPARE(m_store->writes[1].content, QStringLiteral("abcde"));
    QCOMPARE(m_store->writes[1].updateFts, true);
    QCOMPARE(m_store->writes[1].skipAutoSync, false);
    // The brackets go from every write.
    m_store->writes.clear();
    // The old route is dropped first, so that the second send gets the new stream.
    m_server->clearRoutes();
    m_server->on("POST", QStringLiteral("/v1/chat/completions"),
                 stream({QString::fromUtf8("【Alice】: Hello, "), QString::fromUtf8("【Bob】 there")}));
    send(QStringLiteral("again"));
    // A tag goes together with the colon and the blank behind it, also in the middle of a text:
    // "【Alice】: Hello, " and "【Bob】 there" join to "Hello, there" with a single blank.
    QCOMPARE(m_store->writes.last().content, QStringLiteral("Hello, there"));
}

// A streamed write reaches the room as the one changed message, never as the whole window,
// however many messages are loaded.
void TestGroupChatSession::streamedChunkNamesOneMessage() {
    m_server->on("POST", QStringLiteral("/v1/chat/completions"), stream({"ab", "c", "de"}));
    // Added while no room is open, so nobody is listening and the rows arrive as one window on
    // loading. They have the indices 0 to 199, so the user's message becomes 200 and the reply
    // 201.
    for (int i = 0; i < 200; ++i) m_store->add(i % 2 ? "assistant" : "user", QStringLiteral("old %1").arg(i), "Alice");
    open(record({role("Alice")}));
    QCOMPARE(m_session->messages().size(), size_t(200));
    // Read after opening, since filling the store and loading the room have raised the count
    // already.
    const int notices = m_store->windowNotices;
    send(QStringLiteral("hi"));
    QCOMPARE(m_store->writes.size(), 2);
    // The user row and the empty reply are new rows; both writes are named changes of row 201.
    QCOMPARE(m_store->windowNotices - notices, 2);
    QCOMPARE(m_view.changedMessages, (QList<int>{201, 201}));
    QCOMPARE(m_session->messages().size(), size_t(202));
    QCOMPARE(str(m_session->messages()[201], "content"), QStringLiteral("abcde"));
    QCOMPARE(str(m_session->messages()[200], "content"), QStringLiteral("hi"));
    // The stored record's last message follows the named change.
    QCOMPARE(str(m_store->storedRecords.last(), "last_message"), QStringLiteral("abcde"));
}

// The room's list keeps the session's window as given, not a copy: whatever the session
// learns next (a message changed in place, a new window) leaves that snapshot as it was.
void TestGroupChatSession::snapshotStaysAsGiven_data() {
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("a message changed in place") << true;
    QTest::newRow("a new window") << false;
}

void TestGroupChatSession::snapshotStaysAsGiven() {
    QFETCH(bool, inPlace);
    for (int i = 0; i < 3; ++i) m_store->add("assistant", QStringLiteral("old %1").arg(i), "Alice");
    open(record({role("Alice")}));
    const std::shared_ptr<const std::vector<Json>> held = m_session->messageSnapshot();
    // Compares addresses, not contents: the snapshot is the window itself, so taking one costs no
    // copy however long the chat is.
    QCOMPARE(&*held, &m_session->messages());
    const QString id = QString::number(m_store->rows[1]["id"].get<int>());
    // The added row brings a whole new window while the old one is still held, and the text change
    // below then applies to the new one.
    if (!inPlace) m_store->add("user", QStringLiteral("later"));
    // The two flags are those of an interim streamed write: sync skipped, index left alone.
    TestKit::wait(m_store->updateMessageContentById(id, QStringLiteral("new"), true, false));
    if (inPlace) QCOMPARE(m_view.changedMessages, (QList<int>{1}));
    QCOMPARE(str(m_session->messages()[1], "content"), QStringLiteral("new"));
    QCOMPARE(held->size(), size_t(3));
    QCOMPARE(str((*held)[1], "content"), QStringLiteral("old 1"));
    // Not shared any more: the next change is made in the session's own window.
    const std::vector<Json> *own = &m_session->messages();
    TestKit::wait(m_store->updateMessageContentById(id, QStringLiteral("newer"), true, false));
    QCOMPARE(&m_session->messages(), own);
    QCOMPARE(str(m_session->messages()[1], "content"), QStringLiteral("newer"));
}

// With streaming off, the reply is written once, with its tag removed and with sync and index on,
// just like the last write of a stream.
void TestGroupChatSession::oneShotReplyIsOneWrite() {
    m_server->on("POST", QStringLiteral("/v1/chat/completions"),
                 Response::json(R"({"choices":[{"message":{"role":"assistant","content":"【Alice】: whole"}}]})"));
    Json r = record({role("Alice")});
    r["enable_streaming"] = false;
    open(r);
    send(QStringLiteral("hi"));
    // Joined into one text, so that a failure prints what went wrong and not just a count.
    QCOMPARE(m_view.errors.join(QString()), QString());
    QCOMPARE(m_store->writes.size(), 1);
    QCOMPARE(m_store->writes[0].content, QStringLiteral("whole"));
    QCOMPARE(m_store->writes[0].updateFts, true);
    QCOMPARE(m_store->writes[0].skipAutoSync, false);
    const Json body = Json::parse(m_server->lastRequest().body.toStdString());
    // A missing "stream" key counts as off, too.
    QVERIFY(!body.value("stream", false));
}

void TestGroupChatSession::replyRows() {
    answerWithNames();
    // Covers a role with an avatar, one without and one without a name; the last is stored with
    // the sender "AI".
    open(record({role("Alice", "rel://avatars/a.png"), role("Bob"), role(nullptr)}));
    send(QStringLiteral("  hello there \n"));
    const std::vector<Json> rows = m_store->live();
    QCOMPARE(int(rows.size()), 4);
    // Both sides are compared as JSON text, so a difference in type shows as well: the number 1
    // and the text "1" would not match.
    QCOMPARE(dumpJson(rows[0]["role"]), dumpJson(Json("user")));
    QCOMPARE(dumpJson(rows[0]["content"]), dumpJson(Json("hello there")));
    QVERIFY(!rows[0].contains("sender"));
    QCOMPARE(dumpJson(rows[1]["role"]), dumpJson(Json("assistant")));
    QCOMPARE(dumpJson(rows[1]["sender"]), dumpJson(Json("Alice")));
    QCOMPARE(dumpJson(rows[1]["sender_avatar"]), dumpJson(Json("rel://avatars/a.png")));
    QCOMPARE(dumpJson(rows[2]["sender"]), dumpJson(Json("Bob")));
    QVERIFY(!rows[2].contains("sender_avatar"));
    QCOMPARE(dumpJson(rows[3]["sender"]), dumpJson(Json("AI")));
    // The metadata: the last message, the streaming flag, no messages key.
    const Json stored = m_store->storedRecords.last();
    QCOMPARE(dumpJson(stored["last_message"]), dumpJson(Json("AI says hi")));
    QCOMPARE(dumpJson(stored["enable_streaming"]), dumpJson(Json(true)));
    QVERIFY(!stored.contains("messages"));
    // The draft is deleted once for the send, not once per reply.
    QCOMPARE(m_store->draftDeletes, 1);
}

void TestGroupChatSession::failedReplyGoesOthersAnswer_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("error");
    // The stream ends properly here, but no text came with it, which counts as a failure just like
    // an error event.
    QTest::newRow("only empty deltas") << 0 << "Get Alice response failed: No content received by stream request";
    QTest::newRow("error after Hel") << 1 << "Get Alice response failed: boom";
}

void TestGroupChatSession::failedReplyGoesOthersAnswer() {
    QFETCH(int, kind);
    QFETCH(QString, error);
    m_server->on("POST", QStringLiteral("/v1/chat/completions"), [kind](const TestKit::RecordedRequest &request) {
        // Alice fails and Bob answers, so one test shows both that the failed row goes and that
        // the turn carries on.
        if (askedRole(request) == QLatin1String("Alice"))
            return kind == 0 ? stream({"", ""}) : failingAfter(QStringLiteral("Hel"));
        return stream({QStringLiteral("fine")});
    });
    open(record({role("Alice"), role("Bob")}));
    send(QStringLiteral("hi"));
    QCOMPARE(m_view.errors, QStringList{error});
    // Alice's row is gone even though "Hel" had arrived: a reply that ends in an error is not kept
    // in part.
    QCOMPARE(m_store->liveContents(), (QStringList{"hi", "fine"}));
    QCOMPARE(askedRoles(), (QStringList{"Alice", "Bob"}));
    // The warning is for a turn in which nobody answered; one reply is enough to avoid it and to
    // keep the user's message.
    QVERIFY(m_view.warnings.isEmpty());
}

void TestGroupChatSession::repliesRunOneAfterAnother() {
    bool aliceDone = false;
    bool bobStartedEarly = false;
    m_server->on("POST", QStringLiteral("/v1/chat/completions"), [&](const TestKit::RecordedRequest &request) {
        if (askedRole(request) == QLatin1String("Bob")) {
            // Looks at the store at the moment Bob is asked. If Alice's row held just "Alice " or
            // nothing, he was asked too early.
            const QStringList live = m_store->liveContents();
            bobStartedEarly = !live.contains(QStringLiteral("Alice done"));
            return stream({QStringLiteral("Bob done")});
        }
        // The pause between the pieces leaves time for a request sent too early to arrive before
        // "done".
        return stream({QStringLiteral("Alice "), QStringLiteral("done")}, 60);
    });
    open(record({role("Alice"), role("Bob")}));
    m_view.input = QStringLiteral("hi");
    bool finished = false;
    // The session comes in by value, so the coroutine itself keeps it alive. There is no capture,
    // because captures live in the lambda object and not in the coroutine; `done` refers to a
    // local variable, so the test waits for the end before it returns.
    auto run = [](std::shared_ptr<GroupChatSession> s, bool &done) -> QCoro::Task<> {
        co_await s->sendMessage();
        done = true;
    };
    auto task = run(m_session, finished);
    QVERIFY(m_server->waitForRequests(1));
    // A second send during the turn does nothing.
    m_view.input = QStringLiteral("second");
    TestKit::wait(m_session->sendMessage());
    // The second text is neither sent nor cleared, so the user can send it after the turn.
    QCOMPARE(m_view.input, QStringLiteral("second"));
    QVERIFY(TestKit::waitFor([&] { return finished; }));
    aliceDone = m_store->liveContents().contains(QStringLiteral("Alice done"));
    QVERIFY(aliceDone);
    QVERIFY(!bobStartedEarly);
    QCOMPARE(m_store->liveContents(), (QStringList{"hi", "Alice done", "Bob done"}));
}

void TestGroupChatSession::rollbackWhenNobodyAnswers_data() {
    QTest::addColumn<bool>("withRoles");
    QTest::newRow("every role fails") << true;
    QTest::newRow("no roles") << false;
}

void TestGroupChatSession::rollbackWhenNobodyAnswers() {
    QFETCH(bool, withRoles);
    m_server->on("POST", QStringLiteral("/v1/chat/completions"), [this](const TestKit::RecordedRequest &) {
        // The handler runs when a role is asked, and by then the sent text has left the input;
        // this text is what the rollback must not lose.
        m_view.input = QStringLiteral("more"); // typed while the roles answer
        return failingAfter(QStringLiteral("x"));
    });
    open(record(withRoles ? std::vector<Json>{role("Alice"), role("Bob")} : std::vector<Json>{}));
    m_store->hasDraft = true;
    m_store->draftText = QStringLiteral("Hi");
    if (!withRoles) {
        // Nothing asks: the text typed meanwhile is simulated before the check.
        m_view.input = QStringLiteral("Hi");
        TestKit::wait(m_session->sendMessage());
        QCOMPARE(m_view.input, QStringLiteral("Hi"));
    } else {
        send(QStringLiteral("Hi"));
        // The sent text comes back on top of what was typed meanwhile, with a line of dashes
        // between them. With nothing typed it comes back alone, as in the branch above.
        QCOMPARE(m_view.input, QStringLiteral("Hi\n---\nmore"));
        QCOMPARE(m_view.errors.size(), 2);
    }
    QVERIFY(m_store->live().empty());
    // The user's row and one empty reply for each of the two roles make 3; without roles there is
    // the user's row alone. The rollback deletes them all, but they stay in `rows`.
    QCOMPARE(int(m_store->rows.size()), withRoles ? 3 : 1);
    QCOMPARE(dumpJson(m_store->rows[0]["is_deleted"]), dumpJson(Json(1))); // soft-deleted, not gone
    QVERIFY(!m_store->hasDraft);
    // One warning for the whole turn, in addition to the error for each role.
    QCOMPARE(m_view.warnings,
             QStringList{QStringLiteral("All role responses failed, please check the settings or network again")});
    QVERIFY(!m_session->isSending());
}

// The missing settings are noticed for each role in turn, before a request is made, so there are
// two errors and no traffic. As nobody answered, the text returns to the input like in any other
// rollback.
void TestGroupChatSession::noApiConfigurationSendsNothing() {
    QVERIFY(TestKit::switchLanguage("zh"));
    open(record({role("Alice"), role("Bob")}, false));
    send(QStringLiteral("Hi"));
    QCOMPARE(m_server->requests().size(), 0);
    QCOMPARE(m_view.errors, (QStringList{QString::fromUtf8("获取 Alice 的响应失败: 请先到设置页面添加API配置"),
                                         QString::fromUtf8("获取 Bob 的响应失败: 请先到设置页面添加API配置")}));
    QCOMPARE(m_view.input, QStringLiteral("Hi"));
    QCOMPARE(m_view.warnings, QStringList{QString::fromUtf8("所有角色回复均失败，请检查设置或者网络后再试")});
    // The last context is kept even for a failed reply.
    QVERIFY(!m_session->lastContext().empty());
    // The room stays open over the switch, so the second send shows that messages are translated
    // when they are shown and not when the session is made.
    QVERIFY(TestKit::switchLanguage("en"));
    m_view.errors.clear();
    send(QStringLiteral("Hi"));
    QCOMPARE(m_view.errors.first(), QStringLiteral("Get Alice response failed: Please add API configuration first"));
}

void TestGroupChatSession::failingUserRowStore() {
    answerWithNames();
    open(record({role("Alice")}));
    // Set after the room is open. Storing the user's message is the first step of a turn, so its
    // failure ends the turn before a role is asked, and the exception's text ends up in the one
    // error shown.
    m_store->failAdd = true;
    send(QStringLiteral("hi"));
    QCOMPARE(m_view.errors, QStringList{QStringLiteral("Send message failed: disk full")});
    QCOMPARE(m_view.input, QString());
    // The flag must be cleared on this way out as well, or the room would take no further message.
    QVERIFY(!m_session->isSending());
    QCOMPARE(m_server->requests().size(), 0);
}

void TestGroupChatSession::historyCountTwoWithoutMention() {
    // The reply's own empty row takes one of the two places. Alice's window is the user's "hello"
    // and her empty row; for Bob it has moved on to Alice's reply and his own empty row. So each
    // request carries one line of history.
    Preferences::instance().setInt(QStringLiteral("group_chat_history_count"), 2);
    answerWithNames();
    open(record({role("Alice"), role("Bob")}));
    send(QStringLiteral("hello"));
    const auto requests = m_server->requests();
    QCOMPARE(requests.size(), 2);
    const QStringList alice = contentsOf(Json::parse(requests[0].body.toStdString()));
    const QStringList bob = contentsOf(Json::parse(requests[1].body.toStdString()));
    QVERIFY(alice.contains(QString::fromUtf8("Role chat history: 【User（user）】: hello")));
    QVERIFY(bob.contains(QString::fromUtf8("Role chat history: 【Alice（assistant）】: Alice says hi")));
    // Count 1: only the own empty reply is in the window, so no history and no closing turn.
    Preferences::instance().setInt(QStringLiteral("group_chat_history_count"), 1);
    m_session->close(QString());
    // A new store, so that the rows of the first part cannot get into the second window.
    m_store = std::make_shared<FakeGroupStore>();
    m_server->clearRequests();
    open(record({role("Alice")}));
    send(QStringLiteral("hello"));
    const QStringList only = contentsOf(Json::parse(m_server->lastRequest().body.toStdString()));
    QCOMPARE(only.size(), 2);
}

void TestGroupChatSession::requestSettings_data() {
    QTest::addColumn<bool>("withModel");
    QTest::addColumn<bool>("temperatureOn");
    QTest::newRow("model, no temperature") << true << false;
    QTest::newRow("default model, 0.7") << false << true;
}

void TestGroupChatSession::requestSettings() {
    QFETCH(bool, withModel);
    QFETCH(bool, temperatureOn);
    Preferences::instance().setBool(QStringLiteral("enable_temperature"), temperatureOn);
    // Set in both cases, so the first row of the table shows that the switch alone decides whether
    // it is sent.
    Preferences::instance().setReal(QStringLiteral("temperature"), 0.7);
    m_server->on("POST", QStringLiteral("/v1/chat/completions"), stream({QStringLiteral("ok")}));
    Json r = record({role("Alice")});
    // Without a chatModel the request falls back to "gpt-4o-mini".
    if (!withModel) r["api"].erase("chatModel");
    open(r);
    m_store->add("assistant", QStringLiteral("<think>secret plan</think>visible"), "Bob");
    send(QStringLiteral("hi"));
    const Json body = Json::parse(m_server->lastRequest().body.toStdString());
    QCOMPARE(dumpJson(body["model"]), dumpJson(Json(withModel ? "gpt-test" : "gpt-4o-mini")));
    // When switched off, the key is left out of the body, not sent as zero.
    QCOMPARE(body.contains("temperature"), temperatureOn);
    if (temperatureOn) QCOMPARE(body["temperature"].get<double>(), 0.7);
    const QString all = contentsOf(body).join(QLatin1Char('\n'));
    QVERIFY(all.contains(QStringLiteral("visible")));
    // The thinking part of an earlier reply is dropped from the history sent to the roles, while
    // the text after it stays.
    QVERIFY(!all.contains(QStringLiteral("secret plan")));
    QVERIFY(!m_server->lastRequest().body.contains(kKey.toUtf8()));
}

void TestGroupChatSession::regenerate() {
    answerWithNames();
    open(record(abc()));
    send(QStringLiteral("@Bob hi"));
    QCOMPARE(m_store->liveContents(), (QStringList{"@Bob hi", "Bob says hi"}));
    // Cleared, so that the counts below belong to the regeneration alone.
    m_server->clearRequests();
    m_view.confirmAnswer = false;
    // The user says no: the question was asked once, but nothing is deleted and nobody is asked.
    TestKit::wait(m_session->regenerateResponses());
    QCOMPARE(m_view.confirmations, 1);
    QCOMPARE(m_store->liveContents(), (QStringList{"@Bob hi", "Bob says hi"}));
    QCOMPARE(m_server->requests().size(), 0);
    m_view.confirmAnswer = true;
    // Row 0 is the user's message, row 1 the reply. The new reply has the same text, so the id is
    // what proves that a new row took the place of the old one.
    const int firstReplyId = m_store->live()[1]["id"].get<int>();
    TestKit::wait(m_session->regenerateResponses());
    // The order comes from the mention in the stored message, so Bob alone answers again, although
    // the room has three roles.
    QCOMPARE(askedRoles(), QStringList{"Bob"});
    const std::vector<Json> live = m_store->live();
    QCOMPARE(int(live.size()), 2);
    QVERIFY(live[1]["id"].get<int>() != firstReplyId);
    QVERIFY(!m_session->isSending());
}

// The newest message is from the user, so there is no reply after it to replace. The session warns
// and leaves the older reply alone.
void TestGroupChatSession::regenerateWithoutReply() {
    open(record(abc()));
    m_store->add("assistant", QStringLiteral("old"), "Alice");
    m_store->add("user", QStringLiteral("newest"));
    TestKit::wait(m_session->regenerateResponses());
    QCOMPARE(m_view.warnings,
             QStringList{QStringLiteral("No AI message or user message found, cannot regenerate response")});
    QCOMPARE(m_store->liveContents(), (QStringList{"old", "newest"}));
    QCOMPARE(m_server->requests().size(), 0);
    // Nothing loaded: nothing asked.
    m_store->clearMessages();
    // Set back to zero so that only the next call counts.
    m_view.confirmations = 0;
    TestKit::wait(m_session->regenerateResponses());
    QCOMPARE(m_view.confirmations, 0);
}

// A stop ends the turn at once, as the one-to-one chat's abort does: the reply being received
// goes, no later role is asked, and a send that nobody has answered yet goes back to the
// input (or into the draft when the room closed right after the stop); a regeneration keeps
// its user message. "Request aborted" is shown once and no error.
void TestGroupChatSession::stopTurn_data() {
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<QString>("stoppedRole");
    QTest::addColumn<QString>("then"); // "", "close" (the back button leaves), "regenerate"
    QTest::addColumn<QStringList>("live");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("draft");
    QTest::newRow("streaming, first role") << true << "Alice"
                                           << "" << QStringList{} << "hi"
                                           << "";
    QTest::newRow("streaming, second role") << true << "Bob"
                                            << "" << QStringList{"hi", "Alice done"} << ""
                                            << "";
    QTest::newRow("one piece, first role") << false << "Alice"
                                           << "" << QStringList{} << "hi"
                                           << "";
    QTest::newRow("one piece, second role") << false << "Bob"
                                            << "" << QStringList{"hi", "Alice done"} << ""
                                            << "";
    QTest::newRow("streaming, then the room closes") << true << "Alice"
                                                     << "close" << QStringList{} << ""
                                                     << "hi";
    QTest::newRow("regeneration") << true << "Alice"
                                  << "regenerate" << QStringList{"hi"} << ""
                                  << "";
}

void TestGroupChatSession::stopTurn() {
    QFETCH(bool, streaming);
    QFETCH(QString, stoppedRole);
    QFETCH(QString, then);
    QFETCH(QStringList, live);
    QFETCH(QString, input);
    QFETCH(QString, draft);
    // The stopped role's reply would take 40 s; the others answer at once.
    m_server->on("POST", QStringLiteral("/v1/chat/completions"),
                 [streaming, stoppedRole](const TestKit::RecordedRequest &request) {
                     const QString asked = askedRole(request);
                     if (asked == stoppedRole) {
                         // Without streaming the request is simply held open, as there are no
                         // pieces to stretch.
                         if (!streaming) return Response::held();
                         QStringList pieces;
                         for (int i = 0; i < 100; ++i) pieces << QStringLiteral("word ");
                         // 100 pieces with 400 ms between them make the 40 s, far longer than the
                         // test needs to stop the turn.
                         return stream(pieces, 400);
                     }
                     const QString done = asked + QStringLiteral(" done");
                     if (streaming) return stream({done});
                     Json body = Json::parse(R"({"choices":[{"message":{"role":"assistant","content":""}}]})");
                     body["choices"][0]["message"]["content"] = fromQString(done);
                     return Response::json(dumpJson(body).toUtf8());
                 });
    Json r = record(abc());
    r["enable_streaming"] = streaming;
    open(r);
    // A finished turn is put into the store directly, so that there is an old reply to replace and
    // the user's message is the one to keep.
    if (then == QLatin1String("regenerate")) {
        m_store->add("user", QStringLiteral("hi"));
        m_store->add("assistant", QStringLiteral("old"), "Alice");
    }
    bool finished = false;
    // The session is held by the coroutine's own parameter, so it lives on while the turn winds
    // down after close().
    auto run = [](std::shared_ptr<GroupChatSession> s, bool regenerate, bool &done) -> QCoro::Task<> {
        if (regenerate) co_await s->regenerateResponses();
        else co_await s->sendMessage();
        done = true;
    };
    if (then != QLatin1String("regenerate")) m_view.input = QStringLiteral("hi");
    auto task = run(m_session, then == QLatin1String("regenerate"), finished);
    // The stopped role's request has arrived (and, streaming, its first words are stored).
    QVERIFY(TestKit::waitFor([&] {
        const QStringList asked = askedRoles();
        if (asked.isEmpty() || asked.last() != stoppedRole) return false;
        const QStringList contents = m_store->liveContents();
        return !streaming || (!contents.isEmpty() && contents.last().startsWith(QLatin1String("word")));
    }));
    QVERIFY(m_session->canStop());
    m_session->stopTurn();
    // False at once, before the turn has wound down, so a second stop cannot be offered meanwhile.
    QVERIFY(!m_session->canStop());
    if (then == QLatin1String("close")) {
        // The room is gone before the turn has ended, so the input can no longer take the text
        // back and it has to go into the draft.
        m_view.mounted = false;
        m_session->close(QString());
    }
    QVERIFY(TestKit::waitFor([&] { return finished; }));
    QVERIFY(!m_session->isSending());
    // Nobody after the stopped role was asked.
    QCOMPARE(askedRoles().last(), stoppedRole);
    // Bob comes second, so stopping him means two requests; stopping Alice means one. Carol is not
    // asked in either case.
    QCOMPARE(askedRoles().size(), stoppedRole == QLatin1String("Bob") ? 2 : 1);
    QCOMPARE(m_store->liveContents(), live);
    QCOMPARE(m_view.input, input);
    if (!draft.isEmpty()) {
        // The draft is saved while the room closes, so it is read only after the store has been
        // released.
        QVERIFY(TestKit::waitFor([&] { return m_store->released; }));
        QCOMPARE(m_store->draftText, draft);
    }
    QCOMPARE(m_view.warnings, QStringList{QStringLiteral("Request aborted")});
    QVERIFY2(m_view.errors.isEmpty(), qPrintable(m_view.errors.join(QLatin1Char('\n'))));
    // Stopping again, or with nothing running, does nothing.
    m_session->stopTurn();
    QCOMPARE(m_view.warnings.size(), 1);
}

void TestGroupChatSession::closingMidStreamKeepsTextSoFar() {
    m_server->on("POST", QStringLiteral("/v1/chat/completions"),
                 stream({QStringLiteral("Hel"), QStringLiteral("lo"), QStringLiteral(" world")}, 150));
    open(record({role("Alice"), role("Bob")}));
    m_view.input = QStringLiteral("hi");
    // Not awaited: the task runs on while the test waits for the first piece, 150 ms ahead of the
    // next one.
    auto task = m_session->sendMessage();
    QVERIFY(TestKit::waitFor([&] { return m_store->liveContents().contains(QStringLiteral("Hel")); }));
    m_view.mounted = false;
    m_session->close(QStringLiteral("unsent"));
    QVERIFY(TestKit::waitFor([&] { return m_store->released; }));
    // Closing keeps what has arrived, unlike a stop, which removes the reply. The later pieces are
    // not stored, and the user's message stays because it has an answer.
    QCOMPARE(m_store->liveContents(), (QStringList{"hi", "Hel"}));
    QCOMPARE(m_server->requests().size(), 1); // Bob was skipped
    // The text handed to close() becomes the draft.
    QCOMPARE(m_store->draftText, QStringLiteral("unsent"));
    QVERIFY(m_view.errors.isEmpty());
}

void TestGroupChatSession::closingRemovesEmptyRepliesThenReleases() {
    open(record(abc()));
    m_store->add("user", QStringLiteral("q"));
    // The empty texts here differ just by role: those of the assistant and the system go on
    // closing, the user's stays. What is left is "q", "" and "kept".
    m_store->add("assistant", QString(), "Alice");
    m_store->add("system", QString());
    m_store->add("user", QString());
    m_store->add("assistant", QStringLiteral("kept"), "Bob");
    m_session->close(QString());
    // The store is released after the clean-up, so this wait covers the deletions as well.
    QVERIFY(TestKit::waitFor([&] { return m_store->released; }));
    QCOMPARE(m_store->liveContents(), (QStringList{"q", "", "kept"}));
    QCOMPARE(dumpJson(m_store->live()[1]["role"]), dumpJson(Json("user")));
    // Closing with an empty text leaves no draft behind.
    QVERIFY(!m_store->hasDraft);
}

void TestGroupChatSession::roomOperations() {
    // Set before open(), because the draft is read while the room starts and is put into the input
    // then.
    m_store->hasDraft = true;
    m_store->draftText = QStringLiteral("draft text");
    open(record(abc()));
    QCOMPARE(m_view.input, QStringLiteral("draft text"));
    // Drafts follow the text.
    m_session->onTextChanged(QStringLiteral("abc"));
    // Polled, as onTextChanged() returns no task to wait for. An empty text deletes the draft
    // instead of storing an empty one.
    QVERIFY(TestKit::waitFor([&] { return m_store->draftText == QLatin1String("abc"); }));
    m_session->onTextChanged(QString());
    QVERIFY(TestKit::waitFor([&] { return !m_store->hasDraft; }));
    // Edit: blanks change nothing, " x " stores "x" and the last message.
    const Json row = m_store->add("user", QStringLiteral("old"));
    TestKit::wait(m_session->editMessage(row, QStringLiteral("  ")));
    // Blank text is turned down before the store is reached. " x " is trimmed first and then
    // written.
    QCOMPARE(m_store->writes.size(), 0);
    TestKit::wait(m_session->editMessage(row, QStringLiteral(" x ")));
    QCOMPARE(m_store->liveContents(), QStringList{"x"});
    QCOMPARE(dumpJson(m_store->storedRecords.last()["last_message"]), dumpJson(Json("x")));
    // Delete: without id false, with id true.
    Json noId = row;
    noId.erase("id");
    QCOMPARE(TestKit::wait(m_session->deleteMessage(noId)), false);
    QCOMPARE(m_store->liveContents(), QStringList{"x"});
    // `row` is the copy from add() and still says "old", but deletion goes by its id, so the
    // edited message is found.
    QCOMPARE(TestKit::wait(m_session->deleteMessage(row)), true);
    QVERIFY(m_store->live().empty());
    // Older pages: a failure keeps the flag and says so.
    m_store->more = true;
    // The session learns of older pages through a notice, so changing the field alone would not
    // reach it.
    m_store->notify();
    m_store->failLoadMore = true;
    TestKit::wait(m_session->loadMoreMessages());
    QCOMPARE(m_view.errors, QStringList{QStringLiteral("Load history message failed")});
    QVERIFY(m_session->hasMore());
    // Cleared after the failure too, so that the user can try again.
    QVERIFY(!m_session->isLoadingMore());
}

void TestGroupChatSession::settingsOperations() {
    open(record(abc()));
    // With fresh preferences these are the defaults, 20 messages and 20000 tokens.
    QCOMPARE(m_session->historyCount(), qint64(20));
    QCOMPARE(m_session->maxTokens(), qint64(20000));
    TestKit::wait(m_session->saveHistorySettings(0, 5000));
    // 0 is a real setting and must not turn into the default. The fallback of -1 tells a stored 0
    // from a missing key.
    QCOMPARE(Preferences::instance().getInt(QStringLiteral("group_chat_history_count"), -1), 0);
    QCOMPARE(Preferences::instance().getInt(QStringLiteral("group_chat_max_tokens"), -1), 5000);
    QCOMPARE(m_session->historyCount(), qint64(0));
    Json mask = Json::object({{"id", "m1"}, {"name", "Lin"}});
    m_session->setMask(mask);
    QCOMPARE(GroupChatSession::userName(m_session->chatRecord()), QStringLiteral("Lin"));
    m_session->setMask(std::nullopt);
    // Without a mask the key is taken out of the record, not set to null.
    QVERIFY(!m_session->chatRecord().contains("mask"));
    const auto before = m_session->chatService();
    m_session->selectApi(Json::object({{"id", "api-2"}, {"apiSpec", "openai"}}));
    QCOMPARE(dumpJson(m_session->chatRecord()["api"]["id"]), dumpJson(Json("api-2")));
    // The chat service belongs to one API, so choosing another one has to make a new service.
    QVERIFY(m_session->chatService() != before);
    TestKit::wait(m_session->saveSettings(5, 0.5, false, QStringLiteral("   ")));
    const Json stored = m_store->storedRecords.last();
    // A prompt of nothing but blanks is stored as an empty text.
    QCOMPARE(dumpJson(stored["system_prompt"]), dumpJson(Json("")));
    // The 5 passed in must stay a floating-point number in JSON, 5.0 and not 5; the display ratio
    // is checked as "100.0" for the same reason.
    QVERIFY(stored["background_blur"].is_number_float());
    QCOMPARE(stored["background_blur"].get<double>(), 5.0);
    QCOMPARE(stored["background_opacity"].get<double>(), 0.5);
    QCOMPARE(dumpJson(stored["chat_display_ratio"]), QStringLiteral("100.0"));
    QCOMPARE(dumpJson(stored["enable_streaming"]), dumpJson(Json(false)));
    QCOMPARE(m_session->backgroundOpacity(), 0.5);
    QVERIFY(!m_session->isStreaming());
    // Reset clears every message and stores the record.
    m_store->add("user", QStringLiteral("a"));
    // Earlier steps have stored records already, so the reset is measured as one more.
    const int stores = m_store->storedRecords.size();
    TestKit::wait(m_session->resetConversation());
    QVERIFY(m_store->live().empty());
    QCOMPARE(m_store->storedRecords.size(), stores + 1);
}

void TestGroupChatSession::backgroundChoice() {
    Json r = record({role("Alice"), role("Bob"), role("Carol")});
    r["roles"][0]["background"] = "file:///a.png";
    r["roles"][2]["background"] = "file:///c.png";
    // Roles without a background do not count, which leaves Alice and Carol. The number picks
    // between them by its remainder: 1001 % 2 is 1 and gives Carol, 1000 % 2 is 0 and gives Alice.
    QCOMPARE(GroupChatSession::chooseBackground(r, 1001), std::optional<QString>(QStringLiteral("file:///c.png")));
    QCOMPARE(GroupChatSession::chooseBackground(r, 1000), std::optional<QString>(QStringLiteral("file:///a.png")));
    Json none = record(abc());
    none["background_blur"] = 5.0;
    QCOMPARE(GroupChatSession::chooseBackground(none, 1001), std::nullopt);
    // The same roles give no background once the record is not a group chat.
    r["is_group_chat"] = false;
    QCOMPARE(GroupChatSession::chooseBackground(r, 1001), std::nullopt);
    // Without `background_opacity` the room is opaque.
    open(record(abc()));
    QCOMPARE(m_session->backgroundOpacity(), 1.0);
    QCOMPARE(m_session->backgroundBlur(), 0.0);
}

void TestGroupChatSession::backgroundFiles() {
    const QString root = DataRoot::documentsRoot();
    QDir(root).mkpath(QStringLiteral("bg"));
    QFile inside(root + QStringLiteral("/bg/a.png"));
    QVERIFY(inside.open(QIODevice::WriteOnly));
    inside.close();
    // Made next to the documents folder on purpose: as the file exists, the refusal below can only
    // come from its place outside the folder.
    QFile outside(QFileInfo(root).dir().filePath(QStringLiteral("x.png")));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.close();
    // The result is the canonical path, so the expected value is resolved in the same way; a link
    // on the way to the folder would otherwise make the two differ.
    QCOMPARE(GroupChatSession::backgroundFile(QStringLiteral("rel://bg/a.png")),
             std::optional<QString>(QFileInfo(inside.fileName()).canonicalFilePath()));
    QCOMPARE(GroupChatSession::backgroundFile(QStringLiteral("rel://../x.png")), std::nullopt);
    QCOMPARE(GroupChatSession::backgroundFile(QStringLiteral("rel://bg/missing.png")), std::nullopt);
    QCOMPARE(GroupChatSession::backgroundFile(QStringLiteral("file:///tmp/y.png")),
             std::optional<QString>(QStringLiteral("/tmp/y.png")));
    QCOMPARE(GroupChatSession::backgroundFile(QStringLiteral("https://example.com/a.png")), std::nullopt);
}

void TestGroupChatSession::initFailureShown() {
    class FailingDraftStore : public FakeGroupStore {
    public:
        QCoro::Task<QString> draft() override {
            throw std::runtime_error("prefs unreadable");
            // Not reached, but the co_return makes this function a coroutine. Without it the
            // exception would leave at the call itself instead of at the caller's co_await.
            co_return QString();
        }
    };
    // Replaced before open(), which hands m_store to the session. The failure must end as a
    // message in the view and not leave open() as an exception.
    m_store = std::make_shared<FailingDraftStore>();
    open(record(abc()));
    QCOMPARE(m_view.errors, QStringList{QString::fromUtf8("初始化服务失败: prefs unreadable")});
}

KOVRA_TEST_MAIN(TestGroupChatSession)
#include "tst_group_chat_session.moc"
