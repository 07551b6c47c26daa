// Read-aloud on a real chat page through the registered service: the reply's request reaches
// the fake server, the talking layer stays on until the playback on a real libmpv core (audio
// output "null") has ended, and a failure toasts with the prefix once before the failure's
// own text.

#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "VoiceFixtures.h"
#include "WidgetTestHost.h"
#include "core/Uuid.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "platform/Preferences.h"
#include "services/app/AudioBackend.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/storage/StorageService.h"
#include "services/voice/ChatReadAloud.h"
#include "services/voice/SpeechService.h"
#include "utils/files/PathUtils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

using WidgetTest::toast;

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

// One log shared by the test code and the recorders the page gets from the factory, since a test
// has no handle on the recorder itself. init() clears it, so each test compares its own sequence
// from the start.
QList<bool> &talking() {
    static QList<bool> log;
    return log;
}

// Ignores layers and videos and keeps every talking switch in order, so a test can compare the
// whole sequence, such as {true, false}, and notice a missing, repeated or early switch that the
// final state alone would hide.
class RecordingBackground : public ChatBackgroundMedia {
public:
    void setLayers(const QList<ChatPageLayout::BackgroundLayer> &, QWidget *) override {}
    void setTalking(bool on) override { talking() << on; }
    void stopVideos() override {}
};

QByteArray fixture(const char *name) { return TestKit::voiceFixture(name); }

} // namespace

class TestChatPageReadAloud : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_toasts;
    std::unique_ptr<FakeHttpServer> m_server;
    // Becomes null when the page goes away by itself, so the delete in cleanup() cannot hit a page
    // that is already gone.
    QPointer<ChatDetailPage> m_page;

    // Stores the chat first, then opens the page on the same record. Null means that the page did
    // not open or its window was not exposed, which callers catch with QVERIFY.
    ChatDetailPage *open(bool speechModel = true) {
        Json record{{"id", fromQString(uuidV4())},
                    {"title", "Chat"},
                    {"role", Json{{"name", "Mira"}, {"talking_video", "rel://v/talk.mp4"}}},
                    {"api", Json{{"speechModel", "tts-1"},
                                 {"apiBaseUrl", fromQString(m_server->url(QStringLiteral("/v1")).toString())},
                                 {"apiKey", fromQString(TestKit::markerSecret(1))}}}};
        // Leaves the key out entirely, which gives the incomplete speech config of the "no speech
        // model" row.
        if (!speechModel) record["api"].erase("speechModel");
        StorageService storage(Preferences::instance());
        Json copy = record;
        TestKit::wait(storage.chats().saveChatRecord(copy));
        m_page = ChatDetailPage::open(record);
        if (!m_page) return nullptr;
        m_page->resize(640, 480);
        m_page->show();
        if (!QTest::qWaitForWindowExposed(m_page.data())) return nullptr;
        TestKit::waitFor([this] { return m_page && m_page->isSetUp(); });
        return m_page;
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        // The null output needs no sound device yet still keeps playback time, which the timing
        // checks below depend on. It is chosen before the backend starts.
        AudioBackend::setAudioOutputForTests(QStringLiteral("null"));
        AudioBackend::initialize();
        ChatReadAloud::registerFeature();
        ChatPageMedia::registerBackgroundFactory([] { return std::make_unique<RecordingBackground>(); });
    }
    void cleanupTestCase() {
        ChatPageMedia::registerSpeechFactory({});
        ChatPageMedia::registerBackgroundFactory({});
        AudioBackend::shutdown();
    }
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        QVERIFY(TestKit::switchLanguage("en"));
        // Takes chance out of the cache clearing, so that runs behave alike.
        SpeechService::setCacheClearProbability(0.0);
        talking().clear();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        m_toasts = std::make_unique<WidgetTestHost>(QSize(400, 300), WidgetTestHost::Navigator::Without);
    }
    // The page goes first, while the server it talks to and the toast host still exist. Deleting
    // null is harmless when open() failed.
    void cleanup() {
        delete m_page.data();
        TestKit::flushEvents();
        m_toasts.reset();
        m_server.reset();
    }

    void talkingLastsThePlayback() {
        m_server->on("POST", QStringLiteral("/v1/audio/speech"),
                     Response::text(fixture("speech.mp3"), 200, "audio/mpeg"));
        QVERIFY(open());
        const Json reply{{"role", "assistant"}, {"content", "Hello there (smiles)"}};
        QElapsedTimer clock;
        clock.start();
        bool done = false;
        // The closure holds the captures the coroutine uses after each suspension, so it is a
        // named local that outlives the task rather than a temporary.
        auto readAloud = [&]() -> QCoro::Task<> {
            co_await m_page->speak(reply);
            done = true;
        };
        // A QCoro task starts running when called, so the request goes out while the test carries
        // on below.
        QCoro::Task<> task = readAloud();
        QVERIFY(m_server->waitForRequests(1));
        // The bracketed "(smiles)" is not spoken; the space in front of it stays in the request.
        QVERIFY(Json::parse(m_server->lastRequest().body.toStdString())["input"] == "Hello there ");
        QCOMPARE(talking(), QList<bool>{true});
        // Not a condition wait: 700 ms into 1.4 s of speech it must not have ended.
        QTest::qWait(700);
        QVERIFY(!done);
        QCOMPARE(talking(), QList<bool>{true});
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // The bound sits below 1.4 s to leave slack, yet a speak() that returned once playback had
        // started would still fail it.
        QVERIFY2(clock.elapsed() > 1000, "the talking layer went off before the 1.4 s of speech");
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(talking(), (QList<bool>{true, false}));
        TestKit::wait(std::move(task));
        QVERIFY(toast().isEmpty());
    }

    // The prefix once, then the failure's own text; no "Exception:" in between.
    void failureToastsWithThePrefixOnce_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("model");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << "en" << true << "Speech synthesis failed: Status Code: 401\nError: bad key";
        QTest::newRow("zh") << "zh" << true << QString::fromUtf8("语音合成失败：Status Code: 401\nError: bad key");
        QTest::newRow("no speech model") << "en" << false << "Speech synthesis failed: Speech model config incomplete";
    }
    void failureToastsWithThePrefixOnce() {
        QFETCH(QString, language);
        QFETCH(bool, model);
        QFETCH(QString, expected);
        QVERIFY(TestKit::switchLanguage(language));
        m_server->on("POST", QStringLiteral("/v1/audio/speech"), Response::json(R"({"error":"bad key"})", 401));
        QVERIFY(open(model));
        TestKit::wait(m_page->speak(Json{{"role", "assistant"}, {"content", "Hello"}}));
        QCOMPARE(toast(), expected);
        // A failure switches the layer off again too, even when the speech model is missing.
        QCOMPARE(talking(), (QList<bool>{true, false}));
    }
};

KOVRA_TEST_MAIN(TestChatPageReadAloud)
#include "tst_chat_page_read_aloud.moc"
