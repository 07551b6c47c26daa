// The media of a real chat page: the role's picture, standing and talking videos and an
// active event's picture drawn behind the messages at the chat's opacity; the switch to the
// talking video while a reply is read aloud and back, pause, resume and stop, the players
// kept across a new set of layers; and pictures attached to a sent message stored in the
// image cache and shown in its bubble.

#include "Fakes.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "VideoClips.h"
#include "core/Uuid.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "platform/Preferences.h"
#include "services/chat/page/ChatPageLayout.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/media/ImageCacheService.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"
#include "widgets/markdown/MarkdownView.h"
#include "widgets/media/BackgroundImage.h"
#include "widgets/media/BackgroundVideo.h"
#include "widgets/media/ChatBackgroundLayers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMediaPlayer>
#include <QPointer>

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

namespace {

// Opens a real ChatDetailPage with the real background layers and a speech stub, then checks what
// the page shows, plays and stores. Each test writes its files under a fresh home folder, opens
// the page through open() and finds the layer widgets by object name below the page's
// backgroundHost. The background factory registered in initTestCase() also leaves its product in
// lastLayers(), so a test can pause, resume, stop or replace the layers directly. cleanup()
// deletes the page after each test, so a pointer taken from it must not outlive that test.
constexpr int kStartMs = 20000;

// Returns a reference to the static pointer, so the factory can assign through it. The pointer
// owns nothing: the unique_ptr handed to the page does. init() sets it to null, so a value found
// after open() proves that this page called the factory.
ChatBackgroundLayers *&lastLayers() {
    static ChatBackgroundLayers *layers = nullptr;
    return layers;
}

// Both tasks finish at once and nothing is ever reported as playing, so the talking state changes
// only when a test calls setTalking() itself.
class SilentSpeech : public ChatSpeech {
public:
    QCoro::Task<> speak(QString, Json, Json, QString) override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    bool isPlaying(const QString &) const override { return false; }
    void dispose() override {}
};

// Gives null for a null video as well as for one that has no player child. Comparing the result
// with a player found earlier shows whether the video still uses the same object.
QMediaPlayer *playerOf(const QWidget *video) {
    return video ? video->findChild<QMediaPlayer *>(QStringLiteral("backgroundPlayer")) : nullptr;
}

// One streamed piece of a reply: chunk("nice") gives {"choices":[{"delta":{"content":"nice"}}]}.
// Array and object are spelled out because nested brace lists alone could be read as either.
QByteArray chunk(const char *text) {
    Json event = Json::object();
    event["choices"] = Json::array({Json::object({{"delta", Json::object({{"content", text}})}})});
    return dumpJson(event).toUtf8();
}

// Hex digest of the file as it lies on disk, in lower case. It hashes the encoded bytes, not the
// pixels; a file that can't be opened gives an empty string.
QString sha256(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

} // namespace

// m_page turns null by itself when the page is destroyed, so a test may delete the page and
// cleanup() can still run its own delete.
class TestChatPageBackground : public QObject {
    Q_OBJECT

    QPointer<ChatDetailPage> m_page;
    QString m_home;
    QString m_chatId;

