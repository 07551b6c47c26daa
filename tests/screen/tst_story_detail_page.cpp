// The story reader on screen: opening, the button's states and texts, revealing, the talk
// list (action rows, copy, edit, delete, the lock of a talk being rewritten), the custom
// continuation and rewrite dialogs, restart, the title bar's openers, the damaged-story page,
// and screenshots of the talk kinds and the dialogs in both languages.
#include "Fakes.h"
#include "ReadOnlyFolder.h"
#include "ScreenShots.h"
#include "StoryTestKit.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "pages/stories/StoryDetailPage.h"
#include "pages/stories/StoryMainButton.h"
#include "pages/stories/StoryTalkView.h"
#include "platform/DataRoot.h"
#include "services/stories/StorySaveQueue.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/error/ErrorHooks.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using StoryTest::settled;

// Scrolls the row into view first, so that the list has a widget for it, then unwraps the swipe
// container around the talk. The result is null if the row has no such widget. Since the call
// moves the list, a test that cares about the scroll position has to set it afterwards.
StoryTalkView *talkAt(StoryDetailPage *page, int row) {
    auto *list = page->findChild<LazyRowList *>(QStringLiteral("StoryTalkList"));
    list->scrollTo(list->rowRect(row).top());
    TestKit::flushEvents();
    auto *swipe = qobject_cast<SwipeRow *>(list->rowWidget(row));
    return swipe ? qobject_cast<StoryTalkView *>(swipe->content()) : nullptr;
}

// Without a point the click lands in the middle, 20 px below the top edge. A null point is (0, 0),
// so asking for that corner gives the default too.
void tap(QWidget *w, QPoint at = {}) {
    if (at.isNull()) at = QPoint(w->width() / 2, 20);
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
}

// A drag of the row's content sideways by dx in a few steps.
void drag(QWidget *content, int dx) {
    // Six equal steps from the middle: a dx of 300 moves by 50, 100 and so on up to 300. A
    // positive dx asks to delete the talk, a negative one opens its editor.
    const QPoint start(content->width() / 2, 20);
    QTest::mousePress(content, Qt::LeftButton, {}, start);
    for (int i = 1; i <= 6; ++i) {
        // A move is caused by no button, hence the first value, but the left one is held down,
        // hence the second; without it this would be a hover and not a drag. The event goes
        // straight to the content, so a point beyond its edge still arrives.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx * i / 6, 0)),
                         content->mapToGlobal(QPointF(start + QPoint(dx * i / 6, 0))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(content, &move);
        // Not a condition wait: paces the moves like a hand (the row reads the drag's speed).
        QTest::qWait(20);
    }
    QTest::mouseRelease(content, Qt::LeftButton, {}, start + QPoint(dx, 0));
}

// Sends the menu event itself instead of a right-click. The callers look for the menu after this
// returns, so the widget has to open it without blocking.
void contextMenu(QWidget *w) {
    const QPoint at(w->width() / 2, 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &event);
}

// Polls the visible menus, because a menu may open a little after the event that asks for it.
// Actions are matched by object name, which does not change with the language. The result is null
// if the wait runs out.
QAction *menuAction(const QString &name) {
    QAction *found = nullptr;
    TestKit::waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<QMenu *>(w); m && m->isVisible())
                for (QAction *a : m->actions())
                    if (a->objectName() == name) found = a;
        return found != nullptr;
    });
    return found;
}

// A small round-faced picture as an inline image reference.
QString pictureData(const QColor &colour) {
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(colour);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour.lighter(150));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(18, 10, 28, 28));
    // The lower ellipse reaches down to 80 in a picture 64 high, so its bottom is cut off and it
    // looks like shoulders under the head.
    p.drawEllipse(QRectF(8, 40, 48, 40));
    // The painter has to let go of the image before it is saved.
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// One string for a whole dialog, so a test can look for a sentence without knowing which label
// shows it.
QString labelTexts(QWidget *root) {
    QStringList out;
    for (QLabel *l : root->findChildren<QLabel *>()) out << l->text();
    return out.join(QLatin1Char('\n'));
}

} // namespace

