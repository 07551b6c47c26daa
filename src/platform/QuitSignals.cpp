/*
 * Carries a signal out of the handler's restricted context to the event loop through a connected
 * socket pair. onSignal() writes the signal's number as one byte; the notifier's slot drains the
 * other end and emits requested(). Handler and object share the pair through g_pair, and a null
 * m_notifier means that nothing was set up. Elsewhere than on Unix the object does nothing.
 */
#include "platform/QuitSignals.h"

#include <QDebug>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef Q_OS_UNIX
namespace {

// [0] written by the handler, [1] read on the event loop.
int g_pair[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT};

void onSignal(int number) {
    // write() may change errno while the interrupted code is about to read its own.
    const int saved = errno;
    const char byte = char(number);
    // A full pair drops the byte: a quit is pending then anyway.
    [[maybe_unused]] const ssize_t written = ::write(g_pair[0], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent) {
    // Non-blocking, so that the drain loop below ends on an empty pair instead of halting the
    // event loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_pair) != 0) {
        qWarning() << "QuitSignals - no socket pair: SIGTERM and SIGINT end the process at once";
        return;
    }
    m_notifier = new QSocketNotifier(g_pair[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        int last = 0;
        while (::read(g_pair[1], &byte, 1) == 1) last = byte;
        // Several bytes give one emission with the last number: 15, then 2, emits requested(2).
        if (last != 0) emit requested(last);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int number : kSignals) {
        struct sigaction before {};
        if (::sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(number, &action, nullptr);
    }
}

QuitSignals::~QuitSignals() {
    if (!m_notifier) return;
    // The handlers go before the descriptors, so that none writes to a closed one.
    for (const int number : kSignals) {
        struct sigaction current {};
        if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == &onSignal) ::signal(number, SIG_DFL);
    }
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pair[0]);
    ::close(g_pair[1]);
    g_pair[0] = g_pair[1] = -1;
}

#else

QuitSignals::QuitSignals(QObject *parent) : QObject(parent) {}
QuitSignals::~QuitSignals() = default;

#endif
