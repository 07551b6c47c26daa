#pragma once
// Start-up and open measurements, off unless KOVRA_STARTUP_PROBE is set: prints the time from
// the launch to the main window's first painted frame and to the first painted frame of its
// root page (the home page), with the resident set and CPU time then, and quits. The variable's value is
// the launch time in nanoseconds since the epoch (`date +%s%N`); any other value (such as 1)
// takes the process' start time from the system (10 ms steps).
// With KOVRA_OPEN_PROBE set as well it stays: it prints where the Chat tab's button and then
// the first chat card are on the screen, and after the next mouse press the time to the first
// painted frame of the page it pushed, with the resident set growth then and one second
// later, the steps between (the release that makes the click, the chat launcher called with
// the record read, the page built, shown, pushed, its first layout, the window's paint pass,
// the page's first paint) and the UI thread's CPU time over the whole, and quits.
// With KOVRA_IDLE_PROBE set to a number of seconds instead it stays that long after the root
// page's first frame (the idle warm-ups run meanwhile), then prints the resident set, the
// totals of /proc/self/smaps_rollup, what the allocator holds and whether the shared OpenGL
// context has been made, copies /proc/self/smaps to the file KOVRA_IDLE_SMAPS names (when
// set), and quits.

#include <QObject>
#include <QPointer>

class AppNavigator;
class MainWindow;
class QWidget;

class StartupProbe : public QObject {
public:
    // Watches the window's paints when the variable is set; does nothing otherwise.
    static void installIfAsked(MainWindow &window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    StartupProbe(MainWindow &window, double launchMs, bool openMode);
    double sinceLaunchMs() const;
    QWidget *currentPage() const;
    void reportStart();
    void announceCard();
    void reportOpen();
    void reportIdle();
    void watchLauncher();
    // The steps of a measured open, in the order they come.
    enum Step { Release, RecordRead, PageBuilt, PageShown, Pushed, FirstLayout, PaintPass, PagePaint, StepCount };
    void mark(Step step);

    // Held as widgets: events still pass the filter while the window is being destroyed.
    QPointer<QWidget> m_window;
    QPointer<AppNavigator> m_navigator;
    double m_launchMs = 0; // on the clock of sinceLaunchMs()
    double m_windowPaintedMs = -1;
    bool m_openMode = false;
    int m_idleSeconds = 0; // 0: no idle sample
    bool m_started = false;
    bool m_tabAnnounced = false;
    bool m_cardAnnounced = false;
    int m_cardTries = 0;
    // The open being measured: the press, the page shown then, the new page's first frame.
    double m_pressMs = -1;
    double m_pressResidentMiB = 0;
    QPointer<QWidget> m_pressedOn;
    QPointer<QWidget> m_openedPage; // the page put into the navigator's stack after the press
    double m_framedMs = -1;
    double m_pressCpuMs = 0;
    double m_framedCpuMs = 0;
    double m_stepMs[StepCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
    double m_framedResidentMiB = 0;
};