    // Stores the chat before the page opens on it. The save gets its own copy, so the page is
    // opened with the record as the caller wrote it. Returns null when no page was made or its
    // window was not exposed.
    ChatDetailPage *open(Json record) {
        StorageService storage(Preferences::instance());
        Json copy = record;
        wait(storage.chats().saveChatRecord(copy));
        m_page = ChatDetailPage::open(record);
        if (!m_page) return nullptr;
        m_page->resize(640, 480);
        m_page->show();
        if (!QTest::qWaitForWindowExposed(m_page.data())) return nullptr;
        // The event loop runs during this wait, so the condition checks that the page still exists
        // before asking it anything.
        TestKit::waitFor([this] { return m_page && m_page->isSetUp(); });
        return m_page;
    }
    QWidget *host() const { return m_page->findChild<QWidget *>(QStringLiteral("backgroundHost")); }
    // Searches direct children only, because a layer can hold widgets of its own, such as the
    // fallback picture inside a video. Null means that the page has no such layer, which the tests
    // also use to prove absence. Needs an open page.
    BackgroundVideo *video(const char *name) const {
        return host()->findChild<BackgroundVideo *>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    }
    BackgroundImage *picture(const char *name) const {
        return host()->findChild<BackgroundImage *>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    }
    Json roleRecord(bool videos) const {
        Json role = Json{{"name", "Mira"}, {"background", "rel://bg/back.png"}};
        if (videos) {
            role["standing_video"] = "rel://v/stand.mp4";
            role["talking_video"] = "rel://v/talk.mp4";
        }
        return Json{{"id", m_chatId.toStdString()}, {"title", "Chat"}, {"background_opacity", 0.4}, {"role", role}};
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        // Both factories are shared by the whole process, so they are set once before any page
        // opens and emptied again in cleanupTestCase().
        ChatPageMedia::registerSpeechFactory([] { return std::make_unique<SilentSpeech>(); });
        ChatPageMedia::registerBackgroundFactory([] {
            auto layers = std::make_unique<ChatBackgroundLayers>();
            // Taken before the return, which moves the ownership out of this unique_ptr.
            lastLayers() = layers.get();
            return layers;
        });
    }
    void cleanupTestCase() {
        ChatPageMedia::registerSpeechFactory({});
        ChatPageMedia::registerBackgroundFactory({});
        // Also covers a picture test that stopped at a failed check before it reached its own
        // reset.
        ChatPipelineLinks::resetForTests();
    }
    // A new home and chat id keep one test's files and chats out of the next. The count of cached
    // files at the end of attachedPicturesAreCachedAndShown() depends on this.
    void init() {
        m_home = TestKit::freshHome();
        PathUtils::init();
        m_chatId = uuidV4();
        lastLayers() = nullptr;
        // QImage::save() does not create missing folders.
        QDir().mkpath(m_home + QStringLiteral("/bg"));
        QImage back(64, 48, QImage::Format_RGB32);
        back.fill(Qt::darkYellow);
        QVERIFY(back.save(m_home + QStringLiteral("/bg/back.png"), "PNG"));
        QImage event(64, 48, QImage::Format_RGB32);
        event.fill(Qt::darkMagenta);
        QVERIFY(event.save(m_home + QStringLiteral("/bg/event.png"), "PNG"));
    }
    // Qt Test calls this after a failed test too. Deleting a null pointer does nothing, so it also
    // fits a test that never opened a page or already deleted it.
    void cleanup() {
        delete m_page.data();
        TestKit::flushEvents();
    }

    void roleWithoutVideosHasThePictureOnly() {
        QVERIFY(open(roleRecord(false)));
        QVERIFY(lastLayers());
        BackgroundImage *back = picture("backgroundPicture");
        QVERIFY(back);
        QCOMPARE(back->state(), BackgroundImage::State::Loaded);
        QCOMPARE(back->opacity(), 0.4);
        // The picture is a direct child of the host, so its geometry is in the host's coordinates
        // and equality means that it covers the whole host.
        QCOMPARE(back->geometry(), host()->rect());
        QVERIFY(!video("standingVideo") && !video("talkingVideo"));
        m_page->resize(700, 500);
        // The new size may reach the layers only through later events, so both sides are read
        // again on each try instead of once.
        QTRY_COMPARE_WITH_TIMEOUT(back->geometry(), host()->rect(), TestKit::kPatienceMs);
    }

