#pragma once
// What a widget or page test starts from: a shown window with the toast host mounted (and,
// when asked, a navigator filling it as the root one), and the steps every such test takes:
// the toast on screen, dialogs found by name, buttons clicked by name, the next pop-up menu
// answered, the language switched. The destructor closes what the test left open. A test
// whose page is a window of its own mounts the toast host there (mountToasts, unmountToasts).
//
//     WidgetTestHost host;                       // 720 × 900, with a navigator
//     host.nav->push(new MyPage, "/my");
//     QVERIFY(WidgetTestHost::click(page, "MyDelete"));
//     QDialog *d = WidgetTestHost::dialog("MyDeleteDialog");
//     QCOMPARE(WidgetTestHost::toast(), "Deleted");

#include "LanguageSwitch.h"
#include "TestKit.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <memory>

// The steps, also as free functions: an area's test header brings them into its namespace
// with `using namespace WidgetTest;`.
namespace WidgetTest {

// Mounts a toast host on that window and returns it: WidgetTestHost's own window, or a page
// that a test shows as a window of its own.
inline ToastHost *mountToasts(QWidget *window) {
    auto *host = new ToastHost(window);
    ToastUtils::mount(host);
    return host;
}

// Clears the toasts and unmounts the host (which goes with its window).
inline void unmountToasts() {
    ToastUtils::clearSnackBars();
    ToastUtils::mount(nullptr);
}

// The message of the toast on screen, "" when none.
inline QString toast() {
    return ToastUtils::host() && ToastUtils::host()->current() ? ToastUtils::host()->current()->message() : QString();
}

// The visible top-level dialog of that name, waited for (null after the time-out).
template <class D = QDialog>
D *dialog(const QString &name, int timeoutMs = 5000) {
    D *found = nullptr;
    TestKit::waitFor(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<D *>(w); d && d->objectName() == name && d->isVisible()) found = d;
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

// Whether such a dialog is visible now (no waiting).
inline bool dialogOpen(const QString &name) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == name && d->isVisible()) return true;
    return false;
}

// Clicks the enabled button of that name under root; false when there is none.
inline bool click(QWidget *root, const QString &name) {
    auto *b = root ? root->findChild<QAbstractButton *>(name) : nullptr;
    if (!b || !b->isEnabled()) return false;
    b->click();
    return true;
}

// Types the word into the typed confirmation `dialogName` (its field "<name>Word") and
// presses its yes button.
inline bool typeWord(const QString &dialogName, const QString &word) {
    QDialog *d = dialog(dialogName);
    auto *field = d ? d->findChild<QLineEdit *>(dialogName + QStringLiteral("Word")) : nullptr;
    if (!field) return false;
    field->setText(word);
    return click(d, dialogName + QStringLiteral("Yes"));
}

// Runs `act` on the next pop-up menu once it is shown (QMenu::exec blocks the caller, so
// the test arms this before the step that opens the menu).
inline void onNextMenu(std::function<void(QMenu *)> act) {
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act = std::move(act)] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        act(menu);
    });
    poll->start();
}

// Switches the language ("en", "zh"), waits until the change has arrived and, as the main
// window does, tells every window (and so every widget) that the language changed.
inline bool language(const QString &code) {
    if (!TestKit::switchLanguage(code)) return false;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(w, &change);
    }
    return true;
}
inline bool language(const char *code) { return language(QString::fromLatin1(code)); }

// What is wrong with a one-line text meant to read as `full`, shown by `w` as `shown` with that
// tooltip: "" when it shows whole in its room, or cut with "…" and whole in its tooltip; either
// way it lies inside its window.
inline QString lineFitProblem(const QWidget *w, const QString &shown, const QString &full, const QString &tooltip) {
    const int right = w->mapTo(w->window(), QPoint(w->width(), 0)).x();
    if (right > w->window()->width())
        return QStringLiteral("\"%1\" reaches %2 px in a window %3 px wide").arg(shown).arg(right).arg(w->window()->width());
    if (shown == full) {
        if (w->width() >= w->sizeHint().width()) return {};
        return QStringLiteral("\"%1\" is cut without an ellipsis (%2 of %3 px)")
            .arg(shown)
            .arg(w->width())
            .arg(w->sizeHint().width());
    }
    if (!shown.contains(QChar(0x2026))) return QStringLiteral("\"%1\" shows as \"%2\"").arg(full, shown);
    if (tooltip != full) return QStringLiteral("\"%1\" has the tooltip \"%2\"").arg(full, tooltip);
    return {};
}

} // namespace WidgetTest

class WidgetTestHost {
public:
    enum class Navigator { With, Without };

    explicit WidgetTestHost(QSize size = QSize(720, 900), Navigator navigator = Navigator::With) {
        window = std::make_unique<QWidget>();
        window->resize(size);
        if (navigator == Navigator::With) {
            auto *column = new QVBoxLayout(window.get());
            column->setContentsMargins(0, 0, 0, 0);
            nav = new AppNavigator(window.get());
            column->addWidget(nav);
            AppNavigator::setRoot(nav);
        }
        toasts = WidgetTest::mountToasts(window.get());
        window->show();
    }
    ~WidgetTestHost() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w) || qobject_cast<QMenu *>(w)) w->deleteLater();
        WidgetTest::unmountToasts();
        if (nav && AppNavigator::root() == nav) AppNavigator::setRoot(nullptr);
        window.reset();
    }
    WidgetTestHost(const WidgetTestHost &) = delete;
    WidgetTestHost &operator=(const WidgetTestHost &) = delete;

    // The steps of namespace WidgetTest, named through the host.
    static ToastHost *mountToasts(QWidget *window) { return WidgetTest::mountToasts(window); }
    static void unmountToasts() { WidgetTest::unmountToasts(); }
    static QString toast() { return WidgetTest::toast(); }
    template <class D = QDialog>
    static D *dialog(const QString &name, int timeoutMs = 5000) {
        return WidgetTest::dialog<D>(name, timeoutMs);
    }
    static bool dialogOpen(const QString &name) { return WidgetTest::dialogOpen(name); }
    static bool click(QWidget *root, const QString &name) { return WidgetTest::click(root, name); }
    static bool typeWord(const QString &dialogName, const QString &word) {
        return WidgetTest::typeWord(dialogName, word);
    }
    static void onNextMenu(std::function<void(QMenu *)> act) { WidgetTest::onNextMenu(std::move(act)); }
    static bool language(const QString &code) { return WidgetTest::language(code); }
    static bool language(const char *code) { return WidgetTest::language(code); }

    std::unique_ptr<QWidget> window;
    AppNavigator *nav = nullptr;
    ToastHost *toasts = nullptr; // mounted on the window
};
