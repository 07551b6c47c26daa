// The share page: paging by position while the chat page holds other pages, the selection
// rules, the long picture and its share, and the text share.
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "ToolsTestUtil.h"
#include "core/Uuid.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/chat_tools/ScreenshotPreviewPage.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/database/DbService.h"
#include "services/storage/StorageService.h"
#include "widgets/capture/ShareCapture.h"
#include "widgets/share/ShareUtils.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <stdexcept>

using TestKit::wait;

namespace {

// Opens the share page on chats written to the database and checks its paging, its selection, the
// long picture and the shared text. Nothing leaves the process: RecordingShare replaces the real
// share backend and writes what it is given into one Shared object, which the tests read and which
// is cleared before each test. A test seeds a chat, opens the page, which waits for loading to
// end, and then calls the page's coroutines. Some tests wait for a capture to end; others keep its
// task and look at the page while the picture is being made, using captureProgress to find the
// right moment. Cleanup destroys the page before the message manager and the backend are given
// back.
struct Shared {
    QStringList files;
    QString fileText, fileSubject;
    QString text, textSubject;
    // When set, sharing files throws, which makes the page fall back to sharing text.
    bool failFiles = false;
};

// The backend is handed over to ShareUtils, so the tests reach its records through this one static
// object. Tests reset its contents by assignment; the object itself stays the same.
Shared &shared() {
    static Shared s;
    return s;
}

// Counts the layout requests a widget receives.
class LayoutRequests : public QObject {
public:
    // The filter lasts as long as this object: Qt drops it when the filtering object is destroyed,
    // so a local variable counts just until its test returns.
    explicit LayoutRequests(QObject *watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::LayoutRequest) ++count;
        // Returning false passes the event on, so counting does not change how the widget is laid
        // out.
        return false;
    }
};

class RecordingShare : public ShareBackend {
public:
    QCoro::Task<ShareResult> shareFiles(QList<Item> items, QString subject, QString text) override {
        // Thrown before anything is recorded, so the file list stays empty. Inside a coroutine the
        // exception is kept in the task and reaches the page where it awaits the result.
        if (shared().failFiles) throw std::runtime_error("no file share");
        for (const Item &i : items) shared().files << i.path;
        shared().fileSubject = subject;
        shared().fileText = text;
        co_return ShareResult{ShareResultStatus::success};
    }
    QCoro::Task<ShareResult> shareText(QString text, QString subject) override {
        shared().text = text;
        shared().textSubject = subject;
        co_return ShareResult{ShareResultStatus::success};
    }
};

// Saves a chat between the role Lia and the user Sam, with count messages. A count of 0 leaves a
// chat that exists but has no messages. With no longText the contents are p0, p1 and so on, so a
// test can tell a message's position from its text.
void seed(const QString &chatId, int count, const std::string &longText = {}) {
    Json rec = {{"id", chatId.toStdString()}, {"title", "Chat"}, {"role", {{"name", "Lia"}}}, {"mask", {{"name", "Sam"}}}};
    StorageService storage(Preferences::instance());
    wait(storage.chats().saveChatRecord(rec));
    std::vector<Json> rows;
    for (int i = 0; i < count; ++i) {
        char time[40];
        // One second per message keeps the times distinct and rising, so the order is certain: i =
        // 75 gives 00:01:15.
        std::snprintf(time, sizeof time, "2024-01-01T%02d:%02d:%02d.000", i / 3600, (i / 60) % 60, i % 60);
        // Even positions are the user's, odd ones the assistant's.
        rows.push_back({{"role", i % 2 ? "assistant" : "user"},
                        {"content", longText.empty() ? "p" + std::to_string(i) : longText},
                        {"timestamp", time},
                        {"uuid", uuidV4().toStdString()}});
    }
    DbService db;
    wait(db.chats().saveChatMessages(chatId, rows));
}

} // namespace

class TestScreenshotPreview : public QObject {
    Q_OBJECT

    std::unique_ptr<ToastWindow> m_toasts;
    std::unique_ptr<ScreenshotPreviewPage> m_page;
    QString m_chatId;

