/*
 * Carries the window's bounds and on-top flag between Preferences and the one widget given to
 * setWindow(). initialize() checks what it reads, falls back to a default size or a centred place,
 * and shows the window last. saveWindowBounds() writes the same four numbers back. setWindow() has
 * to come first: without a window, initialize() only warns and saving does nothing.
 */
#include "widgets/window/WindowManagerService.h"

#include "platform/Preferences.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace {
const QString kWidth = QStringLiteral("window_width");
const QString kHeight = QStringLiteral("window_height");
const QString kX = QStringLiteral("window_x");
const QString kY = QStringLiteral("window_y");
const QString kOnTop = QStringLiteral("window_always_on_top");
constexpr double kDefaultWidth = 400;
constexpr double kDefaultHeight = 800;
constexpr double kPositionBound = 5000;
// A stored size outside this range (0, negative, huge, not a number) would leave no usable
// window: the default size is used instead.
constexpr double kMinSize = 100;
constexpr double kMaxSize = 16384;

// The QPointer turns null when the widget is destroyed, so later calls find no window instead of a
// dangling pointer.
QPointer<QWidget> &windowSlot() {
    static QPointer<QWidget> w;
    return w;
}

// A stored real, also accepting an integer written by another build.
std::optional<double> readNumber(const QString &key) {
    auto &prefs = Preferences::instance();
    if (auto r = prefs.readReal(key); r.value) return r.value;
    if (auto i = prefs.readInt(key); i.value) return static_cast<double>(*i.value);
    return std::nullopt;
}

bool meetsAScreen(const QRect &frame) {
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->geometry().intersects(frame)) return true;
    }
    return false;
}
} // namespace

void WindowManagerService::setWindow(QWidget *window) { windowSlot() = window; }

QWidget *WindowManagerService::window() { return windowSlot().data(); }

// A coarse test that knows nothing of the real screens. With a width of 400, x = -400 passes and x
// = -401 fails; initialize() therefore also asks meetsAScreen().
bool WindowManagerService::isPositionOnScreen(double x, double y, double width, double height) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return false;
    return x >= -width && y >= -height && x <= kPositionBound && y <= kPositionBound;
}

bool WindowManagerService::isSizeUsable(double width, double height) {
    const auto inRange = [](double v) { return std::isfinite(v) && v >= kMinSize && v <= kMaxSize; };
    return inRange(width) && inRange(height);
}

void WindowManagerService::centre(QWidget *window) {
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The frame keeps its size and only its centre moves: a 400 by 800 frame in a 1920 by 1040
    // area at the origin lands at (760, 120).
    QRect frame = window->frameGeometry();
    frame.moveCenter(area.center());
    window->move(frame.topLeft());
}

void WindowManagerService::applyAlwaysOnTop(QWidget *window, bool onTop) {
    // Read before the flag changes, since the change itself hides the window. A window still
    // hidden stays so, which lets initialize() place it before it appears.
    const bool visible = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (visible) window->show(); // changing window flags hides the window
}

QCoro::Task<> WindowManagerService::initialize() {
    QWidget *w = window();
    if (!w) {
        qWarning() << "WindowManagerService.initialize - no window";
        co_return;
    }
    auto &prefs = Preferences::instance();
    double width = readNumber(kWidth).value_or(kDefaultWidth);
    double height = readNumber(kHeight).value_or(kDefaultHeight);
    // A missing side was defaulted alone above (no width, height 700 gives 400 by 700), but one
    // bad side resets both: 50 by 700 becomes 400 by 800.
    if (!isSizeUsable(width, height)) {
        qWarning().noquote() << "WindowManagerService.initialize - stored window size" << width << "x" << height
                             << "is out of range; using the default size";
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    const auto x = readNumber(kX);
    const auto y = readNumber(kY);
    const bool onTop = prefs.readBool(kOnTop).valueOr(false);

    // Sized before placing, because the screen test and centre() both use the window's actual
    // size.
    w->resize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
    applyAlwaysOnTop(w, onTop);
    bool placed = false;
    // With one 1920 by 1080 screen at the origin, a stored (3000, 100) passes this test but meets
    // no screen, so the window is centred.
    if (x && y && isPositionOnScreen(*x, *y, width, height)) {
        const QPoint topLeft(static_cast<int>(std::lround(*x)), static_cast<int>(std::lround(*y)));
        // A position that passes but whose frame lies on no screen would leave the window unreachable.
        if (meetsAScreen(QRect(topLeft, w->size()))) {
            w->move(topLeft);
            placed = true;
        }
    }
    if (!placed) centre(w);
    w->show();
    w->raise();
    w->activateWindow();
}

QCoro::Task<> WindowManagerService::saveWindowBounds() {
    QWidget *w = window();
    if (!w) co_return;
    auto &prefs = Preferences::instance();
    // width() and height() leave out the frame while x() and y() include it, matching what
    // resize() and move() take. Nothing here is awaited; AppWindowListener::save() relies on that
    // when the window closes.
    prefs.setReal(kWidth, w->width());
    prefs.setReal(kHeight, w->height());
    prefs.setReal(kX, w->x());
    prefs.setReal(kY, w->y());
}

QCoro::Task<bool> WindowManagerService::isAlwaysOnTop() {
    co_return Preferences::instance().readBool(kOnTop).valueOr(false);
}

QCoro::Task<> WindowManagerService::toggleAlwaysOnTop() {
    // The stored flag decides, not the window's own; an absent one counts as off, so the first
    // toggle turns it on. It is stored even when there is no window.
    const bool next = !Preferences::instance().readBool(kOnTop).valueOr(false);
    if (QWidget *w = window()) applyAlwaysOnTop(w, next);
    Preferences::instance().setBool(kOnTop, next);
    co_return;
}
