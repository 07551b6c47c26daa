// The chat page's event checks over real stores: the pre-send unlock and activation (saved,
// announced once per unlocked event), the completion check after a reply through the stored
// record, the model check against a local server, and the deferred load of the active event.

#include "PipelineFakes.h"

#include "LanguageSwitch.h"
#include "core/LogHandler.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/chat/events/ChatEventSession.h"
#include "services/events/EventState.h"
#include "services/storage/StorageService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

Json j(const char *text) { return Json::parse(text); }

Json gateBook() {
    return j("{\"id\":\"b1\",\"meta\":{\"name\":\"Book\"},\"events\":["
             "{\"id\":\"e1\",\"number\":1,\"title\":\"Start\",\"unlockType\":\"none\",\"desp\":\"Scene one\","
             "\"completeType\":\"status\",\"compeletCondition\":\"[]\"},"
             "{\"id\":\"e2\",\"number\":2,\"title\":\"Gate\",\"unlockType\":\"keywords\",\"unlockCondition\":\"the gate\","
             "\"completeType\":\"prompt\",\"compeletCondition\":\"they open the gate\"}]}");
}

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

Json statesOf(const Json &record) { return record["eventData"]["eventBooks"]["b1"]["events"]; }

} // namespace

class TestChatEventSession : public QObject {
    Q_OBJECT
    std::unique_ptr<StorageService> m_storage;
    std::unique_ptr<FakeHttpServer> m_server;

