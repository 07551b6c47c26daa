// The event feature on a real chat page: attached through the registry, the active event of a
// page that opens with one is there one event-loop turn later and lends the page its
// background picture; a pre-send check that activates another event changes the picture, and
// the request of a send carries the event it activated; a send that unlocks events shows one
// toast, updates the chat list and lets the activated event's knowledge book join the recall.

#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/Uuid.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatEventsFeature.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "platform/Preferences.h"
#include "services/chat/events/ChatEventSession.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/storage/StorageService.h"
#include "widgets/toast/ToastHost.h"

#include <QTest>

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

namespace {

// Runs the events of a stored book through a real chat page and checks their effects: the
// background picture, the request sent to a local server, the stored event state, the toast and
// the chat list. Each test saves its book and chat record first, opens the page on the record, and
// then uses the state given there or lets the pre-send check unlock and activate events.
// FakeBackground copies the layers the page sets into the static list returned here and
// eventPicture() reads them back, so no picture has to load. The list outlives every page, so
// init() empties it.
QList<ChatPageLayout::BackgroundLayer> &layers() {
    static QList<ChatPageLayout::BackgroundLayer> list;
    return list;
}

// Keeps nothing in itself: the page owns the instance, and the tests read the list through
// layers(). Each call replaces the list, so only the latest layers can be seen.
class FakeBackground : public ChatBackgroundMedia {
public:
    void setLayers(const QList<ChatPageLayout::BackgroundLayer> &list, QWidget *) override { layers() = list; }
    void setTalking(bool) override {}
    void stopVideos() override {}
};

// One streamed piece of a reply: chunk("ok") gives {"choices":[{"delta":{"content":"ok"}}]}. The
// tests send it followed by the [DONE] mark that ends the stream.
QByteArray chunk(const char *text) {
    Json event = Json::object();
    event["choices"] = Json::array({Json::object({{"delta", Json::object({{"content", text}})}})});
    return dumpJson(event).toUtf8();
}

// Counts the children added to the watched object, whatever their type, and still counts one that
// is removed later. Returning false lets the event go on to the object. Qt drops the filter by
// itself when the counter is destroyed.
class ChildCounter : public QObject {
public:
    int added = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::ChildAdded) ++added;
        return false;
    }
};

// The source of the first event layer, or an empty string when there is none, so a wait for a
// certain address simply goes on until the event's layer has been set.
QString eventPicture() {
    for (const auto &layer : layers())
        if (layer.kind == ChatPageLayout::BackgroundLayer::Kind::EventImage) return layer.source;
    return {};
}

} // namespace

