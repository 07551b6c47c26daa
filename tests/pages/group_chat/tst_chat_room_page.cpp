// The group chat room on screen over an in-memory store: title, back guard, drafts, the
// input box's rules and mention insertion, stopping a turn, the message list's rows and
// gestures, the settings page with its dialogs, and the last-context dialog.

#include "Fakes.h"
#include "GroupChatFakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/group_chat/ChatRoomPage.h"
#include "pages/group_chat/GroupChatSettingsPage.h"
#include "pages/group_chat/GroupContextDialog.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/group_chat/GroupChatSession.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/group_chat/GroupChatBubble.h"
#include "widgets/group_chat/GroupChatInputBox.h"
#include "widgets/group_chat/GroupChatMessageList.h"
#include "widgets/images/BlurredBackdrop.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

using WidgetTest::dialog;
using WidgetTest::toast;

namespace {

// Builds the smallest role these tests use, a name plus a fixed "desp" text. Callers that need
// more, such as a voice for Bob, add it to the returned object.
Json role(const char *name) {
    Json r = Json::object();
    r["name"] = name;
    r["desp"] = "d";
    return r;
}

// Matches on the dynamic property "sender" and returns the first hit, so with several messages
// from one sender the others are passed over. Returns null while the row is not built yet, which
// is why the tests wait on this call before they use its result.
GroupChatBubble *bubbleOf(GroupChatMessageList *list, const QString &sender) {
    for (GroupChatBubble *b : list->findChildren<GroupChatBubble *>())
        if (b->property("sender").toString() == sender) return b;
    return nullptr;
}

// The pointer entering a widget.
void hover(QWidget *target) {
    const QPointF at(5, 5);
    // The event is sent straight to the widget and handled before sendEvent returns, so the real
    // cursor never moves. A Leave event has to be sent by hand in the same way.
    QEnterEvent enter(at, at, target->mapToGlobal(at));
    QCoreApplication::sendEvent(target, &enter);
}

// Drags a widget sideways by dx with the left button; positions are in the widget's own
// coordinates, which move with it, so each is corrected by how far it has moved already.
void drag(QWidget *target, int dx) {
    const QPoint start(target->width() / 2, target->height() / 2);
    // Read before the press, because from then on the row may shift the widget.
    const int origin = target->x();
    QTest::mousePress(target, Qt::LeftButton, {}, start);
    for (int i = 1; i <= 6; ++i) {
        // Not a condition wait: paces the moves like a hand (the row reads the drag's speed).
        QTest::qWait(20);
        // Step i aims at i sixths of dx, so a drag of 480 goes to 80, 160 and so on up to 480. The
        // change of target->x() since the press is then taken off.
        QTest::mouseMove(target, start + QPoint(dx * i / 6 - (target->x() - origin), 0));
    }
    // Not a condition wait: held still before letting go.
    QTest::qWait(120);
    QTest::mouseRelease(target, Qt::LeftButton, {}, start + QPoint(dx - (target->x() - origin), 0));
}

// A read-aloud service whose synthesis fails; it keeps what it was asked.
class FailingSpeech : public ChatSpeech {
public:
    // Static because the registered factory makes the object and hands it over, so the test never
    // holds the instance. The list outlives each data row and has to be cleared before the next
    // one.
    static inline QStringList asked;
    // The co_return after the throw is never reached, but it makes this function a coroutine. The
    // exception is therefore kept in the task and comes out where the task is awaited, instead of
    // being thrown at the call itself.
    QCoro::Task<> speak(QString text, Json apiConfig, Json roleConfig, QString filterMode) override {
        asked = {text, str(apiConfig, "speechModel"), str(roleConfig, "name"), filterMode};
        throw std::runtime_error("synth down");
        co_return;
    }
    QCoro::Task<> stop() override { co_return; }
    bool isPlaying(const QString &) const override { return false; }
    void dispose() override {}
};

// Gives one streamed chat completion event, for example {"choices":[{"delta":{"content":"word
// "}}]}. dump() without an indent writes it on a single line, so it fits one data line of an event
// stream.
QByteArray delta(const char *text) {
    Json event = Json::object();
    event["choices"] = Json::array({Json::object({{"delta", Json::object({{"content", text}})}})});
    return QByteArray::fromStdString(event.dump());
}

} // namespace