    void store(Json record) { TestKit::wait(m_storage->chats().saveChatRecord(record)); }
    Json stored() { return TestKit::wait(m_storage->chats().getChatRecord(QStringLiteral("chat-ev"))); }
    void saveBook(Json book) { TestKit::wait(m_storage->eventBooks().saveEventBook(book)); }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        ChatEventSession::setPauseForTests(0);
    }
    void cleanupTestCase() { TestKit::switchLanguage("en"); }
    void init() {
        TestKit::freshHome();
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
        PipelineRig rig(record);
        auto *session = ChatEventSession::install(*rig.pipeline, nullptr);
        std::unique_ptr<ChatEventSession> owned(session);
        rig.view.shownList = {message("assistant", QStringLiteral("we stand before the gate"))};

        QVERIFY(TestKit::runTask(rig.pipeline->hooks().runEventChecks()));
        QCOMPARE(rig.view.infos, QStringList{QStringLiteral("事件【Gate】已解锁！")});
        const Json expected = j("{\"e1\":{\"is_unlocked\":true,\"is_active\":true},"
                                "\"e2\":{\"is_unlocked\":true,\"is_active\":false}}");
        QCOMPARE(statesOf(stored()).dump(), expected.dump());
        QCOMPARE(statesOf(rig.pipeline->chatRecord()).dump(), expected.dump());
        const std::optional<Json> active = rig.pipeline->getActiveEvent();
        QVERIFY(active);
        QCOMPARE(str(*active, "desp"), QStringLiteral("Scene one"));

        // Nothing new: stored again (the active event is reported), no toast.
        Json changed = stored();
        changed["title"] = "Renamed elsewhere";
        store(changed);
        QVERIFY(TestKit::runTask(rig.pipeline->hooks().runEventChecks()));
        QCOMPARE(rig.view.infos.size(), 1);
        QCOMPARE(str(rig.pipeline->chatRecord(), "title"), QStringLiteral("Renamed elsewhere"));
    }

    void preSendWithoutSelectionStoresNothing() {
        const Json record = chat(j("{\"enabled\":false,\"eventBookId\":\"b1\"}"));
        store(record);
        PipelineRig rig(record);
        std::unique_ptr<ChatEventSession> session(ChatEventSession::install(*rig.pipeline, nullptr));
        QVERIFY(TestKit::runTask(session->checkAndUpdateEvents()));
        QVERIFY(!stored()["eventData"].contains("eventBooks"));
        QVERIFY(rig.view.infos.isEmpty());
        QVERIFY(!rig.pipeline->getActiveEvent());
    }

    void statusCompletionWritesStoredRecord() {
        const Json record = chat(j("{\"enabled\":true,\"eventBookId\":\"b1\",\"eventBooks\":{\"b1\":{\"events\":"
                                   "{\"e1\":{\"is_unlocked\":true,\"is_active\":true}}}}}"));
        store(record);
        PipelineRig rig(record);
        std::unique_ptr<ChatEventSession> session(ChatEventSession::install(*rig.pipeline, nullptr));
        Json later = stored();
        later["title"] = "Stored after the page loaded";
        store(later);

        rig.view.shownList = {message("assistant", QStringLiteral("plain reply"))};
        QVERIFY(TestKit::runTask(rig.pipeline->hooks().runAfterReply()));
        QVERIFY(!EventState::flag(statesOf(stored())["e1"], "is_complete"));

        rig.view.shownList.push_back(message("assistant", QStringLiteral("<statusBar><HP>3</HP></statusBar>")));
        QVERIFY(TestKit::runTask(rig.pipeline->hooks().runAfterReply()));
        const Json after = stored();
        QCOMPARE(statesOf(after)["e1"].dump(),
                 j("{\"is_unlocked\":true,\"is_active\":false,\"is_complete\":true}").dump());
        QCOMPARE(str(after, "title"), QStringLiteral("Stored after the page loaded"));
        QCOMPARE(rig.view.infos, QStringList{QStringLiteral("Event [Start] completed!")});
        QVERIFY(!rig.pipeline->getActiveEvent());
    }

    void promptCompletionAsksTheModel_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("completes");
        QTest::newRow("verdict true") << 200 << "nothing" << true;
        QTest::newRow("server error") << 500 << "they open the gate" << false;
    }
    void promptCompletionAsksTheModel() {
        QFETCH(int, status);
        QFETCH(QString, last);
        QFETCH(bool, completes);
        QVERIFY(TestKit::switchLanguage("zh"));
        Json record = chat(j("{\"enabled\":true,\"eventBookId\":\"b1\",\"autoDetect\":true,\"eventBooks\":{\"b1\":"
                             "{\"events\":{\"e2\":{\"is_unlocked\":true,\"is_active\":true}}}}}"));
        Json api = Json::object();
        api["apiSpec"] = "openai";
        api["apiKey"] = fromQString(TestKit::markerSecret(2));
        api["apiBaseUrl"] = fromQString(m_server->url(QStringLiteral("/v1")).toString());
        record["api"] = api;
        store(record);
        const QJsonObject msg{{"role", "assistant"}, {"content", "{\"completion_status\":true,\"reasoning\":\"ok\"}"}};
        const QJsonObject body{{"choices", QJsonArray{QJsonObject{{"index", 0}, {"message", msg}}}}};
        m_server->on("POST", "/v1/chat/completions",
                     status == 200 ? Response::json(QJsonDocument(body).toJson(QJsonDocument::Compact))
                                   : Response::withStatus(status, "{}"));
        PipelineRig rig(record);
        std::unique_ptr<ChatEventSession> session(ChatEventSession::install(*rig.pipeline, nullptr));
        rig.view.shownList = {message("user", QStringLiteral("hi")), message("assistant", last)};
        QVERIFY(TestKit::runTask(rig.pipeline->hooks().runAfterReply()));
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(EventState::flag(statesOf(stored())["e2"], "is_complete"), completes);
        QCOMPARE(rig.view.infos, completes ? QStringList{QStringLiteral("事件【Gate】已完成！")} : QStringList());
    }

    void aHeldCheckSkipsTheOther() {
        Json record = chat(j("{\"enabled\":true,\"eventBookId\":\"b1\",\"autoDetect\":true,\"eventBooks\":{\"b1\":"
                             "{\"events\":{\"e2\":{\"is_unlocked\":true,\"is_active\":true}}}}}"));
        Json api = Json::object();
        api["apiBaseUrl"] = fromQString(m_server->url(QStringLiteral("/v1")).toString());
        record["api"] = api;
        store(record);
        m_server->on("POST", "/v1/chat/completions", Response::held());
        PipelineRig rig(record);
        std::unique_ptr<ChatEventSession> session(ChatEventSession::install(*rig.pipeline, nullptr));
        rig.view.shownList = {message("assistant", QStringLiteral("x"))};
        bool ended = false;
        auto held = [&]() -> QCoro::Task<> {
            co_await session->checkAfterReply();
            ended = true;
        };
        QCoro::Task<> running = held();
        QVERIFY(m_server->waitForRequests(1));
        QVERIFY(session->isCheckingEvents());
        rig.view.shownList = {message("assistant", QStringLiteral("we stand before the gate"))};
        const Json before = stored();
        QVERIFY(TestKit::runTask(session->checkAndUpdateEvents()));
        QCOMPARE(stored().dump(), before.dump());
        m_server.reset(); // the held request fails: the check ends, nothing is stored
        QVERIFY(TestKit::waitFor([&] { return ended; }));
        QVERIFY(!session->isCheckingEvents());
    }

    void activeEventLoadsOneTurnLater() {
        const Json record = chat(j("{\"enabled\":true,\"eventBookId\":\"b1\",\"eventBooks\":{\"b1\":{\"events\":"
                                   "{\"e1\":{\"is_active\":true},\"e2\":{\"is_active\":true}}}}}"));
        PipelineRig rig(record);
        std::unique_ptr<ChatEventSession> session(ChatEventSession::install(*rig.pipeline, nullptr));
        QVERIFY(!rig.pipeline->getActiveEvent());
        const int rebuilds = rig.view.rebuilds;
        QVERIFY(TestKit::waitFor([&] { return rig.view.rebuilds > rebuilds; }));
        const std::optional<Json> active = rig.pipeline->getActiveEvent();
        QVERIFY(active);
        QCOMPARE(str(*active, "id"), QStringLiteral("e2")); // the last active in stored order
    }

    void missingActiveEventLoadsOnce() {
        const Json record = chat(j("{\"enabled\":true,\"eventBookId\":\"b1\",\"eventBooks\":{\"b1\":{\"events\":"
                                   "{\"ghost\":{\"is_active\":true}}}}}"));
        PipelineRig rig(record);
        std::unique_ptr<ChatEventSession> session(ChatEventSession::install(*rig.pipeline, nullptr));
        QVERIFY(!rig.pipeline->getActiveEvent());
        QVERIFY(TestKit::flushEvents());
        QVERIFY(TestKit::flushEvents());
        // Deleting the books makes a second load observable: it would still find nothing, but a
        // fresh book with the ghost event would be picked up only by a new load.
        Json book = gateBook();
        book["events"].push_back(j("{\"id\":\"ghost\",\"title\":\"Ghost\"}"));
        saveBook(book);
        for (int i = 0; i < 100; ++i) QVERIFY(!rig.pipeline->getActiveEvent());
        QVERIFY(TestKit::flushEvents());
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!rig.pipeline->getActiveEvent());
        QCOMPARE(rig.view.rebuilds, 0);
        // A changed eventData asks again.
        Json changed = rig.pipeline->chatRecord();
        changed["eventData"]["eventBooks"]["b1"]["events"]["ghost"]["is_unlocked"] = true;
        rig.pipeline->setChatRecord(changed);
        QVERIFY(!rig.pipeline->getActiveEvent());
        QVERIFY(TestKit::waitFor([&] { return rig.pipeline->getActiveEvent().has_value(); }));
    }
};

KOVRA_TEST_MAIN(TestChatEventSession)
#include "tst_chat_event_session.moc"
