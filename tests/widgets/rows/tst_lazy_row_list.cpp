// The lazy list: only rows near the viewport exist, heights measured on build replace the
// estimate, the first visible row keeps its place when heights above change or rows are put
// in front, rows update in place, scroll to the end and reveal a widget; with prefetch a scroll
// step builds the rows in view first; new rows can start at the end; widgets of rows gone are
// made into new rows.

#include "TestKit.h"
#include "widgets/rows/LazyRowList.h"

#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <memory>

namespace {
class Row : public QLabel {
public:
    explicit Row(int h) : m_h(h) {}
    void setH(int h) {
        m_h = h;
        updateGeometry();
    }
    QSize sizeHint() const override { return QSize(100, m_h); }
    // A wrapping row: as tall as m_h at 400 px wide, taller when narrower.
    bool hasHeightForWidth() const override { return wrap; }
    int heightForWidth(int width) const override { return m_h * 400 / std::max(1, width); }
    int m_h;
    bool wrap = false;
    int updates = 0;
};
} // namespace

class TestLazyRowList : public QObject {
    Q_OBJECT

    std::unique_ptr<LazyRowList> m_list;
    std::vector<QString> m_keys;
    std::vector<int> m_heights;
    std::vector<quint64> m_revs;
    int m_builds = 0;
    bool m_wrap = false;