    // One long scenario whose sections build on each other: each starts from the visibility,
    // positions and players that the section before left behind, so they can't be reordered
    // freely.
    void standingAndTalkingVideos() {
        if (!TestKit::haveFfmpeg()) QSKIP("ffmpeg is not installed");
        QVERIFY(TestKit::makeClip(m_home + QStringLiteral("/v/stand.mp4"), QStringLiteral("0x2060ff")));
        QVERIFY(TestKit::makeClip(m_home + QStringLiteral("/v/talk.mp4"), QStringLiteral("0x20ff60")));
        QVERIFY(open(roleRecord(true)));
        ChatBackgroundLayers *layers = lastLayers();
        QVERIFY(layers);
        BackgroundVideo *standing = video("standingVideo");
        BackgroundVideo *talking = video("talkingVideo");
        QVERIFY(standing && talking);
        QVERIFY(!picture("backgroundPicture")); // the picture is the videos' fallback
        // The picture shows until the standing video plays.
        auto *fallback = standing->findChild<BackgroundImage *>(QStringLiteral("videoFallback"));
        // The standing video may already be ready by the time open() returns, so either state is
        // accepted here.
        QVERIFY(standing->isReady() || (fallback && fallback->isVisible()));
        QCOMPARE(standing->opacity(), 0.4);
        QCOMPARE(talking->opacity(), 0.4);
        // The hidden talking video has to become ready as well, not just the visible one; the
        // switch below expects it to show at once.
        QVERIFY(TestKit::waitFor([&] { return standing->isReady() && talking->isReady(); }, kStartMs));
        // Guarded pointers, because they are used in two ways: compared later to show that no
        // player was replaced, and expected to turn null once the page is gone.
        QPointer<QMediaPlayer> standPlayer = playerOf(standing);
        QPointer<QMediaPlayer> talkPlayer = playerOf(talking);
        QVERIFY(standPlayer && talkPlayer);
        QVERIFY(TestKit::waitFor([&] { return standPlayer->playbackState() == QMediaPlayer::PlayingState; }));
        QVERIFY(TestKit::waitFor([&] { return talkPlayer->playbackState() == QMediaPlayer::PausedState; }));
        QVERIFY(standing->isVisible());
        QVERIFY(!talking->isVisible());

        // A reply read aloud: the talking video from its start, the standing one paused.
        QVERIFY(TestKit::waitFor([&] { return standPlayer->position() > 200; }, kStartMs));
        // The switch itself must happen within the call: visibility and the standing player's
        // pause are checked straight after it. Only the start of playback is waited for.
        m_page->setTalking(true);
        QVERIFY(talking->isVisible());
        QVERIFY(!standing->isVisible());
        QCOMPARE(standPlayer->playbackState(), QMediaPlayer::PausedState);
        QVERIFY(TestKit::waitFor([&] { return talkPlayer->playbackState() == QMediaPlayer::PlayingState; }));
        // The position can't be expected to be 0, since the clip runs on while the wait polls.
        // Staying under a second shows that it began near its start.
        QVERIFY(talkPlayer->position() < 1000);
        QCOMPARE(playerOf(talking), talkPlayer.data());
        QCOMPARE(playerOf(standing), standPlayer.data());

        // Its end: back to the standing video, the talking one paused at its start.
        QVERIFY(TestKit::waitFor([&] { return talkPlayer->position() > 200; }, kStartMs));
        m_page->setTalking(false);
        QVERIFY(standing->isVisible());
        QVERIFY(!talking->isVisible());
        QCOMPARE(talkPlayer->playbackState(), QMediaPlayer::PausedState);
        // The pause is checked at once but the rewind is waited for, as a media player may report
        // a new position later than the call that sets it.
        QVERIFY(TestKit::waitFor([&] { return talkPlayer->position() == 0; }));
        QVERIFY(TestKit::waitFor([&] { return standPlayer->playbackState() == QMediaPlayer::PlayingState; }));

        // Pause pauses both; resume plays the one shown.
        layers->pauseVideos();
        QCOMPARE(standPlayer->playbackState(), QMediaPlayer::PausedState);
        QCOMPARE(talkPlayer->playbackState(), QMediaPlayer::PausedState);
        layers->resumeVideos();
        QVERIFY(TestKit::waitFor([&] { return standPlayer->playbackState() == QMediaPlayer::PlayingState; }));
        QCOMPARE(talkPlayer->playbackState(), QMediaPlayer::PausedState);

        // A new event picture lies on top; both players stay.
        const Json event{{"backgroundImage", "rel://bg/event.png"}};
        // Applies a new list to the same host while both videos exist. The layers must match the
        // list with the widgets already there; building them anew would fail the player
        // comparisons at the end of this section.
        layers->setLayers(ChatPageLayout::backgroundLayers(m_page->chatRecord(), event), host());
        BackgroundImage *eventPicture = picture("eventPicture");
        QVERIFY(eventPicture);
        QCOMPARE(eventPicture->opacity(), 0.4);
        QCOMPARE(eventPicture->state(), BackgroundImage::State::Loaded);
        // Qt keeps sibling widgets in stacking order in this list, the topmost last, so a higher
        // index means drawn above.
        const QObjectList order = host()->children();
        QVERIFY(order.indexOf(eventPicture) > order.indexOf(standing));
        QVERIFY(order.indexOf(eventPicture) > order.indexOf(talking));
        const Json other{{"backgroundImage", "rel://bg/back.png"}};
        layers->setLayers(ChatPageLayout::backgroundLayers(m_page->chatRecord(), other), host());
        // A changed source keeps the widget: the same pointer comes back, now with the other path.
        QCOMPARE(picture("eventPicture"), eventPicture);
        QCOMPARE(eventPicture->imagePath(), QStringLiteral("rel://bg/back.png"));
        QCOMPARE(playerOf(standing), standPlayer.data());
        QCOMPARE(playerOf(talking), talkPlayer.data());

        // Closing the page stops both.
        layers->stopVideos();
        QCOMPARE(standPlayer->playbackState(), QMediaPlayer::PausedState);
        QCOMPARE(talkPlayer->playbackState(), QMediaPlayer::PausedState);
        QVERIFY(TestKit::waitFor([&] { return standPlayer->position() == 0; }));
        delete m_page.data();
        // Waits because the players may be destroyed only when the event loop runs again, after
        // the page itself.
        QVERIFY(TestKit::waitFor([&] { return standPlayer.isNull() && talkPlayer.isNull(); }));
    }

