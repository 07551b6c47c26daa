/*
 * Measures by watching: an event filter on the application sees the window's events and lets each
 * of them through. The first paint inside the root page leads to reportStart(), which quits, waits
 * for the idle sample or goes on to announceCard(). Once a card is announced, the next press
 * starts an open; mark() then collects its steps from the filter and from the wrapped chat
 * launcher until the new page paints, and reportOpen() prints them. Times count from the launch or
 * from the press, and -1 stands for "not seen yet".
 */
#include "app/StartupProbe.h"

#include "app/MainWindow.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/ChatLaunchers.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QOpenGLContext>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <ctime>
#ifdef Q_OS_LINUX
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

const char *const kVariable = "KOVRA_STARTUP_PROBE";

double realtimeMs() {
    using namespace std::chrono;
    // Nanoseconds divided as a double keep the fraction of a millisecond. The real-time clock is
    // needed because the launch time may come from another process.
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
        // The list begins with field 3, so field 22 is at index 19 and at least 20 entries must be
        // there.
        if (fields.size() > 19) {
            // The field counts clock ticks: with 100 ticks a second, 12345 becomes 123450 ms after
            // boot.
            const double startAfterBootMs = fields.at(19).toDouble() * 1000.0 / double(sysconf(_SC_CLK_TCK));
            const double nowAfterBootMs = double(boot.tv_sec) * 1000.0 + double(boot.tv_nsec) / 1e6;
            // The age of the process is taken off the present time: 123750 ms after boot now and a
            // start at 123450 give a start 300 ms ago.
            return realtimeMs() - (nowAfterBootMs - startAfterBootMs);
        }
    }
#endif
    return realtimeMs();
}

// CPU time of the process (all threads) and of the calling thread, in milliseconds.
double cpuMs(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The value is padded and followed by its unit, in kB: "VmRSS:   204800 kB" gives 200 MiB.
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// The kB fields of smaps_rollup that tell where the resident set lies, in MiB.
QString rollupMiB() {
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly)) return QStringLiteral("no smaps_rollup");
    static const char *const kFields[] = {"Rss", "Pss", "Private_Dirty", "Private_Clean", "Shared_Clean", "Anonymous"};
    QStringList parts;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0) continue;
        const QByteArray name = line.left(colon);
        for (const char *field : kFields) {
            // Whole names are compared, so a longer name such as Pss_Anon does not count as Pss.
            // The parts come out in the order of the system's file, not of kFields.
            if (name == field) {
                const double kb = line.mid(colon + 1).trimmed().split(' ').value(0).toDouble();
                parts << QStringLiteral("%1 %2").arg(QLatin1String(field)).arg(kb / 1024, 0, 'f', 1);
            }
        }
    }
    return parts.join(QStringLiteral(", "));
}

// What the allocator holds in use and from the system (glibc), in MiB.
QString heapMiB() {
#ifdef __GLIBC__
    const struct mallinfo2 info = mallinfo2();
    // Blocks mapped on their own (hblkhd) lie outside the arena figures, so they are added both to
    // what is in use and to what is held.
    const double inUse = double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
    const double held = double(info.arena + info.hblkhd) / (1024.0 * 1024.0);
    return QStringLiteral("heap in use %1 of %2 held").arg(inUse, 0, 'f', 1).arg(held, 0, 'f', 1);
#else
    return QStringLiteral("heap not known");
#endif
}

// The object itself counts as inside, so events sent straight to the ancestor match too; a null
// object gives false.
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
    // Text that is not a number leaves numeric false and falls back to the process' start. A
    // launch time of 1700000000000000000 ns becomes 1700000000000 ms.
    const qint64 launchNs = qEnvironmentVariable(kVariable).toLongLong(&numeric);
    // Only a time after 2001 is a launch time; "1" and the like ask for the process' start.
    const double launchMs = numeric && launchNs > 1000000000000000000LL ? double(launchNs) / 1e6 : processStartMs();
    auto *probe = new StartupProbe(window, launchMs, qEnvironmentVariableIsSet("KOVRA_OPEN_PROBE"));
    // Unset or not a number gives 0, which means no idle sample; a negative number is raised to 0.
    probe->m_idleSeconds = qMax(0, qEnvironmentVariableIntValue("KOVRA_IDLE_PROBE"));
    if (probe->m_openMode) probe->watchLauncher();
    // On the application object the filter sees the events of all widgets, including pages created
    // later, without being installed on each.
    QCoreApplication::instance()->installEventFilter(probe);
}

