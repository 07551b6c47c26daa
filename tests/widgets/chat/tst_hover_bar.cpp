// Where a bubble's hover bar (Edit, Delete) lies: clear of the bubble's text and its name tag
// wherever the part of the row in sight leaves room, with its captions or its icons alone, and
// within sight when a tall bubble's top is scrolled away; and the bar following its row in a
// scrolled list while it shows.

#include "TestKit.h"
#include "widgets/chat/HoverBar.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

namespace {
// A reply's row at the window's first width, as the one-to-one bubble lays it out: the bubble
// from 54 px to the row's 16 px margin, its name tag over its top edge, the text 12 px inside.
constexpr int kRow = 400;
const QSize kFull(139, 23), kIcons(50, 23);

HoverBar::Around reply(int tagWidth, int boxWidth = 330, int height = 200) {
    HoverBar::Around a;
    a.box = QRect(54, 24, boxWidth, height);
    if (tagWidth > 0) a.tag = QRect(62, 3, tagWidth, 25);
    a.text = a.box.adjusted(12, 12, -12, -12);
    return a;
}

// A reply without a name tag: the bubble at the row's top margin.
HoverBar::Around untagged() {
    HoverBar::Around a;
    a.box = QRect(54, 8, 330, 200);
    a.text = a.box.adjusted(12, 12, -12, -12);
    return a;
}

// The user's own message: at the row's right, its tag at the bubble's right edge.
HoverBar::Around own(int tagWidth) {
    HoverBar::Around a;
    a.box = QRect(kRow - 16 - 340, 24, 340, 200);
    a.tag = QRect(a.box.right() + 1 - tagWidth, 3, tagWidth, 25);
    a.text = a.box.adjusted(12, 12, -12, -12);
    a.freeLeft = true;
    return a;
}

QString text(const QRect &r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}
} // namespace

Q_DECLARE_METATYPE(HoverBar::Around)

class TestHoverBar : public QObject {
    Q_OBJECT

private slots:
    // Each case: the bubble, the row's width and the part in sight, and where the bar goes:
    // "beside" the bubble, on the "tag line" (both clear of text and tag), or over the
    // "corner" in sight; and whether it shows its icons alone.
    void placement_data() {
        QTest::addColumn<HoverBar::Around>("around");
        QTest::addColumn<int>("rowWidth");
        QTest::addColumn<QRect>("shown");
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<QRect>("unveiled");
        QTest::newRow("short reply, room beside")
            << reply(90, 120, 41) << kRow << QRect() << "beside" << false << QRect();
        QTest::newRow("long reply, name") << reply(90) << kRow << QRect() << "tag line" << false << QRect();
        QTest::newRow("long reply, name and voice badge")
            << reply(118) << kRow << QRect() << "tag line" << false << QRect();
        QTest::newRow("long reply, long name and badges")
            << reply(200) << kRow << QRect() << "tag line" << true << QRect();
        // The icons alone pass the bubble's edge to the row's margin to clear the tag.
        QTest::newRow("long reply, tag to the bubble's edge")
            << reply(280) << kRow << QRect() << "tag line" << true << QRect();
        QTest::newRow("narrow row, name and voice badge")
            << reply(118, 190) << 260 << QRect() << "tag line" << true << QRect();
        QTest::newRow("own long message, name") << own(40) << kRow << QRect() << "tag line" << false << QRect();
        QTest::newRow("own long message, long mask name") << own(260) << kRow << QRect() << "tag line" << true << QRect();
        // No line above the text to hold it, nothing beside: the corner is the last resort.
        QTest::newRow("tag across the row") << reply(330) << kRow << QRect() << "corner" << true << QRect();
        QTest::newRow("long reply, no tag")
            << untagged() << kRow << QRect(0, 0, kRow, 240) << "corner" << true << QRect();
        // A tall reply whose top is scrolled away: within sight, beside it when there is room.
        QTest::newRow("tall reply, tag out of sight")
            << reply(118, 330, 2400) << kRow << QRect(0, 900, kRow, 500) << "corner" << true << QRect();
        QTest::newRow("tall reply, tag half in sight")
            << reply(118, 330, 2400) << kRow << QRect(0, 15, kRow, 500) << "corner" << true << QRect();
        // Off the list's faded top edge when the rest holds it.
        QTest::newRow("tall reply, tag out of sight, faded edge")
            << reply(118, 330, 2400) << kRow << QRect(0, 900, kRow, 500) << "corner" << true << QRect(0, 950, kRow, 418);
        QTest::newRow("tall reply, faded edges leave no room")
            << reply(118, 330, 2400) << kRow << QRect(0, 900, kRow, 500) << "corner" << true << QRect(0, 950, kRow, 20);
        QTest::newRow("tall reply in a wide row, out of sight")
            << reply(118, 600, 2400) << 1000 << QRect(0, 900, 1000, 500) << "beside" << false << QRect();
        QTest::newRow("tall reply in a wide row, bottom in sight")
            << reply(118, 600, 2400) << 1000 << QRect(0, 2300, 1000, 132) << "beside" << false << QRect();
    }
    void placement() {
        QFETCH(HoverBar::Around, around);
        QFETCH(int, rowWidth);
        QFETCH(QRect, shown);
        QFETCH(QString, where);
        QFETCH(bool, compact);
        QFETCH(QRect, unveiled);
        const HoverBar::Spot spot = HoverBar::place(around, rowWidth, shown, kFull, kIcons, unveiled);
        const QRect at = spot.rect;
        const QString seen = QStringLiteral("bar at %1 (%2), box %3, tag %4, text %5")
                                 .arg(text(at), spot.compact ? QStringLiteral("icons") : QStringLiteral("captions"),
                                      text(around.box), text(around.tag), text(around.text));
        QCOMPARE(spot.compact, compact);
        QCOMPARE(at.size(), compact ? kIcons : kFull);
        QVERIFY2(at.left() >= 0 && at.right() < rowWidth, qPrintable(seen));
        if (!shown.isNull()) QVERIFY2(at.top() >= shown.top() && at.bottom() <= shown.bottom(), qPrintable(seen));
        const QRect tagClear = around.tag.adjusted(-around.gap, 0, around.gap, 0);
        if (where == QLatin1String("beside")) {
            QVERIFY2(!at.intersects(around.box), qPrintable(seen));
            // Level with the part of the bubble in sight.
            QVERIFY2(at.intersects(QRect(0, around.box.top(), rowWidth, around.box.height()) &
                                   (shown.isNull() ? QRect(0, 0, rowWidth, 1 << 20) : shown)),
                     qPrintable(seen));
        } else if (where == QLatin1String("tag line")) {
            QVERIFY2(at.bottom() < around.text.top(), qPrintable(seen));
            QVERIFY2(!at.intersects(tagClear), qPrintable(seen));
            QVERIFY2(at.intersects(QRect(0, around.tag.top(), rowWidth, around.tag.height())), qPrintable(seen));
        } else {
            // Over the bubble's free top corner in sight, below the tag where it shows.
            QVERIFY2(around.box.contains(at), qPrintable(seen));
            QVERIFY2(!at.intersects(around.tag), qPrintable(seen));
            const int corner = around.freeLeft ? at.left() - around.box.left() : around.box.right() - at.right();
            QVERIFY2(corner >= 0 && corner <= 4, qPrintable(seen));
            int top = around.box.top();
            if (QRect(at.left(), top + 2, at.width(), at.height()).intersects(tagClear)) top = around.tag.bottom() + 1;
            if (!shown.isNull()) top = std::max(top, shown.top());
            if (unveiled.height() >= at.height() + 4) top = std::max(top, unveiled.top());
            QVERIFY2(at.top() >= top && at.top() <= top + 4, qPrintable(seen));
        }
    }