    // Returns null when loading does not end in time, so callers wrap it in QVERIFY. The fixed
    // window size matters to the layout tests, which compare widths with it. Calling it again
    // replaces the page.
    ScreenshotPreviewPage *open(int pageSize = 100) {
        ScreenshotPreviewParams p;
        p.chatId = m_chatId;
        p.pageSize = pageSize;
        m_page = std::make_unique<ScreenshotPreviewPage>(std::move(p));
        m_page->resize(480, 800);
        m_page->show();
        if (!TestKit::waitFor([this] { return !m_page->isLoading(); })) return nullptr;
        return m_page.get();
    }
    QString pageLabel() const { return m_page->findChild<QLabel *>(QStringLiteral("pageLabel"))->text(); }
    bool enabled(const char *name) const { return m_page->findChild<QToolButton *>(QLatin1String(name))->isEnabled(); }
    QStringList contents() const {
        QStringList out;
        for (const Json &m : m_page->displayMessages()) out << toQString(m.value("content", std::string()));
        return out;
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        // Message managers are looked up by chat id, so a new id for each test keeps one test's
        // loaded messages from showing up in the next.
        m_chatId = uuidV4();
        // Besides emptying the records this also switches failFiles off again.
        shared() = Shared{};
        ShareUtils::replaceBackend(std::make_unique<RecordingShare>());
        ScreenshotPreviewPage::setBackgroundIndexForTests(14);
        m_toasts = std::make_unique<ToastWindow>();
    }
    // The page goes first, while the manager of its chat and the share backend are still in place.
    // The backend and the fixed background index are then reset, and the last step works off
    // events still queued, so they do not run into the next test.
    void cleanup() {
        m_page.reset();
        MessageManager::releaseInstance(m_chatId);
        ShareUtils::replaceBackend(nullptr);
        ScreenshotPreviewPage::setBackgroundIndexForTests(std::nullopt);
        m_toasts.reset();
        QVERIFY(TestKit::flushEvents());
    }

