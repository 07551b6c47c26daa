// Toasts stack (an error outranking a hint) and wait when the screen is full; durations by the
// application clock; the error toast's Copy and Close; the persistent toast's action; nothing
// before the host is mounted.

#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextLayout>
#include <memory>

// The tests drive the static ToastUtils calls and read the outcome from the mounted host. The
// host's list changes at once, while the widgets fade, so checks on the list can be immediate and
// checks on what is visible have to wait.
class TestToastUtils : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;

    // Null both when no host is mounted and when the host has no current toast, so helpers built
    // on it need only one check.
    static ToastWidget *current() { return ToastUtils::host() ? ToastUtils::host()->current() : nullptr; }
    // An empty text stands for "no toast", so every message used in these tests has to be
    // non-empty.
    static QString shown() { return current() ? current()->message() : QString(); }
    // Toasts that are on screen (visible, not fading out).
    static int visibleToasts() {
        int n = 0;
        // Searches the host's child widgets and not its list, because a toast that has left the
        // list can still be on screen while it fades.
        for (auto *t : ToastUtils::host()->findChildren<ToastWidget *>()) {
            if (t->isVisible() && !t->testAttribute(Qt::WA_TransparentForMouseEvents)) ++n;
        }
        return n;
    }
    // Looks only inside the current toast; a button of an older toast must be sought from that
    // toast, as waitingHintShowsWhenAPlaceFrees() does. Null when there is no toast or it has no
    // such button.
    static QPushButton *button(const char *name) {
        return current() ? current()->findChild<QPushButton *>(QString::fromLatin1(name)) : nullptr;
    }
    // Static, so that a lambda without captures can reach the window of a toast.
    static QWidget *m_windowOf(QWidget *w) { return w->window(); }
    // A failing QVERIFY returns only from this helper. The failure is recorded, but the calling
    // function goes on.
    static void setLanguage(const char *code) { QVERIFY(TestKit::switchLanguage(QString::fromLatin1(code))); }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // The window has to be on screen before a test starts, because visibility and positions are
    // checked.
    void init() {
        setLanguage("en");
        m_window = std::make_unique<QWidget>();
        // Tests rely on this size: a bar at y 760 with a height of 40 ends exactly at the bottom
        // edge.
        m_window->resize(400, 800);
        WidgetTest::mountToasts(m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The test clipboard is shared by the tests. Emptying it lets errorTapAndCloseClose()
        // prove that a tap copies nothing.
        TestKit::clipboard().setText(QString());
    }
    // The toasts are unmounted before the window they were mounted on is deleted.
    void cleanup() {
        WidgetTest::unmountToasts();
        m_window.reset();
    }

    // What stays on screen after a sequence of toasts, oldest first ("|" between), and how many
    // wait. Kinds: i info, w warning, e error, p persistent; the text is the kind and a number.
    void stacking_data() {
        // The rows assume room for three toasts. A fourth pushes out the oldest one of the lowest
        // rank present, provided that rank is not above its own; errors are never pushed out, so
        // behind three of them everything waits.
        QTest::addColumn<QStringList>("sequence");
        QTest::addColumn<QStringList>("onScreen");
        QTest::addColumn<int>("waiting");
        QTest::newRow("error then info: both") << QStringList{"e1", "i2"} << QStringList{"e1", "i2"} << 0;
        QTest::newRow("info then error: both") << QStringList{"i1", "e2"} << QStringList{"i1", "e2"} << 0;
        QTest::newRow("same text again: once") << QStringList{"w1", "w1"} << QStringList{"w1"} << 0;
        // The place is not needed here, as only two toasts are up; p1 goes because two persistent
        // toasts are not shown together.
        QTest::newRow("persistent gives way to persistent")
            << QStringList{"p1", "i2", "p3"} << QStringList{"i2", "p3"} << 0;
        // There are two hints to choose from, i1 and i3, and the older one goes. The error e2
        // stays although it is older than i3.
        QTest::newRow("full: the oldest hint gives way to an error")
            << QStringList{"i1", "e2", "i3", "e4"} << QStringList{"e2", "i3", "e4"} << 0;
        QTest::newRow("full of hints: the oldest gives way to a new one")
            << QStringList{"i1", "i2", "i3", "i4"} << QStringList{"i2", "i3", "i4"} << 0;
        // A warning gives way to one of its own rank, which an error does not: compare the row of
        // four errors.
        QTest::newRow("full: the oldest warning gives way to a warning")
            << QStringList{"w1", "e2", "w3", "w4"} << QStringList{"e2", "w3", "w4"} << 0;
        QTest::newRow("full of errors: an error waits")
            << QStringList{"e1", "e2", "e3", "e4"} << QStringList{"e1", "e2", "e3"} << 1;
        QTest::newRow("full of errors: a hint waits")
            << QStringList{"e1", "e2", "e3", "i4"} << QStringList{"e1", "e2", "e3"} << 1;
        // Both infos rank below the warning, so the older one, i1, makes room for w4.
        QTest::newRow("full: a warning outranks an info")
            << QStringList{"i1", "i2", "e3", "w4"} << QStringList{"i2", "e3", "w4"} << 0;
    }
    void stacking() {
        QFETCH(QStringList, sequence);
        QFETCH(QStringList, onScreen);
        QFETCH(int, waiting);
        for (const QString &item : std::as_const(sequence)) {
            // The first letter picks the call, and the whole item is the message, so the texts on
            // screen can be compared with the row directly.
            const QChar kind = item.front();
            if (kind == QLatin1Char('i')) ToastUtils::showInfo(item);
            if (kind == QLatin1Char('w')) ToastUtils::showWarning(item);
            if (kind == QLatin1Char('e')) ToastUtils::showError(item);
            if (kind == QLatin1Char('p')) ToastUtils::showPersistent(item, QStringLiteral("OK"), {});
        }
        QStringList seen;
        // The host lists its toasts oldest first, the order used in the onScreen column.
        for (ToastWidget *toast : ToastUtils::host()->shown()) seen << toast->message();
        QCOMPARE(seen, onScreen);
        QCOMPARE(ToastUtils::host()->waitingCount(), waiting);
        // The current toast is the newest one on screen. A toast that waits does not count: after
        // e1 to e4 it is e3.
        QCOMPARE(shown(), onScreen.last());
        // Toasts that were pushed out still fade for a moment, so the number visible reaches the
        // expected one only after a while. The cast gives both sides the same type, which the
        // comparison needs.
        QTRY_COMPARE_WITH_TIMEOUT(visibleToasts(), int(onScreen.size()), TestKit::kPatienceMs);
        // Stacked upwards from the bottom edge, the newest lowest, none over another.
        const QList<ToastWidget *> toasts = ToastUtils::host()->shown();
        // Compares each toast with the one before it, in window coordinates. QRect::bottom() is
        // the last row inside the rectangle, so toasts that just touch pass: one from y 700 with a
        // height of 40 ends at 739, and the next may start at 740.
        for (qsizetype i = 1; i < toasts.size(); ++i) {
            const QRect above(toasts[i - 1]->mapTo(m_window.get(), QPoint(0, 0)), toasts[i - 1]->size());
            const QRect below(toasts[i]->mapTo(m_window.get(), QPoint(0, 0)), toasts[i]->size());
            QVERIFY(above.bottom() < below.top());
        }
    }

    // A long file name or path in a message wraps inside the toast instead of running past its
    // edge; Copy still takes the message as given.
    void longWordsWrapInside() {
        // The two file names have no spaces, so plain word wrapping finds few places to break
        // them.
        const QString message = QStringLiteral(
            "The record was kept as restore_journal.json.damaged-1798234302187 in "
            "the knowledge book Eldoria_World_Info_the_complete_lorebook_of_the_realm.json.");
        ToastUtils::showError(message);
        QTRY_VERIFY_WITH_TIMEOUT(current() && current()->isVisible(), TestKit::kPatienceMs);
        auto *label = current()->findChild<QLabel *>(QStringLiteral("ToastMessage"));
        QVERIFY(label);
        // The label stays inside its toast, and laid out as the label wraps it, no line is
        // wider than the label.
        QVERIFY2(
            label->geometry().right() < current()->width(),
            qPrintable(
                QStringLiteral("label to %1 in a toast %2 wide").arg(label->geometry().right()).arg(current()->width())));
        // A label does not tell where its lines break, so its text is laid out again with the same
        // font, width and wrap mode. A word that can't be broken makes its line's natural width
        // larger than the width allowed.
        QTextLayout layout(label->text(), label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set on each line before its natural width is read and before the
            // next line is created, as it decides where the line ends.
            line.setLineWidth(label->contentsRect().width());
            QVERIFY2(line.naturalTextWidth() <= label->contentsRect().width(),
                     qPrintable(label->text().mid(line.textStart(), line.textLength())));
        }
        layout.endLayout();
        // The label's text may hold zero-width spaces (U+200B) as places to break. Without them it
        // has to be the message unchanged.
        QCOMPARE(label->text().remove(QChar(0x200B)), message);
        QTest::mouseClick(button("ToastCopy"), Qt::LeftButton);
        // The copied text is compared without removing anything, so the break marks must not reach
        // the clipboard.
        QCOMPARE(TestKit::clipboard().text(), message);
    }

    // A toast floats above a bar at the bottom edge, and stays above it when the bar grows
    // while it shows (the chat's input box taking back a long message after Stop).
    void staysAboveAGrowingBar() {
        // The property alone marks the widget as one that toasts keep clear of; the bar is
        // otherwise a plain child of the window.
        auto *bar = new QWidget(m_window.get());
        bar->setProperty(ToastHost::kAvoidProperty, true);
        bar->setGeometry(0, 760, 400, 40);
        bar->show();
        ToastUtils::showInfo(QStringLiteral("Request aborted"));
        QTRY_VERIFY_WITH_TIMEOUT(current() && current()->isVisible(), TestKit::kPatienceMs);
        // The lower edge of the toast in window coordinates, worked out anew on every call because
        // the toast moves during the test.
        auto toastBottom = [] { return current()->mapTo(m_windowOf(current()), QPoint(0, current()->height())).y(); };
        QVERIFY2(toastBottom() <= 760, qPrintable(QString::number(toastBottom())));
        // The bar grows upwards by 80 pixels: its top goes from 760 to 680 while its lower edge
        // stays at 800. The toast follows after the change, hence the wait.
        bar->setGeometry(0, 680, 400, 120);
        QTRY_VERIFY2_WITH_TIMEOUT(toastBottom() <= 680, qPrintable(QString::number(toastBottom())), TestKit::kPatienceMs);
        // A hidden bar takes up no room, so the toast sinks back below the line where the bar
        // first began.
        bar->hide();
        QTRY_VERIFY2_WITH_TIMEOUT(toastBottom() > 760, qPrintable(QString::number(toastBottom())), TestKit::kPatienceMs);
    }

    // The hint that waited behind errors shows once one of them is closed; an info expires by
    // its own time while the error above it stays.
    void waitingHintShowsWhenAPlaceFrees() {
        ToastUtils::showError(QStringLiteral("e1"));
        ToastUtils::showError(QStringLiteral("e2"));
        ToastUtils::showError(QStringLiteral("e3"));
        ToastUtils::showInfo(QStringLiteral("i4"));
        // i4 is waiting, so the newest toast on screen is still the last error.
        QCOMPARE(shown(), QStringLiteral("e3"));
        // The oldest toast is e1. Its own Close button is pressed, as button() would find the one
        // in e3.
        ToastWidget *first = ToastUtils::host()->shown().first();
        QTest::mouseClick(first->findChild<QPushButton *>(QStringLiteral("ToastClose")), Qt::LeftButton);
        // Checked right after the click: the place is filled as soon as the toast is closed,
        // without waiting for the fade.
        QCOMPARE(shown(), QStringLiteral("i4"));
        QCOMPARE(ToastUtils::host()->waitingCount(), 0);
        // An info lasts 2000 ms, so one more millisecond on the test clock ends i4. The errors do
        // not expire, so e2 and e3 remain.
        TestKit::clock().advanceMs(2001);
        QTRY_COMPARE_WITH_TIMEOUT(shown(), QStringLiteral("e3"), TestKit::kPatienceMs);
        QCOMPARE(ToastUtils::host()->shown().size(), 2);
    }

    // The rows lie on both sides of each limit: 2 seconds for an info, 3 for a warning. Errors and
    // persistent toasts have none, which an hour on the clock shows.
    void durations_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("advanceMs");
        QTest::addColumn<bool>("stillShown");
        QTest::newRow("info before 2 s") << "info" << qint64(1900) << true;
        QTest::newRow("info after 2 s") << "info" << qint64(2001) << false;
        QTest::newRow("warning after 2 s") << "warning" << qint64(2100) << true;
        QTest::newRow("warning after 3 s") << "warning" << qint64(3001) << false;
        QTest::newRow("error after an hour") << "error" << qint64(3600 * 1000) << true;
        QTest::newRow("persistent after an hour") << "persistent" << qint64(3600 * 1000) << true;
    }
    void durations() {
        QFETCH(QString, kind);
        QFETCH(qint64, advanceMs);
        QFETCH(bool, stillShown);
        if (kind == QLatin1String("info")) ToastUtils::showInfo(QStringLiteral("m"));
        if (kind == QLatin1String("warning")) ToastUtils::showWarning(QStringLiteral("m"));
        if (kind == QLatin1String("error")) ToastUtils::showError(QStringLiteral("m"));
        if (kind == QLatin1String("persistent"))
            ToastUtils::showPersistent(QStringLiteral("m"), QStringLiteral("OK"), {});
        // Handles the events that showing the toast has queued, before the clock moves.
        QCoreApplication::processEvents();
        QCOMPARE(shown(), QStringLiteral("m"));
        TestKit::clock().advanceMs(advanceMs);
        if (stillShown) {
            // Not a condition wait: lets the 50 ms expiry check run several times against the
            // advanced fake clock (a slow machine only runs it more often).
            QTest::qWait(300);
            QCOMPARE(shown(), QStringLiteral("m"));
            // The toast must also be visible, since one that fades may still be found as a widget.
            QCOMPARE(visibleToasts(), 1);
        } else {
            // Two steps: first the toast leaves the host's list, then its fade ends and it is no
            // longer visible.
            QTRY_VERIFY_WITH_TIMEOUT(shown().isEmpty(), TestKit::kPatienceMs);
            QTRY_COMPARE_WITH_TIMEOUT(visibleToasts(), 0, TestKit::kPatienceMs);
        }
    }

    void errorButtonsFollowTheLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("close");
        QTest::newRow("en") << "en"
                            << "Copy"
                            << "Close";
        QTest::newRow("zh") << "zh"
                            << "复制"
                            << "关闭";
    }
    // The language is set before the toast is made, so this covers the texts a new toast gets.
    void errorButtonsFollowTheLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, copy);
        QFETCH(QString, close);
        // The temporary byte array lives until the call is over, which is as long as the helper
        // needs the pointer.
        setLanguage(language.toLatin1().constData());
        ToastUtils::showError(QStringLiteral("boom"));
        // Stops here if a button is missing, since the lines below use both pointers unchecked.
        QVERIFY(button("ToastCopy") && button("ToastClose"));
        QCOMPARE(button("ToastCopy")->text(), copy);
        QCOMPARE(button("ToastClose")->text(), close);
    }

    // Copy does two things with one click: it takes the message and closes the toast. The toast
    // counts as closed at once, even while it fades.
    void errorCopyPutsTheMessageOnTheClipboardAndCloses() {
        ToastUtils::showError(QStringLiteral("disk full"));
        QTest::mouseClick(button("ToastCopy"), Qt::LeftButton);
        QCOMPARE(TestKit::clipboard().text(), QStringLiteral("disk full"));
        QVERIFY(shown().isEmpty());
    }

    void errorLongPressCopiesAndCloses() {
        ToastUtils::showError(QStringLiteral("long one"));
        ToastWidget *toast = current();
        // Only a press is sent, with no release until the text has been copied, so it is the
        // holding that triggers the copy and not a finished click.
        QTest::mousePress(toast, Qt::LeftButton, {}, QPoint(20, 10));
        QTRY_COMPARE_WITH_TIMEOUT(TestKit::clipboard().text(), QStringLiteral("long one"), TestKit::kPatienceMs);
        QTRY_VERIFY_WITH_TIMEOUT(shown().isEmpty(), TestKit::kPatienceMs);
        QTest::mouseRelease(toast, Qt::LeftButton, {}, QPoint(20, 10));
    }

    // A tap on the toast's surface closes it just as Close does, but, unlike a long press, it
    // leaves the clipboard empty.
    void errorTapAndCloseClose() {
        ToastUtils::showError(QStringLiteral("tap me"));
        QTest::mouseClick(current(), Qt::LeftButton, {}, QPoint(20, 10));
        QVERIFY(shown().isEmpty());
        QVERIFY(TestKit::clipboard().text().isEmpty());
        ToastUtils::showError(QStringLiteral("close me"));
        QTest::mouseClick(button("ToastClose"), Qt::LeftButton);
        QVERIFY(shown().isEmpty());
    }

    void persistentActionHidesThenRuns() {
        // The starting text tells an action that never ran from one that ran while no toast was
        // shown, since the latter leaves an empty string.
        QString seenDuringAction = QStringLiteral("not run");
        ToastUtils::showPersistent(QStringLiteral("add a key"), QStringLiteral("OK"),
                                   [&] { seenDuringAction = shown(); });
        QCOMPARE(button("ToastAction")->text(), QStringLiteral("OK"));
        QTest::mouseClick(button("ToastAction"), Qt::LeftButton);
        QCOMPARE(seenDuringAction, QString()); // already hidden when the action ran
    }

    // The Close button and a sideways drag both dismiss a persistent toast. The action is empty
    // here, so neither way needs one.
    void persistentCloseButtonAndDragDismiss() {
        ToastUtils::showPersistent(QStringLiteral("p"), QStringLiteral("OK"), {});
        QTest::mouseClick(button("ToastClose"), Qt::LeftButton);
        QVERIFY(shown().isEmpty());
        ToastUtils::showPersistent(QStringLiteral("p2"), QStringLiteral("OK"), {});
        ToastWidget *toast = current();
        QTest::mousePress(toast, Qt::LeftButton, {}, QPoint(30, 10));
        // A move has no button of its own, so the event's button is NoButton, and the left button
        // held down goes into the next argument. The pointer travels 120 pixels to the right, from
        // x 30 to 150, at the same height.
        QMouseEvent move(QEvent::MouseMove, QPointF(150, 10), toast->mapToGlobal(QPointF(150, 10)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(toast, &move);
        QTest::mouseRelease(toast, Qt::LeftButton, {}, QPoint(150, 10));
        QVERIFY(shown().isEmpty());
    }

    void nothingBeforeTheHostIsMounted() {
        // Takes back the mount made in init(), so the calls below find no host. They must neither
        // fail nor keep a toast.
        ToastUtils::mount(nullptr);
        ToastUtils::showInfo(QStringLiteral("early"));
        ToastUtils::showError(QStringLiteral("early"));
        ToastUtils::showPersistent(QStringLiteral("early"), QStringLiteral("OK"), {});
        QVERIFY(!ToastUtils::isMounted());
        QVERIFY(m_window->findChildren<ToastWidget *>().isEmpty());
    }

    // Warning and error share the theme's error colour, while info and persistent use black; all
    // have white text.
    void looks_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("text");
        // The backgrounds are slightly see-through, with an alpha of 0.9. It is set the same way
        // here as a plain colour would otherwise not compare equal.
        auto translucent = [](QColor c) {
            c.setAlphaF(0.9f);
            return c;
        };
        QTest::newRow("info") << "info" << translucent(Qt::black) << QColor(Qt::white);
        QTest::newRow("warning") << "warning" << translucent(AppTheme::colors().error) << QColor(Qt::white);
        QTest::newRow("error") << "error" << translucent(AppTheme::colors().error) << QColor(Qt::white);
        QTest::newRow("persistent default") << "persistent" << translucent(Qt::black) << QColor(Qt::white);
    }
    void looks() {
        QFETCH(QString, kind);
        QFETCH(QColor, background);
        QFETCH(QColor, text);
        if (kind == QLatin1String("info")) ToastUtils::showInfo(QStringLiteral("m"));
        if (kind == QLatin1String("warning")) ToastUtils::showWarning(QStringLiteral("m"));
        if (kind == QLatin1String("error")) ToastUtils::showError(QStringLiteral("m"));
        if (kind == QLatin1String("persistent"))
            ToastUtils::showPersistent(QStringLiteral("m"), QStringLiteral("OK"), {});
        // Compares the options the toast was made with and not its pixels, so the fade-in has no
        // effect on the result.
        QCOMPARE(current()->options().background, background);
        QCOMPARE(current()->options().textColor, text);
        // It floats above the bottom edge, across the window.
        const QRect r(current()->mapTo(m_window.get(), QPoint(0, 0)), current()->size());
        // In a window of 800 by 400 wide, the toast's last row must lie from 761 to 799 and its
        // width must be more than 360.
        QVERIFY(r.bottom() < m_window->height() && r.bottom() > m_window->height() - 40);
        QVERIFY(r.width() > m_window->width() - 40);
    }

    void hideFadesOutShortly() {
        ToastUtils::showInfo(QStringLiteral("bye"));
        // The pointer turns null by itself when the widget is deleted, which is how the end of the
        // fade is noticed.
        QPointer<ToastWidget> toast = current();
        // The toast leaves the host's list at once, so shown() is empty while the widget is still
        // there to fade.
        ToastUtils::hideCurrentSnackBar();
        QVERIFY(shown().isEmpty());
        QVERIFY(toast);                                                      // still fading
        QVERIFY(TestKit::waitFor([&] { return toast.isNull(); }, 10 * 150)); // the 150 ms fade ends at all
    }

    // showError() does not show every message: an internal error text such as this one is dropped,
    // and no toast takes its place.
    void filteredErrorShowsNothing() {
        ToastUtils::showError(QStringLiteral("LateInitializationError: Field '_server@12' has not been initialized."));
        QVERIFY(shown().isEmpty());
    }
};

// As this class too is declared with Q_OBJECT in a .cpp file, its generated .moc is included at
// the end.
KOVRA_TEST_MAIN(TestToastUtils)
#include "tst_toast_utils.moc"
