#include "app/StartupProbe.h"

#include "app/MainWindow.h"
#include "widgets/navigation/AppNavigator.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <ctime>
#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace {

const char *const kVariable = "KOVRA_STARTUP_PROBE";

double realtimeMs() {
    using namespace std::chrono;
    return double(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count()) / 1e6;
}

// The process' start on the real-time clock, from its start after boot (Linux); now elsewhere.
double processStartMs() {
#ifdef Q_OS_LINUX
    QFile stat(QStringLiteral("/proc/self/stat"));
    timespec boot{};
    if (stat.open(QIODevice::ReadOnly) && clock_gettime(CLOCK_BOOTTIME, &boot) == 0) {
        const QByteArray line = stat.readAll();
        // Fields after the command name (which may hold spaces) start at its closing bracket;
        // the start time is field 22, the 20th after it.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 19) {
            const double startAfterBootMs = fields.at(19).toDouble() * 1000.0 / double(sysconf(_SC_CLK_TCK));
            const double nowAfterBootMs = double(boot.tv_sec) * 1000.0 + double(boot.tv_nsec) / 1e6;
            return realtimeMs() - (nowAfterBootMs - startAfterBootMs);
        }
    }
#endif
    return realtimeMs();
}

double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

bool inside(const QObject *object, const QWidget *ancestor) {
    for (; object; object = object->parent()) {
        if (object == ancestor) return true;
    }
    return false;
}

} // namespace

void StartupProbe::installIfAsked(MainWindow &window) {
    if (!qEnvironmentVariableIsSet(kVariable)) return;
    bool numeric = false;
    const qint64 launchNs = qEnvironmentVariable(kVariable).toLongLong(&numeric);
    // Only a time after 2001 is a launch time; "1" and the like ask for the process' start.
    const double launchMs = numeric && launchNs > 1000000000000000000LL ? double(launchNs) / 1e6 : processStartMs();
    auto *probe = new StartupProbe(window, launchMs);
    QCoreApplication::instance()->installEventFilter(probe);
}

StartupProbe::StartupProbe(MainWindow &window, double launchMs)
    : QObject(QCoreApplication::instance()), m_window(&window), m_launchMs(launchMs) {}

double StartupProbe::sinceLaunchMs() const { return realtimeMs() - m_launchMs; }

bool StartupProbe::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::Paint || m_reportQueued || !m_window || !inside(watched, m_window)) return false;
    if (m_windowPaintedMs < 0) m_windowPaintedMs = sinceLaunchMs();
    const AppNavigator *navigator = m_window->navigator();
    const QWidget *page = navigator ? navigator->currentPage() : nullptr;
    if (page && inside(watched, page)) {
        // The frame is on screen once this paint and the flush after it are done.
        m_reportQueued = true;
        QTimer::singleShot(0, this, &StartupProbe::report);
    }
    return false;
}

void StartupProbe::report() {
    std::printf("startup probe: main window first painted %.1f ms, root page first painted %.1f ms after the "
                "launch; resident set %.1f MiB\n",
                m_windowPaintedMs, sinceLaunchMs(), residentMiB());
    std::fflush(stdout);
    QCoreApplication::quit();
}