    // The bar follows its row in a scrolled list while it shows: the row's part in sight moves,
    // the bar stays in it, with its captions when the line above the text comes into sight.
    void followsTheRowInSight() {
        QScrollArea area;
        area.resize(kRow + 20, 300);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        auto *row = new QWidget;
        row->resize(kRow, 2500);
        area.setWidget(row);
        auto *bar = new HoverBar(row);
        bar->addButton(QStringLiteral("edit"), QStringLiteral("edit"), QStringLiteral("Edit"));
        bar->addButton(QStringLiteral("delete"), QStringLiteral("delete"), QStringLiteral("Delete"));
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        const HoverBar::Around around = reply(118, 330, 2400);
        const auto inSight = [&] {
            const QRect view(row->mapFrom(area.viewport(), QPoint(0, 0)), area.viewport()->size());
            return view.contains(bar->geometry());
        };
        area.verticalScrollBar()->setValue(1000);
        bar->show();
        bar->placeBy(around);
        QVERIFY2(inSight(), qPrintable(text(bar->geometry())));
        QVERIFY(bar->isCompact());
        for (int offset : {1400, 600, 2200}) {
            area.verticalScrollBar()->setValue(offset);
            QVERIFY2(inSight(), qPrintable(QStringLiteral("at %1: %2").arg(offset).arg(text(bar->geometry()))));
            QVERIFY(around.box.contains(bar->geometry()));
        }
        // Back at the top: on the tag's line again, with the captions.
        area.verticalScrollBar()->setValue(0);
        QVERIFY2(bar->geometry().bottom() < around.text.top(), qPrintable(text(bar->geometry())));
        QVERIFY(!bar->isCompact());
        // Once hidden it no longer follows.
        const QRect left = bar->geometry();
        bar->hide();
        area.verticalScrollBar()->setValue(1500);
        QCOMPARE(bar->geometry(), left);
    }
};

KOVRA_TEST_MAIN(TestHoverBar)
#include "tst_hover_bar.moc"
