// The list row pieces: the row column clears its rows and shows one state at a time; row
// gestures deliver a click a turn later, the menu at the pointer and Delete, and pass on what
// has no action; a selection tick toggles a turn later; the edit and delete buttons each run
// their action once; the named edit-or-delete row edits only while its page lives; a click
// card runs its action on a left release over it only; a key move keeps the focus on the row;
// a row's revealed buttons show while it is hovered or focused and hide when it is neither.

#include "TestKit.h"
#include "widgets/rows/ClickFrame.h"
#include "widgets/rows/RowColumn.h"
#include "widgets/rows/RowGestures.h"
#include "widgets/rows/RowReorder.h"
#include "widgets/rows/SelectionBar.h"
#include "widgets/rows/SwipeRow.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <memory>

// Drives the row helpers with synthetic Qt events and compares counters, item orders and widget
// flags. The class has no members, so each slot builds its own widgets and hands the helpers
// lambdas that write to its locals. Where an action is meant to come a turn later, a slot first
// checks that nothing has run yet and only then waits with TestKit::waitFor. That order matters,
// because waiting first would also pass for an action called at once.
class TestRowPieces : public QObject {
    Q_OBJECT

private slots:
    void columnClearsAndShowsOneState() {
        QWidget page;
        // An out parameter: make() stores the new column's layout here, and starting from null
        // lets the check below prove it did.
        QVBoxLayout *list = nullptr;
        QScrollArea *scroll = RowColumn::make(&page, list, {8, 0, 8, 160});
        QVERIFY(list);
        QCOMPARE(list->contentsMargins(), QMargins(8, 0, 8, 160));
        // Spacing 4 and an always visible vertical bar are what a caller gets when leaving out the
        // last two arguments.
        QCOMPARE(list->spacing(), 4);
        QCOMPARE(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        struct BarCase {
            RowColumn::Bar bar;
            Qt::ScrollBarPolicy vertical, horizontal;
        };
        // Both modes give the vertical bar the same policy, so only the horizontal policy tells
        // them apart.
        for (const BarCase &c : {BarCase{RowColumn::Bar::NoHorizontal, Qt::ScrollBarAsNeeded, Qt::ScrollBarAlwaysOff},
                                 BarCase{RowColumn::Bar::AsNeeded, Qt::ScrollBarAsNeeded, Qt::ScrollBarAsNeeded}}) {
            QVBoxLayout *other = nullptr;
            QScrollArea *area = RowColumn::make(&page, other, {}, 2, c.bar);
            QCOMPARE(other->spacing(), 2);
            QCOMPARE(area->verticalScrollBarPolicy(), c.vertical);
            QCOMPARE(area->horizontalScrollBarPolicy(), c.horizontal);
        }
        // QPointer turns null when the label is destroyed, so the wait below sees the actual
        // deletion and not just the removal from the layout.
        QPointer<QLabel> row = new QLabel(QStringLiteral("row"));
        list->addWidget(row);
        list->addStretch(1);
        // Takes the stretch out too: the count goes from 2 to 0 at once, while the label itself
        // may die later.
        RowColumn::clear(list);
        QCOMPARE(list->count(), 0);
        QVERIFY(TestKit::waitFor([&] { return row.isNull(); }));
        // Clearing above the stretch keeps it; the row goes out of sight at once.
        QPointer<QLabel> above = new QLabel(QStringLiteral("row"), scroll->widget());
        list->addWidget(above);
        list->addStretch(1);
        RowColumn::clearAboveStretch(list);
        // Of the two items only one may remain, and it has to be the spacer; a count of 1 alone
        // would also fit a kept row.
        QCOMPARE(list->count(), 1);
        QVERIFY(list->itemAt(0)->spacerItem());
        // No event loop has run since the clearing, so the label must still exist here, already
        // hidden. Without the hiding it would stay painted until its deletion.
        QVERIFY(above && above->isHidden());
        QVERIFY(TestKit::waitFor([&] { return above.isNull(); }));

        QLabel loading, empty;
        struct Case {
            bool isLoading, isEmpty, loadingShown, emptyShown, listShown;
        };
        // Loading wins over empty: the first case sets both flags and expects only the loading
        // label. The list shows only when both flags are false.
        for (const Case &c : {Case{true, true, true, false, false}, Case{true, false, true, false, false},
                              Case{false, true, false, true, false}, Case{false, false, false, false, true}}) {
            RowColumn::showState(&loading, &empty, scroll, c.isLoading, c.isEmpty);
            // isHidden() reads the widget's own flag. isVisible() would be no use here, as the
            // page is never shown and that makes its children invisible whatever showState() did.
            QCOMPARE(!loading.isHidden(), c.loadingShown);
            QCOMPARE(!empty.isHidden(), c.emptyShown);
            QCOMPARE(!scroll->isHidden(), c.listShown);
        }
    }

    void gesturesReachTheirActions() {
        QWidget page;
        auto *row = new QLabel(QStringLiteral("row"), &page);
        row->setFocusPolicy(Qt::StrongFocus);
        int clicks = 0, deletes = 0;
        QPoint menuAt;
        // The actions go by position: click, menu, delete and, as further down, activate. An empty
        // one means the row has no such action.
        RowGestures::install(row, &page, {[&] { ++clicks; }, [&](const QPoint &at) { menuAt = at; }, [&] { ++deletes; }});
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(clicks, 0); // a turn later
        QVERIFY(TestKit::waitFor([&] { return clicks == 1; }));
        QTest::mouseClick(row, Qt::RightButton);
        // Gives a click queued by mistake the chance to run; without this turn the count would be
        // 1 either way.
        QCoreApplication::processEvents();
        QCOMPARE(clicks, 1);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(3, 4), QPoint(30, 40));
        QVERIFY(QCoreApplication::sendEvent(row, &menu));
        // The action gets the global position (30, 40), not the local (3, 4), so a menu can be
        // opened there without mapping.
        QCOMPARE(menuAt, QPoint(30, 40));
        QTest::keyClick(row, Qt::Key_Delete);
        // A key without an action must not count: deletes stays at 1 after two key presses.
        QTest::keyClick(row, Qt::Key_A);
        QCOMPARE(deletes, 1);
        // Enter activates a turn later, when the row has that action.
        int activations = 0;
        auto *entered = new QLabel(QStringLiteral("entered"), &page);
        RowGestures::install(entered, &page, {{}, {}, {}, [&] { ++activations; }});
        QTest::keyClick(entered, Qt::Key_Return);
        // Return and the keypad's Enter are different key codes in Qt; both must activate, hence
        // the 2 awaited below.
        QTest::keyClick(entered, Qt::Key_Enter);
        QCOMPARE(activations, 0);
        QVERIFY(TestKit::waitFor([&] { return activations == 2; }));

        // Without actions the events go on to the row.
        auto *plain = new QLabel(QStringLiteral("plain"), &page);
        RowGestures::install(plain, &page, {[&] { ++clicks; }, {}, {}});
        QContextMenuEvent other(QContextMenuEvent::Mouse, QPoint(1, 1), QPoint(10, 10));
        other.ignore();
        QCoreApplication::sendEvent(plain, &other);
        QCOMPARE(menuAt, QPoint(30, 40));
    }

