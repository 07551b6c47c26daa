// Screenshots of the voice call and of "Cache Settings" in English and Chinese: the call
// ringing over the role's blurred background with the avatar ring, the call answering with a
// sentence on screen, and the cache page with the video statistics' fallback map.
#include "CacheFakes.h"
#include "DrivenTimers.h"
#include "ScreenShots.h"
#include "VoiceCallFakes.h"
#include "WidgetTestHost.h"
#include "pages/speech_cache/SpeechCacheSettingsPage.h"
#include "pages/voice_call/VoiceCallPage.h"

#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>

using namespace CallFakes;

// Renders the call page and the cache settings page into offscreen-sized hosts and shoots them,
// once per language row. Timers are driven by hand through one shared object, so each shot is
// taken at a chosen moment rather than when real time happens to get there. The fakes belong to
// the block that uses them, and every page is pushed only after its fakes are in place.
class TestVoiceScreen : public QObject {
    Q_OBJECT

    static QString lang() { return QString::fromLatin1(QTest::currentDataTag()); }

    // A picture with shapes and colour, so the blur shows.
    static QString background() {
        QImage image(800, 1000, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, 800, 1000);
        g.setColorAt(0, QColor(0xF4, 0x8F, 0xB1));
        g.setColorAt(1, QColor(0x40, 0x6A, 0xD0));
        p.fillRect(image.rect(), g);
        p.setBrush(QColor(0xFF, 0xEB, 0x3B));
        // Six circles of radius 60: x runs from 120 to 670 and y cycles through 200, 450 and 700,
        // so all of them stay inside the 800 by 1000 image.
        for (int i = 0; i < 6; ++i) p.drawEllipse(QPoint(120 + i * 110, 200 + (i % 3) * 250), 60, 60);
        p.end();
        // The name is fixed, so each language row overwrites the picture of the one before.
        const QString path = QDir::temp().filePath(QStringLiteral("kovra_voice_bg.png"));
        image.save(path);
        return path;
    }

private slots:
    void initTestCase() { ScreenShots::setUp(QColor(0x6750A4)); }
    void init() { TestKit::freshHome(); }

    void screens_data() { ScreenShots::bothLanguages(); }
    void screens() {
        QFETCH(QString, language);
        QVERIFY(TestKit::switchLanguage(language));
        TestKit::DrivenTimers &timers = TestKit::driveTimers();
        {
            WidgetTestHost host(QSize(480, 860));
            DetectorSlot detector;
            auto audio = std::make_shared<Audio>();
            auto script = std::make_shared<Script>();
            // The factory captures this block's locals by reference, so it has to be installed
            // before the page is built and cleared before the block ends.
            VoiceCallPage::setBackendsForTests([&] { return backends(detector, audio, script); });
            const Json record{
                {"id", "c1"},
                {"role",
                 {{"name", "Alice"}, {"background", background().toStdString()}, {"language_params", "voice=alloy"}}},
                {"api", {{"speechModel", "tts"}, {"asrModel", "asr"}}}};
            auto *page = new VoiceCallPage(record, record["api"]);
            host.nav->push(page, VoiceCallPage::kRoute);
            timers.advance(0);
            QVERIFY(ScreenShots::shoot(host.window.get(), QStringLiteral("voice_call_ringing_%1").arg(lang()), 300, 40));

            WidgetTestHost::click(page, QStringLiteral("AnswerButton"));
            timers.advance(550);
            detector.made->endSpeech();
            timers.advance(0);
            // The script's sink is used unchecked, so the speech must have ended first. One item
            // is sent and no end of the stream, which leaves the call in its answering state for
            // the shot.
            script->sink->item(
                AIStreamChatResponse{.content = language == QLatin1String("zh")
                                                    ? QStringLiteral("很高兴听到你的声音，今天过得怎么样？")
                                                    : QStringLiteral("Nice to hear your voice. How was your day?")});
            timers.advance(0);
            QVERIFY(ScreenShots::shoot(host.window.get(), QStringLiteral("voice_call_answering_%1").arg(lang()), 300, 40));
            host.nav->pop();
            timers.advance(0);
            // Drops the lambda while the locals it refers to still exist.
            VoiceCallPage::setBackendsForTests({});
        }
        {
            WidgetTestHost host(QSize(480, 1400));
            auto store = std::make_shared<CacheFakes::Store>();
            store->video = CacheFakes::videoFallback();
            auto *page = new SpeechCacheSettingsPage(CacheFakes::backends(store));
            host.nav->push(page, SpeechCacheSettingsPage::kRoute);
            timers.advance(0);
            QVERIFY(ScreenShots::shoot(host.window.get(), QStringLiteral("cache_settings_%1").arg(lang()), 300, 8));
        }
        // Both hosts have been destroyed by now, so their teardown still ran on driven timers.
        TestKit::restoreTimers();
    }
};

KOVRA_TEST_MAIN(TestVoiceScreen)
#include "tst_voice_screen.moc"