    // The registered cacher: the pictures of a send are stored as content-named copies and
    // shown in the message's bubble; the same picture again gives the same reference.
    void attachedPicturesAreCachedAndShown() {
        // The link is shared by the process, so the test clears it again at its end.
        ChatPipelineLinks::registerImageCacher([](QString path) { return ImageCacheService::cacheImage(path); });
        FakeHttpServer server;
        QVERIFY(server.start());
        server.on("POST", "/v1/chat/completions", Response::sse({chunk("nice"), "[DONE]"}));
        QDir().mkpath(m_home + QStringLiteral("/picked"));
        QImage a(30, 20, QImage::Format_RGB32);
        a.fill(Qt::red);
        QImage b(20, 30, QImage::Format_RGB32);
        b.fill(Qt::green);
        const QString pathA = m_home + QStringLiteral("/picked/a.png");
        // The capital extension is deliberate input: the reference expected below ends in .jpg, so
        // the cache has to lower the case of the extension while it takes the name from the
        // content.
        const QString pathB = m_home + QStringLiteral("/picked/b.JPG");
        QVERIFY(a.save(pathA, "PNG") && b.save(pathB, "JPG"));
        const QString refA = QStringLiteral("rel://image_cache/") + sha256(pathA) + QStringLiteral(".png");
        const QString refB = QStringLiteral("rel://image_cache/") + sha256(pathB) + QStringLiteral(".jpg");

        Json record = Json{{"id", m_chatId.toStdString()}, {"title", "Chat"}, {"enable_time_prompt", false}};
        record["api"] = Json{{"id", "api-1"},
                             {"apiSpec", "openai"},
                             {"apiKey", TestKit::markerSecret(2).toStdString()},
                             {"apiBaseUrl", server.url(QStringLiteral("/v1")).toString().toStdString()},
                             {"chatModel", "gpt-test"}};
        QVERIFY(open(record));
        // The chat service may come after the page's set-up, so sending waits for it.
        QVERIFY(TestKit::waitFor([this] { return bool(m_page->pipeline()->chatService()); }));
        // The answer must be queued before selectImages() asks for it. One list holding two paths
        // stands for picking two files in one dialog.
        TestKit::filePicker().openAnswers << QStringList{pathA, pathB};
        m_page->selectImages();
        m_page->setInputText(QStringLiteral("look"));
        m_page->sendMessage();
        QVERIFY(server.waitForRequests(1));
        QVERIFY(TestKit::waitFor([this] { return !m_page->pipeline()->isRequesting(); }));

        // The typed text, an empty line, then one image per line in the order picked, with no line
        // break after the last.
        const QString expected = QStringLiteral("look\n\n![Image](") + refA + QStringLiteral(")\n![Image](") + refB +
                                 QStringLiteral(")");
        QVERIFY(TestKit::waitFor([&] {
            for (const Json &m : m_page->messages())
                if (str(m, "content") == expected) return true;
            return false;
        }));
        QVERIFY(QFile::exists(PathUtils::getAbsolutePath(refA)));
        QVERIFY(QFile::exists(PathUtils::getAbsolutePath(refB)));
        // The state list must match exactly, so a bubble with one picture, or with one that is not
        // shown yet, does not count.
        QVERIFY(TestKit::waitFor([this] {
            for (MarkdownView *view : m_page->findChildren<MarkdownView *>())
                if (view->imageStates() ==
                    QList<MarkdownView::ImageState>{MarkdownView::ImageState::Shown, MarkdownView::ImageState::Shown})
                    return true;
            return false;
        }));

        // The first picture again: the same copy and reference.
        TestKit::filePicker().openAnswers << QStringList{pathA};
        m_page->selectImages();
        m_page->setInputText(QStringLiteral("again"));
        m_page->sendMessage();
        // The number counts from the server's start, so the first send's request is included.
        QVERIFY(server.waitForRequests(2));
        QVERIFY(TestKit::waitFor([this] { return !m_page->pipeline()->isRequesting(); }));
        const QString again = QStringLiteral("again\n\n![Image](") + refA + QStringLiteral(")");
        QVERIFY(TestKit::waitFor([&] {
            for (const Json &m : m_page->messages())
                if (str(m, "content") == again) return true;
            return false;
        }));
        // Three attachments, a, b and a again, leave two files, because equal content gives an
        // equal name.
        QCOMPARE(QDir(m_home + QStringLiteral("/image_cache")).entryList(QDir::Files).size(), 2);
        ChatPipelineLinks::resetForTests();
    }
};

KOVRA_TEST_MAIN(TestChatPageBackground)
#include "tst_chat_page_background.moc"