// A test stores a story document, opens the reader on it in a fresh host and works it with mouse
// and keys. It then checks three places that must agree: the button's progress, the rows of the
// list and, after settled(), the story's file. The AI's answers come from a script that can be
// held back, which keeps the busy states still long enough to look at. Hooks set for one test are
// static, so cleanup() takes them back.
class TestStoryDetailPage : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    // Stands in for the AI: requests records what was asked, replies holds the answers to give,
    // and hold keeps an answer back while it is true.
    std::shared_ptr<StoryTest::Script> m_script;
    QStringList m_uncaught;

    StoryDetailPage *openStory(const Json &doc, const QString &id = QStringLiteral("s1")) {
        auto *page = StoryDetailPage::open(m_host->nav, StoryTest::storeStory(id, doc));
        TestKit::flushEvents();
        TestKit::waitFor([page] { return page->isVisible(); });
        return page;
    }
    // The result is null on the page of a damaged story, which has no such button.
    StoryMainButton *button(StoryDetailPage *page) { return page->findChild<StoryMainButton *>("StoryMainButton"); }

    // A failed check leaves this helper alone, not the test that called it: the failure is
    // recorded and the remaining pictures are still taken.
    void shot(QWidget *w, const QString &name) { QVERIFY(ScreenShots::shoot(w, "story_" + name, 150, 8)); }

