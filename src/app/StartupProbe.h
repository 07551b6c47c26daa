#pragma once
// A start-up measurement, off unless KOVRA_STARTUP_PROBE is set: prints the time from the
// launch to the main window's first painted frame and to the first painted frame of its root
// page (the home page), with the resident set then, and quits. The variable's value is the
// launch time in nanoseconds since the epoch (`date +%s%N`); any other value (such as 1) takes the
// process' start time from the system (10 ms steps).

#include <QObject>
#include <QPointer>

class MainWindow;

class StartupProbe : public QObject {
public:
    // Watches the window's paints when the variable is set; does nothing otherwise.
    static void installIfAsked(MainWindow &window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    StartupProbe(MainWindow &window, double launchMs);
    double sinceLaunchMs() const;
    void report();

    QPointer<MainWindow> m_window;
    double m_launchMs = 0; // on the clock of sinceLaunchMs()
    double m_windowPaintedMs = -1;
    bool m_reportQueued = false;
};