    void buttonsShowWhileHoveredOrFocused() {
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        // A second widget that takes focus, needed later to draw it away from the row.
        auto *other = new QLineEdit(&page);
        auto *row = new QWidget(&page);
        row->setFocusPolicy(Qt::StrongFocus);
        auto *line = new QHBoxLayout(row);
        auto *edit = new QToolButton(row);
        auto *del = new QToolButton(row);
        line->addWidget(edit);
        line->addWidget(del);
        layout->addWidget(other);
        layout->addWidget(row);
        RowGestures::revealOnHover(row, {edit, del});
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Qt sends hover events only to widgets with this attribute. The events sent by hand below
        // would arrive without it, so it needs its own check.
        QVERIFY(row->testAttribute(Qt::WA_Hover));
        // Showing the page shows its children too, except those hidden explicitly, so the buttons
        // must have been hidden before show().
        QVERIFY(edit->isHidden() && del->isHidden());

        // Sends the event straight to the row, so the real pointer plays no part. It is a bare
        // QEvent with only a type; a handler that reads a hover position from it would break here.
        auto send = [row](QEvent::Type type) {
            QEvent event(type);
            QCoreApplication::sendEvent(row, &event);
        };
        send(QEvent::HoverEnter);
        QVERIFY(edit->isVisible() && del->isVisible());
        send(QEvent::HoverLeave); // the row has no focus
        QVERIFY(edit->isHidden() && del->isHidden());

        // Focus shows them; leaving with the pointer keeps them while the focus stays.
        row->setFocus();
        // Qt delivers the focus event only once the window is active, which may take some turns,
        // so this has to wait.
        QVERIFY(TestKit::waitFor([&] { return edit->isVisible(); }));
        send(QEvent::HoverEnter);
        send(QEvent::HoverLeave);
        QVERIFY(edit->isVisible() && del->isVisible());
        other->setFocus();
        QVERIFY(TestKit::waitFor([&] { return edit->isHidden() && del->isHidden(); }));

        // A button deleted with its row's rebuild is skipped.
        delete del;
        send(QEvent::HoverEnter);
        QVERIFY(edit->isVisible());
    }

