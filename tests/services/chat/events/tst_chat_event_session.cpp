// The chat page's event checks over real stores, the session built with its stores, a message
// model and a recording sink (no page, no pipeline): the pre-send unlock and activation (saved,
// handed to the page, announced once per unlocked event), the completion check after a reply
// through the stored record, the model check against a local server, and the deferred load of
// the active event.

#include "ChatFakes.h"
#include "UnitSinks.h"

#include "LanguageSwitch.h"
#include "core/LogHandler.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/chat/events/ChatEventSession.h"
#include "services/events/EventState.h"
#include "services/storage/HeldStore.h"
#include "services/storage/StorageService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

Json j(const char *text) { return Json::parse(text); }

// A book with both ways to unlock and both ways to complete: e1 has unlockType none and completes
// by status with an empty condition list, e2 needs the words "the gate" and completes by the
// model's verdict on its condition.
Json gateBook() {
    return j("{\"id\":\"b1\",\"meta\":{\"name\":\"Book\"},\"events\":["
             "{\"id\":\"e1\",\"number\":1,\"title\":\"Start\",\"unlockType\":\"none\",\"desp\":\"Scene one\","
             "\"completeType\":\"status\",\"compeletCondition\":\"[]\"},"
             "{\"id\":\"e2\",\"number\":2,\"title\":\"Gate\",\"unlockType\":\"keywords\",\"unlockCondition\":\"the gate\","
             "\"completeType\":\"prompt\",\"compeletCondition\":\"they open the gate\"}]}");
}

// The fixed id is the one stored() reads back, so a test works with one chat record at a time.
Json chat(Json eventData) {
    Json r = Json::object();
    r["id"] = "chat-ev";
    r["title"] = "Chat";
    r["eventData"] = std::move(eventData);
    return r;
}

Json message(const char *role, const QString &content) {
    return Json{{"role", role}, {"content", fromQString(content)}};
}

// Reads the states of book b1 and expects the path to exist; the test whose record gets no states
// asks contains() instead.
Json statesOf(const Json &record) { return record["eventData"]["eventBooks"]["b1"]["events"]; }

// A changed record becomes the working copy, as the page makes it.
class Sink : public RecordingSink<ChatEventSink> {
public:
    int recordChanges = 0;
    int redraws = 0;
    // No test here sets it, so summaryService() answers null, and the model check can reach the
    // local server only through the record's `api` entry.
    std::shared_ptr<AIService> shared;

    // Replaces the record that settings() hands out, so the session's next look at the settings
    // sees the change.
    void recordChanged(Json record) override {
        ++recordChanges;
        values.chatRecord = std::move(record);
    }
    void eventsChanged() override { ++redraws; }
    std::shared_ptr<AIService> summaryService() const override { return shared; }
};

// One session over the stores of the test home, as the page's feature builds it.
struct Rig {
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
    std::shared_ptr<FakeDataSource> data = std::make_shared<FakeDataSource>();
    std::unique_ptr<ChatMessageModel> model = modelOf({});
    // Declared last and so destroyed first: the session holds a raw pointer to `model`.
    std::unique_ptr<ChatEventSession> session;

    explicit Rig(Json record) {
        sink->values.chatRecord = std::move(record);
        // A second StorageService next to the test's m_storage, on the same Preferences: what the
        // session saves is read back through another instance.
        const auto storage = std::make_shared<StorageService>(Preferences::instance());
        ChatEventSession::Stores stores;
        stores.chats = heldStore(storage, &StorageService::chats);
        stores.eventBooks = heldStore(storage, &StorageService::eventBooks);
        stores.data = data;
        session = std::make_unique<ChatEventSession>(std::move(stores), model.get(), sink, nullptr);
    }
    void show(std::vector<Json> messages) { model->setWindow(std::move(messages)); }
    // The page's copy in the sink, which recordChanged() replaces. It can differ from the record
    // in the store, which stored() reads.
    const Json &record() const { return sink->values.chatRecord; }
};

} // namespace

// The tests keep two copies of a chat record apart: the stored one, handled by store() and
// stored(), and the page's one in the sink. Several give the two different titles to see which
// copy a check starts from and which one it writes.
class TestChatEventSession : public QObject {
    Q_OBJECT
    std::unique_ptr<StorageService> m_storage;
    // New for each test and data row. A test may drop it early to make an open request fail.
    std::unique_ptr<FakeHttpServer> m_server;

