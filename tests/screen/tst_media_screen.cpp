// The chat page's background layers and the image-reference previews under a real X server,
// in English and Chinese: a chat over a picture, over a video frame and with an event picture
// on top; preview rows loaded, loading and broken. Each screenshot is checked for content.

#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "VideoClips.h"
#include "core/Uuid.h"
#include "http/FakeHttpServer.h"
#include "l10n/L.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatMessageArea.h"
#include "platform/Preferences.h"
#include "services/chat/page/ChatPageLayout.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/database/DbService.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"
#include "widgets/images/ImageCache.h"
#include "widgets/images/ImageLoader.h"
#include "widgets/media/BackgroundImage.h"
#include "widgets/media/BackgroundVideo.h"
#include "widgets/media/ChatBackgroundLayers.h"
#include "widgets/media/UrlImagePreview.h"

#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QSet>
#include <QVBoxLayout>

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

namespace {

// Returns a reference to the pointer, so that the background factory can assign through it and the
// test can read it later. It owns nothing: the layers belong to the page they were made for, and
// the pointer is stale once that page is gone.
ChatBackgroundLayers *&lastLayers() {
    static ChatBackgroundLayers *layers = nullptr;
    return layers;
}

// A diagonal blend with a white ring. The blend yields many distinct colours, which lets the
// colour count in shoot() tell a drawn background from a flat one.
QImage gradientPicture(const QColor &from, const QColor &to) {
    QImage image(480, 320, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 480, 320);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(image.rect(), g);
    p.setPen(QPen(Qt::white, 6));
    p.drawEllipse(QPoint(240, 160), 90, 90);
    return image;
}

// Stores six messages, one second apart, with the user on even numbers and the assistant on odd
// ones. For i = 3 the time ends in 00:00:03.000 and the role is assistant. The zero-padded seconds
// keep the text order equal to the time order.
void seed(const QString &chatId) {
    std::vector<Json> rows;
    for (int i = 0; i < 6; ++i) {
        char ts[40];
        std::snprintf(ts, sizeof ts, "2024-01-01T00:00:%02d.000", i);
        const bool user = i % 2 == 0;
        rows.push_back(Json{{"role", user ? "user" : "assistant"},
                            {"content", user ? "Is the lantern still lit?" : "It flickers, but it holds *for now*."},
                            {"timestamp", ts},
                            {"uuid", uuidV4().toStdString()}});
    }
    DbService db;
    wait(db.chats().saveChatMessages(chatId, rows));
}

} // namespace

// The home folder, the pictures and the server are set up once and shared by both languages, while
// each chat page is opened and closed within the test. A page finds its background layers through
// the factory registered in initTestCase(), which also hands the test a pointer to them.
class TestMediaScreen : public QObject {
    Q_OBJECT

    QString m_home;
    // Becomes null by itself when the page is destroyed, whoever destroys it, so open() and
    // closePage() cannot act on a dead page.
    QPointer<ChatDetailPage> m_page;
    FakeHttpServer m_server;

    // Saves a new chat with the given role, fills it with messages and shows its page at a fixed
    // size. It returns null if the page cannot be opened or exposed, which is why callers wrap it
    // in QVERIFY. The fresh uuid keeps the chats of different steps and languages apart.
    ChatDetailPage *open(Json role) {
        const QString id = uuidV4();
        Json rec = {{"id", id.toStdString()}, {"title", "Chat"}, {"background_opacity", 0.8}, {"role", role}};
        StorageService storage(Preferences::instance());
        // Saving works on a copy, so the record passed to the page below is exactly the one built
        // here.
        Json copy = rec;
        wait(storage.chats().saveChatRecord(copy));
        seed(id);
        m_page = ChatDetailPage::open(rec);
        if (!m_page) return nullptr;
        m_page->resize(800, 600);
        m_page->show();
        if (!QTest::qWaitForWindowExposed(m_page.data())) return nullptr;
        // Messages are scrolled into place after the window appears; a picture taken before that
        // would show the list in the wrong position.
        TestKit::waitFor([this] {
            auto *area = m_page->findChild<ChatMessageArea *>(QStringLiteral("messageArea"));
            return area && area->initialScrollDone();
        });
        // Not a condition wait: lets the loading cover fade out for the picture.
        QTest::qWait(450);
        return m_page;
    }
    // The widget that the background layers are laid on. It needs an open page, since m_page is
    // used without a check.
    QWidget *host() const { return m_page->findChild<QWidget *>(QStringLiteral("backgroundHost")); }
    // Saves first and counts afterwards, so a picture with too few colours is still on disk to
    // look at. The minimum guards against blank or nearly blank pictures.
    void shoot(const QImage &shot, const QString &name, int minColours = 12) {
        QVERIFY(ScreenShots::save(shot, name));
        QVERIFY2(ScreenShots::colourCount(shot) >= minColours, qPrintable(name));
    }
    // Deletes the page at once and then lets pending events run. From here until the next open(),
    // lastLayers() must not be used. If the page is already gone, the pointer is null and the
    // delete does nothing.
    void closePage() {
        delete m_page.data();
        QVERIFY(TestKit::flushEvents());
    }

private slots:
    void initTestCase() {
        ScreenShots::setUp();
        m_home = TestKit::freshHome();
        PathUtils::init();
        QVERIFY(m_server.start());
        // Must be registered before the first page opens. Ownership goes to the caller of the
        // factory; only a plain pointer is kept, so that the event step can change the layers of a
        // page already on screen.
        ChatPageMedia::registerBackgroundFactory([] {
            auto layers = std::make_unique<ChatBackgroundLayers>();
            lastLayers() = layers.get();
            return layers;
        });
        QDir().mkpath(m_home + QStringLiteral("/bg"));
        QVERIFY(gradientPicture(QColor(30, 60, 120), QColor(160, 90, 40)).save(m_home + QStringLiteral("/bg/back.png")));
        QVERIFY(gradientPicture(QColor(120, 20, 90), QColor(20, 120, 90)).save(m_home + QStringLiteral("/bg/event.png")));
    }
    // Puts an empty function in place of the test's factory, so that no later page would be built
    // through it.
    void cleanupTestCase() { ChatPageMedia::registerBackgroundFactory({}); }