    void setRows(int n, int first = 0) {
        m_keys.clear();
        m_heights.clear();
        m_revs.clear();
        for (int i = 0; i < n; ++i) {
            m_keys.push_back(QString::number(first + i));
            m_heights.push_back(40 + ((first + i) * 37) % 120);
            m_revs.push_back(1);
        }
    }
    // The rows of m_keys and m_heights, counted builds and updates.
    LazyRowList::Source source() {
        LazyRowList::Source s;
        s.count = [this] { return int(m_keys.size()); };
        s.key = [this](int i) { return m_keys[size_t(i)]; };
        s.revision = [this](int i) { return m_revs[size_t(i)]; };
        s.build = [this](int i) {
            ++m_builds;
            auto *r = new Row(m_heights[size_t(i)]);
            r->wrap = m_wrap;
            r->setText(m_keys[size_t(i)]);
            return r;
        };
        s.update = [this](QWidget *w, int i) {
            auto *r = static_cast<Row *>(w);
            ++r->updates;
            r->setH(m_heights[size_t(i)]);
        };
        return s;
    }
    void install() { m_list->setSource(source()); }
    // Viewport y of a row's widget.
    int yOf(int index) const {
        QWidget *w = m_list->rowWidget(index);
        return w ? w->y() : INT_MIN;
    }
    int firstVisible() const {
        for (int i : m_list->builtRows()) {
            if (QWidget *w = m_list->rowWidget(i); w && w->y() + w->height() > 0) return i;
        }
        return -1;
    }

private slots:
    void init() {
        m_list = std::make_unique<LazyRowList>();
        m_list->resize(400, 600);
        m_list->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_list.get()));
        m_builds = 0;
    }
    void cleanup() {
        m_list.reset();
        m_wrap = false;
    }

    void buildsOnlyNearTheViewport() {
        setRows(10000);
        install();
        const int built = m_list->builtRowCount();
        QVERIFY2(built > 5 && built < 60, qPrintable(QString::number(built)));
        m_list->scrollToEnd();
        QVERIFY(m_list->rowWidget(9999));
        QVERIFY(m_list->isAtEnd());
        const QRect last = m_list->rowRect(9999);
        QCOMPARE(last.height(), m_heights[9999]);
        QCOMPARE(yOf(9999) + last.height(), m_list->viewport()->height());
        QVERIFY(m_list->builtRowCount() < 80);
        QVERIFY(!m_list->rowWidget(0));
        QVERIFY(m_builds < 200);
    }

    void anchorHoldsWhenHeightsAboveChange() {
        setRows(2000);
        install();
        m_list->scrollTo(30000);
        QApplication::processEvents();
        const int first = firstVisible();
        QVERIFY(first > 5);
        const int y = yOf(first);
        // A built row above the first visible one grows.
        const int above = first - 2;
        QVERIFY(m_list->rowWidget(above));
        m_heights[size_t(above)] += 200;
        m_revs[size_t(above)] = 2;
        m_list->rowChanged(above);
        QCOMPARE(yOf(first), y);
        QCOMPARE(static_cast<Row *>(m_list->rowWidget(above))->updates, 1);
    }

    void anchorHoldsWhenRowsArePutInFront() {
        setRows(500, 1000);
        install();
        m_list->scrollToEnd();
        const int first = firstVisible();
        const QString key = m_keys[size_t(first)];
        const int y = yOf(first);
        QWidget *widget = m_list->rowWidget(first);
        // 100 earlier rows arrive in front.
        setRows(600, 900);
        m_list->reload();
        const int now = int(std::find(m_keys.begin(), m_keys.end(), key) - m_keys.begin());
        QCOMPARE(m_list->rowWidget(now), widget); // kept, not rebuilt
        QCOMPARE(yOf(now), y);
    }

    void rowGrowingByItselfIsMeasuredAgain() {
        setRows(10);
        install();
        auto *row = static_cast<Row *>(m_list->rowWidget(3));
        const int below = yOf(4);
        row->setH(row->m_h + 50);
        QVERIFY(TestKit::waitFor([&] { return yOf(4) == below + 50; }));
    }

    void ensureVisibleRevealsAWidget() {
        setRows(300);
        install();
        m_list->scrollTo(0);
        QWidget *target = nullptr;
        // A built row below the viewport.
        for (int i : m_list->builtRows()) {
            if (m_list->rowWidget(i)->y() > 700) {
                target = m_list->rowWidget(i);
                break;
            }
        }
        QVERIFY(target);
        QVERIFY(!m_list->isFullyVisible(target));
        m_list->ensureVisible(target, 0.9, 100);
        QVERIFY(TestKit::waitFor([&] { return !m_list->isAnimating(); }));
        QVERIFY(m_list->isFullyVisible(target));
        QCOMPARE(LazyRowList::enclosing(target), m_list.get());
    }

    // A list kept at its end stays there when a new width changes every row's height.
    void endHoldsThroughAWidthChange_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("narrower: taller rows") << 250 << 600;
        QTest::newRow("wider: shorter rows") << 700 << 600;
        // A list getting lower (an input area growing under it) keeps its end too.
        QTest::newRow("lower") << 400 << 450;
        QTest::newRow("higher") << 400 << 750;
    }
    void endHoldsThroughAWidthChange() {
        QFETCH(int, width);
        QFETCH(int, height);
        m_wrap = true;
        m_list->setStickToEnd(true);
        setRows(500);
        install();
        m_list->scrollToEnd();
        QVERIFY(m_list->isAtEnd());
        const QSize before = m_list->viewport()->size();
        m_list->resize(width, height);
        QVERIFY(TestKit::waitFor([&] { return m_list->viewport()->size() != before; }));
        QVERIFY(m_list->isAtEnd());
        QVERIFY(m_list->rowWidget(499));
        QCOMPARE(yOf(499) + m_list->rowRect(499).height(), m_list->viewport()->height());
    }

    void scrollBarIsExposed() {
        setRows(1000);
        install();
        QCOMPARE(m_list->verticalScrollBar()->maximum(), m_list->maxScrollOffset());
        m_list->verticalScrollBar()->setValue(5000);
        // Measuring the rows built there may move the offset (the first visible row holds).
        QVERIFY(std::abs(m_list->scrollOffset() - 5000) < 2000);
        QCOMPARE(m_list->verticalScrollBar()->value(), m_list->scrollOffset());
        QVERIFY(m_list->rowWidget(m_list->builtRows().first()));
        QVERIFY(!m_list->rowWidget(0));
    }

    // A scroll step with prefetch builds the rows in view at once and the rows around them
    // afterwards, one per event-loop turn, while the first visible row stays put.
    void prefetchBuildsTheViewFirst() {
        m_list->setPrefetch(true);
        setRows(5000);
        install();
        QVERIFY(TestKit::flushEvents()); // the scroll bar shows and narrows the rows once
        m_builds = 0;
        m_list->scrollTo(100000);
        const int first = firstVisible();
        QVERIFY(first > 0);
        const int y = yOf(first);
        // Every row in view is there, and little more (600 px of rows 40 to 159 px high; the
        // measured heights may move the view by a few rows between passes).
        for (int i = first; m_list->rowRect(i).top() < m_list->scrollOffset() + 600; ++i) QVERIFY(m_list->rowWidget(i));
        QVERIFY2(m_builds > 0 && m_builds <= 24, qPrintable(QString::number(m_builds)));
        QVERIFY(!m_list->rowWidget(first - 5));
        const int atOnce = m_builds;
        // Then the window around the view fills, nearest rows first.
        QVERIFY(TestKit::waitFor([&] { return m_list->rowWidget(first - 5) && m_builds > atOnce + 15; }));
        QVERIFY(m_list->rowRect(m_list->builtRows().first()).top() <= m_list->scrollOffset() - 900);
        QCOMPARE(firstVisible(), first);
        QCOMPARE(yOf(first), y);
    }

    // Rows that are all new can start at the end: none at the top is built.
    void reloadAtEndBuildsNoTopRows() {
        setRows(0);
        install();
        setRows(3000);
        m_builds = 0;
        m_list->reloadAtEnd();
        QVERIFY(!m_list->rowWidget(0));
        QVERIFY(m_list->rowWidget(2999));
        m_list->scrollToEnd();
        QVERIFY(m_list->isAtEnd());
        QVERIFY(!m_list->rowWidget(0));
        QVERIFY2(m_builds < 60, qPrintable(QString::number(m_builds)));
    }

    // Rows added at the end cost those rows alone: the rows built stay as they are (neither
    // rebuilt nor updated), the view keeps its place, and the new row is measured like any
    // other. A list that shrank is reloaded.
    void appendedRowsKeepTheRest_data() {
        QTest::addColumn<bool>("prefetch");
        QTest::newRow("window at once") << false;
        QTest::newRow("prefetch") << true;
    }
    void appendedRowsKeepTheRest() {
        QFETCH(bool, prefetch);
        m_list->setPrefetch(prefetch);
        setRows(3000);
        install();
        m_list->scrollToEnd();
        QApplication::processEvents();
        const int first = firstVisible();
        const int y = yOf(first);
        QHash<int, QWidget *> before;
        for (int i : m_list->builtRows()) before.insert(i, m_list->rowWidget(i));
        m_builds = 0;
        m_keys.push_back(QStringLiteral("new"));
        m_heights.push_back(133);
        m_revs.push_back(1);
        m_list->rowsAppended();
        QCOMPARE(m_list->rowCount(), 3001);
        QCOMPARE(yOf(first), y);
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            QCOMPARE(m_list->rowWidget(it.key()), it.value());
            QCOMPARE(static_cast<Row *>(it.value())->updates, 0);
        }
        QCOMPARE(m_builds, 1);
        m_list->scrollToEnd();
        QCOMPARE(m_list->rowRect(3000).height(), 133);
        QCOMPARE(yOf(3000) + 133, m_list->viewport()->height());
        QCOMPARE(m_list->rowRect(3000).top(), m_list->rowRect(2999).bottom() + 1);

        setRows(10);
        m_list->rowsAppended();
        QCOMPARE(m_list->rowCount(), 10);
        QVERIFY(m_list->rowWidget(0));
        QCOMPARE(m_list->rowRect(9).bottom() + 1, m_list->contentHeight());
    }

    // With prefetch, a list opening at its end builds its first frame's rows from the last one
    // up until they fill the view, each at the width it keeps (the scroll bar shown first), so
    // none is laid out twice; the rows above come in the turns after. The wrapping rows of the
    // second case are taller than their estimate, so an estimate of what is in view would
    // build about twice as many.
    void openingAtTheEndBuildsTheViewOnce_data() {
        QTest::addColumn<bool>("wrap");
        QTest::newRow("fixed heights") << false;
        QTest::newRow("wrapping rows") << true;
    }
    void openingAtTheEndBuildsTheViewOnce() {
        QFETCH(bool, wrap);
        m_wrap = wrap;
        m_list->setPrefetch(true);
        setRows(0);
        install();
        QVERIFY(!m_list->verticalScrollBar()->isVisible());
        setRows(3000);
        std::vector<int> widths;
        LazyRowList::Source s = source();
        s.build = [this, &widths, build = s.build](int i) {
            widths.push_back(m_list->viewport()->width());
            return build(i);
        };
        m_list->setSource(std::move(s));
        m_builds = 0;
        widths.clear();
        m_list->reloadAtEnd();
        QVERIFY(m_list->isAtEnd());
        QVERIFY(m_list->verticalScrollBar()->isVisible());
        const int finalWidth = m_list->viewport()->width();
        QVERIFY(finalWidth < 400);
        for (int w : widths) QCOMPARE(w, finalWidth);
        // The rows built are the ones in view, the last at the bottom.
        const int shown = m_builds;
        int inView = 0;
        for (int i = 2999; i >= 0 && m_list->rowRect(i).bottom() >= m_list->scrollOffset(); --i) {
            QVERIFY(m_list->rowWidget(i));
            ++inView;
        }
        QCOMPARE(shown, inView);
        QCOMPARE(yOf(2999) + m_list->rowRect(2999).height(), m_list->viewport()->height());
        // The scroll area's own queued call for the bar leaves the width as it was.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_list->viewport()->width(), finalWidth);
        for (int w : widths) QCOMPARE(w, finalWidth);
        // Then the window above fills, and the list stays at its end.
        QVERIFY(TestKit::waitFor([&] { return m_builds > shown + 5; }));
        QVERIFY(m_list->isAtEnd());
        QCOMPARE(yOf(2999) + m_list->rowRect(2999).height(), m_list->viewport()->height());
    }

    // A reload for the first frame builds the rows in view only, from the top down, each
    // measured before the next: wrapping rows four times taller than the estimate are not
    // built four times over. On a list not shown yet nothing is built until it has its size;
    // a list reloaded while hidden builds its view when shown again. The rows around follow.
    void reloadInViewBuildsTheViewOnly_data() {
        QTest::addColumn<bool>("shown");
        QTest::newRow("shown list") << true;
        QTest::newRow("hidden, shown again") << false;
    }
    void reloadInViewBuildsTheViewOnly() {
        QFETCH(bool, shown);
        m_wrap = true;
        m_list->setPrefetch(true);
        setRows(0);
        install();
        if (!shown) m_list->hide();
        setRows(3000);
        for (int &h : m_heights) h = 300; // about 330 px at the width left by the scroll bar
        m_builds = 0;
        m_list->reloadInView();
        if (!shown) {
            QCOMPARE(m_builds, 0);
            m_list->show();
            QVERIFY(QTest::qWaitForWindowExposed(m_list.get()));
        }
        // 600 px: two rows, the second cut at the bottom.
        QCOMPARE(m_builds, 2);
        QVERIFY(m_list->rowWidget(0) && m_list->rowWidget(1));
        QVERIFY(m_list->rowRect(1).bottom() >= m_list->viewport()->height() - 1);
        QVERIFY(TestKit::waitFor([&] { return m_list->rowWidget(3) != nullptr; }));
        QCOMPARE(m_list->scrollOffset(), 0);
        QCOMPARE(yOf(0), 0);
    }

    // A chat page's list gets a new height right after it opens (its input area and status bar
    // settle): with prefetch, that builds no row above the view at once.
    void newHeightAfterOpeningBuildsNoWindow() {
        m_list->setPrefetch(true);
        m_list->setStickToEnd(true);
        setRows(0);
        install();
        setRows(3000);
        m_list->reloadAtEnd();
        const int opened = m_builds;
        QVERIFY(opened > 0);
        m_builds = 0;
        m_list->resize(400, 560);
        QCOMPARE(m_builds, 0);
        QVERIFY(m_list->isAtEnd());
        QCOMPARE(yOf(2999) + m_list->rowRect(2999).height(), m_list->viewport()->height());
        QVERIFY(TestKit::waitFor([&] { return m_builds > 5; }));
        QVERIFY(m_list->isAtEnd());
    }

    // Rows the view left are kept, laid out, and come back when it returns (not built again);
    // a row that changed meanwhile is built anew.
    void rowsComeBackWhenTheViewReturns() {
        setRows(3000);
        install();
        QVERIFY(TestKit::flushEvents());
        QWidget *first = m_list->rowWidget(0);
        QVERIFY(first);
        m_list->scrollTo(6000);
        QVERIFY(!m_list->rowWidget(0));
        QVERIFY(m_list->parkedRowCount() > 0);
        QVERIFY(m_list->parkedRowCount() <= LazyRowList::kParkedRows);
        m_revs[1] = 2;
        m_list->rowChanged(1);
        m_builds = 0;
        m_list->scrollTo(0);
        QCOMPARE(m_list->rowWidget(0), first);
        QVERIFY(m_list->rowWidget(1));
        QCOMPARE(m_builds, 1); // row 1 only
        QCOMPARE(m_list->rowRect(0).height(), m_heights[0]);
        // Far away, the oldest kept rows go.
        m_list->scrollToEnd();
        m_list->scrollTo(0);
        QVERIFY(m_list->parkedRowCount() <= LazyRowList::kParkedRows);
        // Rows that leave the list for good go with it.
        setRows(10, 5000);
        m_list->reload();
        QCOMPARE(m_list->parkedRowCount(), 0);
    }

    // Widgets of rows that left for good are made into rows entering the window: every row
    // shown is its own, at its own height, and few widgets are ever made. A widget the source
    // cannot reuse is deleted and the row built.
    void rowsLeavingTheWindowAreRecycled_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("reused") << true;
        QTest::newRow("refused") << false;
    }
    void rowsLeavingTheWindowAreRecycled() {
        QFETCH(bool, accept);
        setRows(3000);
        int recycled = 0, refused = 0;
        QList<QPointer<QWidget>> refusedWidgets;
        LazyRowList::Source s = source();
        s.recycle = [&, this](QWidget *w, int i) {
            if (!accept) {
                ++refused;
                refusedWidgets << QPointer<QWidget>(w);
                return false;
            }
            ++recycled;
            auto *r = static_cast<Row *>(w);
            r->setH(m_heights[size_t(i)]);
            r->setText(m_keys[size_t(i)]);
            return true;
        };
        m_list->setSource(std::move(s));
        m_builds = 0;
        for (int offset = 0; offset <= m_list->maxScrollOffset(); offset += 700) {
            m_list->scrollTo(offset);
            QVERIFY(TestKit::flushEvents());
            QSet<QWidget *> seen;
            for (int i : m_list->builtRows()) {
                auto *r = static_cast<Row *>(m_list->rowWidget(i));
                QCOMPARE(r->text(), m_keys[size_t(i)]);
                QCOMPARE(r->height(), m_heights[size_t(i)]);
                QCOMPARE(r->y(), m_list->rowRect(i).top() - m_list->scrollOffset());
                QVERIFY(!seen.contains(r));
                seen.insert(r);
            }
            QVERIFY(m_list->spareRowCount() <= LazyRowList::kSpareRows);
        }
        if (accept) {
            QVERIFY(recycled > 1000);
            // The parked rows, the window and the spares: nothing more was ever made.
            QVERIFY2(m_builds < LazyRowList::kParkedRows + 120, qPrintable(QString::number(m_builds)));
        } else {
            QVERIFY(refused > 100);
            QVERIFY(m_builds > 1000);
            QVERIFY(TestKit::flushEvents());
            for (const auto &w : refusedWidgets) QVERIFY(w.isNull());
        }
    }
};

KOVRA_TEST_MAIN(TestLazyRowList)
#include "tst_lazy_row_list.moc"