// The application owns the probe, so it can outlive the window; that is why the window and the
// navigator are held by pointers that clear themselves.
StartupProbe::StartupProbe(MainWindow &window, double launchMs, bool openMode)
    : QObject(QCoreApplication::instance()), m_window(&window), m_navigator(window.navigator()), m_launchMs(launchMs),
      m_openMode(openMode) {}

double StartupProbe::sinceLaunchMs() const { return realtimeMs() - m_launchMs; }

QWidget *StartupProbe::currentPage() const { return m_navigator ? m_navigator->currentPage() : nullptr; }

// The chat launcher's call marks when the record was read and when the page was pushed.
void StartupProbe::watchLauncher() {
    const ChatLaunchers::OpenChat open = ChatLaunchers::openChat();
    if (!open) return;
    // The wrapper stays in place as the launcher, so it must still open chats after the probe is
    // gone: the earlier function is held by value, the probe only weakly.
    QPointer<StartupProbe> self(this);
    ChatLaunchers::setOpenChat([self, open](QWidget *context, const Json &record) {
        if (self) self->mark(RecordRead);
        open(context, record);
        if (self) self->mark(Pushed);
    });
}

void StartupProbe::mark(Step step) {
    // Keeps only the first time of each step, and only between the press and the new page's first
    // paint. A press at 5200 ms and a layout at 5260 ms store 60.
    if (m_pressMs >= 0 && m_framedMs == -1 && m_stepMs[step] < 0) m_stepMs[step] = sinceLaunchMs() - m_pressMs;
}

bool StartupProbe::eventFilter(QObject *watched, QEvent *event) {
    if (!m_window || !inside(watched, m_window)) return false;
    // Presses before the card is announced, such as the click on the Chat tab, are not measured,
    // and later presses do not restart a running measurement.
    if (event->type() == QEvent::MouseButtonPress && m_cardAnnounced && m_pressMs < 0) {
        m_pressMs = sinceLaunchMs();
        m_pressCpuMs = cpuMs(CLOCK_THREAD_CPUTIME_ID);
        m_pressResidentMiB = residentMiB();
        m_pressedOn = currentPage();
        return false;
    }
    if (m_pressMs >= 0 && m_framedMs == -1) {
        switch (event->type()) {
        case QEvent::MouseButtonRelease: mark(Release); break;
        case QEvent::HideToParent:
        case QEvent::ShowToParent:
            // The built page taken into the navigator's page host (hidden, then made current).
            if (!m_openedPage && m_navigator && watched != m_pressedOn && watched->isWidgetType() &&
                watched->parent() == m_navigator->pageHost()) {
                m_openedPage = static_cast<QWidget *>(watched);
                mark(PageBuilt);
            }
            break;
        case QEvent::Show:
            if (watched == m_openedPage) mark(PageShown);
            break;
        case QEvent::LayoutRequest:
            // Layout requests also come while the page is being built; only those after the push
            // count as its first layout.
            if (m_stepMs[Pushed] >= 0 && m_openedPage && inside(watched, m_openedPage)) mark(FirstLayout);
            break;
        case QEvent::UpdateRequest:
            if (m_stepMs[Pushed] >= 0 && watched == m_window) mark(PaintPass);
            break;
        default: break;
        }
    }
    if (event->type() != QEvent::Paint) return false;
    QWidget *page = currentPage();
    if (!m_started) {
        // This can be the same paint as the root page's first one, so it is taken before that
        // check.
        if (m_windowPaintedMs < 0) m_windowPaintedMs = sinceLaunchMs();
        if (page && inside(watched, page)) {
            // The frame is on screen once this paint and the flush after it are done.
            m_started = true;
            QTimer::singleShot(0, this, &StartupProbe::reportStart);
        }
        return false;
    }
    if (m_pressMs >= 0 && m_framedMs == -1 && page && page != m_pressedOn && inside(watched, page)) {
        mark(PagePaint);
        // Any value but -1 closes the measurement to mark() and to further paints, while the real
        // time is still to be taken by the timer below.
        m_framedMs = -2; // taken once the frame is flushed
        QTimer::singleShot(0, this, [this] {
            m_framedMs = sinceLaunchMs();
            m_framedCpuMs = cpuMs(CLOCK_THREAD_CPUTIME_ID);
            m_framedResidentMiB = residentMiB();
            QTimer::singleShot(1000, this, &StartupProbe::reportOpen);
        });
    }
    return false;
}