    void screens_data() { ScreenShots::bothLanguages(); }
    void screens() {
        QFETCH(QString, language);
        QVERIFY(TestKit::switchLanguage(language));

        // Over the role's picture.
        QVERIFY(open(Json{{"name", "Aria"}, {"background", "rel://bg/back.png"}}));
        shoot(m_page->grab().toImage(), QStringLiteral("media_chat_picture_") + language);

        // With an active event's picture on top.
        lastLayers()->setLayers(
            ChatPageLayout::backgroundLayers(m_page->chatRecord(), Json{{"backgroundImage", "rel://bg/event.png"}}),
            host());
        shoot(m_page->grab().toImage(), QStringLiteral("media_chat_event_") + language);
        closePage();

        // Over a video frame.
        if (TestKit::haveFfmpeg()) {
            // The home folder is shared by the whole class, so the clip made for the first
            // language is found and used again for the second.
            const QString clip = m_home + QStringLiteral("/v/stand.mp4");
            if (!QFile::exists(clip))
                QVERIFY(TestKit::makeClip(clip, QStringLiteral("0x3070c0"), 2.0, QStringLiteral("640x360")));
            QVERIFY(open(
                Json{{"name", "Aria"}, {"background", "rel://bg/back.png"}, {"standing_video", "rel://v/stand.mp4"}}));
            auto *video = host()->findChild<BackgroundVideo *>(QStringLiteral("standingVideo"));
            QVERIFY(video);
            // Without this wait the grab could come before the first decoded frame and show the
            // still picture instead of the video.
            QVERIFY(TestKit::waitFor([video] { return video->isReady(); }, TestKit::kPatienceMs));
            shoot(m_page->grab().toImage(), QStringLiteral("media_chat_video_") + language);
            closePage();
        }

        // Preview rows: loaded, loading (a held answer) and broken.
        ImageCache::clear();
        // The held answer keeps the second preview row in its loading state for as long as the
        // picture needs.
        m_server.on("GET", QStringLiteral("/held.png"), Response::held());
        QWidget rows;
        rows.setAutoFillBackground(true);
        auto *column = new QVBoxLayout(&rows);
        const QString caption = L("背景图片:", "Background Image:");
        const QString preview = L("预览:", "Preview:");
        column->addWidget(new UrlImagePreview(QStringLiteral("rel://bg/back.png"), 28, caption, &rows));
        column->addWidget(new UrlImagePreview(m_server.url(QStringLiteral("/held.png")).toString(), 28, caption, &rows));
        // No file of this name is written to the home folder, so the row ends up in its broken
        // state. The long name also shows how the row copes with a lengthy address.
        column->addWidget(new UrlImagePreview(QStringLiteral("rel://bg/missing-picture-of-the-northern-gate.png"), 32,
                                              preview, &rows));
        rows.resize(420, 130);
        rows.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rows));
        // Not a condition wait: lets layout and painting settle for the picture.
        QTest::qWait(100);
        // The rows are small and mostly plain text on a flat ground, hence a lower colour minimum
        // than for the chat pages.
        shoot(rows.grab().toImage(), QStringLiteral("media_previews_") + language, 8);
    }
};

KOVRA_TEST_MAIN(TestMediaScreen)
#include "tst_media_screen.moc"