// Book b1 from init() serves the first test. The two others save books of their own, b2 and b3,
// and name them in the record's eventBookId.
class TestChatPageEvents : public QObject {
    Q_OBJECT
    QPointer<ChatDetailPage> m_page;
    QString m_chatId;

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        // Pages get the event feature through the registry, so it has to be there before the first
        // page opens.
        ChatEventsFeature::registerFeature();
        // The check after a reply waits a second first; a test that ends sooner would leave it
        // waiting, holding its chat, when the process ends.
        ChatEventSession::setPauseForTests(0);
    }
    void init() {
        TestKit::freshHome();
        m_chatId = uuidV4();
        layers().clear();
        // Set for each test, because cleanup() empties the factory again.
        ChatPageMedia::registerBackgroundFactory([] { return std::make_unique<FakeBackground>(); });
        StorageService storage(Preferences::instance());
        // e2 has no condition to meet, so the check can unlock it as soon as e1 no longer stands
        // before it. The two addresses differ, so the picture alone tells which event is active.
        Json book = Json::parse(
            "{\"id\":\"b1\",\"meta\":{\"name\":\"Book\"},\"events\":["
            "{\"id\":\"e1\",\"number\":1,\"title\":\"Start\",\"backgroundImage\":\"https://example.invalid/one.png\","
            "\"completeType\":\"none\"},"
            "{\"id\":\"e2\",\"number\":2,\"title\":\"Gate\",\"unlockType\":\"none\","
            "\"backgroundImage\":\"https://example.invalid/two.png\"}]}");
        wait(storage.eventBooks().saveEventBook(book));
    }
    void cleanup() {
        // The toasts go first, since a test may have mounted their host on the page that is
        // deleted next.
        WidgetTest::unmountToasts();
        delete m_page.data();
        TestKit::flushEvents();
        ChatPageMedia::registerBackgroundFactory({});
        // The callback holds a reference to a local variable of the test that set it, so it must
        // not stay behind. Clearing it here also covers a test that stopped at a failed check.
        ChatMetaManager::instance().onChatRecordsChanged = nullptr;
        // The data row for English changes the language of the whole process; this puts it back
        // for whatever runs next.
        TestKit::switchLanguage("zh");
    }

    void openedWithActiveEventShowsItsPicture() {
        Json record = Json::object();
        record["id"] = fromQString(m_chatId);
        record["title"] = "Chat";
        // The state of an event lies under the book's id and then the event's id. e1 is stored as
        // unlocked and active already, so no check has to run for its picture to appear.
        record["eventData"] = Json::parse("{\"enabled\":true,\"eventBookId\":\"b1\",\"eventBooks\":{\"b1\":"
                                          "{\"events\":{\"e1\":{\"is_unlocked\":true,\"is_active\":true}}}}}");
        StorageService storage(Preferences::instance());
        Json copy = record;
        wait(storage.chats().saveChatRecord(copy));
        // Names the cause at once if the feature was not registered; otherwise the wait for the
        // picture would just run out.
        QVERIFY(ChatFeatureRegistry::names().contains(ChatEventsFeature::kName));

        m_page = ChatDetailPage::open(record);
        QVERIFY(m_page);
        m_page->resize(800, 600);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.data()));
        QVERIFY(TestKit::waitFor([this] { return m_page && m_page->isSetUp(); }));
        // The active event arrives only after the page's set-up, so its picture is waited for.
        QVERIFY(TestKit::waitFor([] { return eventPicture() == QLatin1String("https://example.invalid/one.png"); }));
        const std::optional<Json> active = m_page->pipeline()->getActiveEvent();
        QVERIFY(active);
        QCOMPARE(str(*active, "title"), QStringLiteral("Start"));

        // e1 completed by hand; the next send's check activates e2 and its picture.
        Json stored = wait(storage.chats().getChatRecord(m_chatId));
        // Replaces the whole state of e1, which also drops its is_active, so that no event in the
        // stored record is active when the check runs. Only storage is changed; the page is not
        // told.
        stored["eventData"]["eventBooks"]["b1"]["events"]["e1"] = Json{{"is_unlocked", true}, {"is_complete", true}};
        wait(storage.chats().saveChatRecord(stored));
        // Runs the pre-send hook by itself, so this test needs no server. The picture is compared
        // straight after, so the new layers must be set by the time the task ends.
        QVERIFY(TestKit::runTask(m_page->pipeline()->hooks().runEventChecks()));
        QCOMPARE(eventPicture(), QStringLiteral("https://example.invalid/two.png"));
        QCOMPARE(str(*m_page->pipeline()->getActiveEvent(), "id"), QStringLiteral("e2"));
    }

    // A send on the page: its check unlocks and activates the event before the user row is
    // stored, and the request of that same send carries the event's description as the scene
    // and its instructions after the history.
    void preSendEventShapesThatSendsRequest() {
        FakeHttpServer server;
        QVERIFY(server.start());
        server.on("POST", "/v1/chat/completions", Response::sse({chunk("ok"), "[DONE]"}));
        StorageService storage(Preferences::instance());
        // The description and the process prompt are sentences used nowhere else in the test, so
        // finding one in the request shows which part of the event it came from.
        Json book = Json::parse("{\"id\":\"b2\",\"meta\":{\"name\":\"Gate book\"},\"events\":["
                                "{\"id\":\"g1\",\"number\":1,\"title\":\"Gate\",\"unlockType\":\"none\","
                                "\"desp\":\"Scene at the north gate\",\"processPrompt\":\"Keep to the gate scene\"}]}");
        wait(storage.eventBooks().saveEventBook(book));

        Json record = Json::object();
        record["id"] = fromQString(m_chatId);
        record["title"] = "Chat";
        // With the time prompt off, the user's message is expected to be exactly "hello", and the
        // search below compares it whole.
        record["enable_time_prompt"] = false;
        record["role_play_enabled"] = true;
        record["role"] = Json{{"name", "Guard"}, {"desp", "A tired guard"}, {"scenario", "A plain road"}};
        record["api"] = Json{{"id", "api-1"},
                             {"apiSpec", "openai"},
                             {"apiKey", TestKit::markerSecret(3).toStdString()},
                             {"apiBaseUrl", server.url(QStringLiteral("/v1")).toString().toStdString()},
                             {"chatModel", "gpt-test"}};
        // No state is stored for g1, so its unlocking can only come from this send's check.
        record["eventData"] = Json::parse("{\"enabled\":true,\"eventBookId\":\"b2\"}");
        Json copy = record;
        wait(storage.chats().saveChatRecord(copy));

        m_page = ChatDetailPage::open(record);
        QVERIFY(m_page);
        m_page->resize(800, 600);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.data()));
        QVERIFY(TestKit::waitFor([this] { return m_page && m_page->isSetUp(); }));
        QVERIFY(TestKit::waitFor([this] { return bool(m_page->pipeline()->chatService()); }));
        m_page->setInputText(QStringLiteral("hello"));
        m_page->sendMessage();
        QVERIFY(server.waitForRequests(1));

        const Json body = Json::parse(server.requests().first().body.toStdString());
        const Json &messages = body["messages"];
        // Position of the message holding each text, -1 when it is absent; with several matches
        // the last one counts. For example, scene 0, instructions 1 and user 2 pass as long as
        // road stays -1.
        int scene = -1, road = -1, user = -1, instructions = -1;
        for (int i = 0; i < int(messages.size()); ++i) {
            const QString content = toQString(messages[size_t(i)]["content"].get<std::string>());
            if (content.contains(QLatin1String("Scene at the north gate"))) scene = i;
            if (content.contains(QLatin1String("A plain road"))) road = i;
            if (content.contains(QLatin1String("Keep to the gate scene"))) instructions = i;
            if (content == QLatin1String("hello")) user = i;
        }
        QVERIFY2(scene >= 0, body.dump().c_str());
        QCOMPARE(road, -1); // the event's description takes the scenario's place
        QVERIFY(user >= 0);
        // Strictly greater and smaller, so the instructions must be in a message of their own,
        // between the one with the scene and the user's.
        QVERIFY2(instructions > scene && instructions < user, body.dump().c_str());

        const Json stored = wait(storage.chats().getChatRecord(m_chatId));
        // Compares the dumped text, so the order of the keys and any extra key count as well as
        // the values.
        QCOMPARE(stored["eventData"]["eventBooks"]["b2"]["events"]["g1"].dump(),
                 std::string(R"({"is_unlocked":true,"is_active":true})"));
        // Lets the reply end before cleanup() deletes the page.
        QVERIFY(TestKit::waitFor([this] { return !m_page->pipeline()->isRequesting(); }));
    }

    // e1 (no condition) and e2 (keywords "Gate", met by the last reply) unlock in one send: one
    // toast, in Chinese whatever the language; the chat list hears of the stored record; e1,
    // activated, brings its knowledge book into the recall because the book is selected
    // globally, though the role enables none.
    void preSendUnlockToastListAndEventBook_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << QStringLiteral("zh");
        QTest::newRow("en") << QStringLiteral("en");
    }
    void preSendUnlockToastListAndEventBook() {
        QFETCH(QString, language);
        QVERIFY(TestKit::switchLanguage(language));
        FakeHttpServer server;
        QVERIFY(server.start());
        server.on("POST", "/v1/chat/completions", Response::sse({chunk("ok"), "[DONE]"}));
        // Every text gets the same vector as the stored piece of the book. Their product is 1.0 *
        // 1.0 + 0.0 * 0.0 = 1, well above the role's threshold of 0.1, so the piece matches
        // whatever the query says.
        server.on("POST", "/v1/embeddings", Response::json(R"({"data":[{"embedding":[1.0,0.0]}]})"));

        StorageService storage(Preferences::instance());
        wait(storage.knowledgeBooks().createEmptyKnowledgeBook(QStringLiteral("lore.txt")));
        wait(storage.knowledgeBooks().updateKnowledgeBookContent(QStringLiteral("lore.txt"),
                                                                 QStringLiteral("The gate opens at dawn")));
        // Stores the vector ready-made along with its text, so the book can be searched without
        // being vectorized first.
        wait(storage.knowledgeBooks().saveVectorizedContent(
            QStringLiteral("lore.txt"), Json::parse(R"([{"content":"The gate opens at dawn","embeddings":[1.0,0.0]}])")));
        wait(storage.knowledgeBooks().saveSelectedKnowledgeBooks({QStringLiteral("lore.txt")}));
        // Two events that can unlock in the same check: e1 has no condition, and e2's keyword is
        // met by the stored reply "The Gate looms ahead". Only e1 names a knowledge book.
        Json book = Json::parse("{\"id\":\"b3\",\"meta\":{\"name\":\"Gate book\"},\"events\":["
                                "{\"id\":\"e1\",\"number\":1,\"title\":\"Road\",\"unlockType\":\"none\","
                                "\"knowledgeBook\":\"lore.txt\"},"
                                "{\"id\":\"e2\",\"number\":2,\"title\":\"Gate\",\"unlockType\":\"keywords\","
                                "\"unlockCondition\":\"Gate\"}]}");
        wait(storage.eventBooks().saveEventBook(book));

        Json record = Json::object();
        record["id"] = fromQString(m_chatId);
        record["title"] = "Chat";
        record["enable_time_prompt"] = false;
        record["role"] = Json{{"name", "Guard"}, {"similarity_threshold", "0.1"}};
        record["api"] = Json{{"id", "api-1"},
                             {"apiSpec", "openai"},
                             {"apiKey", TestKit::markerSecret(4).toStdString()},
                             {"apiBaseUrl", server.url(QStringLiteral("/v1")).toString().toStdString()},
                             {"chatModel", "gpt-test"},
                             {"embeddingModel", "embed-test"}};
        record["eventData"] = Json::parse("{\"enabled\":true,\"eventBookId\":\"b3\"}");
        Json copy = record;
        wait(storage.chats().saveChatRecord(copy));
        // Has to be stored before the page opens, as this is the last reply that e2's keyword is
        // checked against. The page is later expected to hold exactly this one message before the
        // send.
        wait(storage.chats().appendChatMessage(m_chatId, Json{{"role", "assistant"},
                                                              {"content", "The Gate looms ahead"},
                                                              {"timestamp", "2024-01-01T00:00:00.000"}}));

        Json listed;
        // Keeps the latest entry for this chat and passes over other chats. The lambda refers to
        // the local variable, so it must be removed before that goes out of scope for good.
        ChatMetaManager::instance().onChatRecordsChanged = [&](const std::vector<Json> &records) {
            for (const Json &r : records)
                if (r.value("id", std::string()) == fromQString(m_chatId)) listed = r;
        };

        m_page = ChatDetailPage::open(record);
        QVERIFY(m_page);
        m_page->resize(800, 600);
        ToastHost *host = WidgetTest::mountToasts(m_page.data());
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.data()));
        QVERIFY(TestKit::waitFor([this] { return m_page && m_page->isSetUp(); }));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 1; }));
        QVERIFY(TestKit::waitFor([this] { return bool(m_page->pipeline()->chatService()); }));
        // Every toast is a new child of the host, replacing the one before.
        ChildCounter counter;
        // Installed only once the page is ready, so children added to the host while the page
        // opens are not counted.
        host->installEventFilter(&counter);

        m_page->setInputText(QStringLiteral("hello"));
        m_page->sendMessage();
        // The server also gets the embedding requests, so a plain count of requests could be met
        // before the chat request has arrived. Only the chat path is counted.
        const auto chatRequests = [&server] {
            QList<TestKit::RecordedRequest> found;
            for (const auto &r : server.requests())
                if (r.path.endsWith(QLatin1String("/chat/completions"))) found << r;
            return found;
        };
        QVERIFY(TestKit::waitFor([&] { return chatRequests().size() == 1; }));

        // The check comes before the chat request, so once that request is there, the toast and
        // the stored state can be read without another wait.
        QVERIFY(host->current());
        // The single toast names e2, titled Gate, although e1, titled Road, was unlocked in the
        // same check and is the one made active.
        QCOMPARE(host->current()->message(), QStringLiteral("事件【Gate】已解锁！"));
        QCOMPARE(counter.added, 1);
        // Both are unlocked but one is active: e1, with the lower number. e2 carries an explicit
        // false instead of leaving the key out, and the text comparison depends on that.
        const std::string expected =
            R"({"e1":{"is_unlocked":true,"is_active":true},"e2":{"is_unlocked":true,"is_active":false}})";
        const Json stored = wait(storage.chats().getChatRecord(m_chatId));
        QCOMPARE(stored["eventData"]["eventBooks"]["b3"]["events"].dump(), expected);
        // The list holds summaries: it was reloaded with the record the check stored.
        QVERIFY(listed.is_object());
        QVERIFY(stored.contains("updated_at"));
        // A missing time in the list entry would read as null and fail here, since the stored
        // record is known to have one.
        QCOMPARE(listed.value("updated_at", Json()).dump(), stored["updated_at"].dump());

        const Json body = Json::parse(chatRequests().first().body.toStdString());
        // The sentence stands only in the knowledge book, not in the role, the events or the
        // messages, so finding it proves that the recall used the book.
        QVERIFY2(body.dump().find("The gate opens at dawn") != std::string::npos, body.dump().c_str());
        QVERIFY(TestKit::waitFor([this] { return !m_page->pipeline()->isRequesting(); }));
    }
};

KOVRA_TEST_MAIN(TestChatPageEvents)
#include "tst_chat_page_events.moc"