    // Scrolled to its end, the list's rows and its closing lines lie clear of the page buttons
    // that float over its corner, and the buttons clear of the scroll bar.
    void pageButtonsCoverNoRow() {
        seed(m_chatId, 40, "A longer message that takes a few lines in its bubble, as real replies do.");
        QVERIFY(open());
        auto *scroll = m_page->findChild<QScrollArea *>(QStringLiteral("shareScroll"));
        auto *pager = m_page->findChild<QWidget *>(QStringLiteral("sharePager"));
        QVERIFY(scroll && pager);
        // The check means something only when the list is longer than its viewport, and its height
        // is known only after layout.
        QVERIFY(TestKit::waitFor([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
        // Pending layout is finished before scrolling, as the maximum may still change until then
        // and the list would not be at its end.
        QVERIFY(TestKit::flushEvents());
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QVERIFY(TestKit::flushEvents());
        // Buttons, scroll bar and rows have different parents, so all are mapped to the page's
        // coordinates before they are compared.
        const QRect buttons(pager->mapTo(m_page.get(), QPoint(0, 0)), pager->size());
        const QRect bar(scroll->verticalScrollBar()->mapTo(m_page.get(), QPoint(0, 0)),
                        scroll->verticalScrollBar()->size());
        QVERIFY(pager->isVisible());
        QVERIFY(!buttons.intersects(bar));
        int checked = 0;
        for (QWidget *row : scroll->widget()->findChildren<QWidget *>()) {
            if (row->objectName() != QLatin1String("shareRow") && row->objectName() != QLatin1String("shareFooter"))
                continue;
            const QRect r(row->mapTo(m_page.get(), QPoint(0, 0)), row->size());
            // A row is cut down to the part inside the viewport. Rows scrolled out of sight still
            // have coordinates and could seem to overlap the buttons.
            const QRect shown = r.intersected(
                QRect(scroll->viewport()->mapTo(m_page.get(), QPoint(0, 0)), scroll->viewport()->size()));
            if (shown.isEmpty()) continue;
            ++checked;
            QVERIFY2(!shown.intersects(buttons), qPrintable(row->objectName()));
        }
        // Guards against a loop that found nothing: at least two rows or closing lines must have
        // been in view.
        QVERIFY(checked >= 2);
    }

    void pagesByPosition() {
        seed(m_chatId, 250);
        auto manager = MessageManager::instance(m_chatId);
        // The chat's manager is made to hold further messages first, as after scrolling back in
        // the chat, so the test shows that the share page counts its pages independently of them.
        wait(manager->refreshMessages());
        wait(manager->loadMoreMessages());
        wait(manager->loadMoreMessages());
        const std::vector<Json> before = manager->messages();
        QVERIFY(open());
        // Page 1 is the newest. With 250 messages and 100 per page it holds p150 to p249, the
        // second holds p50 to p149, and the third the remaining fifty, p0 to p49. Counting from
        // the newest end is what leaves the short page last.
        QCOMPARE(pageLabel(), QStringLiteral("1/3"));
        QVERIFY(!enabled("pageNewer"));
        QVERIFY(enabled("pageOlder"));
        QCOMPARE(contents().first(), QStringLiteral("p150"));
        QCOMPARE(m_page->roleName(), QStringLiteral("Lia"));
        QCOMPARE(m_page->userName(), QStringLiteral("Sam"));

        wait(m_page->loadPage(1));
        QCOMPARE(pageLabel(), QStringLiteral("2/3"));
        QCOMPARE(contents().first(), QStringLiteral("p50"));
        QCOMPARE(contents().last(), QStringLiteral("p149"));
        wait(m_page->loadPage(2));
        QCOMPARE(pageLabel(), QStringLiteral("3/3"));
        QVERIFY(!enabled("pageOlder"));
        QCOMPARE(m_page->displayMessages().size(), size_t(50));
        // Paging on the share page has neither added to nor removed from the list held for the
        // chat page.
        QCOMPARE(manager->messages().size(), before.size());
    }

    void selectionRules() {
        seed(m_chatId, 150);
        // All 150 messages are on one page, so the limit of 100 can be passed without turning
        // pages.
        QVERIFY(open(150));
        // Ten messages are ticked when the page opens.
        QCOMPARE(ChatShareCount(), 10);
        m_page->selectAllMessages();
        QCOMPARE(ChatShareCount(), 100);
        // Selecting all stops at the limit and takes messages from the start of the page:
        // positions 0 to 99 are ticked, 100 is not.
        QVERIFY(m_page->selection()[99] && !m_page->selection()[100]);
        m_page->setSelected(120, true);
        QCOMPARE(m_toasts->text(), QStringLiteral("You can only select up to 100 messages"));
        QVERIFY(!m_page->selection()[120]);
        // Clearing one tick brings the count to 99, so the message refused a moment ago is now
        // accepted.
        m_page->setSelected(0, false);
        m_page->setSelected(120, true);
        QVERIFY(m_page->selection()[120]);
        m_page->switchToNextBackground();
        // The index was set to 14 before the test. The next one is 1, so the numbering starts over
        // at 1 instead of going on to 15 or back to 0.
        QCOMPARE(m_page->backgroundIndex(), 1);
    }

    void smallPagesSelectAll_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("selected");
        // A chat of seven opens with all seven ticked, one of twenty-five with only ten.
        QTest::newRow("seven") << 7 << 7;
        QTest::newRow("twenty-five") << 25 << 10;
    }
    void smallPagesSelectAll() {
        QFETCH(int, count);
        QFETCH(int, selected);
        seed(m_chatId, count);
        QVERIFY(open());
        QCOMPARE(ChatShareCount(), selected);
    }

    void emptyChat() {
        seed(m_chatId, 0);
        QVERIFY(open());
        // An empty chat still counts as one page, so the label does not read 1/0.
        QCOMPARE(pageLabel(), QStringLiteral("1/1"));
        QCOMPARE(m_page->findChild<QLabel *>(QStringLiteral("shareStatus"))->text(),
                 QStringLiteral("Selected 0/0 messages, click the top right icon to export"));
        // With nothing ticked the capture ends at once with a toast and shares no file.
        wait(m_page->takeScreenshot());
        QCOMPARE(m_toasts->text(), QStringLiteral("Please select at least one message"));
        QVERIFY(shared().files.isEmpty());
    }

    void screenshotIsSharedOnce() {
        seed(m_chatId, 30);
        QVERIFY(open());
        // The tasks begin to run when they are called, so the second call comes while the first
        // capture is under way. It must end without making a second file, and both tasks are
        // awaited so that neither runs on into the checks.
        auto first = m_page->takeScreenshot();
        auto second = m_page->takeScreenshot();
        wait(std::move(first));
        wait(std::move(second));
        QCOMPARE(shared().files.size(), 1);
        QCOMPARE(shared().fileText, QStringLiteral("Screenshot from Kovra"));
        QCOMPARE(shared().fileSubject, QStringLiteral("Kovra screenshot"));
        QCOMPARE(m_toasts->text(), QStringLiteral("Screenshot saved and shared"));
        const QString path = shared().files.first();
        QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("kovra_screenshot_")));
        QImageReader reader(path);
        const QSize size = reader.size();
        // Three pixels per logical pixel of the content's width (with or without the scroll bar).
        const int canvas = m_page->findChild<QWidget *>(QStringLiteral("shareCanvas"))->width();
        QCOMPARE(size.width() % 3, 0);
        QVERIFY2(qAbs(size.width() / 3 - canvas) <= 20, qPrintable(QString::number(size.width())));
        QVERIFY(!m_page->isBusy());
        QVERIFY(!m_page->isCapturing());
    }

