// The faded edges of a list: what they show over the list and what a change under them repaints.
#include "TestKit.h"
#include "widgets/chat/ListEdgeFade.h"

#include <QPaintEvent>
#include <QPainter>
#include <QtTest>

namespace {

// A plain coloured widget that records the rectangles it was asked to paint.
class Solid : public QWidget {
public:
    Solid(QColor color, QWidget *parent) : QWidget(parent), m_color(color) {}
    QList<QRect> painted;

protected:
    void paintEvent(QPaintEvent *event) override {
        painted << event->rect();
        QPainter(this).fillRect(rect(), m_color);
    }

private:
    QColor m_color;
};

int red(const QImage &image, int x, int y) { return qRed(image.pixel(x, y)); }
int blue(const QImage &image, int x, int y) { return qBlue(image.pixel(x, y)); }

} // namespace

class TestListEdgeFade : public QObject {
    Q_OBJECT

private slots:
    void edgesShowTheBackdrop_data() {
        QTest::addColumn<int>("edge");
        QTest::newRow("top") << int(ListEdgeFade::Edge::Top);
        QTest::newRow("bottom") << int(ListEdgeFade::Edge::Bottom);
    }
    void edgesShowTheBackdrop() {
        QFETCH(int, edge);
        QWidget page;
        page.resize(200, 300);
        auto *backdrop = new Solid(Qt::red, &page);
        backdrop->setGeometry(page.rect());
        auto *list = new Solid(Qt::blue, &page);
        list->setGeometry(0, 20, 200, 260);
        auto *fade = new ListEdgeFade(ListEdgeFade::Edge(edge), 50, &page);
        fade->setBackdrop(backdrop);
        fade->place(list->geometry());
        const bool top = edge == int(ListEdgeFade::Edge::Top);
        QCOMPARE(fade->geometry(), top ? QRect(0, 20, 200, 50) : QRect(0, 230, 200, 50));
        QVERIFY(fade->testAttribute(Qt::WA_TransparentForMouseEvents));

        const QImage shot = page.grab().toImage();
        const int edgeRow = top ? 20 : 279;
        const int innerRow = top ? 69 : 230;
        const int middleRow = top ? 45 : 255;
        // At the edge the backdrop, at the inner end the list, between the two a blend.
        QVERIFY2(red(shot, 100, edgeRow) > 240 && blue(shot, 100, edgeRow) < 15, "backdrop at the edge");
        QVERIFY2(blue(shot, 100, innerRow) > 240 && red(shot, 100, innerRow) < 15, "list at the inner end");
        QVERIFY(qAbs(red(shot, 100, middleRow) - 128) < 20);
        QVERIFY(qAbs(blue(shot, 100, middleRow) - 128) < 20);
        // Outside the strip the list is untouched.
        QCOMPARE(QColor(shot.pixel(100, 150)), QColor(Qt::blue));
    }

    void lowListSplitsItsHeight() {
        QWidget page;
        ListEdgeFade top(ListEdgeFade::Edge::Top, 50, &page);
        ListEdgeFade bottom(ListEdgeFade::Edge::Bottom, 32, &page);
        top.place(QRect(0, 0, 100, 40));
        bottom.place(QRect(0, 0, 100, 40));
        QCOMPARE(top.geometry(), QRect(0, 0, 100, 20));
        QCOMPARE(bottom.geometry(), QRect(0, 20, 100, 20));
    }

    // A change inside the list repaints its own rectangle; the strip over it adds only the
    // part it covers, never the whole list.
    void aChangeRepaintsItsRectangleOnly() {
        QWidget page;
        page.resize(200, 300);
        auto *list = new Solid(Qt::blue, &page);
        list->setGeometry(page.rect());
        auto *row = new Solid(Qt::green, list);
        row->setGeometry(0, 260, 200, 40);
        auto *fade = new ListEdgeFade(ListEdgeFade::Edge::Bottom, 32, &page);
        fade->place(list->geometry());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(TestKit::waitFor([&] { return !list->painted.isEmpty(); }));
        list->painted.clear();
        row->painted.clear();
        row->update();
        QVERIFY(TestKit::waitFor([&] { return !row->painted.isEmpty(); }));
        QVERIFY(TestKit::flushEvents());
        for (const QRect &r : std::as_const(list->painted))
            QVERIFY2(r.height() <= 40, "the list repainted beyond the row");
    }
};

QTEST_MAIN(TestListEdgeFade)
#include "tst_list_edge_fade.moc"
