// The fold header's arrow follows its state by every way the state changes: the mouse, the
// keyboard, click(), setChecked, and setChecked with the signals blocked.

#include "ArrowIcon.h"
#include "TestKit.h"
#include "widgets/layout/FoldToggle.h"

#include <QSignalBlocker>
#include <QTest>
#include <functional>

// Runs a fold header through five ways of changing its state, from each of two starting states,
// and compares the arrow in its icon with the state before and after two successive changes. The
// data rows carry the way as a word, and the test turns that word into an action. A new way needs
// both a row and a branch, because a word without a branch ends up in the blocked-signals case.
class TestFoldToggle : public QObject {
    Q_OBJECT
private slots:
    void arrowFollowsTheState_data() {
        QTest::addColumn<bool>("startsOpen");
        QTest::addColumn<QString>("how");
        for (const bool open : {false, true})
            for (const char *how : {"mouse", "space", "click", "setChecked", "blocked"})
                QTest::addRow("%s, %s", open ? "open" : "closed", how) << open << QString::fromLatin1(how);
    }
    void arrowFollowsTheState() {
        QFETCH(bool, startsOpen);
        QFETCH(QString, how);
        QWidget window;
        auto *fold = new FoldToggle(QStringLiteral("Advanced Settings"), startsOpen, &window);
        window.resize(300, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const std::function<void()> change = [&] {
            if (how == QLatin1String("mouse")) QTest::mouseClick(fold, Qt::LeftButton);
            else if (how == QLatin1String("space")) {
                fold->setFocus();
                QTest::keyClick(fold, Qt::Key_Space);
            } else if (how == QLatin1String("click")) fold->click();
            else if (how == QLatin1String("setChecked")) fold->setChecked(!fold->isChecked());
            else {
                // The block lasts until the end of this scope, so an arrow updated from the
                // toggled signal alone would stay behind here.
                const QSignalBlocker quiet(fold);
                fold->setChecked(!fold->isChecked());
            }
        };
        const auto arrowOf = [](bool open) { return open ? QStringLiteral("up") : QStringLiteral("down"); };
        QCOMPARE(TestKit::arrowDirection(fold->icon()), arrowOf(startsOpen));
        for (int turn = 1; turn <= 2; ++turn) {
            change();
            // Odd turns flip the starting state and even turns restore it: starting open, turn 1
            // gives true != true, closed, and turn 2 gives false != true, open.
            const bool open = (turn % 2 == 1) != startsOpen;
            QCOMPARE(fold->isChecked(), open);
            QCOMPARE(TestKit::arrowDirection(fold->icon()), arrowOf(open));
        }
    }
};

KOVRA_TEST_MAIN(TestFoldToggle)
#include "tst_fold_toggle.moc"