    // When the file share throws, the page shares the accompanying text instead, and the toast is
    // the same as after a shared picture.
    void failingFileShareSharesTheText() {
        seed(m_chatId, 4);
        QVERIFY(open());
        shared().failFiles = true;
        wait(m_page->takeScreenshot());
        QCOMPARE(shared().text, QStringLiteral("Screenshot from Kovra"));
        QCOMPARE(m_toasts->text(), QStringLiteral("Screenshot saved and shared"));
    }

    void tallPictureIsCapped() {
        seed(m_chatId, 40, std::string(3000, 'x') + " words");
        QVERIFY(open());
        m_page->selectAllMessages();
        // Rendering some 20,000 pixels of text is slow in sanitizer builds.
        QVERIFY(TestKit::runTask(m_page->takeScreenshot(), 180000));
        QCOMPARE(shared().files.size(), 1);
        const QSize size = QImageReader(shared().files.first()).size();
        // Shows that the picture is really tall; without this the check of the upper limit below
        // could pass on a short one.
        QVERIFY(size.height() > 20000);
        QVERIFY(std::max(size.width(), size.height()) <= 32767);
    }

    // The picture is drawn from its own canvas, built beside the list: the ticked rows without
    // check boxes at the list's width; drawn band by band it equals one pass over that canvas,
    // and the list on the screen keeps its rows and check boxes meanwhile.
    void bandedPictureEqualsOnePass() {
        seed(m_chatId, 12, "a few words of **Markdown** that wrap over the bubble's width twice");
        QVERIFY(open());
        m_page->selectAllMessages();
        // Leaves nine of twelve rows, with both a single gap and two neighbouring ones among the
        // skipped rows.
        for (int i : {1, 4, 5}) m_page->setSelected(i, false);
        QCOMPARE(std::count(m_page->selection().begin(), m_page->selection().end(), true), 9);
        auto *canvas = m_page->findChild<QWidget *>(QStringLiteral("shareCanvas"));
        QVERIFY(canvas);
        QVERIFY(TestKit::flushEvents());
        const QSize listSize = canvas->size();
        // The font engine draws a large glyph at a new scale a fraction of a pixel apart the
        // first time (the header's letter at three pixels a point): drawn once before, both
        // pictures below use the same outlines.
        QVERIFY(!ShareCapture::render(canvas).isNull());
        auto capture = m_page->takeScreenshot();
        QImage onePass;
        int rows = 0, checks = 0, width = 0, height = 0;
        // The condition doubles as the place to look at the running capture. Past half progress
        // its canvas still exists, and it is drawn here in one pass for comparison. The early
        // returns come before the counting, and waiting ends with the first true, so the rows are
        // counted once.
        QVERIFY(TestKit::waitFor([&] {
            if (m_page->captureProgress() <= 0.5) return false;
            auto *own = m_page->findChild<QWidget *>(QStringLiteral("shareCaptureCanvas"));
            if (!own) return false;
            onePass = ShareCapture::render(own);
            width = own->width();
            height = own->height();
            // The canvas is in a window that is not shown, so isVisible would be false for its
            // rows. isHidden tells whether a widget was itself hidden.
            for (QWidget *row : own->findChildren<QWidget *>(QStringLiteral("shareRow"))) rows += !row->isHidden();
            for (QWidget *check : own->findChildren<QWidget *>(QStringLiteral("shareCheck")))
                checks += !check->isHidden();
            return true;
        }));
        QCOMPARE(canvas->size(), listSize);
        QCOMPARE(rows, 9);
        QCOMPARE(checks, 0);
        QCOMPARE(width, canvas->width());
        // Nine rows of at least 40 pixels make 360, so a canvas whose rows had collapsed would be
        // caught here.
        QVERIFY(height > 9 * 40);
        wait(std::move(capture));
        QCOMPARE(shared().files.size(), 1);
        const QImage written(shared().files.first());
        QCOMPARE(written.size(), onePass.size());
        // Equal but for the rounding of a row at a band's edge (a step or two of one channel).
        const QImage a = written.convertToFormat(QImage::Format_ARGB32),
                     b = onePass.convertToFormat(QImage::Format_ARGB32);
        // The largest difference in any channel of any pixel, alpha included; one bad pixel is
        // enough to fail.
        int most = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                 std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            }
        QVERIFY2(most <= 2, qPrintable(QString::number(most)));
        // Gone once drawn; the list untouched.
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!m_page->findChild<QWidget *>(QStringLiteral("shareCaptureCanvas")));
        int listChecks = 0;
        // isVisibleTo asks whether a box would show if the canvas did, whatever the state of the
        // window. All twelve are expected, as rows that are not ticked have a check box too.
        for (QWidget *check : canvas->findChildren<QWidget *>(QStringLiteral("shareCheck")))
            listChecks += check->isVisibleTo(canvas);
        QCOMPARE(listChecks, 12);
    }

    // The capture draws from a hidden window of its own: the list on the screen is neither
    // asked for a new layout nor widened meanwhile (a narrow page keeps its width, its status
    // line wrapping instead).
    void captureLeavesListLayout() {
        seed(m_chatId, 30, std::string(600, 'x') + " words");
        QVERIFY(open());
        m_page->selectAllMessages();
        // Layout requests left over from opening and ticking are worked off before the counter is
        // attached, so they are not blamed on the capture.
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(m_page->width(), 480);
        auto *scroll = m_page->findChild<QScrollArea *>(QStringLiteral("shareScroll"));
        auto *list = m_page->findChild<QWidget *>(QStringLiteral("shareCanvas"));
        const QSize listSize = list->size();
        LayoutRequests requests(scroll->viewport());
        int ranges = 0;
        connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [&ranges] { ++ranges; });
        auto capture = m_page->takeScreenshot();
        bool ownWindow = false;
        QVERIFY(TestKit::waitFor([&] {
            auto *own = m_page->findChild<QWidget *>(QStringLiteral("shareCaptureCanvas"));
            if (!own || m_page->captureProgress() <= 0.5) return false;
            // A window of its own has a separate layout, so changes inside it do not travel up to
            // the page.
            ownWindow = own->isWindow() && !own->isVisible();
            return true;
        }));
        wait(std::move(capture));
        QCOMPARE(shared().files.size(), 1);
        // At most the page's own (its status line changing), never one per band drawn.
        QVERIFY2(requests.count <= 1, qPrintable(QString::number(requests.count)));
        // The scroll range depends on the list's height, so an unchanged range means that the list
        // was not laid out to a new height even for a moment.
        QCOMPARE(ranges, 0);
        QCOMPARE(list->size(), listSize);
        QCOMPARE(m_page->width(), 480);
        QVERIFY(ownWindow);
    }

    void captureCancelled() {
        seed(m_chatId, 30, std::string(600, 'x') + " words");
        QVERIFY(open());
        m_page->selectAllMessages();
        auto *status = m_page->findChild<QLabel *>(QStringLiteral("shareStatus"));
        auto *cancel = m_page->findChild<QToolButton *>(QStringLiteral("shareCancel"));
        QVERIFY(!cancel->isVisible());
        auto capture = m_page->takeScreenshot();
        // Waits until some of the picture is drawn, so that the click stops a running capture and
        // not one that has yet to begin.
        QVERIFY(TestKit::waitFor([&] { return m_page->captureProgress() > 0; }));
        QVERIFY(status->isVisible());
        QVERIFY2(status->text().startsWith(QStringLiteral("Making the screenshot… ")), qPrintable(status->text()));
        QVERIFY(cancel->isVisible());
        cancel->click();
        // A cancelled capture ends its task in the normal way, without an exception; the toast
        // tells the user what happened.
        wait(std::move(capture));
        QVERIFY(shared().files.isEmpty());
        QCOMPARE(m_toasts->text(), QStringLiteral("Screenshot cancelled"));
        QVERIFY(!m_page->isBusy());
        QVERIFY(!m_page->isCapturing());
        QVERIFY(!cancel->isVisible());
        // The status line returns to the selection, which the cancelled capture has left as it
        // was.
        QVERIFY(status->text().startsWith(QStringLiteral("Selected 30/30")));
        // A new capture after the cancelled one runs to its end.
        wait(m_page->takeScreenshot());
        QCOMPARE(shared().files.size(), 1);
    }

    void pageClosedMidCapture() {
        seed(m_chatId, 30, std::string(600, 'x') + " words");
        QVERIFY(open());
        m_page->selectAllMessages();
        auto capture = m_page->takeScreenshot();
        QVERIFY(TestKit::waitFor([&] { return m_page->captureProgress() > 0; }));
        // Destroys the page while its coroutine is suspended. The task must notice this when it
        // resumes and end by itself, without sharing and without touching the page. The reset in
        // cleanup then finds an empty pointer and does nothing.
        m_page.reset();
        wait(std::move(capture));
        QVERIFY(shared().files.isEmpty());
    }

    void textShare() {
        seed(m_chatId, 2);
        QVERIFY(open());
        // True limits the text to the ticked messages, and both are ticked on opening. Each
        // message is led by its speaker's name, Sam for the user and Lia for the role.
        wait(m_page->shareAsText(true));
        QCOMPARE(shared().text,
                 QStringLiteral("In Kovra and Lia conversation【Sam】: p0\n\n【Lia】: p1\n\n\n\n—— Share from Kovra"));
        QCOMPARE(shared().textSubject, QStringLiteral("Kovra conversation content"));
        m_page->deselectAllMessages();
        // Emptied by hand, so that text found afterwards can only come from a later share.
        shared().text.clear();
        wait(m_page->shareAsText(true));
        QCOMPARE(m_toasts->text(), QStringLiteral("Please select at least one message"));
        QVERIFY(shared().text.isEmpty());
        // False ignores the selection: with nothing ticked the messages are still shared.
        wait(m_page->shareAsText(false));
        QVERIFY(shared().text.contains(QStringLiteral("【Lia】: p1")));
    }

    void noShareableMessages() {
        seed(m_chatId, 0);
        QVERIFY(open());
        wait(m_page->shareAsText(false));
        // Sharing the whole of an empty chat has its own message, different from the one about an
        // empty selection.
        QCOMPARE(m_toasts->text(), QStringLiteral("No shareable messages"));
    }

private:
    // The selection holds one flag for each message of the loaded page, and a true flag adds 1 to
    // the sum.
    int ChatShareCount() const {
        int n = 0;
        for (bool b : m_page->selection()) n += b;
        return n;
    }
};

QTEST_MAIN(TestScreenshotPreview)
#include "tst_screenshot_preview.moc"
