// Message text as a whole: a streamed think block keeps its widget and its open state, closes
// when the thinking ends; a details block opened by a click survives updates and its area is
// at most half the screen high; LivePage tags are looked up once per slug between clears.

#include "LanguageSwitch.h"
#include "PaintSpy.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "widgets/markdown/DetailsWidget.h"
#include "widgets/markdown/LivePageLookup.h"
#include "widgets/markdown/LivePageSlot.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/markdown/MarkdownView.h"
#include "widgets/markdown/ThinkWidget.h"

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <memory>

namespace {
// Waits without blocking the event loop, so widgets go on working while a lookup is pending.
QCoro::Task<> sleep(int ms) { co_await QCoro::sleepFor(std::chrono::milliseconds(ms)); }
} // namespace

// The texts live in one window per test, and LivePage pages come from a loader that answers from
// m_pages after a delay, so the tests decide what exists and can count the lookups. Segment
// widgets are addressed by their position in the text, and keeping the same pointer across
// setContent() is how survival of a widget is checked. Language, card factory and lookup caches
// outlive a test, so init() resets them.
class TestMarkdownBubbleText : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    // Slugs in the order the loader was asked. A lookup answered from the cache adds nothing,
    // which is what the count checks rely on.
    QStringList m_lookups;
    // What the loader can find, by slug; a slug that is missing here comes back as not found.
    QHash<QString, Json> m_pages;
    // Arguments the card factory was called with, one entry per card made.
    QList<LivePageCardArgs> m_cards;

    // Gives the text the height it asks for at width 480 before showing it. The window is its
    // parent and deletes it in cleanup(), so callers do not.
    MarkdownBubbleText *text(const QString &content, MarkdownBubbleOptions options = {}) {
        auto *t = new MarkdownBubbleText(content, options, m_window.get());
        t->resize(480, t->heightForWidth(480));
        t->show();
        return t;
    }
    // A failed QVERIFY returns from this helper alone: the failure is recorded, but the calling
    // function goes on.
    static void setLanguage(const char *code) { QVERIFY(TestKit::switchLanguage(QString::fromLatin1(code))); }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        // Installed once for the whole run; the tests change m_pages and leave the loader as it
        // is.
        LivePageLookup::setLoader([this](QString slug) -> QCoro::Task<std::optional<Json>> {
            m_lookups << slug;
            // The delay keeps a slot in its loading state long enough to be seen, and lets a
            // second text ask for the same slug while the first lookup is still open.
            co_await sleep(60);
            if (m_pages.contains(slug)) co_return std::optional<Json>(m_pages.value(slug));
            co_return std::nullopt;
        });
    }
    void init() {
        // Needed before each test, as the Chinese row of streamingThink() leaves its language set.
        setLanguage("en");
        m_window = std::make_unique<QWidget>();
        m_window->resize(500, 800);
        m_window->show();
        m_lookups.clear();
        m_pages.clear();
        m_cards.clear();
        LivePageLookup::setCardFactory(nullptr);
        // A slug remembered as found or missing by an earlier test would otherwise be answered
        // without calling the loader.
        MarkdownBubbleText::clearLivePageCache();
    }
    void cleanup() { m_window.reset(); }

    // A text made before its owner sizes it places its parts at the first size it is given,
    // also when that size is the default one (no resize event then), as one sized first does.
    void partsPlacedAtTheFirstSize_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("default size") << QSize(100, 30);
        QTest::newRow("bubble width") << QSize(360, 200);
    }
    void partsPlacedAtTheFirstSize() {
        QFETCH(QSize, size);
        const QString content = QStringLiteral("<think>weighing it</think>\n\nThe **answer** is a longer line that "
                                               "wraps at a narrow width.\n\n- one\n- two");
        // Shown before it has content or a size: a geometry equal to the current one sends
        // no resize event.
        auto *late = new MarkdownBubbleText(m_window.get());
        late->show();
        late->setContent(content);
        // For the 100 by 30 row this changes nothing about the size, so placing the parts cannot
        // depend on a resize event.
        late->setGeometry(QRect(QPoint(0, 0), size));
        auto *early = new MarkdownBubbleText(m_window.get());
        early->setGeometry(QRect(QPoint(0, 300), size));
        early->setContent(content);
        early->show();
        QCOMPARE(late->segmentWidgets().size(), 2);
        // Retried because the late text may place its parts only once events run; the text sized
        // first supplies the expected geometry.
        QTRY_COMPARE_WITH_TIMEOUT(late->segmentWidgets().at(1)->geometry(), early->segmentWidgets().at(1)->geometry(),
                                  TestKit::kPatienceMs);
        for (int i = 0; i < 2; ++i) {
            QWidget *part = late->segmentWidgets().at(i);
            QCOMPARE(part->geometry(), early->segmentWidgets().at(i)->geometry());
            QCOMPARE(part->width(), size.width());
        }
        QWidget *body = late->segmentWidgets().at(1);
        // The body gets the height its own text needs at this width, whatever height the whole
        // text was given.
        QCOMPARE(body->height(), body->heightForWidth(size.width()));
    }

    void streamingThink_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("label");
        QTest::newRow("en") << "en"
                            << "Thinking";
        QTest::newRow("zh") << "zh"
                            << "内心独白";
    }
    // Follows one block from its opening tag to its end. It starts closed with a spinner, a click
    // opens it, twenty updates must leave it open, and the closing tag folds it again although the
    // user had opened it.
    void streamingThink() {
        QFETCH(QString, language);
        QFETCH(QString, label);
        setLanguage(language.toLatin1().constData());
        MarkdownBubbleText *t = text(QStringLiteral("<think>abc"));
        auto *think = qobject_cast<ThinkWidget *>(t->segmentWidgets().value(0));
        QVERIFY(think);
        QCOMPARE(think->headerLabel(), label);
        QVERIFY(!think->isExpanded());
        QVERIFY(think->headerSpinnerShown());
        QTest::mouseClick(think->header(), Qt::LeftButton);
        QVERIFY(think->isExpanded());
        // Dots follow the body while the closing tag has not arrived, so "abc" reads "abc...".
        QCOMPARE(think->bodyText(), QStringLiteral("abc..."));
        QString content = QStringLiteral("<think>abc");
        for (int i = 0; i < 20; ++i) {
            content += QStringLiteral(" more");
            t->setContent(content);
            // Comparing pointers catches a widget that was rebuilt and merely looks the same.
            QCOMPARE(t->segmentWidgets().value(0), think);
            QVERIFY(think->isExpanded());
        }
        QVERIFY(think->bodyText().endsWith(QStringLiteral("more...")));
        t->setContent(content + QStringLiteral("</think>answer"));
        // The end of the thinking changes the state of the existing widget and adds the answer as
        // a second segment.
        QCOMPARE(t->segmentWidgets().value(0), think);
        QVERIFY(!think->isExpanded());
        QVERIFY(!think->headerSpinnerShown());
        QVERIFY(think->headerIconShown());
        auto *answer = qobject_cast<MarkdownView *>(t->segmentWidgets().value(1));
        QVERIFY(answer);
        QCOMPARE(answer->markdown(), QStringLiteral("answer"));
        QVERIFY(answer->y() > think->y());
    }

    // A streamed chunk handed to the message text paints its view from the changed block on,
    // as a chunk handed to the view itself does (the text passes its options with each one).
    void streamedChunkRepaintsOnlyTheTail_data() {
        QTest::addColumn<bool>("selectable");
        QTest::newRow("plain") << false;
        QTest::newRow("selectable") << true;
    }
    void streamedChunkRepaintsOnlyTheTail() {
        QFETCH(bool, selectable);
        MarkdownBubbleOptions options;
        options.selectable = selectable;
        QString body;
        // Twelve paragraphs above the last one push it well below the middle of the view, which
        // the check at the end depends on.
        for (int i = 0; i < 12; ++i) body += QStringLiteral("Paragraph %1 of a long reply.\n\n").arg(i);
        MarkdownBubbleText *t = text(body + QStringLiteral("The last one"), options);
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QVERIFY(TestKit::flushEvents());
        auto *view = qobject_cast<MarkdownView *>(t->segmentWidgets().value(0));
        QVERIFY(view);
        // Attached after the first paints have been flushed; they cover the whole view and would
        // spoil the recorded region.
        TestKit::PaintSpy painted(view);
        t->setContent(body + QStringLiteral("The last one grows"), options);
        QVERIFY(TestKit::waitFor([&] { return !painted.region().isEmpty(); }));
        // The first paint ends the wait above; a further flush collects later ones, so a delayed
        // full repaint is caught too.
        QVERIFY(TestKit::flushEvents());
        // A repaint of everything would start at the top, near 0, while the thirteenth paragraph
        // starts far below half the height.
        QVERIFY2(painted.region().boundingRect().top() > view->height() / 2,
                 qPrintable(QString::number(painted.region().boundingRect().top())));
    }

    void detailsSurviveUpdates() {
        // The closing tag is never sent, so each update extends a block that is still open.
        // "intro" is segment 0, which puts the details at 1.
        QString content = QStringLiteral("intro<details><summary>Sum</summary>");
        MarkdownBubbleText *t = text(content);
        auto *details = qobject_cast<DetailsWidget *>(t->segmentWidgets().value(1));
        QVERIFY(details);
        QCOMPARE(details->summary(), QStringLiteral("Sum"));
        QTest::mouseClick(details->header(), Qt::LeftButton);
        QVERIFY(details->isExpanded());
        for (int i = 0; i < 20; ++i) {
            content += QStringLiteral("line %1\n\n").arg(i);
            t->setContent(content);
            QCOMPARE(t->segmentWidgets().value(1), details);
            QVERIFY(details->isExpanded());
        }
        // Enough lines to exceed the limit on the area's height, so the check below really tests
        // the cap.
        for (int i = 0; i < 400; ++i) content += QStringLiteral("more text line %1\n\n").arg(i);
        t->setContent(content);
        // The text gets its full wanted height, so the area's size is not just the result of a
        // cramped parent.
        t->resize(480, t->heightForWidth(480));
        QApplication::processEvents();
        QVERIFY(details->area()->height() <= details->maxAreaHeight());
        // The cap applies to the visible area; the content inside must still hold the last line.
        QVERIFY(details->contentView()->content().endsWith(QStringLiteral("line 399")));
    }

    void livePageLookups() {
        const QString tag = QStringLiteral("<LivePage slug=\"x\">{\"v\":1}</LivePage>");
        MarkdownBubbleText *a = text(tag);
        // Made while the first lookup is still waiting, so this text has to join that lookup
        // instead of starting another.
        MarkdownBubbleText *b = text(QStringLiteral("before ") + tag);
        auto *slotA = qobject_cast<LivePageSlot *>(a->segmentWidgets().value(0));
        QVERIFY(slotA);
        // No event has run since the text was made, so the loader cannot have answered yet.
        QCOMPARE(slotA->state(), LivePageSlot::State::Loading);
        QCOMPARE(slotA->text(), QStringLiteral("Loading LivePage..."));
        auto *slotB = qobject_cast<LivePageSlot *>(b->segmentWidgets().value(1));
        QVERIFY(slotB);
        QVERIFY(TestKit::waitFor([&] {
            return slotA->state() == LivePageSlot::State::NotFound && slotB->state() == LivePageSlot::State::NotFound;
        }));
        // Comparing the whole list checks the slug as well as the single call for two slots.
        QCOMPARE(m_lookups, QStringList{QStringLiteral("x")});
        QCOMPARE(slotA->text(), QStringLiteral("LivePage \"x\" not found"));
        // Stored now: still not found until the caches are cleared.
        m_pages.insert(QStringLiteral("x"),
                       Json{{"slug", "x"}, {"name", "Gauge"}, {"icon", "📈"}, {"show_icon", 1}, {"html_code", "<p>h</p>"}});
        MarkdownBubbleText *c = text(tag + QStringLiteral(" "));
        auto *slotC = qobject_cast<LivePageSlot *>(c->segmentWidgets().value(0));
        QCOMPARE(slotC->state(), LivePageSlot::State::NotFound);
        QCOMPARE(m_lookups.size(), 1);

        // Clearing comes before the next text is made; otherwise the remembered miss would be used
        // again and the stored page would not be asked for.
        MarkdownBubbleText::clearLivePageCache();
        LivePageLookup::setCardFactory([this](const LivePageCardArgs &args, QWidget *parent) {
            m_cards << args;
            return new QLabel(args.name, parent);
        });
        MarkdownBubbleOptions options;
        // No option set here names a theme, yet darkTheme is expected to be true below, together
        // with this light text colour.
        options.style.textColor = QColor(Qt::yellow);
        options.chatId = QStringLiteral("chat-1");
        options.chatEnvironment = Json{{"role", nullptr}, {"mask", nullptr}};
        options.apiConfig = Json{{"id", "api-1"}};
        MarkdownBubbleText *d = text(tag, options);
        auto *slotD = qobject_cast<LivePageSlot *>(d->segmentWidgets().value(0));
        QVERIFY(TestKit::waitFor([&] { return slotD->state() == LivePageSlot::State::Card; }));
        // The second entry is the lookup after the clear; the third text added none.
        QCOMPARE(m_lookups.size(), 2);
        QCOMPARE(m_cards.size(), 1);
        const LivePageCardArgs &args = m_cards.first();
        QCOMPARE(args.slug, QStringLiteral("x"));
        QCOMPARE(args.name, QStringLiteral("Gauge"));
        QCOMPARE(args.icon, QStringLiteral("📈"));
        QVERIFY(args.showIcon);
        QCOMPARE(args.htmlCode, QStringLiteral("<p>h</p>"));
        QVERIFY(args.data == Json({{"v", 1}}));
        QVERIFY(args.darkTheme);
        QCOMPARE(args.textColor, std::optional<QColor>(QColor(Qt::yellow)));
        QCOMPARE(args.chatId, std::optional<QString>(QStringLiteral("chat-1")));
        QVERIFY(args.chatEnvironment == options.chatEnvironment);
        QVERIFY(args.apiConfig == options.apiConfig);
        // Found once: a later view draws the card at once.
        MarkdownBubbleText *e = text(tag, options);
        QCOMPARE(qobject_cast<LivePageSlot *>(e->segmentWidgets().value(0))->state(), LivePageSlot::State::Card);
        QCOMPARE(m_lookups.size(), 2);
    }

    // init() has removed the factory, so the slot stops at Found instead of Card and shows the
    // page's name as its text.
    void foundWithoutFactoryShowsName() {
        m_pages.insert(QStringLiteral("y"), Json{{"slug", "y"}, {"name", "Board"}, {"show_icon", 0}, {"html_code", ""}});
        MarkdownBubbleText *t = text(QStringLiteral("<LivePage slug=\"y\">{}</LivePage>"));
        auto *slot = qobject_cast<LivePageSlot *>(t->segmentWidgets().value(0));
        QVERIFY(TestKit::waitFor([&] { return slot->state() == LivePageSlot::State::Found; }));
        QCOMPARE(slot->text(), QStringLiteral("Board"));
    }
};

KOVRA_TEST_MAIN(TestMarkdownBubbleText)
#include "tst_markdown_bubble_text.moc"