void StartupProbe::reportStart() {
    std::printf("startup probe: main window first painted %.1f ms, root page first painted %.1f ms after the "
                "launch; resident set %.1f MiB; CPU %.1f ms (UI thread %.1f ms)\n",
                m_windowPaintedMs, sinceLaunchMs(), residentMiB(), cpuMs(CLOCK_PROCESS_CPUTIME_ID),
                cpuMs(CLOCK_THREAD_CPUTIME_ID));
    std::fflush(stdout);
    // An open measurement goes before the idle sample when both are asked for, and it keeps the
    // event filter, which it needs for the press.
    if (m_openMode) {
        announceCard();
        return;
    }
    QCoreApplication::instance()->removeEventFilter(this);
    if (m_idleSeconds > 0) {
        QTimer::singleShot(m_idleSeconds * 1000, this, &StartupProbe::reportIdle);
        return;
    }
    QCoreApplication::quit();
}

// Where the Chat tab's button is, then the topmost chat card in view once the list shows
// them (for up to 20 s): the clicks of a measured open.
void StartupProbe::announceCard() {
    QWidget *page = currentPage();
    if (!m_tabAnnounced && page) {
        if (const QWidget *tab = page->findChild<QWidget *>(QStringLiteral("HomeTab2")); tab && tab->isVisible()) {
            const QPoint centre = tab->mapToGlobal(tab->rect().center());
            std::printf("open probe: chat tab at %d %d\n", centre.x(), centre.y());
            std::fflush(stdout);
        }
        m_tabAnnounced = true;
    }
    const QWidget *card = nullptr;
    if (page) {
        for (const QWidget *row : page->findChildren<QWidget *>(QStringLiteral("ChatRow"))) {
            // Rows are compared by their top edge on the screen, as the order of the child objects
            // need not be the order shown.
            if (row->isVisible() && (!card || row->mapToGlobal(QPoint()).y() < card->mapToGlobal(QPoint()).y()))
                card = row;
        }
    }
    if (!card) {
        // Looks again every 50 ms, up to 400 looks in all, about 20 s; then the program ends with
        // exit code 1, so that a calling script can tell.
        if (++m_cardTries < 400) QTimer::singleShot(50, this, &StartupProbe::announceCard);
        else QCoreApplication::exit(1);
        return;
    }
    // From here on eventFilter() accepts a press as the start of the open.
    m_cardAnnounced = true;
    const QPoint centre = card->mapToGlobal(card->rect().center());
    std::printf("open probe: first chat card at %d %d\n", centre.x(), centre.y());
    std::fflush(stdout);
}

void StartupProbe::reportOpen() {
    std::printf("open probe: press to the new page's first painted frame %.1f ms; resident set %.1f MiB before, "
                "growth %.1f MiB at the frame, %.1f MiB one second later\n",
                m_framedMs - m_pressMs, m_pressResidentMiB, m_framedResidentMiB - m_pressResidentMiB,
                residentMiB() - m_pressResidentMiB);
    // Indexed by Step, so the names must stay in the order of that enum.
    static const char *const kStepNames[StepCount] = {"release",     "record read",  "page built", "page shown",
                                                      "page pushed", "first layout", "paint pass", "page paint"};
    QStringList steps;
    for (int i = 0; i < StepCount; ++i) {
        // A step that was not seen is printed as "-", so the line has the same columns in each
        // run.
        if (m_stepMs[i] >= 0)
            steps << QStringLiteral("%1 %2").arg(QLatin1String(kStepNames[i])).arg(m_stepMs[i], 0, 'f', 1);
        else steps << QStringLiteral("%1 -").arg(QLatin1String(kStepNames[i]));
    }
    std::printf("open probe: steps after the press (ms): %s, frame %.1f; UI thread CPU %.1f ms\n",
                qPrintable(steps.join(QStringLiteral(", "))), m_framedMs - m_pressMs, m_framedCpuMs - m_pressCpuMs);
    std::fflush(stdout);
    QCoreApplication::instance()->removeEventFilter(this);
    QCoreApplication::quit();
}

void StartupProbe::reportIdle() {
    // The web engine's shared context loads the OpenGL driver: made at the first web page only.
    const QOpenGLContext *shared = QOpenGLContext::globalShareContext();
    // The sizes are read before the smaps copy below, whose buffer would otherwise add to them.
    std::printf("idle probe: resident set %.1f MiB %d s after the root page's first frame (MiB: %s; %s); shared GL "
                "context made: %s\n",
                residentMiB(), m_idleSeconds, qPrintable(rollupMiB()), qPrintable(heapMiB()),
                shared && shared->isValid() ? "yes" : "no");
    std::fflush(stdout);
    if (const QString copy = qEnvironmentVariable("KOVRA_IDLE_SMAPS"); !copy.isEmpty()) {
        QFile smaps(QStringLiteral("/proc/self/smaps"));
        QFile out(copy);
        if (smaps.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(smaps.readAll());
    }
    QCoreApplication::quit();
}
