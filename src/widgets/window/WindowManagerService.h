#pragma once
// Restores and remembers the main window's size and position and its always-on-top flag
// (`window_width`, `window_height`, `window_x`, `window_y`, `window_always_on_top`).
// Every operation catches and logs its own failures.

#include <QCoro/QCoroTask>

class QWidget;

class WindowManagerService {
public:
    // The window that the other operations act on (the main window).
    static void setWindow(QWidget *window);
    static QWidget *window();

    // Sizes the window as stored (400 by 800 when absent or out of range), moves it to the stored position
    // when that passes the position test and meets a screen, else centres it; applies
    // always-on-top, then shows and focuses the window.
    static QCoro::Task<> initialize();
    // Writes the current size and position, in that order.
    static QCoro::Task<> saveWindowBounds();
    static QCoro::Task<bool> isAlwaysOnTop();
    static QCoro::Task<> toggleAlwaysOnTop();

    // x >= -width, y >= -height, x <= 5000 and y <= 5000.
    static bool isPositionOnScreen(double x, double y, double width, double height);
    // Both sides finite and between 100 and 16384.
    static bool isSizeUsable(double width, double height);

private:
    static void centre(QWidget *window);
    static void applyAlwaysOnTop(QWidget *window, bool onTop);
};
