// The message list's rows: the hint, load-more, topics button and bubbles in their cases; the
// spinner row that ignores clicks; the LivePage environment; a streamed chunk that updates only
// its bubble; reused bubbles that show their own messages; "Show more" kept under the pointer;
// an opening's reset before its first frame that builds the rows in view alone.

#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/chat/pipeline/ChatMessageModel.h"
#include "utils/files/PathUtils.h"
#include "widgets/chat/ChatMessageList.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/markdown/MarkdownView.h"
#include "widgets/progress/Spinner.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <memory>

// Drives a ChatMessageList in an exposed window through its model and its ChatMessageListData,
// then reads the result back through row queries, simulated clicks and image comparison. A test
// usually fills the model with setWindow(), hands over flags and callbacks with setData(), and
// looks at the rows. Two numberings run side by side: row indexes count the special rows too,
// while message indexes count the model's messages alone, and messageIndexOf() leads from the
// first to the second. Layout and streamed text settle in the event loop, so several tests flush
// or wait before they measure.
Q_DECLARE_METATYPE(Json)

class TestChatMessageList : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatMessageModel> m_model;
    // Declared after the model because the list holds a raw pointer to it: members are destroyed
    // in reverse order, so the list goes first.
    std::unique_ptr<ChatMessageList> m_list;

    // The id is the index in decimal and the content is "m" plus the index, so message(49) can be
    // made again later to name the message with id "49" already in the model.
    static Json message(int i, const char *role = "assistant") {
        return Json{{"id", std::to_string(i)}, {"role", role}, {"content", "m" + std::to_string(i)}};
    }
    // Turns the rows into one word each, so a single comparison checks their number, order and
    // kind together.
    QStringList kinds() const {
        QStringList out;
        for (int row = 0; row < m_list->rowCount(); ++row) {
            switch (m_list->rowKind(row)) {
            case ChatMessageList::RowKind::Hint: out << "hint"; break;
            case ChatMessageList::RowKind::LoadMore: out << "more"; break;
            case ChatMessageList::RowKind::Topics: out << "topics"; break;
            case ChatMessageList::RowKind::Bubble:
                // The last-message flag is folded into the word. With the hint and load-more rows
                // ahead of three messages, rows 2, 3 and 4 map to messages 0, 1 and 2, and only
                // row 4 gives "last".
                out << (m_list->paramsFor(m_list->messageIndexOf(row)).isLastMessage ? "last" : "bubble");
                break;
            case ChatMessageList::RowKind::Empty: out << "empty"; break;
            }
        }
        return out;
    }
    // QVERIFY returns from the function it stands in, so this helper must return void.
    static void setLanguage(const char *code) { QVERIFY(TestKit::switchLanguage(QString::fromLatin1(code))); }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // Runs before each data row as well as each plain test, so no case sees rows, callbacks or
    // scroll position left by another.
    void init() {
        // Back to English each time, since specialRowTexts() may have left the language at
        // Chinese.
        setLanguage("en");
        TestKit::freshHome();
        PathUtils::init();
        m_model = std::make_unique<ChatMessageModel>();
        m_list = std::make_unique<ChatMessageList>();
        m_list->setModel(m_model.get());
        // The height decides how many rows are in view; the opening test and the 900 px scroll
        // steps below count on a view much shorter than their chats.
        m_list->resize(600, 800);
        m_list->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_list.get()));
    }
    // The list is released before the model it points to, the same order the member declarations
    // give.
    void cleanup() {
        m_list.reset();
        m_model.reset();
    }

    void rows_data() {
        QTest::addColumn<int>("messages");
        QTest::addColumn<bool>("histories");
        QTest::addColumn<bool>("more");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty, topics, no more") << 0 << true << false << QStringList{"hint", "topics"};
        // Chat histories exist here too, yet the load-more row takes the place of the topics
        // button.
        QTest::newRow("empty, more") << 0 << true << true << QStringList{"hint", "more"};
        QTest::newRow("empty") << 0 << false << false << QStringList{"hint"};
        QTest::newRow("three and more") << 3 << false << true << QStringList{"hint", "more", "bubble", "bubble", "last"};
    }
    void rows() {
        QFETCH(int, messages);
        QFETCH(bool, histories);
        QFETCH(bool, more);
        QFETCH(QStringList, expected);
        std::vector<Json> window;
        for (int i = 0; i < messages; ++i) window.push_back(message(i));
        m_model->setWindow(std::move(window));
        ChatMessageListData data;
        data.hasChatHistories = histories;
        data.hasMoreMessages = more;
        m_list->setData(std::move(data));
        QCOMPARE(kinds(), expected);
    }

    void specialRowTexts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("topics");
        QTest::addColumn<QString>("more");
        QTest::newRow("en") << "en"
                            << "AI-generated · May contain mistakes"
                            << "Set or view topics"
                            << "Load more messages";
        QTest::newRow("zh") << "zh"
                            << "内容由AI生成，使用时请遵守当地法律"
                            << "设置和查看历史话题"
                            << "加载更多后续消息";
    }
    // One data struct goes through three states, handed over again after each change: topics
    // button, load-more row, load-more row while loading.
    void specialRowTexts() {
        QFETCH(QString, language);
        QFETCH(QString, hint);
        QFETCH(QString, topics);
        QFETCH(QString, more);
        // The list already exists when the language changes, so its rows must show the language
        // now in force and not the one it was made under.
        setLanguage(language.toLatin1().constData());
        int opened = 0, loads = 0;
        ChatMessageListData data;
        data.hasChatHistories = true;
        data.onOpenChatManagement = [&] { ++opened; };
        // Passed without a move, because the same struct is changed and handed over twice more.
        m_list->setData(data);
        QCOMPARE(m_list->rowWidget(0)->findChild<QLabel *>(QStringLiteral("aiHint"))->text(), hint);
        auto *button = m_list->rowWidget(1)->findChild<QPushButton *>(QStringLiteral("topicsButton"));
        QCOMPARE(button->text(), topics);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(opened, 1);
        // hasChatHistories stays true, so row 1 turns from the topics button into the load-more
        // row.
        data.hasMoreMessages = true;
        data.onLoadMore = [&] { ++loads; };
        m_list->setData(data);
        // The row widget is fetched again after each setData(), as the earlier one may have been
        // replaced.
        QWidget *row = m_list->rowWidget(1);
        QVERIFY(row->findChildren<QLabel *>().first()->text() == more);
        // The click goes to the row widget itself, two pixels in from its corner, so the row as a
        // whole has to react and not just its label.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(loads, 1);
        // onLoadMore stays set, so a count that remains at 1 shows that the loading state stops
        // the click, not a missing callback.
        data.isLoadingMore = true;
        m_list->setData(data);
        row = m_list->rowWidget(1);
        QVERIFY(!row->findChild<Spinner *>()->isHidden());
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(loads, 1);
    }

    // A chat opening at its end builds the rows in view; the page then hands over its data
    // (the load-more row comes). Before the opening's first frame that reset builds the rows
    // in view alone, the rest following one per event-loop turn; after it, the whole window.
    void openingResetBuildsTheViewAloneUntilItsFrame_data() {
        QTest::addColumn<bool>("painted");
        QTest::newRow("before the first frame") << false;
        QTest::newRow("after the first frame") << true;
    }
    // Counts the built rows that lie outside the view right after setData(), before the event loop
    // can add more.
    void openingResetBuildsTheViewAloneUntilItsFrame() {
        QFETCH(bool, painted);
        std::vector<Json> window;
        for (int i = 0; i < 200; ++i) window.push_back(message(i, i % 2 ? "assistant" : "user"));
        m_model->setWindow(std::move(window));
        // repaint() paints at once, so the first frame is over before setData(). In the other case
        // no events run between setWindow() and setData(), so no frame comes in between.
        if (painted) m_list->viewport()->repaint();
        ChatMessageListData data;
        data.hasMoreMessages = true;
        m_list->setData(std::move(data));
        QVERIFY(m_list->isAtEnd());
        // The view in the content's coordinates, with the scroll offset as its top, to compare
        // with rowRect().
        const QRect view(0, m_list->scrollOffset(), m_list->viewport()->width(), m_list->viewport()->height());
        int outside = 0;
        for (int row : m_list->builtRows()) {
            // A row partly in sight intersects the view and so counts as inside.
            if (!m_list->rowRect(row).intersects(view)) ++outside;
        }
        const int inView = m_list->builtRowCount() - outside;
        // The list is at its end, so the last row must be built; without this, a reset that built
        // nothing would also give zero rows outside.
        QVERIFY(m_list->builtRows().contains(m_list->rowCount() - 1));
        if (painted) QVERIFY2(outside > 0, "the rows around the view are built with the reset");
        else QCOMPARE(outside, 0);
        // The rows around the view follow.
        QTRY_VERIFY_WITH_TIMEOUT(m_list->builtRowCount() > inView + 10, 5000);
    }

    void systemMessageGetsASimpleBubble() {
        m_model->setWindow({message(0, "system"), message(1, "user")});
        m_list->setData(ChatMessageListData());
        // bubbleAt() takes a message index, so 0 is the system message although the hint row comes
        // before it.
        ChatBubble *system = m_list->bubbleAt(0);
        QVERIFY(system);
        QCOMPARE(system->form(), ChatBubble::Form::Simple);
        QVERIFY(m_list->paramsFor(1).isUser);
    }

    void environment() {
        const QString docs = PathUtils::documentsPath();
        const Json record{{"role", {{"avatar", "rel://a.png"}, {"background", "https://h/a.png"}, {"name", "R"}}},
                          {"mask", {{"avatar", "/p/m.png"}}}};
        // Kept to show that environmentFor() leaves the record it was given as it was.
        const Json copy = record;
        const Json env = ChatMessageList::environmentFor(record);
        QCOMPARE(toQString(env["role"]["avatar"].get<std::string>()),
                 QStringLiteral("file://") + docs + QStringLiteral("/a.png"));
        QCOMPARE(env["role"]["background"].get<std::string>(), std::string("https://h/a.png"));
        QCOMPARE(env["mask"]["avatar"].get<std::string>(), std::string("file:///p/m.png"));
        QVERIFY(record == copy);
        // A record with neither part still gives both keys, each null; reading a const Json cannot
        // add a missing key.
        const Json none = ChatMessageList::environmentFor(Json::object());
        QVERIFY(none["role"].is_null());
        QVERIFY(none["mask"].is_null());
    }

    // Bubbles are made inside the viewport (one style resolution): they draw as a bubble
    // made elsewhere and moved in does.
    void bubblesDrawAsMovedInOnes_data() {
        QTest::addColumn<QString>("role");
        QTest::newRow("assistant") << "assistant";
        QTest::newRow("user") << "user";
    }
    void bubblesDrawAsMovedInOnes() {
        QFETCH(QString, role);
        std::vector<Json> window;
        for (int i = 0; i < 3; ++i) {
            Json m = message(i, role.toLatin1().constData());
            // Covers bold, italic, inline code and wrapping, where fonts or styles resolved
            // differently would show in the pixels.
            m["content"] = "**Bold** and *italic* text, `code`, and a line long enough to wrap in the bubble. " +
                           std::to_string(i);
            window.push_back(m);
        }
        m_model->setWindow(std::move(window));
        m_list->setData(ChatMessageListData());
        m_list->scrollToEnd();
        // The middle message, so the bubble compared is not the last one.
        ChatBubble *bubble = m_list->bubbleAt(1);
        QVERIFY(bubble);
        QCOMPARE(bubble->parentWidget(), m_list->viewport());
        // Made without a parent from the same parameters, then moved into the viewport, which
        // makes it the reference for the list's own bubble.
        auto *moved = new ChatBubble(m_list->paramsFor(1));
        moved->setParent(m_list->viewport());
        moved->resize(bubble->size());
        // setParent() hides a widget, so it has to be shown again.
        moved->show();
        // The heights must agree before the images are taken, or the comparison would fail on size
        // alone.
        QVERIFY(TestKit::waitFor([&] { return moved->height() == bubble->height(); }));
        QCOMPARE(moved->grab().toImage(), bubble->grab().toImage());
        // Removed by hand so no stray child stays in the viewport; if a check above fails, the
        // viewport owns it and deletes it.
        delete moved;
    }

    void streamedChunkUpdatesOnlyItsBubble() {
        std::vector<Json> window;
        for (int i = 0; i < 50; ++i) window.push_back(message(i, i % 2 ? "assistant" : "user"));
        m_model->setWindow(std::move(window));
        m_list->setData(ChatMessageListData());
        m_list->scrollToEnd();
        ChatBubble *last = m_list->bubbleAt(49);
        ChatBubble *before = m_list->bubbleAt(48);
        QVERIFY(last && before);
        MarkdownBubbleText *text = last->text();
        QString content = QStringLiteral("m49");
        for (int i = 0; i < 10; ++i) {
            // Each chunk hands over the whole text so far, not the added piece: "m49 more", then
            // "m49 more more", and so on.
            content += QStringLiteral(" more");
            // message(49) still carries the content "m49" after the first round, so the model has
            // to find its message without relying on the content.
            QVERIFY(m_model->setContent(message(49), content));
        }
        // Waits for the text to end in two added words and not for each chunk, so updates may be
        // merged on their way to the bubble.
        QVERIFY(TestKit::waitFor([&] { return text->content().endsWith(QStringLiteral("more more")); }));
        // The same pointers as before the chunks: neither bubble, nor the text widget inside, was
        // built anew.
        QCOMPARE(m_list->bubbleAt(49), last);
        QCOMPARE(m_list->bubbleAt(48), before);
        QCOMPARE(last->text(), text);
    }

    // A long reply shows in parts; each "Show more" press adds the next part above the
    // button, which stays under the pointer, so the next press hits it again (not the action
    // row's Copy) until the text ends.
    void showMoreStaysUnderThePointer_data() {
        QTest::addColumn<bool>("atEnd");
        QTest::newRow("list at its end") << true;
        QTest::newRow("rows below") << false;
    }
    void showMoreStaysUnderThePointer() {
        QFETCH(bool, atEnd);
        std::vector<Json> window;
        for (int i = 0; i < 4; ++i) window.push_back(message(i, i % 2 ? "assistant" : "user"));
        std::string text;
        // Just over two and a half chunks: the first part shows at once, one press brings the
        // second, and another brings the remaining half, hence the two presses expected below.
        for (int i = 0; text.size() < size_t(2.5 * MarkdownView::kRenderChunk); ++i)
            text += "Paragraph " + std::to_string(i) + " with words enough to wrap along the line.\n\n";
        Json reply = message(4);
        reply["content"] = text;
        window.push_back(reply);
        if (!atEnd) window.push_back(message(5, "user"));
        m_model->setWindow(std::move(window));
        ChatMessageListData data;
        // The undo callback counts its calls; it must stay at 0, as a press that missed the button
        // could land on the action row.
        int undone = 0;
        data.onUndoOrBacktrack = [&](const QString &) { ++undone; };
        m_list->setData(std::move(data));
        m_list->scrollToEnd();
        QVERIFY(TestKit::flushEvents());
        ChatBubble *bubble = m_list->bubbleAt(4);
        QVERIFY(bubble);
        bubble->toggleActionRow();
        // Not a condition wait: the row grows for 300 ms, counting as visible while it grows, and
        // only then does the list scroll it into view.
        QTest::qWait(800);
        QVERIFY(TestKit::waitFor([&] { return !m_list->isAnimating(); }));
        QVERIFY(TestKit::flushEvents());
        QVERIFY(m_list->isFullyVisible(bubble->actionRow()));
        auto *button = bubble->findChild<QToolButton *>(QStringLiteral("markdownShowMore"));
        // The button's parent is the Markdown view. A missing button gives a null view, so the one
        // check below covers both.
        auto *view = qobject_cast<MarkdownView *>(button ? button->parentWidget() : nullptr);
        QVERIFY(view && button->isVisible());
        QVERIFY(m_list->isFullyVisible(button));
        // Taken once in screen coordinates and kept for all presses, like a pointer the user
        // doesn't move.
        const QPoint pointer = button->mapToGlobal(button->rect().center());
        int presses = 0;
        while (view->isTruncated()) {
            // Bounds the loop, so a view that stays truncated fails the test instead of hanging
            // it.
            QVERIFY2(presses < 3, "the text should end after two presses");
            // Pressed where the pointer is: whatever lies there now takes the click.
            QWidget *under = QApplication::widgetAt(pointer);
            QCOMPARE(under, static_cast<QWidget *>(button));
            const qsizetype before = view->renderedMarkdown().size();
            QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFromGlobal(pointer));
            ++presses;
            QVERIFY(TestKit::flushEvents());
            QVERIFY(view->renderedMarkdown().size() > before);
            // Checked only while text remains, since after the last part there is nothing more for
            // the button to show.
            if (view->isTruncated()) QCOMPARE(button->mapToGlobal(button->rect().center()), pointer);
        }
        QCOMPARE(presses, 2);
        QCOMPARE(view->renderedMarkdown(), view->markdown());
        QCOMPARE(undone, 0);
        QVERIFY(bubble->isActionRowOpen());
    }

    // Scrolling a long chat reuses the bubbles that leave the window: each bubble shows its
    // own message, in the form and with the last-message actions a new one would have.
    void scrolledBubblesShowTheirMessages() {
        std::vector<Json> window;
        for (int i = 0; i < 1500; ++i) {
            // User wins over system: message 7 is a system message, while 57 also divides by 3 and
            // is the user's.
            Json m = message(i, i % 3 == 0 ? "user" : (i % 50 == 7 ? "system" : "assistant"));
            // Every fourth message carries a thought before its answer, so reuse also passes
            // between bubbles with and without one.
            if (i % 4 == 1)
                m["content"] = "<think>thought " + std::to_string(i) + "</think>answer " + std::to_string(i);
            window.push_back(m);
        }
        m_model->setWindow(std::move(window));
        ChatMessageListData data;
        // Empty callbacks are enough here: they are set so the bubbles' parameters include the
        // actions, and nothing presses them.
        data.onEdit = [](const Json &) {};
        data.onDelete = [](const Json &) {};
        data.onUndoOrBacktrack = [](const QString &) {};
        m_list->setData(std::move(data));
        // Running up to 1000 past the end with 900 px steps makes sure one pass is clamped to the
        // very end. With a maximum of 2000 the offsets are 0, 900, 1800 and 2700, the last one
        // scrolled to 2000.
        for (int offset = 0; offset <= m_list->maxScrollOffset() + 1000; offset += 900) {
            m_list->scrollTo(std::min(offset, m_list->maxScrollOffset()));
            QVERIFY(TestKit::flushEvents());
            for (int row : m_list->builtRows()) {
                const int i = m_list->messageIndexOf(row);
                // Special rows such as the hint have no message and give a negative index.
                if (i < 0) continue;
                ChatBubble *bubble = m_list->bubbleAt(i);
                QVERIFY(bubble);
                // Worked out again from the message index, so it holds what a new bubble would
                // get, whatever the reused one showed before.
                const ChatBubbleParams expected = m_list->paramsFor(i);
                QVERIFY(bubble->params().message == expected.message);
                QCOMPARE(bubble->params().isLastMessage, expected.isLastMessage);
                // The expected form repeats the role choice above: simple for system messages,
                // swipeable for the rest.
                QCOMPARE(bubble->form(),
                         i % 50 == 7 && i % 3 != 0 ? ChatBubble::Form::Simple : ChatBubble::Form::Swipeable);
                QCOMPARE(bubble->text()->content(), toQString(expected.message["content"].get<std::string>()));
                // A height left over from the bubble's former message would differ from the one
                // its present text needs.
                QCOMPARE(bubble->height(), bubble->heightForWidth(bubble->width()));
            }
        }
        // Rows that left the window are kept as spares; with none, the loop above would not have
        // tested reuse.
        QVERIFY(m_list->spareRowCount() > 0);
    }
};

KOVRA_TEST_MAIN(TestChatMessageList)
#include "tst_chat_message_list.moc"