    // "to" is a gap in the list as it was before the move, from 0 above the first item to 4 below
    // the last. Moving down, the item lands at to - 1, since taking it out shifts the rest up: 0
    // to 3 puts a at index 2, giving "bcad".
    void reorderMovesCountBeforeTheMove_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("after");
        QTest::newRow("down past two") << 0 << 3 << "bcad";
        QTest::newRow("to the end") << 1 << 4 << "acdb";
        QTest::newRow("up to the top") << 3 << 0 << "dabc";
        // Gaps 1 and 2 are the two sides of item 1, so this row and the next leave the order
        // alone.
        QTest::newRow("onto itself") << 1 << 1 << "abcd";
        QTest::newRow("just below itself") << 1 << 2 << "abcd";
        // The last valid index is 3 and the last valid gap is 4; going one past either must leave
        // the list untouched.
        QTest::newRow("out of range") << 4 << 0 << "abcd";
        QTest::newRow("past the end") << 0 << 5 << "abcd";
    }
    void reorderMovesCountBeforeTheMove() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, after);
        QList<QChar> list{u'a', u'b', u'c', u'd'};
        const bool moved = RowReorder::moveItem(list, from, to);
        QCOMPARE(QString(list.constData(), list.size()), after);
        // moveItem() returns true only when the order changed, so the expected result follows from
        // the expected text.
        QCOMPARE(moved, after != QStringLiteral("abcd"));
    }

    // Alt+Down reports the move a turn later; the list builds its rows again and the moved row,
    // now one place lower, keeps the focus. Alt+Up on the top row reports nothing.
    void keyMoveKeepsTheFocusOnTheMovedRow() {
        QWidget host;
        auto *column = new QVBoxLayout(&host);
        QList<QChar> items{u'a', u'b', u'c'};
        QList<std::pair<int, int>> moves;
        // build() and the move callback need each other: build() uses reorder, and the callback
        // calls build(). Both capture by reference, so reorder only has to be set before build()
        // first runs.
        RowReorder *reorder = nullptr;
        std::function<void()> build = [&] {
            RowColumn::clearAboveStretch(column);
            QList<QWidget *> rows;
            for (int i = 0; i < int(items.size()); ++i) {
                auto *row = new QLabel(QString(items[i]));
                row->setObjectName(QString(items[i]));
                row->setFocusPolicy(Qt::StrongFocus);
                // The row is watched under its index at build time. A move makes these indices
                // stale, which is why the callback builds all rows again.
                reorder->watchKeys(row, i);
                // count() - 1 is the index of the stretch, so each row goes in just above it and
                // the rows keep their order. The stretch must therefore be added before the first
                // build().
                column->insertWidget(column->count() - 1, row);
                rows << row;
            }
            reorder->setRows(rows);
        };
        reorder = new RowReorder(&host, [&](int from, int to) {
            moves.append({from, to});
            RowReorder::moveItem(items, from, to);
            build();
        });
        column->addStretch(1);
        build();
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QWidget *a = host.findChild<QWidget *>(QStringLiteral("a"));
        a->setFocus();
        // Sent before the Down key, so a move wrongly reported for the top row would show up in
        // the list of moves checked below.
        QTest::keyClick(a, Qt::Key_Up, Qt::AltModifier);
        QTest::keyClick(a, Qt::Key_Down, Qt::AltModifier);
        QVERIFY(TestKit::waitFor([&] { return !moves.isEmpty(); }));
        // Passing one neighbour from index 0 means gap 2, not 1: a leaves index 0 and lands at 2 -
        // 1 = 1, giving "bac".
        QCOMPARE(moves, (QList<std::pair<int, int>>{{0, 2}}));
        QCOMPARE(QString(items.constData(), items.size()), QStringLiteral("bac"));
        // The window's focus child (set whether or not the window is active).
        QVERIFY(TestKit::waitFor([&] { return host.focusWidget() && host.focusWidget() != a; }));
        // The rebuilt row is a new widget, so it is recognised by its object name and not by its
        // pointer.
        QCOMPARE(host.focusWidget()->objectName(), QStringLiteral("a"));
    }

    void tickTogglesLater() {
        QWidget page;
        QStringList selection;
        auto *box = SelectionBar::tick(&page, QStringLiteral("Tick"), false, &page,
                                       [&] { SelectionBar::toggle(selection, QStringLiteral("a")); });
        QCOMPARE(box->objectName(), QStringLiteral("Tick"));
        QVERIFY(!box->isChecked());
        box->click();
        // click() emits its signals before it returns, so a selection still empty here shows that
        // the toggle was put off.
        QVERIFY(selection.isEmpty());
        QVERIFY(TestKit::waitFor([&] { return selection == QStringList{QStringLiteral("a")}; }));
        // A second toggle of the same id takes it out again.
        SelectionBar::toggle(selection, QStringLiteral("a"));
        QVERIFY(selection.isEmpty());
        QVERIFY(SelectionBar::tick(&page, QStringLiteral("T2"), true, &page, [] {})->isChecked());
    }

    void clickFrameRunsOnALeftReleaseOverIt() {
        int clicks = 0;
        ClickFrame card([&] { ++clicks; });
        card.resize(100, 40);
        QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(50, 20));
        QCOMPARE(clicks, 1);
        QTest::mouseClick(&card, Qt::RightButton, {}, QPoint(50, 20));
        // x = 150 lies outside the card, which is 100 wide. Neither the right click nor this
        // release may raise the count.
        QTest::mouseRelease(&card, Qt::LeftButton, {}, QPoint(150, 20));
        QCOMPARE(clicks, 1);
    }

    void editAndDeleteButtonsRunOnce() {
        QWidget row;
        auto *line = new QHBoxLayout(&row);
        int edits = 0, deletes = 0;
        const SwipeRow::Buttons b = SwipeRow::addEditDelete(
            &row, line, QStringLiteral("RowEdit"), QStringLiteral("RowDelete"), [&] { ++edits; }, [&] { ++deletes; });
        QCOMPARE(b.edit->objectName(), QStringLiteral("RowEdit"));
        QCOMPARE(b.del->objectName(), QStringLiteral("RowDelete"));
        QCOMPARE(line->count(), 2);
        // Both counters are checked after each click, so swapped or doubled connections would
        // show.
        b.edit->click();
        QCOMPARE(edits, 1);
        QCOMPARE(deletes, 0);
        b.del->click();
        QCOMPARE(deletes, 1);
        QCOMPARE(edits, 1);
        QVERIFY(!SwipeRow::expandArrow(&row, true)->pixmap().isNull());
    }

    void namedRowEditsOnlyWhileItsPageLives() {
        QWidget window;
        window.resize(400, 100);
        // A plain QObject is enough, as only its lifetime counts. The unique_ptr lets the test end
        // it while the row lives on.
        auto page = std::make_unique<QObject>();
        int edits = 0;
        auto *content = new QLabel(QStringLiteral("item"));
        auto *row = SwipeRow::editOrDelete(
            QStringLiteral("ItemSwipeRow"), content, page.get(),
            [&]() -> QCoro::Task<> {
                ++edits;
                co_return;
            },
            []() -> QCoro::Task<bool> { co_return false; });
        row->setParent(&window);
        row->setGeometry(0, 0, 400, 60);
        window.show();
        QCOMPARE(row->objectName(), QStringLiteral("ItemSwipeRow"));
        // Drags 300 of the row's 400 pixels to the left. Positions are in the content's own
        // coordinates, which move with it, so content->x() is subtracted: with the content at
        // -270, the last point is 200 - 300 + 270 = 170, which is -100 in the row.
        auto dragLeft = [&] {
            const QPoint start(200, 30);
            QTest::mousePress(content, Qt::LeftButton, {}, start);
            for (int i = 1; i <= 10; ++i) QTest::mouseMove(content, start + QPoint(-30 * i - content->x(), 0));
            QTest::mouseRelease(content, Qt::LeftButton, {}, start + QPoint(-300 - content->x(), 0));
            // The row must have come to rest before the next drag starts from the same point.
            QVERIFY(TestKit::waitFor([&] { return row->isSettled(); }));
        };
        dragLeft();
        QCOMPARE(edits, 1);
        // The row and its content stay alive, so the second drag still runs and settles; only the
        // edit must not happen.
        page.reset();
        dragLeft();
        QCOMPARE(edits, 1);
    }
};

KOVRA_TEST_MAIN(TestRowPieces)
#include "tst_row_pieces.moc"
