// The background log page: empty, the newest 100 of 150 lines under their count, Clear, the
// back arrow and the route, with screenshots in English and Chinese.

#include "Fakes.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "pages/moments/MomentsAutoLogPage.h"
#include "services/moments/MomentsAutoLog.h"
#include "services/storage/StorageFiles.h"
#include "utils/files/PathUtils.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <memory>

namespace {

// Lines as the scheduler writes them, one a minute from 09:00.
void logLines(int count) {
    for (int i = 1; i <= count; ++i) {
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 7), QTime(9, 0)).addSecs(qint64(i) * 60));
        MomentsAutoLog::log(i % 3 ? QStringLiteral("MomentAutoScheduler - line %1: checking the schedules").arg(i)
                                  : QStringLiteral("MomentAutoScheduler - line %1: Lia posted 2 new moments").arg(i));
    }
}

} // namespace

// The log is static and outlives the pages, so each test resets it and opens pages on a new host.
// The route is registered once for the whole class, because openPage() reaches the page by its
// route name.
class TestMomentsAutoLogPage : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    // Borrowed from m_host; valid from init() until cleanup() resets the host.
    AppNavigator *m_nav = nullptr;
    QString m_lang;

    void shot(const QString &name) {
        QVERIFY(ScreenShots::shoot(m_host->window.get(), QStringLiteral("moments_auto_log_%1_%2").arg(name, m_lang),
                                   150, 8));
    }
    // Goes through the named route rather than the constructor, so the route itself is tested too.
    // The result is null if the route yields some other page.
    MomentsAutoLogPage *openPage() {
        auto *page = qobject_cast<MomentsAutoLogPage *>(m_nav->pushNamed(MomentsAutoLogPage::kRoute));
        TestKit::flushEvents();
        return page;
    }
    // Gives an empty string both when the label is missing and when it is hidden, so comparing
    // with QString() means that no such text is on screen.
    QString emptyText(MomentsAutoLogPage *page) {
        auto *label = page->findChild<QLabel *>(QStringLiteral("MomentsAutoLogEmpty"));
        return label && label->isVisible() ? label->text() : QString();
    }

private slots:
    void initTestCase() {
        ScreenShots::setUp(QColor(0x6750A4));
        MomentsAutoLogPage::registerRoute();
    }
    // The new home comes before PathUtils::init(), and both come before the log is reset, so the
    // log starts out empty in this test's own folder. The blank first page gives the navigator a
    // depth of 1 and something to return to.
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        MomentsAutoLog::resetForTests();
        m_host = std::make_unique<WidgetTestHost>(QSize(640, 800));
        m_nav = m_host->nav;
        m_nav->push(new QWidget, QStringLiteral("/"));
        QVERIFY(QTest::qWaitForWindowExposed(m_host->window.get()));
    }
    // English is restored here because countIsOfTheShownLines() compares English text without
    // choosing a language itself.
    void cleanup() {
        m_host.reset();
        QVERIFY(TestKit::flushEvents());
        QVERIFY(TestKit::switchLanguage("en"));
    }
    void cleanupTestCase() {
        AppNavigator::unregisterRoute(MomentsAutoLogPage::kRoute);
        PathUtils::resetForTests();
    }

    void screens_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("texts"); // title, tooltip, empty, count of 100, toast
        QTest::newRow("en") << "en"
                            << QStringList{"Background Moments logs", "Clear", "No background logs", "100 logs",
                                           "Background logs cleared"};
        QTest::newRow("zh") << "zh"
                            << QStringList{"后台生成朋友圈日志", "清空", "暂无后台日志", "100条日志", "后台日志已清空"};
    }
    void screens() {
        QFETCH(QString, lang);
        QFETCH(QStringList, texts);
        m_lang = lang;
        QVERIFY(TestKit::switchLanguage(lang));

        MomentsAutoLogPage *page = openPage();
        QVERIFY(page);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("MomentsAutoLogTitle"))->text(), texts[0]);
        QCOMPARE(page->clearButton()->toolTip(), texts[1]);
        QCOMPARE(emptyText(page), texts[2]);
        // With no lines the count text is empty, rather than a count of zero.
        QCOMPARE(page->countText(), QString());
        shot(QStringLiteral("empty"));
        // The open page does not pick up later lines by itself, so it is closed and a new one is
        // built after logging.
        m_nav->pop();
        QVERIFY(TestKit::flushEvents());

        logLines(150);
        page = openPage();
        QCOMPARE(emptyText(page), QString());
        QCOMPARE(page->countText(), texts[3]);
        const QStringList shown = page->shownLines();
        QCOMPARE(shown.size(), 100);
        QCOMPARE(shown, MomentsAutoLog::latest());
        QCOMPARE(shown.first(),
                 QStringLiteral("2025-03-07 09:51:00  MomentAutoScheduler - line 51: Lia posted 2 new moments"));
        QVERIFY(shown.last().contains(QStringLiteral("line 150:")));
        auto *row = page->findChild<QLabel *>(QStringLiteral("MomentsAutoLogLine"));
        QVERIFY(row->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        shot(QStringLiteral("150_lines"));

        QVERIFY(WidgetTestHost::click(page, QStringLiteral("MomentsAutoLogClear")));
        QVERIFY(MomentsAutoLog::latest().isEmpty());
        // Clearing has to reach the file as well: it must hold an empty JSON array, or the old
        // lines could come back when the file is next read.
        QVERIFY(Json::parse(StorageFiles::readAll(MomentsAutoLog::logFilePath()).toStdString()) == Json::array());
        QCOMPARE(emptyText(page), texts[2]);
        QVERIFY(page->shownLines().isEmpty());
        QCOMPARE(WidgetTestHost::toast(), texts[4]);
        shot(QStringLiteral("cleared"));
    }

    // The page shows the log as it is when it is built; a second page shows the later lines.
    void countIsOfTheShownLines() {
        logLines(40);
        MomentsAutoLogPage *page = openPage();
        QCOMPARE(page->countText(), QStringLiteral("40 logs"));
        // This line is stamped 09:01 again, earlier than the last of the forty, but it still
        // counts as one more entry. The open page stays at 40 until rebuild() reads the log again.
        logLines(1);
        QCOMPARE(page->shownLines().size(), 40);
        page->rebuild();
        QCOMPARE(page->countText(), QStringLiteral("41 logs"));
    }

    void backArrowAndShowResumeOnClose() {
        bool closed = false;
        // The lambda takes its values as parameters and captures nothing. A coroutine copies its
        // parameters into its own frame, whereas captures would live in the temporary lambda
        // object, which is gone by the time the coroutine resumes.
        fireAndForget([](QWidget *context, bool *flag) -> QCoro::Task<> {
            co_await MomentsAutoLogPage::show(context);
            *flag = true;
        }(m_nav->currentPage(), &closed));
        QVERIFY(TestKit::waitFor([&] { return qobject_cast<MomentsAutoLogPage *>(m_nav->currentPage()) != nullptr; }));
        QCOMPARE(m_nav->depth(), 2);
        // Still false while the page is open, which shows that show() is waiting for the page to
        // close and did not return after pushing it.
        QVERIFY(!closed);
        QVERIFY(WidgetTestHost::click(m_nav->currentPage(), QStringLiteral("BackButton")));
        QVERIFY(TestKit::waitFor([&] { return closed; }));
        QCOMPARE(m_nav->depth(), 1);
    }
};

KOVRA_TEST_MAIN(TestMomentsAutoLogPage)
#include "tst_moments_auto_log_page.moc"
