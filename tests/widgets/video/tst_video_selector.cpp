// The video selector: addresses trimmed and checked, picked files copied as video_<ms>.mp4,
// the display text, clearing, and the starting state from the current reference.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/DataRoot.h"
#include "utils/files/PathUtils.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"
#include "widgets/video/VideoSelector.h"

#include <QFile>
#include <QFileInfo>
#include <memory>

namespace {
// Gives an empty string both when no toast host exists and when the host shows nothing, so
// comparing with an empty text asserts that no message is up.
QString shownToast() {
    return ToastUtils::host() && ToastUtils::host()->current() ? ToastUtils::host()->current()->message() : QString();
}
} // namespace

// Qt Test runs init and cleanup around each test function and each data row, but on one object, so
// members filled by a test last until init resets them. A test drives a selector directly and then
// reads three results: the values passed to the callback, the selector's own state and the toast.
class TestVideoSelector : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host; // the window with the toast host
    // Borrowed from m_host and valid only while that host lives, so cleanup nulls it before the
    // host goes.
    QWidget *m_window = nullptr;
    // One entry per callback, in order; a nullopt entry reports that the selection was cleared.
    QList<std::optional<QString>> m_calls;

    // The callback captures this and appends to m_calls, so the fixture has to outlive the
    // selector. Without an argument the selector starts with nothing chosen.
    VideoSelector *make(std::optional<QString> current = std::nullopt) {
        auto *s = new VideoSelector(
            current, QStringLiteral("Talking video"), [this](std::optional<QString> v) { m_calls << v; },
            QStringLiteral("Role talking background video hint"), m_window);
        return s;
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // English is set again for each test because the expected texts are literals and chineseTexts
    // leaves the language on Chinese.
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        m_host = std::make_unique<WidgetTestHost>(QSize(400, 600), WidgetTestHost::Navigator::Without);
        m_window = m_host->window.get();
        m_calls.clear();
    }
    void cleanup() {
        m_window = nullptr;
        m_host.reset();
    }

    void addresses_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("toast");
        QTest::newRow("trimmed") << " https://v/a.mp4 "
                                 << "https://v/a.mp4"
                                 << "";
        QTest::newRow("http") << "http://v/b"
                              << "http://v/b"
                              << "";
        QTest::newRow("other scheme") << "ftp://x"
                                      << ""
                                      << "Please input valid HTTP or HTTPS URL";
        QTest::newRow("no scheme") << "v/a"
                                   << ""
                                   << "Please input valid HTTP or HTTPS URL";
        // Three spaces trim to nothing, which gets its own message instead of the one for a wrong
        // scheme.
        QTest::newRow("blank") << "   "
                               << ""
                               << "Please input video URL";
    }
    void addresses() {
        QFETCH(QString, typed);
        QFETCH(QString, result);
        QFETCH(QString, toast);
        VideoSelector *s = make();
        // An empty toast column doubles as the mark of an accepted address, so confirmUrl must
        // return true for just those rows.
        QCOMPARE(s->confirmUrl(typed), toast.isEmpty());
        // The field keeps the text as typed: in the "trimmed" row both outer spaces stay here,
        // while the callback receives the address without them.
        QCOMPARE(s->urlFieldText(), typed);
        QCOMPARE(shownToast(), toast);
        if (toast.isEmpty()) {
            QCOMPARE(m_calls.size(), 1);
            QCOMPARE(m_calls[0].value_or(QString()), result);
            QVERIFY(s->isUrl());
        } else {
            // A refused address must neither reach the callback nor become the selection.
            QVERIFY(m_calls.isEmpty());
            QVERIFY(!s->selectedVideo());
        }
    }

    void displayTexts() {
        VideoSelector *s = make();
        QCOMPARE(s->displayText(), QStringLiteral("Click to select Talking video"));
        // 8 characters of scheme plus 32 letters make 40, the longest address shown whole; the
        // 41st character added below is replaced by three dots.
        const QString forty = QStringLiteral("https://") + QString(32, QLatin1Char('a'));
        QVERIFY(s->confirmUrl(forty));
        QCOMPARE(s->displayText(), QStringLiteral("Video URL set: ") + forty);
        QVERIFY(s->confirmUrl(forty + QLatin1Char('b')));
        QCOMPARE(s->displayText(), QStringLiteral("Video URL set: ") + forty + QStringLiteral("..."));
        s->clearVideo();
        QCOMPARE(m_calls.last(), std::optional<QString>());
        QCOMPARE(s->displayText(), QStringLiteral("Click to select Talking video"));
        QCOMPARE(s->urlFieldText(), QString());
    }

    void startingState() {
        VideoSelector *url = make(QStringLiteral("https://v/x.mp4"));
        QVERIFY(url->isUrl());
        QCOMPARE(url->urlFieldText(), QStringLiteral("https://v/x.mp4"));
        VideoSelector *file = make(QStringLiteral("rel://video_1.mp4"));
        QVERIFY(!file->isUrl());
        QCOMPARE(file->displayText(), QStringLiteral("Video selected: video_1.mp4"));
    }

    void pickedFileIsCopied() {
        const QString src = DataRoot::temporaryRoot() + QStringLiteral("/clip.mov");
        QFile f(src);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("MOVDATA");
        // Closing flushes the bytes to disk, so the copy made by pickVideo finds the full content.
        f.close();
        // The clock takes microseconds: 1700000000555000 / 1000 gives the 1700000000555 in the
        // copy's name.
        TestKit::clock().setMicros(1700000000555000LL);
        // Only one answer is queued, so the second pickVideo below finds none and acts as a
        // cancelled picker.
        TestKit::filePicker().openAnswers << QStringList{src};
        VideoSelector *s = make(QStringLiteral("https://old"));
        s->pickVideo();
        QCOMPARE(m_calls.size(), 1);
        QCOMPARE(m_calls[0].value_or(QString()), QStringLiteral("rel://video_1700000000555.mp4"));
        QFile copy(DataRoot::documentsRoot() + QStringLiteral("/video_1700000000555.mp4"));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("MOVDATA"));
        // The selector started from an address, so picking a file has to switch its kind and empty
        // the address field as well.
        QVERIFY(!s->isUrl());
        QCOMPARE(s->urlFieldText(), QString());
        // Cancelled picker: no change.
        s->pickVideo();
        QCOMPARE(m_calls.size(), 1);
    }

    void chineseTexts() {
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        // Built without make, as the label is Chinese and the callback is empty; the one address
        // tried here is refused.
        VideoSelector *s = new VideoSelector(std::nullopt, QStringLiteral("说话视频"), {}, QString(), m_window);
        QCOMPARE(s->displayText(), QStringLiteral("点击选择说话视频"));
        QVERIFY(!s->confirmUrl(QStringLiteral("ftp://x")));
        QCOMPARE(shownToast(), QStringLiteral("请输入有效的HTTP或HTTPS URL"));
    }
};

KOVRA_TEST_MAIN(TestVideoSelector)
#include "tst_video_selector.moc"