    void store(Json record) { TestKit::wait(m_storage->chats().saveChatRecord(record)); }
    Json stored() { return TestKit::wait(m_storage->chats().getChatRecord(QStringLiteral("chat-ev"))); }
    void saveBook(Json book) { TestKit::wait(m_storage->eventBooks().saveEventBook(book)); }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        // Set on the class, so it holds for all sessions the rigs build during the run.
        ChatEventSession::setPauseForTests(0);
    }
    void cleanupTestCase() { TestKit::switchLanguage("en"); }
    void init() {
        // Comes first, since the StorageService below and the book saved through it belong in the
        // new home.
        TestKit::freshHome();
        // A test that switched to Chinese leaves that language behind; without the reset the
        // English completion toast would depend on the order of the tests.
        QVERIFY(TestKit::switchLanguage("en"));
        m_storage = std::make_unique<StorageService>(Preferences::instance());
        saveBook(gateBook());
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() {
        m_server.reset();
        m_storage.reset();
    }

    void preSendUnlocksActivatesAndAnnounces_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("zh") << "zh";
    }
    void preSendUnlocksActivatesAndAnnounces() {
        QFETCH(QString, language);
        QVERIFY(TestKit::switchLanguage(language));
        const Json record = chat(j("{\"enabled\":true,\"eventBookId\":\"b1\"}"));
        store(record);
        Rig rig(record);
        // Contains the unlock words of e2, "the gate".
        rig.show({message("assistant", QStringLiteral("we stand before the gate"))});

        QVERIFY(TestKit::runTask(rig.session->checkAndUpdateEvents()));
        // Expected in Chinese in the English row too: this toast does not follow the language,
        // unlike the completion toast in statusCompletionWritesStoredRecord. Start is unlocked by
        // the same check without a toast, as its unlockType is none.
        QCOMPARE(rig.sink->infos, QStringList{QStringLiteral("事件【Gate】已解锁！")});
        const Json expected = j("{\"e1\":{\"is_unlocked\":true,\"is_active\":true},"
                                "\"e2\":{\"is_unlocked\":true,\"is_active\":false}}");
        QCOMPARE(statesOf(stored()).dump(), expected.dump());
        QCOMPARE(rig.sink->recordChanges, 1);
        QCOMPARE(statesOf(rig.record()).dump(), expected.dump());
        // The record, then the activated event.
        QCOMPARE(rig.sink->redraws, 2);
        // The check has loaded the event already, so it is there at once; compare
        // activeEventLoadsOneTurnLater, where no check ran before.
        const std::optional<Json> active = rig.session->getActiveEvent();
        QVERIFY(active);
        QCOMPARE(str(*active, "desp"), QStringLiteral("Scene one"));

        // Nothing new: stored again (the active event is reported), no toast.
        Json changed = stored();
        // Renamed in the store alone. The new title can reach the page's copy only if the check
        // starts from the stored record rather than from the sink's.
        changed["title"] = "Renamed elsewhere";
        store(changed);
        QVERIFY(TestKit::runTask(rig.session->checkAndUpdateEvents()));
        QCOMPARE(rig.sink->infos.size(), 1);
        QCOMPARE(str(rig.record(), "title"), QStringLiteral("Renamed elsewhere"));
    }

    // The book id is set but `enabled` is false, and that must be enough to stop the check before
    // it writes states or hands over a record.
    void preSendWithoutSelectionStoresNothing() {
        const Json record = chat(j("{\"enabled\":false,\"eventBookId\":\"b1\"}"));
        store(record);
        Rig rig(record);
        QVERIFY(TestKit::runTask(rig.session->checkAndUpdateEvents()));
        QVERIFY(!stored()["eventData"].contains("eventBooks"));
        QVERIFY(rig.sink->infos.isEmpty());
        QCOMPARE(rig.sink->recordChanges, 0);
        QVERIFY(!rig.session->getActiveEvent());
    }

    void statusCompletionWritesStoredRecord() {
        const Json record = chat(j("{\"enabled\":true,\"eventBookId\":\"b1\",\"eventBooks\":{\"b1\":{\"events\":"
                                   "{\"e1\":{\"is_unlocked\":true,\"is_active\":true}}}}}"));
        store(record);
        Rig rig(record);
        // From here on the store and the page disagree about the title. A check that saved the
        // page's copy would put "Chat" back into the store.
        Json later = stored();
        later["title"] = "Stored after the page loaded";
        store(later);

        // An empty condition list does not complete e1 by itself: this reply has no status bar and
        // leaves the event open, while the next one brings a <statusBar> and completes it.
        rig.show({message("assistant", QStringLiteral("plain reply"))});
        QVERIFY(TestKit::runTask(rig.session->checkAfterReply()));
        QVERIFY(!EventState::flag(statesOf(stored())["e1"], "is_complete"));

        rig.show({message("assistant", QStringLiteral("plain reply")),
                  message("assistant", QStringLiteral("<statusBar><HP>3</HP></statusBar>"))});
        QVERIFY(TestKit::runTask(rig.session->checkAfterReply()));
        const Json after = stored();
        QCOMPARE(statesOf(after)["e1"].dump(),
                 j("{\"is_unlocked\":true,\"is_active\":false,\"is_complete\":true}").dump());
        QCOMPARE(str(after, "title"), QStringLiteral("Stored after the page loaded"));
        QCOMPARE(rig.sink->infos, QStringList{QStringLiteral("Event [Start] completed!")});
        // The page's copy takes the stored event state and keeps its own title.
        QCOMPARE(statesOf(rig.record()).dump(), statesOf(after).dump());
        QCOMPARE(str(rig.record(), "title"), QStringLiteral("Chat"));
        // Completing e1 also cleared its is_active flag, and no other event has taken its place.
        QVERIFY(!rig.session->getActiveEvent());
    }

    void promptCompletionAsksTheModel_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("completes");
        // The texts are set against the outcome: "nothing" completes the event because the model
        // says so, while a reply that repeats the condition word for word does not when the server
        // answers 500.
        QTest::newRow("verdict true") << 200 << "nothing" << true;
        QTest::newRow("server error") << 500 << "they open the gate" << false;
    }
    void promptCompletionAsksTheModel() {
        QFETCH(int, status);
        QFETCH(QString, last);
        QFETCH(bool, completes);
        QVERIFY(TestKit::switchLanguage("zh"));
        // e2 is preset as unlocked and active because its completeType is prompt, the kind that is
        // put to the model.
        Json record = chat(j("{\"enabled\":true,\"eventBookId\":\"b1\",\"autoDetect\":true,\"eventBooks\":{\"b1\":"
                             "{\"events\":{\"e2\":{\"is_unlocked\":true,\"is_active\":true}}}}}"));
        Json api = Json::object();
        api["apiSpec"] = "openai";
        api["apiKey"] = fromQString(TestKit::markerSecret(2));
        api["apiBaseUrl"] = fromQString(m_server->url(QStringLiteral("/v1")).toString());
        record["api"] = api;
        store(record);
        // The verdict is JSON inside a JSON string: it is the text of the assistant message, not
        // part of the response's own structure.
        const QJsonObject msg{{"role", "assistant"}, {"content", "{\"completion_status\":true,\"reasoning\":\"ok\"}"}};
        const QJsonObject body{{"choices", QJsonArray{QJsonObject{{"index", 0}, {"message", msg}}}}};
        m_server->on("POST", "/v1/chat/completions",
                     status == 200 ? Response::json(QJsonDocument(body).toJson(QJsonDocument::Compact))
                                   : Response::withStatus(status, "{}"));
        Rig rig(record);
        rig.show({message("user", QStringLiteral("hi")), message("assistant", last)});
        QVERIFY(TestKit::runTask(rig.session->checkAfterReply()));
        // One request in both rows, so a 500 is not tried again.
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(EventState::flag(statesOf(stored())["e2"], "is_complete"), completes);
        QCOMPARE(rig.sink->infos, completes ? QStringList{QStringLiteral("事件【Gate】已完成！")} : QStringList());
        QCOMPARE(rig.sink->recordChanges, completes ? 1 : 0);
    }

    void aHeldCheckSkipsTheOther() {
        Json record = chat(j("{\"enabled\":true,\"eventBookId\":\"b1\",\"autoDetect\":true,\"eventBooks\":{\"b1\":"
                             "{\"events\":{\"e2\":{\"is_unlocked\":true,\"is_active\":true}}}}}"));
        Json api = Json::object();
        api["apiBaseUrl"] = fromQString(m_server->url(QStringLiteral("/v1")).toString());
        record["api"] = api;
        store(record);
        // The response is held back, which keeps the first check suspended in its request while
        // the second one is started.
        m_server->on("POST", "/v1/chat/completions", Response::held());
        Rig rig(record);
        ChatEventSession *session = rig.session.get();
        rig.show({message("assistant", QStringLiteral("x"))});
        bool ended = false;
        // The captured references live in the lambda object, not in the coroutine, so `held`,
        // `session` and `ended` have to outlive the running task.
        auto held = [&]() -> QCoro::Task<> {
            co_await session->checkAfterReply();
            ended = true;
        };
        // A QCoro task starts when it is called, so the check is under way before anything awaits
        // it.
        QCoro::Task<> running = held();
        QVERIFY(m_server->waitForRequests(1));
        QVERIFY(session->isCheckingEvents());
        rig.show({message("assistant", QStringLiteral("we stand before the gate"))});
        // If it were not skipped, the second check would store at least the unlock of e1, whose
        // unlockType is none. An unchanged dump therefore shows that it stood back instead of
        // running or queueing.
        const Json before = stored();
        QVERIFY(TestKit::runTask(session->checkAndUpdateEvents()));
        QCOMPARE(stored().dump(), before.dump());
        m_server.reset(); // the held request fails: the check ends, nothing is stored
        QVERIFY(TestKit::waitFor([&] { return ended; }));
        QVERIFY(!session->isCheckingEvents());
        QCOMPARE(rig.sink->recordChanges, 0);
    }

    void activeEventLoadsOneTurnLater() {
        const Json record = chat(j("{\"enabled\":true,\"eventBookId\":\"b1\",\"eventBooks\":{\"b1\":{\"events\":"
                                   "{\"e1\":{\"is_active\":true},\"e2\":{\"is_active\":true}}}}}"));
        Rig rig(record);
        // The first question only sets off the load and answers empty; the redraw tells the page
        // to ask again.
        QVERIFY(!rig.session->getActiveEvent());
        QVERIFY(TestKit::waitFor([&] { return rig.sink->redraws > 0; }));
        const std::optional<Json> active = rig.session->getActiveEvent();
        QVERIFY(active);
        QCOMPARE(str(*active, "id"), QStringLiteral("e2")); // the last active in stored order
    }

    void missingActiveEventLoadsOnce() {
        const Json record = chat(j("{\"enabled\":true,\"eventBookId\":\"b1\",\"eventBooks\":{\"b1\":{\"events\":"
                                   "{\"ghost\":{\"is_active\":true}}}}}"));
        Rig rig(record);
        QVERIFY(!rig.session->getActiveEvent());
        QVERIFY(TestKit::flushEvents());
        QVERIFY(TestKit::flushEvents());
        // Deleting the books makes a second load observable: it would still find nothing, but a
        // fresh book with the ghost event would be picked up only by a new load.
        Json book = gateBook();
        book["events"].push_back(j("{\"id\":\"ghost\",\"title\":\"Ghost\"}"));
        saveBook(book);
        // Asking is what starts a load, so a hundred questions would give a repeated load ample
        // occasion to find the new ghost event.
        for (int i = 0; i < 100; ++i) QVERIFY(!rig.session->getActiveEvent());
        QVERIFY(TestKit::flushEvents());
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!rig.session->getActiveEvent());
        // A load that finds nothing asks for no redraw; a page that asks while drawing would
        // otherwise keep itself busy.
        QCOMPARE(rig.sink->redraws, 0);
        // A changed eventData (the page handed over another record) asks again.
        rig.sink->values.chatRecord["eventData"]["eventBooks"]["b1"]["events"]["ghost"]["is_unlocked"] = true;
        // Still empty, because the new load is deferred as well; the wait below goes on asking
        // until the ghost event from the changed book arrives.
        QVERIFY(!rig.session->getActiveEvent());
        QVERIFY(TestKit::waitFor([&] { return rig.session->getActiveEvent().has_value(); }));
    }
};

KOVRA_TEST_MAIN(TestChatEventSession)
#include "tst_chat_event_session.moc"