private slots:
    void initTestCase() { ScreenShots::setUp(QColor(0x6750A4)); }
    void init() {
        m_host = ScreenShots::freshHost(QSize(720, 900));
        QVERIFY(WidgetTestHost::language("en"));
        m_script = StoryTest::installScript();
        // Many tests read last_read_index from the file right after settled(), so saving the
        // progress must not lag behind the tap. cleanup() sets -1 again.
        StoryReaderSession::setProgressDelayForTests(0);
        StoryTest::setApiConfigs(Json::array({StoryTest::apiConfig("cfg1")}));
        m_uncaught.clear();
        setUncaughtErrorHandler([this](const QString &m) { m_uncaught << m; });
    }
    void cleanup() {
        // A test that stops at a failed check may leave an answer held, so it is released first.
        // The host and its pages go once the saves have settled, while the script is still
        // installed.
        m_script->hold = false;
        QVERIFY(settled());
        m_host.reset();
        // The openers may refer to locals of a test that has ended, so they are cleared after each
        // test, as are the AI builder and the error handler.
        StoryDetailPage::setSettingsOpener({});
        StoryDetailPage::setExporter({});
        StoryDetailPage::setThinkingLogOpener({});
        AIServiceFactory::replaceInstanceBuilder({});
        StoryReaderSession::setProgressDelayForTests(-1);
        setUncaughtErrorHandler({});
    }

    // Ten talks of which four are read: the button counts read against present, and the list holds
    // just the four read ones. The click makes it 5 and the Space key 6, so both ways of pressing
    // reveal one talk.
    void openingShowsThePosition() {
        StoryDetailPage *page = openStory(StoryTest::document(10, 4));
        StoryMainButton *b = button(page);
        QCOMPARE(b->label(), QStringLiteral("✦ Continue ✦"));
        QCOMPARE(b->progress(), QStringLiteral("4/10"));
        auto *list = page->findChild<LazyRowList *>("StoryTalkList");
        QCOMPARE(list->rowCount(), 4);
        // The reader opens at the last read talk, not at the top.
        QVERIFY(TestKit::waitFor([list] { return list->isAtEnd(); }));
        QCOMPARE(page->findChild<QLabel *>("StoryTitle")->text(), QStringLiteral("Tale"));
        // A click, then Space, reveal; the file follows.
        tap(b);
        QTest::keyClick(b, Qt::Key_Space);
        QCOMPARE(list->rowCount(), 6);
        QCOMPARE(b->progress(), QStringLiteral("6/10"));
        QVERIFY(settled());
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["last_read_index"]), QStringLiteral("6"));
    }

    // Back to the list and into the story again: the reader takes up where it closed, and a
    // text changed meanwhile (a settings save) is what the next opening shows.
    void reopeningTakesUpWhereTheReaderClosed() {
        // One entry object serves the three openings. The test stores the story once, so what the
        // second opening shows is what the first reader left behind.
        const StoryEntry entry = StoryTest::storeStory(QStringLiteral("s1"), StoryTest::document(10, 4));
        m_host->nav->push(new QWidget, QStringLiteral("/list")); // the page the reader goes back to
        const auto openEntry = [this, &entry] {
            // The guarded pointer turns null when the navigator deletes the page after a pop,
            // which is how the waits below know that the reader has really closed.
            QPointer<StoryDetailPage> page = StoryDetailPage::open(m_host->nav, entry);
            TestKit::flushEvents();
            TestKit::waitFor([page] { return page && page->isVisible(); });
            return page;
        };
        QPointer<StoryDetailPage> page = openEntry();
        tap(button(page));
        tap(button(page));
        m_host->nav->pop();
        // There is no settled() before the next opening: 4 and two taps must show as 6/10 whether
        // or not the save has reached the file by then.
        QVERIFY(TestKit::waitFor([&page] { return page.isNull(); }));
        page = openEntry();
        QCOMPARE(button(page)->progress(), QStringLiteral("6/10"));
        QCOMPARE(page->findChild<LazyRowList *>("StoryTalkList")->rowCount(), 6);
        tap(button(page));
        m_host->nav->pop();
        QVERIFY(TestKit::waitFor([&page] { return page.isNull(); }));
        QVERIFY(settled());
        // The third tap, made in the reopened reader, carries on from 6 and not from the 4 first
        // stored.
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["last_read_index"]), QStringLiteral("7"));

        // The changed text goes into the entry and not into the file, which still says 7. The next
        // opening must therefore show 2/10 and the new name, proof that the entry's content
        // decides.
        Json changed = StoryTest::fileDocument("s1");
        changed["meta"]["name"] = "Renamed";
        changed["last_read_index"] = 2;
        (*entry)["content"] = fromQString(dumpJson(changed));
        page = openEntry();
        QCOMPARE(button(page)->progress(), QStringLiteral("2/10"));
        QCOMPARE(page->findChild<QLabel *>("StoryTitle")->text(), QStringLiteral("Renamed"));
    }

    // With no talks at all the button offers to write instead of to continue, with the default
    // count of 6 and no chosen role. The second half switches the language while the page is open:
    // its button has to follow without a new opening.
    void anEmptyStoryOffersWriting() {
        StoryDetailPage *page = openStory(StoryTest::document(0, 0));
        StoryMainButton *b = button(page);
        QCOMPARE(b->label(), QStringLiteral("✦ Write ✦"));
        QCOMPARE(b->subtitle(), QStringLiteral("6 sentences · Auto"));
        QCOMPARE(b->progress(), QStringLiteral("0/0"));
        QVERIFY(WidgetTestHost::language("zh"));
        QCOMPARE(b->label(), QStringLiteral("✦ 续写 ✦"));
        QCOMPARE(b->subtitle(), QStringLiteral("6句 · 自动角色"));
    }

    // The order of the sources: the name wins over the title, and a fixed text stands in when the
    // meta object has neither.
    void titles_data() {
        QTest::addColumn<QString>("meta");
        QTest::addColumn<QString>("title");
        QTest::newRow("name") << R"({"name":"A","title":"B"})"
                              << "A";
        QTest::newRow("title") << R"({"title":"B"})"
                               << "B";
        QTest::newRow("neither") << "{}"
                                 << "Unnamed Story";
    }
    void titles() {
        QFETCH(QString, meta);
        QFETCH(QString, title);
        Json doc = StoryTest::document(1, 1);
        doc["meta"] = *parseJson(meta);
        StoryDetailPage *page = openStory(doc);
        QCOMPARE(page->findChild<QLabel *>("StoryTitle")->text(), title);
    }

    void damagedStories_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("reason");
        // Three kinds of damage: valid JSON with a field of the wrong type, text that is not JSON,
        // and 600 nested arrays, which are well formed but refused for their depth.
        QTest::newRow("talks a string") << R"({"meta":{},"roles":[],"talks":"x"})"
                                        << "talks is not a list";
        QTest::newRow("not JSON") << "{"
                                  << "";
        QTest::newRow("600-deep") << QString(600, QLatin1Char('[')) + QString(600, QLatin1Char(']'))
                                  << "JSON nested too deeply";
    }
    void damagedStories() {
        QFETCH(QString, content);
        QFETCH(QString, reason);
        const StoryEntry entry = StoryTest::storeStory("s1", content);
        // The bytes are kept to show that opening a damaged story writes nothing: the data must
        // stay as it was, so that it can still be rescued.
        const QByteArray before = StoryTest::fileText("s1");
        // Opened directly, because openStory() takes a parsed document and these contents are raw
        // text.
        auto *page = StoryDetailPage::open(m_host->nav, entry);
        auto *view = page->findChild<QLabel *>("StoryDamagedView");
        QVERIFY(view);
        QVERIFY(view->text().startsWith(QStringLiteral("This story cannot be shown: its data is damaged")));
        QVERIFY(view->text().contains(reason));
        QVERIFY(!page->findChild<StoryMainButton *>());
        QVERIFY(!page->isReadable());
        QVERIFY(settled());
        QCOMPARE(StoryTest::fileText("s1"), before);
        QVERIFY(WidgetTestHost::language("zh"));
        // The Chinese text is checked on a second page opened after the switch, not on the first
        // one.
        page = StoryDetailPage::open(m_host->nav, entry);
        QVERIFY(
            page->findChild<QLabel *>("StoryDamagedView")->text().startsWith(QStringLiteral("该故事的数据已损坏，无法显示")));
    }

    void busyStates() {
        // The three talks are all read, so a tap has nothing left to reveal and asks the AI for
        // more.
        StoryDetailPage *page = openStory(StoryTest::document(3, 3));
        StoryMainButton *b = button(page);
        // Held before the tap: an answer that came at once would end the busy state before it
        // could be checked.
        m_script->hold = true;
        m_script->replies << QStringLiteral("Alice: more");
        tap(b);
        QVERIFY(TestKit::waitFor([&] { return m_script->requests.size() == 1; }));
        QCOMPARE(b->label(), QStringLiteral("Generating..."));
        QVERIFY(!b->isEnabled());
        QVERIFY(WidgetTestHost::language("zh"));
        QCOMPARE(b->label(), QStringLiteral("生成中..."));
        QVERIFY(WidgetTestHost::language("en"));
        // The count of requests below is still 1, so this tap neither reveals anything nor queues
        // a second request.
        tap(b); // ignored
        m_script->hold = false;
        QVERIFY(TestKit::waitFor([b] { return b->isEnabled(); }));
        // The one scripted sentence is added and shown at once: 3 and 1 make 4/4. The toast
        // reports 1 sentence against the 6 asked for, yet the short answer is kept.
        QCOMPARE(b->progress(), QStringLiteral("4/4"));
        QCOMPARE(m_script->requests.size(), 1);
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("AI generated 1 sentences, less than required 6 sentences"));

        // A rewrite of talk 1 locks it and shows "Rewriting...".
        m_script->hold = true;
        m_script->replies << QStringLiteral("Bob: again");
        StoryTalkView *talk = talkAt(page, 1);
        contextMenu(talk);
        QAction *rewrite = menuAction("StoryTalkRewriteSentence");
        QVERIFY(rewrite);
        rewrite->trigger();
        QDialog *d = WidgetTestHost::dialog("StoryRewriteSentenceDialog");
        QVERIFY(d);
        QVERIFY(labelTexts(d).contains(QStringLiteral("\"line 1\"")));
        QVERIFY(WidgetTestHost::click(d, "StoryDialogConfirm"));
        QVERIFY(TestKit::waitFor([&] { return m_script->requests.size() == 2; }));
        QCOMPARE(b->label(), QStringLiteral("Rewriting..."));
        QVERIFY(!b->isEnabled());
        QVERIFY(WidgetTestHost::language("zh"));
        QCOMPARE(b->label(), QStringLiteral("重写中..."));
        QVERIFY(WidgetTestHost::language("en"));
        // Fetched again, since the list may have given the row another widget when the rewrite
        // began.
        talk = talkAt(page, 1);
        // A locked talk answers a tap with the toast and keeps its action row shut.
        tap(talk);
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Generating, please wait..."));
        QCOMPARE(talk->actionRowHeight(), 0);
        drag(talk, 300); // no swipe: no confirmation
        QVERIFY(!WidgetTestHost::dialogOpen("StoryDeleteConfirm"));
        m_script->hold = false;
        QVERIFY(TestKit::waitFor([b] { return b->isEnabled(); }));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Rewrite success"));
        // The reply was "Bob: again": the speaker in front of the colon is taken off and the talk
        // holds the rest.
        QCOMPARE(talkAt(page, 1)->look().text, QStringLiteral("again"));
    }

    // At most one action row is open: opening the second talk's row closes the first one's, and a
    // second tap on the same talk closes its own. The heights are waited for, as a row may take
    // time to open or close.
    void actionRows() {
        StoryDetailPage *page = openStory(StoryTest::document(3, 3));
        StoryTalkView *a = talkAt(page, 0);
        StoryTalkView *b = talkAt(page, 1);
        tap(a);
        QVERIFY(TestKit::waitFor([a] { return a->actionRowHeight() == StoryTalkView::kActionRow; }));
        tap(b);
        QVERIFY(TestKit::waitFor(
            [a, b] { return b->actionRowHeight() == StoryTalkView::kActionRow && a->actionRowHeight() == 0; }));
        tap(b);
        QVERIFY(TestKit::waitFor([b] { return b->actionRowHeight() == 0; }));
        // Copy puts the text on the clipboard and closes the row.
        tap(b);
        QVERIFY(TestKit::waitFor([b] { return b->actionRowHeight() == StoryTalkView::kActionRow; }));
        QVERIFY(WidgetTestHost::click(b, "StoryCopyButton"));
        QCOMPARE(TestKit::clipboard().text(), QStringLiteral("line 1"));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Copy to clipboard success"));
        QVERIFY(TestKit::waitFor([b] { return b->actionRowHeight() == 0; }));
    }

    void editing() {
        StoryDetailPage *page = openStory(StoryTest::document(3, 3));
        StoryTalkView *talk = talkAt(page, 1);
        // The row is dragged 300 px to the left, and the editor starts with the talk's present
        // text.
        drag(talk, -300); // towards the start: edit, the row springs back
        QDialog *d = WidgetTestHost::dialog("StoryEditDialog");
        QVERIFY(d);
        auto *field = d->findChild<TextareaWithFullScreen *>("StoryEditField");
        QCOMPARE(field->text(), QStringLiteral("line 1"));
        // Blanks alone count as empty: the save is refused with a toast, and the dialog stays open
        // with the field still at hand.
        field->setText(QStringLiteral("   "));
        QVERIFY(WidgetTestHost::click(d, "StoryEditSave"));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Dialog content cannot be empty"));
        QVERIFY(d->isVisible());
        // The blanks around the text are trimmed, so the talk and the file both hold "hi".
        field->setText(QStringLiteral("  hi  "));
        QVERIFY(WidgetTestHost::click(d, "StoryEditSave"));
        // The toast of the refused save may still be up, so the wait is for the new text and not
        // for just a toast.
        QVERIFY(TestKit::waitFor(
            [&] { return WidgetTestHost::toast() == QStringLiteral("Update dialog content success"); }));
        QCOMPARE(talkAt(page, 1)->look().text, QStringLiteral("hi"));
        QVERIFY(settled());
        // The value is compared as dumped JSON, hence the quotes inside the expected string.
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["talks"][1]["text"]), QStringLiteral("\"hi\""));
        QCOMPARE(page->findChild<LazyRowList *>("StoryTalkList")->rowCount(), 3);
    }

    void deleting_data() {
        QTest::addColumn<QString>("answer"); // "cancel", "escape", "confirm"
        // Escape must do the same as Cancel. Both leave the five talks, and Yes leaves four.
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("escape") << "escape";
        QTest::newRow("confirm") << "confirm";
    }
    void deleting() {
        QFETCH(QString, answer);
        StoryDetailPage *page = openStory(StoryTest::document(5, 5));
        StoryTalkView *talk = talkAt(page, 2);
        drag(talk, 400);
        QDialog *d = WidgetTestHost::dialog("StoryDeleteConfirm");
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("Confirm Delete"));
        // The question quotes the talk, so it is also a check that the dragged row and the talk to
        // be deleted are the same one.
        QVERIFY(labelTexts(d).contains(QStringLiteral("Are you sure you want to delete this message?\n\n\"wind 2\"")));
        if (answer == QLatin1String("cancel")) QVERIFY(WidgetTestHost::click(d, "StoryDeleteConfirmNo"));
        else if (answer == QLatin1String("escape")) QTest::keyClick(d, Qt::Key_Escape);
        else QVERIFY(WidgetTestHost::click(d, "StoryDeleteConfirmYes"));
        auto *list = page->findChild<LazyRowList *>("StoryTalkList");
        const int rows = answer == QLatin1String("confirm") ? 4 : 5;
        // After a refusal the list has its 5 rows from the outset and this wait ends at once. The
        // talk count read from the file after settled() then shows that nothing was removed there
        // either.
        QVERIFY(TestKit::waitFor([&] { return list->rowCount() == rows; }));
        QVERIFY(settled());
        if (rows == 4) {
            QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Delete dialog content success"));
            // The position follows the deletion: with 5 of 5 read and one gone it must be 4, or it
            // would point past the end of the talks.
            QCOMPARE(button(page)->progress(), QStringLiteral("4/4"));
            QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["last_read_index"]), QStringLiteral("4"));
        } else {
            // After a refusal the dragged row has to spring back to its place.
            QVERIFY(TestKit::waitFor([&] { return qobject_cast<SwipeRow *>(list->rowWidget(2))->isSettled(); }));
            QCOMPARE(int(StoryTest::fileDocument("s1")["talks"].size()), 5);
        }
    }

    void customContinuation() {
        StoryDetailPage *page = openStory(StoryTest::document(2, 2));
        StoryMainButton *b = button(page);
        // A right-click is the long press.
        QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(10, 10), b->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(b, &press);
        QDialog *d = WidgetTestHost::dialog("StoryContinueDialog");
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("Custom story continuation (Settings will be remembered)"));
        auto *slider = d->findChild<EnhancedSlider *>("StoryCountSlider");
        QCOMPARE(slider->rangeHint(), QStringLiteral("Input 1.0 - 20.0 between value"));
        QCOMPARE(slider->value(), 6.0);
        // One step is one sentence: three steps down from the default of 6 give the 3 in the
        // label.
        slider->decrement();
        slider->decrement();
        slider->decrement();
        QCOMPARE(d->findChild<QLabel *>("StoryCountLabel")->text(), QStringLiteral("Generate count: 3"));
        // One chip for each role of the story's cast, which has two.
        QCOMPARE(d->findChildren<QToolButton *>("StoryRoleChip").size(), 2);
        // Reset, then Cancel: nothing remembered.
        QVERIFY(WidgetTestHost::click(d, "StoryDialogReset"));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Reset to default settings"));
        QCOMPARE(slider->value(), 6.0);
        QVERIFY(WidgetTestHost::click(d, "StoryDialogCancel"));
        QVERIFY(settled());
        QCOMPARE(b->subtitle(), QStringLiteral("6 sentences · Auto"));
        // The key must be absent, not merely equal to the default: a cancelled dialog leaves no
        // trace in the file.
        QVERIFY(!StoryTest::fileDocument("s1").contains("lastGenerateCount"));
        // Count 3, no role, "Continue writing": stored before the request is answered.
        QApplication::sendEvent(b, &press);
        d = WidgetTestHost::dialog("StoryContinueDialog");
        QVERIFY(d->findChild<TextareaWithFullScreen *>("StoryRequirement")->text().isEmpty());
        slider = d->findChild<EnhancedSlider *>("StoryCountSlider");
        for (int i = 0; i < 3; ++i) slider->decrement();
        // The answer is held so that the file can be read while the request is still open.
        m_script->hold = true;
        QVERIFY(WidgetTestHost::click(d, "StoryDialogConfirm"));
        QVERIFY(TestKit::waitFor([&] { return m_script->requests.size() == 1; }));
        // settled() returns although the AI has not answered: it waits for the saves and not for
        // the reply. That is what makes the order visible here, settings first and answer later.
        QVERIFY(settled());
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["lastGenerateCount"]), QStringLiteral("3"));
        // Choosing no role is stored as an empty list, and the subtitle shows it as Auto.
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["lastSelectedRoles"]), QStringLiteral("[]"));
        m_script->hold = false;
        QVERIFY(TestKit::waitFor([b] { return b->isEnabled(); }));
        QCOMPARE(b->subtitle(), QStringLiteral("3 sentences · Auto"));
    }

    // The file says 40 and the slider ends at 20, so the dialog opens at 20. The clamped value is
    // for display: after Cancel the file must still say 40.
    void aRememberedCountOutsideTheRangeOpensClamped() {
        Json doc = StoryTest::document(2, 2);
        doc["lastGenerateCount"] = 40;
        StoryDetailPage *page = openStory(doc);
        StoryTalkView *talk = talkAt(page, 0);
        contextMenu(talk);
        menuAction("StoryTalkRewriteSubsequent")->trigger();
        QDialog *d = WidgetTestHost::dialog("StoryRewriteDialog");
        QVERIFY(d);
        QCOMPARE(d->findChild<EnhancedSlider *>("StoryCountSlider")->value(), 20.0);
        QVERIFY(WidgetTestHost::click(d, "StoryDialogCancel"));
        QVERIFY(settled());
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["lastGenerateCount"]), QStringLiteral("40"));
    }

    // A restart sets the position back to 0 and keeps the talks, hence 0/4 with an empty list. The
    // next tap reveals the first talk again instead of asking the AI for a new one.
    void restart() {
        StoryDetailPage *page = openStory(StoryTest::document(4, 4));
        page->restartStory();
        auto *list = page->findChild<LazyRowList *>("StoryTalkList");
        QCOMPARE(list->rowCount(), 0);
        QCOMPARE(button(page)->progress(), QStringLiteral("0/4"));
        QVERIFY(settled());
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["last_read_index"]), QStringLiteral("0"));
        tap(button(page));
        QCOMPARE(list->rowCount(), 1);
        QCOMPARE(talkAt(page, 0)->look().text, QStringLiteral("line 0"));
    }

    void openers() {
        StoryDetailPage *page = openStory(StoryTest::document(4, 2));
        auto *menuButton = page->findChild<QToolButton *>("StoryMenuButton");
        QVERIFY(menuButton);
        // No opener is set at this point, so the three actions are in the menu but disabled, and
        // their tooltips say why.
        menuButton->click();
        for (const auto &[name, label] :
             {std::pair{"StorySettingsAction", "Story settings"}, std::pair{"StoryShareAction", "Share story"},
              std::pair{"StoryThinkingLogAction", "Thinking log"}}) {
            QAction *a = menuAction(name);
            QVERIFY(a);
            QVERIFY(!a->isEnabled());
            QCOMPARE(a->toolTip(), QString::fromUtf8(label) + QStringLiteral(": not available yet"));
        }
        // The open menu is closed first, so that the clicks below open it anew with the openers in
        // place.
        QApplication::activePopupWidget()->close();
        StoryEntry got;
        int calls = 0;
        // Kept beyond the opener's call, because the settings page reports a save later, while the
        // reader is still open.
        std::function<void()> saved;
        StoryDetailPage::setSettingsOpener([&](const StoryDetailPage::SettingsRequest &r) {
            got = r.entry;
            saved = r.saved;
            ++calls;
        });
        StoryDetailPage::setExporter([&](QWidget *, const StoryEntry &e) {
            got = e;
            ++calls;
        });
        StoryDetailPage::setThinkingLogOpener([&](QWidget *, const StoryEntry &e) {
            got = e;
            ++calls;
        });
        for (const char *name : {"StorySettingsAction", "StoryShareAction", "StoryThinkingLogAction"}) {
            // Emptied before each action, so an opener that was not called cannot pass on the
            // entry left by the one before.
            got.reset();
            menuButton->click();
            QAction *a = menuAction(name);
            QVERIFY(a->isEnabled());
            a->trigger();
            // Compares the pointers: an opener must get the page's own entry and not a copy, or
            // the changes made to it below would not reach the reader.
            QVERIFY(got.get() == page->entry().get());
        }
        QCOMPARE(calls, 3);
        // The settings page saves a new prompt and cast into the entry and says so.
        Json savedDoc = *parseJson(str(*page->entry(), "content"));
        savedDoc["system_prompt"] = "New";
        savedDoc["roles"].push_back(StoryTest::role("c1", "Carol"));
        (*page->entry())["content"] = fromQString(dumpJson(savedDoc));
        saved();
        // The tap makes the reader save its own progress. The new prompt and the third role must
        // still be in the file afterwards: a reader that held on to its earlier document would
        // write over both.
        tap(button(page));
        QVERIFY(settled());
        QCOMPARE(dumpJson(StoryTest::fileDocument("s1")["system_prompt"]), QStringLiteral("\"New\""));
        QCOMPARE(int(StoryTest::fileDocument("s1")["roles"].size()), 3);
    }

    void aFailingSaveShowsTheApplicationError() {
        // None of the three talks is read, so the single tap below causes the one save that is to
        // fail.
        StoryDetailPage *page = openStory(StoryTest::document(3, 0));
        const QByteArray before = StoryTest::fileText("s1");
        // Takes the place of the collecting handler from init(), because here the toast itself is
        // what the test looks for. cleanup() clears it again.
        ErrorHooks::installAsyncHook(); // the application's hook, with its toast
        {
            // The folder refuses writes for the length of this block. settled() is called inside
            // it, so that the save is tried and fails before the folder can be written to again.
            TestKit::ReadOnlyFolder readOnly(DataRoot::documentsRoot() + QStringLiteral("/stories"));
            tap(button(page));
            QVERIFY(settled());
        }
        // The reader keeps the progress it has shown although it could not be stored: 1/3 on the
        // button, with the old bytes still in the file.
        QCOMPARE(button(page)->progress(), QStringLiteral("1/3"));
        QVERIFY(WidgetTestHost::toast().startsWith(QStringLiteral("Application error: ")));
        QCOMPARE(StoryTest::fileText("s1"), before);
    }

    void screenshots_data() { ScreenShots::bothLanguages(); }
    void screenshots() {
        QFETCH(QString, language);
        QVERIFY(WidgetTestHost::language(language));
        // The generated document supplies the roles and the rest, and its talks are replaced by
        // five chosen kinds: a narration, the main role, another role in Chinese, a role id that
        // is not in the cast, and the main role again.
        Json doc = StoryTest::document(0);
        doc["talks"] = Json::array(
            {StoryTest::talk("n1", "aside", "narrator", "The harbour lights went out **one by one**."),
             StoryTest::talk("m1", "dialogue", "a1", "We leave at dawn. *Bring the map.*"),
             StoryTest::talk("o1", "dialogue", "b1", "风太大了，船走不了。"),
             StoryTest::talk("u1", "dialogue", "gone", "Who is there?"),
             StoryTest::talk("m2", "dialogue", "a1", "Then we walk.")});
        // Five of five read, so that the five rows are in the list.
        doc["last_read_index"] = 5;
        doc["roles"][0]["base64"] = fromQString(pictureData(QColor(0xE0, 0x8E, 0x45)));
        doc["roles"][1]["base64"] = fromQString(pictureData(QColor(0x4A, 0x9E, 0x8C)));
        // The language is part of the id, so each run has a story of its own.
        StoryDetailPage *page = openStory(doc, QStringLiteral("shot_") + language);
        auto *list = page->findChild<LazyRowList *>("StoryTalkList");
        StoryTalkView *narration = talkAt(page, 0), *main = talkAt(page, 1), *other = talkAt(page, 2),
                      *unknown = talkAt(page, 3);
        // Narration centred, the main role on the right, the others on the left.
        QVERIFY(narration->look().aside);
        // The middles may differ by 2 px, since halving whole pixel widths rounds.
        QVERIFY(std::abs(narration->findChild<QWidget *>("StoryTalkText")->geometry().center().x() -
                         narration->width() / 2) <= 2);
        QVERIFY(main->bubbleRect().right() > main->width() / 2);
        QVERIFY(other->bubbleRect().left() < other->width() / 2);
        // The bubble has to leave the inset free, so that the side it stands on can be told even
        // for a long text.
        QVERIFY(main->bubbleRect().width() <= main->width() - StoryTalkView::kBubbleInset);
        auto *avatar = other->findChild<AvatarWidget *>("StoryTalkAvatar");
        QCOMPARE(avatar->avatarSize(), 40.0);
        // A talk whose role is gone from the cast is still shown, with a substitute name in the
        // current language and an icon in place of the picture.
        QCOMPARE(unknown->look().roleName,
                 language == QLatin1String("en") ? QStringLiteral("Unknown role") : QStringLiteral("未知角色"));
        QVERIFY(unknown->findChild<AvatarWidget *>("StoryTalkAvatar")->showsIcon());
        // The last talk's action row is opened for the picture. This makes the row taller, so the
        // list is scrolled to its end again afterwards; talkAt() has moved it in the meantime.
        tap(talkAt(page, 4));
        QVERIFY(TestKit::waitFor([&] { return talkAt(page, 4)->actionRowHeight() == StoryTalkView::kActionRow; }));
        list->scrollToEnd();
        // With the prefix from shot() the name becomes story_reader_en or story_reader_zh, so the
        // two languages do not overwrite each other.
        shot(m_host->window.get(), "reader_" + language);

        QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(10, 10), button(page)->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(button(page), &press);
        QDialog *d = WidgetTestHost::dialog("StoryContinueDialog");
        QVERIFY(d);
        shot(d, "continue_dialog_" + language);
        QVERIFY(WidgetTestHost::click(d, "StoryDialogCancel"));
        // Both rewrite dialogs are opened from the same talk and left by Cancel, so the story is
        // unchanged and the first dialog is out of the way when the second one is looked up.
        for (const auto &[action, dialogName, file] :
             {std::tuple{"StoryTalkRewriteSubsequent", "StoryRewriteDialog", "rewrite_dialog_"},
              std::tuple{"StoryTalkRewriteSentence", "StoryRewriteSentenceDialog", "rewrite_sentence_dialog_"}}) {
            contextMenu(talkAt(page, 2));
            menuAction(action)->trigger();
            d = WidgetTestHost::dialog(dialogName);
            QVERIFY(d);
            shot(d, file + language);
            QVERIFY(WidgetTestHost::click(d, "StoryDialogCancel"));
        }
    }
};

KOVRA_TEST_MAIN(TestStoryDetailPage)
#include "tst_story_detail_page.moc"
