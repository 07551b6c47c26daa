// "Cache Settings" over scripted cache services: what loading shows (clamped, nothing written),
// the speech settings written on each change, the image settings debounced (and written when
// the page closes with a change pending), the clearing buttons with their toasts, busy state
// and failures, and the Settings tab's row that opens the page.
#include "CacheFakes.h"
#include "DrivenTimers.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/speech_cache/SpeechCacheSettingsPage.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/navigation/SettingsEntries.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>

using CacheFakes::Store;

// Each test runs against its own Store, host window and driven clock, all made in init(). A test
// scripts the store, calls open() to build the page over it, moves slider tracks or clicks
// buttons, advances the clock, and then compares labels, toasts and the writes the store
// collected. The backend callbacks read the store through a shared pointer at call time, so a
// value changed after open() is seen by the next call. The fake setters only append to writes and
// leave the stored values as they were.
class TestSpeechCachePage : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_host;
    // Held jointly with the backend callbacks, which capture the same pointer. A fresh one per
    // test means a callback left over from an earlier page would keep its old store and could not
    // add to the new writes.
    std::shared_ptr<Store> m_store;
    // Refers to the object driveTimers() returns, so it is not deleted here.
    TestKit::DrivenTimers *m_timers = nullptr;

    // Loading reads the store, so stored values must be scripted before this call. Advancing by 0
    // ms lets loading finish without using up any of the image settings' quiet period;
    // loadingClampsAndWritesNothing checks that isLoading() is false by then.
    SpeechCacheSettingsPage *open() {
        auto *page = new SpeechCacheSettingsPage(CacheFakes::backends(m_store));
        m_host->nav->push(page, SpeechCacheSettingsPage::kRoute);
        m_timers->advance(0);
        return page;
    }
    static QString text(QWidget *page, const char *name) {
        auto *l = page->findChild<QLabel *>(QString::fromLatin1(name));
        return l ? l->text() : QStringLiteral("<none>");
    }
    // Gives null when no child has that name, and callers use the result directly, so the name
    // must match the page's object name exactly.
    static QPushButton *button(QWidget *page, const char *name) {
        return page->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    static EnhancedSlider *slider(QWidget *page, const char *name) {
        return page->findChild<EnhancedSlider *>(QString::fromLatin1(name));
    }
    // Moves a slider's track to a notch, as a drag does.
    static void move(QWidget *page, const char *name, int position) { slider(page, name)->track()->setValue(position); }
    // A missing panel and a hidden one both give an empty list. isHidden() is asked rather than
    // isVisible() because it reports the panel's own state, even when a parent is not on screen.
    // Callers index the result, so the order of the labels matters.
    static QStringList panelLines(QWidget *page, const char *name) {
        QStringList out;
        QWidget *panel = page->findChild<QWidget *>(QString::fromLatin1(name));
        if (!panel || panel->isHidden()) return out;
        for (QLabel *l : panel->findChildren<QLabel *>()) out << l->text();
        return out;
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    // Timers are put under the test's control before the host and page exist, so that what they
    // start is driven too. The blank root page gives pop() something to return to.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_timers = &TestKit::driveTimers();
        m_host = std::make_unique<WidgetTestHost>();
        m_host->nav->push(new QWidget, QStringLiteral("/"));
        m_store = std::make_shared<Store>();
    }
    // The host goes first, while timers are still driven, then events it left behind are flushed,
    // and only then do real timers come back.
    void cleanup() {
        m_host.reset();
        TestKit::flushEvents();
        TestKit::restoreTimers();
    }

    // All three stored values lie beyond their sliders: 0.8 shows as 50%, 45 days as 30, and 3650
    // days as "Never expire".
    void loadingClampsAndWritesNothing() {
        m_store->probability = 0.8;
        m_store->days = 45;
        m_store->imageExpiry = 3650;
        SpeechCacheSettingsPage *page = open();
        QVERIFY(!page->isLoading());
        QCOMPARE(text(page, "ClearProbabilityText"), QStringLiteral("Clear probability: 50%"));
        QCOMPARE(slider(page, "ClearProbabilitySlider")->value(), 0.5);
        // The track counts notches, not probabilities: 0.5 sits at notch 10, which makes a notch
        // 0.05.
        QCOMPARE(slider(page, "ClearProbabilitySlider")->track()->value(), 10);
        QCOMPARE(text(page, "ClearDaysText"), QStringLiteral("Cache expiry time: 30 days"));
        QCOMPARE(text(page, "ImageSizeText"), QStringLiteral("Max cache size: 200MB"));
        QCOMPARE(text(page, "ImageExpiryText"), QStringLiteral("Cache expiry time: Never expire"));
        // The expiry slider has one value past 90 days, 91, that stands for never. The stored 3650
        // is shown there.
        QCOMPARE(slider(page, "ImageExpirySlider")->value(), 91.0);
        // Statistics panels only for maps that are not empty.
        QVERIFY(panelLines(page, "VideoStats").isEmpty());
        // Far longer than the 500 ms after which image changes are saved, so a save started merely
        // by placing the loaded values would show up in writes.
        m_timers->advance(2000);
        QCOMPARE(m_store->writes, QStringList());
    }

    // Every value shows with its unit, in both languages.
    void valuesCarryTheirUnits_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("en") << "en"
                            << QStringList{"Clear probability: 10%",
                                           "Cache expiry time: 7 days",
                                           "Cache expiry time: 30 days",
                                           "Video cache total size: 0.00 MB",
                                           "Video cache max cache size: 500 MB",
                                           "Image cache total size: 0.00 MB",
                                           "Image cache max cache size: 200 MB"};
        QTest::newRow("zh") << "zh"
                            << QStringList{QString::fromUtf8("清理概率: 10%"),
                                           QString::fromUtf8("缓存过期时间: 7天"),
                                           QString::fromUtf8("缓存过期时间: 30天"),
                                           QString::fromUtf8("视频缓存总大小: 0.00 MB"),
                                           QString::fromUtf8("视频缓存最大缓存大小: 500 MB"),
                                           QString::fromUtf8("图片缓存总大小: 0.00 MB"),
                                           QString::fromUtf8("图片缓存最大缓存大小: 200 MB")};
    }
    void valuesCarryTheirUnits() {
        QFETCH(QString, language);
        QFETCH(QStringList, expected);
        QVERIFY(WidgetTestHost::language(language));
        m_store->video = CacheFakes::videoFallback();
        // The image map starts from the same fallback but gets its own maximum, so the image line
        // cannot pass by showing the video's 500.
        m_store->image = CacheFakes::videoFallback();
        m_store->image["maxCacheSizeMB"] = "200";
        SpeechCacheSettingsPage *page = open();
        const QStringList video = panelLines(page, "VideoStats");
        const QStringList images = panelLines(page, "ImageStats");
        QCOMPARE(video.size(), 4);
        QCOMPARE(images.size(), 4);
        QCOMPARE((QStringList{text(page, "ClearProbabilityText"), text(page, "ClearDaysText"),
                              text(page, "ImageExpiryText"), video[1], video[3], images[1], images[3]}),
                 expected);
    }

    void smallImageLimitShowsTheMinimum() {
        // 10 MB is below the slider's lowest value of 50 MB, so the label shows 50MB.
        m_store->imageBytes = 10LL * 1024 * 1024;
        SpeechCacheSettingsPage *page = open();
        QCOMPARE(text(page, "ImageSizeText"), QStringLiteral("Max cache size: 50MB"));
        QCOMPARE(text(page, "ImageExpiryText"), QStringLiteral("Cache expiry time: 30 days"));
    }

    void speechSlidersSaveAtOnce_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("saved");
        QTest::newRow("en") << "en"
                            << "Settings saved";
        QTest::newRow("zh") << "zh" << QString::fromUtf8("设置已保存");
    }
    void speechSlidersSaveAtOnce() {
        QFETCH(QString, language);
        QFETCH(QString, saved);
        QVERIFY(WidgetTestHost::language(language));
        SpeechCacheSettingsPage *page = open();
        move(page, "ClearProbabilitySlider", 4); // 0.2
        // The clock is not advanced between the move and this check, so the save has to happen
        // within the change itself. Either speech slider writes both values, which is why the
        // untouched days=7 is there too.
        QCOMPARE(m_store->writes, (QStringList{"probability=0.2", "days=7"}));
        QCOMPARE(WidgetTestHost::toast(), saved);
        // Without this the next toast check could pass on the message from the first save, as both
        // have the same text.
        ToastUtils::clearSnackBars();
        move(page, "ClearDaysSlider", 13); // 14 days
        // The second pair still carries 0.2 although the store holds 0.1, because the fake setter
        // never updates it. The value therefore comes from the page, not from a new read.
        QCOMPARE(m_store->writes, (QStringList{"probability=0.2", "days=7", "probability=0.2", "days=14"}));
        QCOMPARE(WidgetTestHost::toast(), saved);
    }

    // Each change restarts the 500 ms wait, whichever slider moved. The changes fall at 0, 200 and
    // 400 ms, so nothing may be written up to 899 ms and one pair must appear at 900 ms. A wait
    // that did not restart would have written at 500 ms.
    void imageSlidersSaveOnceAfterQuiet() {
        SpeechCacheSettingsPage *page = open();
        move(page, "ImageSizeSlider", 3); // 200 MB
        m_timers->advance(200);
        move(page, "ImageSizeSlider", 5); // 300 MB
        m_timers->advance(200);
        move(page, "ImageExpirySlider", 90); // 91: never
        m_timers->advance(499);
        QCOMPARE(m_store->writes, QStringList());
        m_timers->advance(1);
        // Notch 5 is 50 + 5 × 50 = 300 MB, or 300 × 1048576 = 314572800 bytes; the 200 MB passed
        // on the way is never written. Never is saved as 3650 days, the number loading turns back
        // into "Never expire".
        QCOMPARE(m_store->writes, (QStringList{"imageBytes=314572800", "imageExpiry=3650"}));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Settings saved"));
        QCOMPARE(text(page, "ImageExpiryText"), QStringLiteral("Cache expiry time: Never expire"));
        move(page, "ImageExpirySlider", 89); // 90 days
        m_timers->advance(500);
        // mid(2) skips the first pair. The size is written again although only the expiry changed,
        // since the image settings are also saved together.
        QCOMPARE(m_store->writes.mid(2), (QStringList{"imageBytes=314572800", "imageExpiry=90"}));
    }

    void pendingImageChangeIsWrittenOnClose() {
        SpeechCacheSettingsPage *page = open();
        move(page, "ImageSizeSlider", 1); // 100 MB
        m_timers->advance(400);
        // Closed at 400 ms, 100 ms before the quiet period would end, so the write has to come
        // from the closing and not from the timer.
        m_host->nav->pop();
        QTRY_COMPARE(m_store->writes, (QStringList{"imageBytes=104857600", "imageExpiry=30"}));
        // Runs well past the end of the interrupted wait, to show that the same change is not
        // written a second time.
        m_timers->advance(1000);
        QCOMPARE(m_store->writes.size(), 2);
    }

    void clearingVideoReloadsTheStatistics() {
        m_store->video = CacheFakes::videoFallback();
        SpeechCacheSettingsPage *page = open();
        QCOMPARE(panelLines(page, "VideoStats"),
                 (QStringList{"Video cache file count: 0", "Video cache total size: 0.00 MB",
                              "Video cache expired count: 0", "Video cache max cache size: 500 MB"}));
        // Set before the click because the fake reads the flag when the clearing starts. The
        // clearing then stays suspended on videoGate, which leaves the busy state in place to be
        // examined.
        m_store->holdVideo = true;
        QVERIFY(WidgetTestHost::click(page, "ClearAllVideo"));
        // Clearing everything also blocks the expired-only button, so the two clearings cannot
        // overlap.
        for (const char *name : {"ClearAllVideo", "ClearExpiredVideo"}) {
            QCOMPARE(button(page, name)->text(), QStringLiteral("Clearing..."));
            QVERIFY(!button(page, name)->isEnabled());
        }
        m_store->video["fileCount"] = 0;
        // The running clearing has already passed this flag and waits on the gate, so only open()
        // releases it. Dropping the flag matters to later clearings.
        m_store->holdVideo = false;
        m_store->videoGate.open();
        QTRY_COMPARE(WidgetTestHost::toast(), QStringLiteral("Cleared 0 video cache files"));
        // The first read came from loading the page, the second from the reload after clearing.
        QTRY_COMPARE(m_store->videoStatsReads, 2);
        QCOMPARE(button(page, "ClearAllVideo")->text(), QStringLiteral("Clear All"));
        QVERIFY(button(page, "ClearExpiredVideo")->isEnabled());
    }

    void clearingVideoFails() {
        // The fake throws this text as a runtime_error from its coroutine, and the page puts it
        // after its own message in the toast.
        m_store->videoError = QStringLiteral("disk gone");
        SpeechCacheSettingsPage *page = open();
        QVERIFY(WidgetTestHost::click(page, "ClearAllVideo"));
        QTRY_COMPARE(WidgetTestHost::toast(), QStringLiteral("Failed to clear video cache files: disk gone"));
        QTRY_VERIFY(button(page, "ClearAllVideo")->isEnabled());
        QVERIFY(button(page, "ClearExpiredVideo")->isEnabled());
        QCOMPARE(m_store->videoStatsReads, 1); // the statistics stay as they were
    }

    void clearingSpeech_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << "en"
                            << "Cleared 3 speech cache files";
        QTest::newRow("zh") << "zh" << QString::fromUtf8("已清理语音缓存文件: 3 个");
    }
    void clearingSpeech() {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QVERIFY(WidgetTestHost::language(language));
        SpeechCacheSettingsPage *page = open();
        // The count in the toast is what clearSpeech returns, which is 3 by default in Store.
        QVERIFY(WidgetTestHost::click(page, "ClearSpeechCache"));
        QTRY_COMPARE(WidgetTestHost::toast(), expected);
        QTRY_VERIFY(button(page, "ClearSpeechCache")->isEnabled());
    }

    void settingsRowOpensThePage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("label");
        QTest::newRow("en") << "en"
                            << "Cache Settings";
        QTest::newRow("zh") << "zh" << QString::fromUtf8("缓存设置");
    }
    void settingsRowOpensThePage() {
        QFETCH(QString, language);
        QFETCH(QString, label);
        QVERIFY(TestKit::switchLanguage(language));
        SpeechCacheSettingsPage::registerFeature();
        const auto entries = SettingsEntries::entries();
        // entries is a local copy, so row stays valid for as long as entries does, whatever
        // happens to the registry.
        const auto row = std::find_if(entries.begin(), entries.end(),
                                      [](const auto &e) { return e.slot == SettingsEntries::CacheSettings; });
        QVERIFY(row != entries.end());
        QCOMPARE(row->label(), label);
        auto *tab = new QWidget;
        // The tab is pushed first so that open() receives a widget that sits inside the navigator,
        // as it would in the application.
        m_host->nav->push(tab, QStringLiteral("/tab"));
        row->open(tab);
        QVERIFY(qobject_cast<SpeechCacheSettingsPage *>(m_host->nav->currentPage()));
        QCOMPARE(m_host->nav->routeNames().last(), SpeechCacheSettingsPage::kRoute);
        // The row and the route are registered outside the page and would outlive it, so both are
        // taken out before the next language row registers them again.
        SettingsEntries::remove(SettingsEntries::CacheSettings);
        AppNavigator::unregisterRoute(SpeechCacheSettingsPage::kRoute);
    }
};

// The class with Q_OBJECT is defined in this source file rather than in a header, so its moc
// output has to be included after it.
KOVRA_TEST_MAIN(TestSpeechCachePage)
#include "tst_speech_cache_page.moc"