// Most tests follow one pattern: init() makes a new window, navigator and store, record() gives a
// room, open() pushes its page, and the test then drives the widgets and reads the effect from the
// store, the session or a toast. Widgets are found by object name, so renaming one in the page
// breaks the tests that look for it. Work that finishes through the event loop is awaited with
// TestKit::waitFor rather than checked at once.
class TestChatRoomPage : public QObject {
    Q_OBJECT
private slots:
    // Runs once, ahead of the first init(), which already switches the language.
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // Qt Test calls this before every test function and again before every data row. The language
    // is set back to English here, so a "zh" row cannot leak into the row after it.
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        QVERIFY(TestKit::switchLanguage("en"));
        m_host = std::make_unique<WidgetTestHost>(QSize(800, 900), WidgetTestHost::Navigator::Without);
        // A navigator of its own size, which the tests resize apart from the window.
        m_nav = new AppNavigator(m_host->window.get());
        m_nav->resize(800, 900);
        m_nav->push(new QWidget); // the home page under the room
        m_nav->show();
        // A new store per row means that messages, drafts and recorded calls start empty. The test
        // shares it with the page, so it can still read released or draftText once the page is
        // gone.
        m_store = std::make_shared<FakeGroupStore>();
    }
    void cleanup() {
        // Destroys the window and with it the navigator and its pages, so m_nav points at nothing
        // valid until the next init(). The flush that follows lets deferred deletions run inside
        // this test and not in the next one.
        m_host.reset();
        QVERIFY(TestKit::flushEvents());
    }

    void titleFallback_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::newRow("en") << "en"
                            << "Group chat";
        QTest::newRow("zh") << "zh" << QString::fromUtf8("群聊");
    }
    void titleFallback() {
        QFETCH(QString, language);
        QFETCH(QString, title);
        // The switch comes before the page is opened, so the fallback title is built in the row's
        // language.
        QVERIFY(TestKit::switchLanguage(language));
        Json r = record();
        // The key is removed altogether rather than set to an empty string, so this covers a
        // record that has no title.
        r.erase("title");
        ChatRoomPage *page = open(r);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("groupTitle"))->text(), title);
    }

    void backGuard() {
        ChatRoomPage *page = open(record());
        // A QPointer turns null when its page is destroyed, so the test can tell that the room was
        // left without touching a deleted object.
        QPointer<ChatRoomPage> guard(page);
        page->handleBackPress();
        QCOMPARE(toast(), QStringLiteral("Please click back again to exit group chat"));
        // The test clock is moved by hand, so nothing really waits. The two gaps bound the guard:
        // a press 10001 ms after the last one counts as a first press again, while one 3000 ms
        // later counts as the second and leaves.
        TestKit::clock().advanceMs(10001);
        page->handleBackPress();
        QVERIFY(guard);
        QCOMPARE(toast(), QStringLiteral("Please click back again to exit group chat"));
        TestKit::clock().advanceMs(3000);
        // It is the press before this one, not the very first, that armed the guard now in force.
        page->handleBackPress();
        QVERIFY(TestKit::waitFor([&] { return !guard; }));
        // The store is let go as part of closing, which may finish after the page itself has been
        // deleted, so it has its own wait.
        QVERIFY(TestKit::waitFor([&] { return m_store->released; }));
    }

    void draftRestoredWithCaretAtEnd() {
        // The draft has to be in the store before open(), since the page restores it on opening.
        m_store->hasDraft = true;
        m_store->draftText = QStringLiteral("half typed");
        ChatRoomPage *page = open(record());
        auto *field = page->findChild<QPlainTextEdit *>(QStringLiteral("groupInputField"));
        QVERIFY(TestKit::waitFor([&] { return field->toPlainText() == QLatin1String("half typed"); }));
        // "half typed" has 10 characters, so position 10 is behind the last one. The typed "!"
        // below lands at the end only because of this.
        QCOMPARE(field->textCursor().position(), 10);
        QTest::keyClicks(field, QStringLiteral("!"));
        // Typing is saved to the store without any explicit save. The wait allows for the write
        // coming some time after the key press.
        QVERIFY(TestKit::waitFor([&] { return m_store->draftText == QLatin1String("half typed!"); }));
        field->clear();
        // Emptying the field removes the draft rather than storing an empty one, so hasDraft has
        // to go back to false.
        QVERIFY(TestKit::waitFor([&] { return !m_store->hasDraft; }));
    }

    void inputBoxRules() {
        ChatRoomPage *page = open(record());
        auto *box = page->findChild<GroupChatInputBox *>();
        auto *send = box->findChild<QToolButton *>(QStringLiteral("groupSend"));
        auto *regenerate = box->findChild<QToolButton *>(QStringLiteral("groupRegenerate"));
        auto *mention = box->findChild<QToolButton *>(QStringLiteral("groupMention"));
        QVERIFY(!send->isEnabled());
        QVERIFY(!regenerate->isEnabled()); // no messages
        // Text made only of blanks and line breaks counts as empty, so send stays off.
        box->field()->setPlainText(QStringLiteral("  \n "));
        QVERIFY(!send->isEnabled());
        box->field()->setPlainText(QStringLiteral("hi"));
        QVERIFY(send->isEnabled());
        // The first argument puts the box into its processing state. The field turns read-only and
        // all three buttons go off, although "hi" is still in the field.
        box->setState(true, false);
        QVERIFY(box->field()->isReadOnly());
        QVERIFY(!send->isEnabled());
        QVERIFY(!regenerate->isEnabled());
        QVERIFY(!mention->isEnabled());
        // The spy is made after the first edits and counts for the rest of the test. The later
        // checks expect running totals of 0, 1 and 2, not fresh counts.
        QSignalSpy sends(box, &GroupChatInputBox::sendRequested);
        QTest::keyClick(box->field(), Qt::Key_Return);
        QTest::keyClick(box->field(), Qt::Key_Return, Qt::ControlModifier);
        // Both key presses went to the field itself, so this shows that the keyboard obeys the
        // processing state as well as the disabled button does.
        QCOMPARE(sends.count(), 0);
        box->setState(false, false);
        // The store holds no messages here, yet the button comes on: it follows what setState()
        // was last told.
        QVERIFY(regenerate->isEnabled());
        // The chat page's keys: Enter and Ctrl+Enter send, Shift+Enter adds a line.
        box->field()->moveCursor(QTextCursor::End);
        // The caret was moved first because setPlainText() leaves it at the start. Without that
        // the new line would go in front and give "\nhi".
        QTest::keyClick(box->field(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(box->field()->toPlainText(), QStringLiteral("hi\n"));
        QCOMPARE(sends.count(), 0);
        QTest::keyClick(box->field(), Qt::Key_Return);
        QCOMPARE(sends.count(), 1);
        QTest::keyClick(box->field(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(sends.count(), 2);
        // Nothing sends while an input method composes.
        box->setState(false, false);
        // State and text are set afresh, so whatever the two sends above left behind cannot be the
        // reason that send is off further down.
        box->field()->setPlainText(QStringLiteral("hi"));
        QVERIFY(send->isEnabled());
        // This carries only preedit text and commits nothing, as when a pinyin word is half typed.
        // The document still reads "hi", so it is the composition alone that must hold sending
        // back.
        QInputMethodEvent composing(QStringLiteral("ni"), {});
        QApplication::sendEvent(box->field(), &composing);
        QTest::keyClick(box->field(), Qt::Key_Return);
        // Return during a composition belongs to the input method, so the total stays at 2.
        QCOMPARE(sends.count(), 2);
        QVERIFY(!send->isEnabled());
        auto *hint = box->findChild<QLabel *>(QStringLiteral("groupSendHint"));
        QVERIFY(hint && hint->isVisible());
        QCOMPARE(hint->text(), QStringLiteral("Enter to send, Shift+Enter for a new line"));
        QCOMPARE(send->toolTip(), QStringLiteral("Send (Enter)"));
    }

    // One click of the bar's back button leaves; the keys keep the guard (above).
    void backButtonLeavesAtOnce() {
        ChatRoomPage *page = open(record());
        QPointer<ChatRoomPage> guard(page);
        page->findChild<QToolButton *>(QStringLiteral("groupBack"))->click();
        QVERIFY(TestKit::waitFor([&] { return !guard; }));
    }

    void mentionInsertion_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("expectedCaret");
        // "@Li " is 4 characters long. Put in at caret 2 it splits "abcd" into "ab@Li cd" and
        // leaves the caret at 2 + 4 = 6. No blank is added in front, even though a letter stands
        // there.
        QTest::newRow("focused, at the caret") << "abcd" << true << 2 << "ab@Li cd" << 6;
        // Without focus the mention goes to the end, whatever the caret was. A blank separates it
        // from "hi", so the length and the caret are 2 + 1 + 4 = 7.
        QTest::newRow("unfocused, appended") << "hi" << false << 0 << "hi @Li " << 7;
        // There is nothing to separate from, so no leading blank is added and the caret ends at 4.
        QTest::newRow("unfocused, empty") << "" << false << 0 << "@Li " << 4;
    }
    void mentionInsertion() {
        QFETCH(QString, text);
        QFETCH(bool, focused);
        QFETCH(int, caret);
        QFETCH(QString, expected);
        QFETCH(int, expectedCaret);
        ChatRoomPage *page = open(record());
        QPlainTextEdit *field = page->findChild<GroupChatInputBox *>()->field();
        field->setPlainText(text);
        if (focused) {
            field->setFocus();
            // Focus may arrive only after the window system has answered. Insertion depends on it,
            // so going on too early would test the unfocused path.
            QVERIFY(TestKit::waitFor([&] { return field->hasFocus(); }));
            QTextCursor c = field->textCursor();
            c.setPosition(caret);
            field->setTextCursor(c);
        } else {
            // Takes the focus away from the field in case opening the page gave it to the field.
            page->setFocus();
        }
        page->insertAtRoleName(QStringLiteral("Li"));
        QCOMPARE(field->toPlainText(), expected);
        QCOMPARE(field->textCursor().position(), expectedCaret);
        // Whichever widget had the focus before, the field has it afterwards, so the user can type
        // on.
        QVERIFY(TestKit::waitFor([&] { return field->hasFocus(); }));
    }

    void roleStripChipInsertsAndCloses() {
        ChatRoomPage *page = open(record());
        auto *box = page->findChild<GroupChatInputBox *>();
        box->findChild<QToolButton *>(QStringLiteral("groupMention"))->click();
        QVERIFY(box->isRoleListShown());
        // One chip per role in the order of the record, so index 0 is Alice and index 1 is Bob.
        const auto chips = box->findChildren<QPushButton *>(QStringLiteral("groupRoleChip"));
        QCOMPARE(chips.size(), 2);
        box->setState(true, false); // an open strip still inserts while processing
        chips[1]->click();
        QCOMPARE(box->field()->toPlainText(), QStringLiteral("@Bob "));
        // Choosing a role closes the strip, so a second mention needs the mention button again.
        QVERIFY(!box->isRoleListShown());
    }

    void listRows() {
        ChatRoomPage *page = open(record());
        auto *list = page->findChild<GroupChatMessageList *>();
        // With nothing more to load there is no load-more row, so the item count below equals the
        // number of messages.
        m_store->more = false;
        m_store->add("user", QStringLiteral("hello"));
        // An assistant message with empty content stands for a reply that has not begun to arrive,
        // which is drawn as a spinner.
        m_store->add("assistant", QString(), "Alice");
        // No sender is given here, so the name tag falls back to "AI".
        m_store->add("assistant", QStringLiteral("reply"));
        QCOMPARE(list->itemCount(), 3);
        // The item count is right as soon as the store changes, but the row widgets are built
        // later, so the bubbles may be looked up only after this wait.
        QVERIFY(TestKit::waitFor([&] { return list->rows()->builtRowCount() == 3; }));
        const auto bubbles = list->findChildren<GroupChatBubble *>();
        QCOMPARE(bubbles.size(), 3);
        // The user without a mask: "ME" and a 1 px spacer.
        auto *spacer = bubbles[0]->findChild<QWidget *>(QStringLiteral("groupBubbleSpacer"));
        QVERIFY(spacer);
        QCOMPARE(spacer->width(), 1);
        QCOMPARE(bubbles[0]->findChild<QToolButton *>(QStringLiteral("groupBubbleNameTag"))->text(),
                 QStringLiteral("ME"));
        // The empty reply: a 20 x 20 spinner, not swipeable.
        QVERIFY(bubbles[1]->isSimple());
        QCOMPARE(bubbles[1]->findChild<QWidget *>(QStringLiteral("groupBubbleSpinner"))->size(), QSize(20, 20));
        // An ordinary bubble has a SwipeRow as its parent. The spinner is placed without one, so
        // it cannot be dragged to edit or delete.
        QVERIFY(!qobject_cast<SwipeRow *>(bubbles[1]->parentWidget()));
        QVERIFY(qobject_cast<SwipeRow *>(bubbles[2]->parentWidget()));
        QCOMPARE(bubbles[2]->findChild<QToolButton *>(QStringLiteral("groupBubbleNameTag"))->text(),
                 QStringLiteral("AI"));
        // Empty with more to load: only the load-more row.
        m_store->clearMessages();
        // Setting the field tells nobody, so notify() has to follow for the page to see it.
        m_store->more = true;
        m_store->notify();
        // No messages and more to load leaves a single row, the button.
        QCOMPARE(list->itemCount(), 1);
        QVERIFY(TestKit::waitFor([&] { return list->findChild<QPushButton *>(QStringLiteral("groupLoadMore")); }));
        QCOMPARE(list->findChild<QPushButton *>(QStringLiteral("groupLoadMore"))->text(),
                 QStringLiteral("Load more messages"));
    }

    // Read from the newest end: a room opens at its newest message, and stays there when the
    // window's width changes.
    void opensAtTheNewestMessage() {
        // The messages go in before the page is opened, because the test is about where the list
        // stands on its first layout.
        for (int i = 0; i < 120; ++i)
            m_store->add(i % 2 ? "assistant" : "user", QStringLiteral("line %1").arg(i), "Bob");
        ChatRoomPage *page = open(record());
        auto *list = page->findChild<GroupChatMessageList *>();
        // rowWidget() gives null for a row that is not built, so this waits until the newest of
        // the 120 rows, index 119, really exists.
        QVERIFY(TestKit::waitFor([&] { return list->itemCount() == 120 && list->rows()->rowWidget(119); }));
        QVERIFY(list->rows()->isAtEnd());
        // Only rows near the visible part are built. The oldest one has no widget, which also
        // shows that the list did not start at the top and scroll down.
        QVERIFY(!list->rows()->rowWidget(0));
        m_host->window->resize(500, 900);
        // The navigator is resized by itself, as it keeps a size of its own apart from the
        // window's.
        m_nav->resize(500, 900);
        // The narrower viewport is the sign that the new width has reached the list. Checking the
        // position before that would only repeat the earlier check.
        QVERIFY(TestKit::waitFor([&] { return list->rows()->viewport()->width() < 500; }));
        QVERIFY(list->rows()->isAtEnd());
    }

    // A streamed write re-renders its own bubble alone: no other row is updated or rebuilt.
    void streamedChunkTouchesOneBubble() {
        // These take indexes 0 to 299, so the streamed message added next is row 300 and the list
        // has 301 items.
        for (int i = 0; i < 300; ++i) m_store->add(i % 2 ? "assistant" : "user", QStringLiteral("m%1").arg(i), "Alice");
        // The stored message is kept for its id, which the write below needs to address it.
        const Json last = m_store->add("assistant", QStringLiteral("par"), "Bob");
        ChatRoomPage *page = open(record());
        auto *list = page->findChild<GroupChatMessageList *>();
        QVERIFY(TestKit::waitFor([&] { return list->itemCount() == 301 && list->rows()->builtRowCount() > 2; }));
        QVERIFY(TestKit::waitFor([&] { return list->rows()->rowWidget(300); }));
        // Holds the bubble pointers themselves. Finding the same list again after the write proves
        // that no bubble was replaced, which a count alone would not.
        const QList<GroupChatBubble *> before = list->findChildren<GroupChatBubble *>();
        // Created only after the rows have settled, so updates from building the list are not
        // counted.
        QSignalSpy updated(list, &GroupChatMessageList::rowUpdated);
        TestKit::wait(m_store->updateMessageContentById(QString::number(last["id"].get<int>()),
                                                        QStringLiteral("partial"), true, false));
        QCOMPARE(updated.count(), 1);
        // The signal's first argument is the row index, here the streamed row.
        QCOMPARE(updated[0][0].toInt(), 300);
        QCOMPARE(list->findChildren<GroupChatBubble *>(), before);
        auto *text = list->rows()->rowWidget(300)->findChild<MarkdownBubbleText *>(QStringLiteral("groupBubbleText"));
        QVERIFY(text);
        QCOMPARE(text->content(), QStringLiteral("partial"));
        // The session's own copy of the message has to carry the new text too, not just the
        // widget.
        QCOMPARE(str(page->session()->messages().back(), "content"), QStringLiteral("partial"));
    }

    // The rows of the first frame hold what they show: a bubble's hover bar (Edit, Delete) is
    // made when the pointer first enters it, shown while it stays and hidden when it leaves.
    void hoverBarMadeOnFirstEnter() {
        for (int i = 0; i < 40; ++i) m_store->add("assistant", QStringLiteral("reply %1").arg(i), "Alice");
        ChatRoomPage *page = open(record());
        auto *list = page->findChild<GroupChatMessageList *>();
        QVERIFY(TestKit::waitFor([&] { return list->rows()->rowWidget(39); }));
        // More than one bubble has to exist, or finding a single bar later would say nothing about
        // the other rows.
        QVERIFY(list->findChildren<GroupChatBubble *>().size() > 1);
        QVERIFY(!list->findChild<QWidget *>(QStringLiteral("groupBubbleActions")));
        auto *bubble = list->rows()->rowWidget(39)->findChild<GroupChatBubble *>();
        hover(bubble);
        // Searched in the whole list, so this also shows that the neighbouring bubbles got no bar.
        QCOMPARE(list->findChildren<QWidget *>(QStringLiteral("groupBubbleActions")).size(), 1);
        auto *bar = bubble->findChild<QWidget *>(QStringLiteral("groupBubbleActions"));
        QVERIFY(bar && bar->isVisible());
        QVERIFY(bar->findChild<QToolButton *>(QStringLiteral("groupBubbleEdit")));
        QVERIFY(bar->findChild<QToolButton *>(QStringLiteral("groupBubbleDelete")));
        const QRect box = bubble->findChild<QWidget *>(QStringLiteral("groupBubbleBody"))->geometry();
        QVERIFY(!bar->geometry().isEmpty());
        // The bar stands to the right of the body for a role's message. QRect::right() is the last
        // pixel inside the body, so the bar starts beyond it.
        QVERIFY(bar->geometry().left() > box.right());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(bubble, &leave);
        // The bar is hidden and not deleted, so the pointer is still good here.
        QVERIFY(!bar->isVisible());
    }

    // The hover bar lies inside the bubble's row and the room's width at every width: beside a bubble
    // that leaves it room, else over the bubble's free top corner.
    void hoverBarInsideTheRow_data() {
        QTest::addColumn<bool>("user");
        QTest::addColumn<bool>("longText");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("beside");
        // Each side gets five rows, ten in all: the long text at 400, 260 and 160 px, where the
        // bar has to lie over the bubble, then the long text at 1200 and "Hi" at 400, where there
        // is room beside it.
        for (bool user : {false, true}) {
            for (int width : {400, 260, 160})
                QTest::addRow("%s, long, %d", user ? "user" : "role", width) << user << true << width << false;
            QTest::addRow("%s, long, 1200", user ? "user" : "role") << user << true << 1200 << true;
            QTest::addRow("%s, short, 400", user ? "user" : "role") << user << false << 400 << true;
        }
    }
    void hoverBarInsideTheRow() {
        QFETCH(bool, user);
        QFETCH(bool, longText);
        QFETCH(int, width);
        QFETCH(bool, beside);
        QString text = QStringLiteral("Hi");
        if (longText)
            text = QStringLiteral("The road winds past the mill and over the hill to the inn, where the lanterns "
                                  "burn all night and the soup is warm. ")
                       .repeated(3);
        // Set before open(), so the page is laid out at this width from the start. Only the
        // navigator is resized, which lets the 1200 px rows be wider than the 800 px window.
        m_nav->resize(width, 800);
        ChatRoomPage *page = open(record());
        m_store->add(user ? "user" : "assistant", text, user ? nullptr : "Alice");
        auto *list = page->findChild<GroupChatMessageList *>();
        GroupChatBubble *bubble = nullptr;
        // The lambda also sets bubble, so after the wait it points at a bubble that is built and
        // visible.
        QVERIFY(TestKit::waitFor([&] { return (bubble = list->findChild<GroupChatBubble *>()) && bubble->isVisible(); }));
        // Lets pending layout finish before the pointer enters, so the bar is placed against the
        // final size of the bubble. The flush after hover() does the same for the bar.
        QVERIFY(TestKit::flushEvents());
        hover(bubble);
        QVERIFY(TestKit::flushEvents());
        auto *bar = bubble->findChild<QWidget *>(QStringLiteral("groupBubbleActions"));
        QVERIFY(bar && bar->isVisible());
        // The bar in the page's coordinates. Its own geometry is relative to its parent and would
        // not show whether it sticks out of the room.
        const QRect inPage(bar->mapTo(page, QPoint(0, 0)), bar->size());
        // Sideways inside the room (a tall bubble's top may be scrolled out of sight).
        QVERIFY2(bubble->rect().contains(bar->geometry()) && inPage.left() >= 0 && inPage.right() < page->width(),
                 qPrintable(QStringLiteral("the bar at %1,%2 %3x%4 (%5,%6 in the room) in a row of %7x%8, a room "
                                           "%9 px wide")
                                .arg(bar->x())
                                .arg(bar->y())
                                .arg(bar->width())
                                .arg(bar->height())
                                .arg(inPage.x())
                                .arg(inPage.y())
                                .arg(bubble->width())
                                .arg(bubble->height())
                                .arg(page->width())));
        // The bar has to keep its full size, so it may not be squeezed to fit even at 160 px.
        QCOMPARE(bar->size(), bar->sizeHint());
        const QRect box = bubble->findChild<QWidget *>(QStringLiteral("groupBubbleBody"))->geometry();
        // Checks both directions: where "beside" is expected the bar may not touch the body, and
        // in the other rows it has to overlap it.
        QCOMPARE(!bar->geometry().intersects(box), beside);
    }

    // A tall message whose name tag is scrolled out of sight: the hover bar shows in the part
    // of the bubble in sight, and stays there while the list scrolls under the pointer.
    void hoverBarInSightOfATallBubble_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("user");
        for (const char *language : {"en", "zh"})
            for (bool user : {false, true})
                QTest::addRow("%s, %s", language, user ? "user" : "role") << language << user;
    }
    void hoverBarInSightOfATallBubble() {
        QFETCH(QString, language);
        QFETCH(bool, user);
        QVERIFY(TestKit::switchLanguage(language));
        // A narrow room breaks the long text into many lines, which makes the bubble taller than
        // the viewport.
        m_nav->resize(400, 800);
        // About 2,000 characters.
        const QString text = QStringLiteral(
                                 "The road winds past the mill and over the hill to the inn, where the lanterns burn all "
                                 "night. ")
                                 .repeated(22);
        // Added before opening, so the list starts at its end and the top of this one bubble is
        // already out of sight.
        m_store->add(user ? "user" : "assistant", text, user ? nullptr : "Alice");
        ChatRoomPage *page = open(record());
        auto *list = page->findChild<GroupChatMessageList *>();
        GroupChatBubble *bubble = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (bubble = list->findChild<GroupChatBubble *>()) && bubble->isVisible(); }));
        QVERIFY(TestKit::waitFor([&] { return list->rows()->isAtEnd(); }));
        QVERIFY(TestKit::flushEvents());
        QWidget *viewport = list->rows()->viewport();
        auto *tag = bubble->findChild<QWidget *>(QStringLiteral("groupBubbleNameTag"));
        QVERIFY(tag);
        // The list opens at its end: the bubble's top, tag and all, is above the viewport.
        QVERIFY(tag->mapTo(viewport, QPoint(0, tag->height())).y() < 0);
        hover(bubble);
        QVERIFY(TestKit::flushEvents());
        auto *bar = bubble->findChild<QWidget *>(QStringLiteral("groupBubbleActions"));
        QVERIFY(bar && bar->isVisible());
        const QWidget *body = bubble->findChild<QWidget *>(QStringLiteral("groupBubbleBody"));
        // Measures the bar and the body in viewport coordinates, so it can be called again after
        // scrolling. QVERIFY2 returns only from this lambda when it fails, so each call is
        // followed by a look at currentTestFailed() to stop the test itself.
        const auto check = [&](const char *when) {
            const QRect at(bar->mapTo(viewport, QPoint(0, 0)), bar->size());
            const QRect box(body->mapTo(viewport, QPoint(0, 0)), body->size());
            QVERIFY2(viewport->rect().contains(at) && box.contains(at),
                     qPrintable(QStringLiteral("%1: the bar at %2,%3 %4x%5 in a list %6 px high, the bubble %7..%8")
                                    .arg(QLatin1String(when))
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(at.width())
                                    .arg(at.height())
                                    .arg(viewport->height())
                                    .arg(box.top())
                                    .arg(box.bottom())));
        };
        check("hovered");
        if (QTest::currentTestFailed()) return;
        // Moves the content by 250 px without another enter event. The bar therefore has to find
        // its new place from the scrolling alone.
        list->rows()->scrollTo(list->rows()->scrollOffset() - 250);
        QVERIFY(TestKit::flushEvents());
        check("scrolled up");
        if (QTest::currentTestFailed()) return;
    }

    void hoverDeleteAsksFirst_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("cancel keeps it") << false;
        QTest::newRow("confirm deletes it") << true;
    }
    void hoverDeleteAsksFirst() {
        QFETCH(bool, confirm);
        ChatRoomPage *page = open(record());
        m_store->add("assistant", QStringLiteral("reply"), "Alice");
        auto *list = page->findChild<GroupChatMessageList *>();
        QVERIFY(TestKit::waitFor([&] { return list->findChild<GroupChatBubble *>(); }));
        hover(list->findChild<GroupChatBubble *>());
        list->findChild<QToolButton *>(QStringLiteral("groupBubbleDelete"))->click();
        // click() has returned while the dialog is open, so the dialog does not block its caller,
        // and the test can go on to press its buttons.
        QDialog *d = dialog(QStringLiteral("groupConfirmDelete"));
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("Confirm Delete"));
        d->findChild<QPushButton *>(QString::fromLatin1(confirm ? "groupConfirmDeleteYes" : "groupConfirmDeleteNo"))->click();
        if (confirm) QVERIFY(TestKit::waitFor([&] { return m_store->live().empty(); }));
        else {
            // Nothing should happen after a cancel, so there is no condition to wait for. The
            // flush gives a wrongly started deletion the chance to show.
            QVERIFY(TestKit::flushEvents());
            QCOMPARE(m_store->liveContents(), QStringList{"reply"});
        }
    }

    // While the roles stream the send button is a stop button; it, Esc and the back requests
    // stop the turn at once, however long the reply would take: the streaming reply goes, the
    // next role never starts, and the unanswered text returns to the input (or to the draft
    // once the room is gone, for the back button, which also leaves).
    void stopTheTurn_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("aborted");
        QTest::addColumn<QString>("stopTip");
        const QString en = QStringLiteral("Request aborted"), zh = QStringLiteral("请求已中止");
        const QString enTip = QStringLiteral("Stop (Esc)"), zhTip = QStringLiteral("停止 (Esc)");
        // Four ways in two languages give eight rows. The tooltip is checked in each of them, but
        // the aborted toast only for the stop button and Esc.
        for (const QString &way : {QStringLiteral("stop button"), QStringLiteral("Esc"), QStringLiteral("back key"),
                                   QStringLiteral("back button")}) {
            QTest::newRow(qPrintable(way + QStringLiteral(", en"))) << "en" << way << en << enTip;
            QTest::newRow(qPrintable(way + QStringLiteral(", zh"))) << "zh" << way << zh << zhTip;
        }
    }
    void stopTheTurn() {
        QFETCH(QString, language);
        QFETCH(QString, way);
        QFETCH(QString, aborted);
        QFETCH(QString, stopTip);
        QVERIFY(TestKit::switchLanguage(language));
        TestKit::FakeHttpServer server;
        // The server runs for this test alone, so its counts of requests and broken connections
        // start at zero for each row.
        QVERIFY(server.start());
        // A long reply: 60 pieces, 400 ms apart (24 s whole).
        QList<QByteArray> chunks;
        // Each piece is a complete event, so the reply grows by one "word " at a time and the stop
        // lands in the middle of a running stream.
        for (int i = 0; i < 60; ++i) chunks << TestKit::Response::sseBody({delta("word ")});
        chunks << TestKit::Response::sseBody({"[DONE]"});
        TestKit::Response slow = TestKit::Response::sse({});
        slow.streamed(chunks, 400);
        server.on("POST", QStringLiteral("/v1/chat/completions"), slow);
        Json r = record(); // Alice and Bob
        // Sends the room's chat requests to the local server. The base URL ends in /v1, matching
        // the path registered above.
        r["api"] = Json::object({{"id", "a1"},
                                 {"apiSpec", "openai"},
                                 {"apiKey", "sk-room-test"},
                                 {"apiBaseUrl", server.url(QStringLiteral("/v1")).toString().toStdString()},
                                 {"chatModel", "m"}});
        ChatRoomPage *page = open(r);
        QPointer<ChatRoomPage> guard(page);
        auto *box = page->findChild<GroupChatInputBox *>();
        auto *send = box->findChild<QToolButton *>(QStringLiteral("groupSend"));
        box->field()->setPlainText(QStringLiteral("hi"));
        send->click();
        // Alice's reply is arriving.
        QVERIFY(TestKit::waitFor([&] { return m_store->liveContents().value(1).startsWith(QLatin1String("word")); }));
        // Alice's partial text sits at index 1 of the live messages, after the user's "hi" at
        // index 0. From here on the same button serves as the stop button and must be enabled,
        // unlike send during processing.
        QVERIFY(send->property("stop").toBool());
        QVERIFY(send->isEnabled());
        QCOMPARE(send->toolTip(), stopTip);

        if (way == QLatin1String("stop button")) {
            send->click();
        } else if (way == QLatin1String("Esc")) {
            box->field()->setFocus();
            // The key goes to the input field, which is read-only during the turn, so Esc has to
            // work from there too.
            QTest::keyClick(box->field(), Qt::Key_Escape);
        } else if (way == QLatin1String("back key")) {
            QTest::keyClick(page, Qt::Key_Left, Qt::AltModifier);
        } else {
            page->findChild<QToolButton *>(QStringLiteral("groupBack"))->click();
        }
        // The null check comes first because the back button may already have destroyed the page,
        // and reading its session would then touch freed memory.
        QVERIFY(TestKit::waitFor([&] { return !guard || !page->session()->isSending(); }));
        // The server was still sending when the client went away, and Bob was never asked.
        QVERIFY(TestKit::waitFor([&] { return server.clientClosesMidReply() == 1; }));
        // Alice's request is the only one. A turn that ran on to the next role would have made a
        // second.
        QCOMPARE(server.requests().size(), 1);
        // The partial reply and the user's own message both go, since the text is handed back for
        // another try.
        QVERIFY(TestKit::waitFor([&] { return m_store->live().empty(); }));
        if (way == QLatin1String("back button")) {
            QVERIFY(TestKit::waitFor([&] { return !guard; }));
            QVERIFY(TestKit::waitFor([&] { return m_store->released; }));
            // There is no input field left to return the text to, so it has to be found in the
            // stored draft.
            QCOMPARE(m_store->draftText, QStringLiteral("hi"));
            return;
        }
        QVERIFY(guard);
        // In the other three ways the stop is all that happens, and the room stays the current
        // page.
        QCOMPARE(m_nav->currentPage(), page);
        QCOMPARE(box->field()->toPlainText(), QStringLiteral("hi"));
        QVERIFY(!box->field()->isReadOnly());
        QVERIFY(!send->property("stop").toBool());
        QVERIFY(TestKit::flushEvents());
        if (way == QLatin1String("back key")) {
            // The key also asked to leave: the guard is armed, a second press leaves.
            QTest::keyClick(page, Qt::Key_Left, Qt::AltModifier);
            QVERIFY(TestKit::waitFor([&] { return !guard; }));
            return;
        }
        // Only the stop button and Esc get this far, as both back ways have returned above.
        QCOMPARE(toast(), aborted);
        // It floats above the composer, clear of its buttons and hint.
        ToastWidget *shown = ToastUtils::host()->current();
        // The toast and the composer are compared in window coordinates, since they do not share a
        // parent.
        const QRect boxAt(box->mapTo(box->window(), QPoint(0, 0)), box->size());
        QVERIFY2(shown->mapTo(shown->window(), QPoint(0, shown->height())).y() <= boxAt.top(),
                 qPrintable(QStringLiteral("the toast ends at %1, the composer starts at %2")
                                .arg(shown->mapTo(shown->window(), QPoint(0, shown->height())).y())
                                .arg(boxAt.top())));
    }

    // Dragging a bubble toward the end asks before deleting; toward the start it edits and
    // springs back.
    void bubbleDrag_data() {
        QTest::addColumn<bool>("towardEnd");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("toward the end, Cancel") << true << false;
        QTest::newRow("toward the end, Confirm") << true << true;
        QTest::newRow("toward the start") << false << false;
    }
    void bubbleDrag() {
        QFETCH(bool, towardEnd);
        QFETCH(bool, confirm);
        ChatRoomPage *page = open(record());
        m_store->add("assistant", QStringLiteral("reply"), "Alice");
        auto *list = page->findChild<GroupChatMessageList *>();
        QVERIFY(TestKit::waitFor([&] { return bubbleOf(list, QStringLiteral("Alice")); }));
        GroupChatBubble *bubble = bubbleOf(list, QStringLiteral("Alice"));
        auto *swipe = qobject_cast<SwipeRow *>(bubble->parentWidget());
        QVERIFY(swipe);
        // Six tenths of the row's width, so an 800 px row is dragged by 480 px. A negative value
        // drags toward the start.
        const int dx = int(swipe->width() * 0.6) * (towardEnd ? 1 : -1);
        drag(bubble->findChild<QWidget *>(QStringLiteral("groupBubbleText")), dx);
        if (!towardEnd) {
            QDialog *edit = dialog(QStringLiteral("groupEditMessageDialog"));
            QVERIFY(edit);
            auto *field = edit->findChild<TextareaWithFullScreen *>(QStringLiteral("groupEditMessageField"));
            QVERIFY(field);
            QCOMPARE(field->text(), QStringLiteral("reply"));
            // The row springs back while the edit dialog is still open, so the offset is read only
            // after it has settled.
            QVERIFY(TestKit::waitFor([&] { return swipe->isSettled(); }));
            QCOMPARE(swipe->offset(), 0.0);
            // Counts the visible edit dialogs among all top-level windows, since one drag must not
            // open a second on top of the first.
            int shown = 0;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("groupEditMessageDialog") && w->isVisible()) ++shown;
            QCOMPARE(shown, 1);
            QVERIFY(m_store->deletedIds.isEmpty());
            return;
        }
        QDialog *ask = dialog(QStringLiteral("groupConfirmDelete"));
        QVERIFY(ask);
        QCOMPARE(ask->windowTitle(), QStringLiteral("Confirm Delete"));
        ask->findChild<QPushButton *>(QString::fromLatin1(confirm ? "groupConfirmDeleteYes" : "groupConfirmDeleteNo"))
            ->click();
        if (confirm) {
            QVERIFY(TestKit::waitFor([&] { return m_store->live().empty(); }));
            // Flushed before counting, so a second delete of the same message would be seen in
            // deletedIds.
            QVERIFY(TestKit::flushEvents());
            QCOMPARE(m_store->deletedIds.size(), 1);
        } else {
            // Cancelling has to bring the row back as well as keep the message, otherwise the
            // bubble would stay pushed aside.
            QVERIFY(TestKit::waitFor([&] { return swipe->isSettled(); }));
            QCOMPARE(m_store->liveContents(), QStringList{"reply"});
            QVERIFY(m_store->deletedIds.isEmpty());
        }
    }

    // Holding an avatar for 500 ms mentions its sender; a shorter press mentions nobody.
    void avatarHoldMentions() {
        ChatRoomPage *page = open(record());
        m_store->add("assistant", QStringLiteral("a"), "Alice");
        m_store->add("assistant", QStringLiteral("b"), "Bob");
        auto *list = page->findChild<GroupChatMessageList *>();
        // Both bubbles have to exist before avatarOf() is used, as it follows the result of
        // bubbleOf() without a null check.
        QVERIFY(TestKit::waitFor(
            [&] { return bubbleOf(list, QStringLiteral("Alice")) && bubbleOf(list, QStringLiteral("Bob")); }));
        auto avatarOf = [&](const char *sender) {
            return bubbleOf(list, QString::fromLatin1(sender))
                ->findChild<AvatarWidget *>(QStringLiteral("groupBubbleAvatar"));
        };
        QVERIFY(avatarOf("Alice") && avatarOf("Bob"));
        QPlainTextEdit *field = page->findChild<GroupChatInputBox *>()->field();
        // A short press on Alice's avatar: its hold would end before Bob's below.
        QTest::mousePress(avatarOf("Alice"), Qt::LeftButton);
        // Let go at once, which must cancel the hold. If it were still running it would fire
        // before Bob's and put "@Alice " into the field.
        QTest::mouseRelease(avatarOf("Alice"), Qt::LeftButton);
        QElapsedTimer held;
        // Started before the press, so the measured time can only be longer than the real hold,
        // never shorter.
        held.start();
        QTest::mousePress(avatarOf("Bob"), Qt::LeftButton);
        // The button is still down during this wait, so the mention has to come from the hold
        // itself and not from the release.
        QVERIFY(TestKit::waitFor([&] { return !field->toPlainText().isEmpty(); }));
        // The limit is 450 and not 500 because Qt's coarse timers may fire up to 5 percent early,
        // which is 475 ms for a 500 ms hold.
        QVERIFY2(held.elapsed() >= 450, qPrintable(QString::number(held.elapsed())));
        QTest::mouseRelease(avatarOf("Bob"), Qt::LeftButton);
        QCOMPARE(field->toPlainText(), QStringLiteral("@Bob "));
    }

    // A failed synthesis shows its toast, in both languages; without a voice service the
    // failure names it.
    void speechFailureToast_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << "en" << true << "Speech synthesis failed: synth down";
        QTest::newRow("zh") << "zh" << true << QString::fromUtf8("语音合成失败：synth down");
        // The row registers an empty factory, so the failure has to come from the page finding no
        // service and not from the service.
        QTest::newRow("no voice service") << "en" << false << "Speech synthesis failed: Speech service not available";
    }
    void speechFailureToast() {
        QFETCH(QString, language);
        QFETCH(bool, registered);
        QFETCH(QString, expected);
        QVERIFY(TestKit::switchLanguage(language));
        // The list is static and still holds what the row before it asked.
        FailingSpeech::asked.clear();
        ChatPageMedia::registerSpeechFactory(
            registered ? ChatPageMedia::SpeechFactory([] { return std::make_unique<FailingSpeech>(); })
                       : ChatPageMedia::SpeechFactory());
        Json r = record();
        Json bob = role("Bob");
        bob["language_params"] = Json::object({{"voice", "v1"}});
        // Replaces the roles from record() so that Bob has a voice of his own, while Alice stays
        // without one.
        r["roles"] = Json::array({role("Alice"), bob});
        r["api"] = Json::object({{"id", "a1"}, {"apiSpec", "openai"}, {"speechModel", "tts-1"}});
        ChatRoomPage *page = open(r);
        m_store->add("assistant", QStringLiteral("hello"), "Bob");
        auto *list = page->findChild<GroupChatMessageList *>();
        QVERIFY(TestKit::waitFor([&] { return bubbleOf(list, QStringLiteral("Bob")); }));
        auto *tag = bubbleOf(list, QStringLiteral("Bob"))->findChild<QToolButton *>(QStringLiteral("groupBubbleNameTag"));
        QVERIFY(tag->isEnabled());
        // Clicking the name tag is what starts reading the message aloud.
        tag->click();
        QVERIFY(TestKit::waitFor([&] { return toast() == expected; }));
        // In order: the text, the model from the room's API record, the name of the speaking role
        // and the filter mode. The record sets no filter mode, so the last one is the default.
        if (registered) QCOMPARE(FailingSpeech::asked, (QStringList{"hello", "tts-1", "Bob", "outside_brackets"}));
        // The registration is global and not tied to a page, so it is taken off again for the
        // tests that follow.
        ChatPageMedia::registerSpeechFactory({});
    }

    // One room goes through the whole page in steps that build on each other: choose and clear a
    // mask, save the history limits, leave without saving, then save. The last checks rely on the
    // opacity that the unsaved step must not have changed.
    void settingsPage() {
        StorageService storage(Preferences::instance());
        Json masks = Json::array({Json::object({{"id", "m1"}, {"name", "Lin"}})});
        // The masks have to be stored before the settings page opens, because it makes its chips
        // from them when it loads.
        TestKit::wait(storage.lists().saveMaskConfigs(masks));
        ChatRoomPage *page = open(record());
        page->openSettings();
        auto *settings = qobject_cast<GroupChatSettingsPage *>(m_nav->currentPage());
        QVERIFY(settings);
        QVERIFY(TestKit::waitFor([&] { return settings->isLoaded(); }));
        QCOMPARE(settings->opacity(), 1.0); // a record without opacity stays opaque
        auto *maskChip = settings->findChild<QPushButton *>(QStringLiteral("groupMaskChip"));
        QVERIFY(maskChip);
        maskChip->click();
        // The choice reaches the session's record at once, without pressing Save.
        QCOMPARE(str(page->session()->chatRecord()["mask"], "name"), QStringLiteral("Lin"));
        QVERIFY(TestKit::waitFor([&] { return settings->findChild<QPushButton *>(QStringLiteral("groupMaskChip")); }));
        // The chip is looked up again because the chips are made anew after each choice, and
        // maskChip may be deleted by now. A click on the chosen mask takes it off, and the key
        // disappears from the record.
        settings->findChild<QPushButton *>(QStringLiteral("groupMaskChip"))->click();
        QVERIFY(!page->session()->chatRecord().contains("mask"));
        // The history dialog: empty fields give 5 and 5000.
        settings->findChild<QPushButton *>(QStringLiteral("groupHistoryButton"))->click();
        QDialog *history = dialog(QStringLiteral("groupHistoryDialog"));
        QVERIFY(history);
        history->findChild<QLineEdit *>(QStringLiteral("groupHistoryCount"))->clear();
        history->findChild<QLineEdit *>(QStringLiteral("groupMaxTokens"))->clear();
        history->findChild<QPushButton *>(QStringLiteral("groupHistorySave"))->click();
        QVERIFY(TestKit::waitFor([&] { return toast() == QLatin1String("Group chat settings saved"); }));
        QCOMPARE(settings->findChild<QLabel *>(QStringLiteral("groupLimitsLine"))->text(),
                 QStringLiteral("Current settings: each role history message count 5, maximum upstream word count 5000"));
        // The fallback of -1 shows that 5 was really written and is not just a default given back
        // by the read.
        QCOMPARE(Preferences::instance().getInt(QStringLiteral("group_chat_history_count"), -1), 5);
        // Back after moving a slider leaves the room as it was.
        settings->setOpacity(0.2);
        settings->findChild<QToolButton *>(QStringLiteral("groupSettingsBack"))->click();
        QVERIFY(TestKit::waitFor([&] { return m_nav->currentPage() == page; }));
        // The slider had been set to 0.2, and leaving by the back button drops that value.
        QCOMPARE(page->session()->backgroundOpacity(), 1.0);
        // Save stores the record and closes.
        page->openSettings();
        // Opening again gives a new page, as the earlier one was closed and its pointer may not be
        // used any more.
        settings = qobject_cast<GroupChatSettingsPage *>(m_nav->currentPage());
        QVERIFY(TestKit::waitFor([&] { return settings->isLoaded(); }));
        const int stores = m_store->storedRecords.size();
        settings->findChild<QPushButton *>(QStringLiteral("groupSettingsSave"))->click();
        QVERIFY(TestKit::waitFor([&] { return m_nav->currentPage() == page; }));
        // Exactly one more record, so Save writes once and the steps before it are not counted.
        QCOMPARE(m_store->storedRecords.size(), stores + 1);
        QCOMPARE(m_store->storedRecords.last()["background_opacity"].get<double>(), 1.0);
    }

    // On the settings page Ctrl+S saves and closes; Esc, Alt+Left and the mouse's back button
    // leave it unsaved.
    void settingsKeys_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("saves");
        QTest::newRow("Ctrl+S") << "ctrl+s" << true;
        QTest::newRow("Esc") << "esc" << false;
        QTest::newRow("Alt+Left") << "alt+left" << false;
        QTest::newRow("mouse back") << "mouse back" << false;
    }
    void settingsKeys() {
        QFETCH(QString, way);
        QFETCH(bool, saves);
        ChatRoomPage *page = open(record());
        page->openSettings();
        auto *settings = qobject_cast<GroupChatSettingsPage *>(m_nav->currentPage());
        QVERIFY(settings);
        QVERIFY(TestKit::waitFor([&] { return settings->isLoaded(); }));
        // Shortcuts need the active window (the platform may report it active before the
        // application does) and the focus on the page.
        m_host->window->activateWindow();
        QVERIFY(TestKit::waitFor([&] { return QApplication::activeWindow() == m_host->window.get(); }));
        settings->setFocus();
        QVERIFY(TestKit::waitFor([&] { return settings->hasFocus(); }));
        // Taken after the page has loaded, so any record stored while opening is not counted as a
        // save.
        const qsizetype stores = m_store->storedRecords.size();
        if (way == "ctrl+s") QTest::keyClick(settings, Qt::Key_S, Qt::ControlModifier);
        else if (way == "esc") QTest::keyClick(settings, Qt::Key_Escape);
        else if (way == "alt+left") QTest::keyClick(settings, Qt::Key_Left, Qt::AltModifier);
        else QTest::mousePress(settings, Qt::BackButton, {}, QPoint(400, 400));
        // All four ways close the page. Only the count below tells a saved exit from an unsaved
        // one.
        QVERIFY(TestKit::waitFor([&] { return m_nav->currentPage() == page; }));
        QCOMPARE(m_store->storedRecords.size(), stores + (saves ? 1 : 0));
    }

    // The chosen API chip changes nothing; another one replaces the room's service.
    void apiChipReplacesService() {
        StorageService storage(Preferences::instance());
        const Json one = Json::object({{"id", "a1"}, {"name", "One"}, {"apiSpec", "openai"}, {"apiKey", "k1"}});
        const Json two = Json::object({{"id", "a2"}, {"name", "Two"}, {"apiSpec", "openai"}, {"apiKey", "k2"}});
        TestKit::wait(storage.apiConfigs().saveApiConfigs(Json::array({one, two})));
        Json r = record();
        // The room starts with the first configuration, so chip "One" must be checked when the
        // page opens.
        r["api"] = one;
        ChatRoomPage *page = open(r);
        // The service is made some time after the page opens. Without this wait "first" could be
        // null, and the later comparison would mean nothing.
        QVERIFY(TestKit::waitFor([&] { return page->session()->chatService() != nullptr; }));
        const auto first = page->session()->chatService();
        page->openSettings();
        auto *settings = qobject_cast<GroupChatSettingsPage *>(m_nav->currentPage());
        QVERIFY(settings);
        QVERIFY(TestKit::waitFor([&] { return settings->isLoaded(); }));
        auto chips = [&] { return settings->findChildren<QPushButton *>(QStringLiteral("groupApiChip")); };
        auto chipNamed = [&](const QString &name) -> QPushButton * {
            // Hidden chips are skipped, because an old chip may still be a child of the page while
            // it waits to be deleted.
            for (QPushButton *b : chips())
                if (b->text() == name && b->isVisible()) return b;
            return nullptr;
        };
        QVERIFY(TestKit::waitFor([&] { return chipNamed(QStringLiteral("One")) && chipNamed(QStringLiteral("Two")); }));
        QVERIFY(chipNamed(QStringLiteral("One"))->isChecked());
        QVERIFY(!chipNamed(QStringLiteral("Two"))->isChecked());
        // The chips are drawn again after each choice: wait for the old ones to go.
        auto settled = [&] { return chips().size() == 2; };
        chipNamed(QStringLiteral("One"))->click();
        QVERIFY(TestKit::waitFor(settled));
        // Compares the service itself and not its settings, so rebuilding an equal one would fail.
        QCOMPARE(page->session()->chatService(), first);
        QCOMPARE(str(page->session()->chatRecord()["api"], "id"), QStringLiteral("a1"));
        QVERIFY(chipNamed(QStringLiteral("One"))->isChecked());
        chipNamed(QStringLiteral("Two"))->click();
        QVERIFY(TestKit::waitFor(settled));
        QVERIFY(page->session()->chatService() != first);
        // Being different from the first is not enough, since null would pass that check as well.
        QVERIFY(page->session()->chatService() != nullptr);
        QCOMPARE(str(page->session()->chatRecord()["api"], "id"), QStringLiteral("a2"));
        QVERIFY(chipNamed(QStringLiteral("Two"))->isChecked());
        QVERIFY(!chipNamed(QStringLiteral("One"))->isChecked());
    }

    // The chosen mask and API configuration are marked as New conversation marks its choice:
    // the chip is bordered in the primary colour, the others are not. A name too long for the
    // page ends in "…" and shows whole in its tooltip.
    void chosenChipsMarked_data() {
        QTest::addColumn<QString>("chips");
        QTest::newRow("API configurations") << "groupApiChip";
        QTest::newRow("masks") << "groupMaskChip";
    }
    void chosenChipsMarked() {
        QFETCH(QString, chips);
        StorageService storage(Preferences::instance());
        const QString longName = QStringLiteral(
            "A configuration with a name far too long for the page at its first width");
        const Json one = Json::object({{"id", "a1"}, {"name", "One"}, {"apiSpec", "openai"}, {"apiKey", "k1"}});
        const Json two = Json::object({{"id", "a2"}, {"name", fromQString(longName)}, {"apiSpec", "openai"}});
        TestKit::wait(storage.apiConfigs().saveApiConfigs(Json::array({one, two})));
        const Json lin = Json::object({{"id", "m1"}, {"name", "Lin"}});
        const Json sam = Json::object({{"id", "m2"}, {"name", fromQString(longName)}});
        TestKit::wait(storage.lists().saveMaskConfigs(Json::array({lin, sam})));
        Json r = record();
        r["api"] = one;
        r["mask"] = lin;
        // Narrowed before the room opens, so that the long name cannot fit and has to be cut.
        m_nav->resize(400, 800);
        ChatRoomPage *page = open(r);
        page->openSettings();
        auto *settings = qobject_cast<GroupChatSettingsPage *>(m_nav->currentPage());
        QVERIFY(settings);
        QVERIFY(TestKit::waitFor([&] { return settings->isLoaded(); }));
        // Lets chips that were replaced during loading go, so that exactly two are left to count.
        QVERIFY(TestKit::flushEvents());
        const QList<QPushButton *> found = settings->findChildren<QPushButton *>(chips);
        QCOMPARE(found.size(), 2);
        const QColor primary = AppTheme::colors().primary;
        // The colour at the middle of the chip's left edge, inside its border.
        auto edge = [](QPushButton *chip) {
            // Draws the chip into an image and reads the pixel at x = 1, halfway down the left
            // side, where the rounded corners do not reach.
            const QImage image = chip->grab().toImage();
            return QColor(image.pixel(1, image.height() / 2));
        };
        for (QPushButton *chip : found) {
            const bool chosen = chip->isChecked();
            // The chips come in stored order and both choices are the first entry, so the checked
            // chip has to be the first one.
            QCOMPARE(chosen, chip == found.first());
            // Holds in both directions: the chosen chip must show the primary colour there and the
            // other must not.
            QVERIFY2((edge(chip) == primary) == chosen,
                     qPrintable(QStringLiteral("%1 chip's edge is %2, the primary colour %3")
                                    .arg(chosen ? QStringLiteral("the chosen") : QStringLiteral("another"),
                                         edge(chip).name(), primary.name())));
            // The right edge is mapped into the page, so a chip that keeps its full length and
            // runs off the side fails.
            QVERIFY(chip->mapTo(settings, QPoint(chip->width(), 0)).x() <= settings->width());
        }
        QPushButton *cut = found.last();
        QVERIFY2(cut->text().contains(QChar(0x2026)), qPrintable(cut->text()));
        QCOMPARE(cut->toolTip(), longName);
    }

    void resetDialog_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("resets");
        // The word is compared exactly. Neither the case nor blanks around it are forgiven, so
        // "Reset" and " reset" both fail.
        QTest::newRow("capital") << "Reset" << false;
        QTest::newRow("leading blank") << " reset" << false;
        QTest::newRow("exact") << "reset" << true;
    }
    void resetDialog() {
        QFETCH(QString, word);
        QFETCH(bool, resets);
        ChatRoomPage *page = open(record());
        // Gives the room something to lose, so that the refused and the accepted reset can be told
        // apart.
        m_store->add("user", QStringLiteral("a"));
        page->openSettings();
        auto *settings = qobject_cast<GroupChatSettingsPage *>(m_nav->currentPage());
        QVERIFY(TestKit::waitFor([&] { return settings->isLoaded(); }));
        settings->findChild<QPushButton *>(QStringLiteral("groupResetButton"))->click();
        QDialog *d = dialog(QStringLiteral("groupResetDialog"));
        QVERIFY(d);
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("groupResetPrompt"))->text(),
                 QStringLiteral("Please enter \"reset\" to confirm reset the conversation:"));
        d->findChild<QLineEdit *>(QStringLiteral("groupResetWord"))->setText(word);
        d->findChild<QPushButton *>(QStringLiteral("groupResetConfirm"))->click();
        if (resets) {
            // A successful reset also closes the settings page and returns to the room.
            QVERIFY(TestKit::waitFor([&] { return m_nav->currentPage() == page; }));
            QVERIFY(m_store->live().empty());
            QCOMPARE(toast(), QStringLiteral("Chat record reset success"));
        } else {
            QCOMPARE(toast(), QStringLiteral("Chat record reset failed"));
            // After a wrong word the dialog stays open for another try, and the message is
            // untouched.
            QVERIFY(d->isVisible());
            QCOMPARE(m_store->liveContents(), QStringList{"a"});
        }
    }

    // The role background is made off the event loop: dark until it comes, then one blur per
    // settled size; the room closed while its blur runs drops the result.
    void backgroundMadeOffTheWindow() {
        // A blur left in the cache by an earlier page could be reused, and the counts of blurs
        // made would then be off.
        BlurredBackdrop::clearCache();
        QImage picture(1600, 1200, QImage::Format_RGB32);
        picture.fill(QColor(0x30, 0x90, 0x40));
        QVERIFY(picture.save(DataRoot::documentsRoot() + QStringLiteral("/room_bg.jpg"), "JPEG"));
        Json r = record();
        r["roles"][0]["background"] = "rel://room_bg.jpg";
        r["background_blur"] = 8.0;
        ChatRoomPage *page = open(r);
        QVERIFY(TestKit::waitFor([&] { return !page->backdrop().isNull() && !page->backdropPending(); }));
        QVERIFY(!page->backgroundUnreadable());
        BlurredBackdrop *source = page->backdropSource();
        // Read only after the first blur is done. The later check is relative to it, so the number
        // of blurs needed to open does not matter.
        const int made = source->renderCount();
        const QSize before = page->backdrop().size();
        const QSize pageBefore = page->size();
        // The picture has to cover the page in both directions, or bare strips would show at the
        // edges.
        QVERIFY(before.width() >= page->width() && before.height() >= page->height());
        // A message change redraws the room: the same key, no new blur.
        page->rebuild();
        QVERIFY(!page->backdropPending());
        // Five sizes in a row: the old picture stays until the last has settled, then one blur.
        for (int step = 1; step <= 5; ++step) m_nav->resize(800 - 10 * step, 900 - 6 * step);
        // The last of the five steps is 750 x 870. No events have run since, so the old picture
        // must still be there while the new one is pending.
        QVERIFY(page->size() != pageBefore);
        QCOMPARE(page->backdrop().size(), before);
        QVERIFY(page->backdropPending());
        QVERIFY(TestKit::waitFor([&] { return !page->backdropPending(); }));
        // One more blur and not five: sizes passed on the way are skipped.
        QCOMPARE(source->renderCount(), made + 1);
        QVERIFY(page->backdrop().size() != before);

        // Closed while a new strength's blur runs.
        BlurredBackdrop::clearCache();
        r["background_blur"] = 20.0;
        // The second room is built by hand instead of through open(), because open() flushes
        // events and this step needs the blur still running when the page is popped. The store
        // gets its record here, as open() would do.
        m_store->stored = r;
        auto *second = new ChatRoomPage(r, false, m_store);
        m_nav->push(second);
        QVERIFY(second->backdropPending());
        m_nav->pop();
        // Deletes the popped page while its blur may still be working. The next two lines wait for
        // the worker to end and then deliver its result, when nobody is left to take it.
        QVERIFY(TestKit::flushEvents());
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(TestKit::flushEvents());
    }

    void unreadableBackgroundIsVeiled() {
        QFile broken(DataRoot::documentsRoot() + QStringLiteral("/broken_bg.png"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // The file exists and has a picture's suffix but no picture data, so it is the decoding
        // that fails and not the lookup.
        broken.write("no picture here");
        broken.close();
        Json r = record();
        r["roles"][0]["background"] = "rel://broken_bg.png";
        ChatRoomPage *page = open(r);
        QVERIFY(TestKit::waitFor([&] { return page->backgroundUnreadable(); }));
        QVERIFY(page->backdrop().isNull());
        const QImage shot = page->grab().toImage();
        const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        // Lightness runs from 0 to 255, so below 60 means a dark veil at the middle of the page
        // and not a bare light page.
        QVERIFY2(middle.lightness() < 60, qPrintable(middle.name()));
    }

    void contextDialog() {
        GroupContextDialog empty({});
        QVERIFY(empty.findChild<QLabel *>(QStringLiteral("groupContextEmpty")));
        // With nothing to copy the user gets a message of its own instead of the success toast.
        empty.copyAll();
        QCOMPARE(toast(), QStringLiteral("No context messages to copy"));
        const std::vector<Json> ctx{Json::object({{"role", "system"}, {"content", "Be kind"}})};
        GroupContextDialog full(ctx);
        QVERIFY(full.findChild<QLabel *>(QStringLiteral("groupContextTotal"))->text().startsWith(QStringLiteral("~ ")));
        full.copyAll();
        QCOMPARE(toast(), QStringLiteral("All context messages copied"));
        // The check stops after "tokens: ", so the test does not depend on how tokens are counted.
        QVERIFY(TestKit::clipboard().text().startsWith(QStringLiteral("Role: system\nContent: Be kind\ntokens: ")));
        QVERIFY(TestKit::clipboard().text().contains(QStringLiteral("\n\nTotal tokens: ")));
    }

private:
    // A room with the roles Alice and Bob. It has no API, mask, background or opacity, and several
    // tests rely on one of these being absent or add their own to the returned copy.
    Json record() const {
        Json r = Json::object();
        r["id"] = "group-1";
        r["title"] = "Friends";
        r["is_group_chat"] = true;
        r["roles"] = Json::array({role("Alice"), role("Bob")});
        return r;
    }
    // Puts the record into the store first, so the page and the store agree on the room, then
    // pushes the page and lets its first events run. The returned pointer is valid only until the
    // navigator closes the page. Rows and other late work still need a wait.
    ChatRoomPage *open(const Json &r) {
        m_store->stored = r;
        auto *page = new ChatRoomPage(r, false, m_store);
        m_nav->push(page);
        TestKit::flushEvents();
        return page;
    }

    std::unique_ptr<WidgetTestHost> m_host;
    // Belongs to the host's window as its child, so it is never deleted here and is valid only
    // between init() and cleanup().
    AppNavigator *m_nav = nullptr;
    // Shared with the page under test. The test's own reference keeps the fake alive after the
    // room has closed.
    std::shared_ptr<FakeGroupStore> m_store;
};

// Supplies the program's entry point. The moc include below it is needed because the Q_OBJECT
// class is defined in this source file and not in a header.
KOVRA_TEST_MAIN(TestChatRoomPage)
#include "tst_chat_room_page.moc"
