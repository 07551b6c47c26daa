#pragma once
// A D-Bus session bus of the test's own: a dbus-daemon whose address becomes
// DBUS_SESSION_BUS_ADDRESS, so the services a test registers there stand in for the
// desktop's. Start it before the first use of the session bus (QDBusConnection caches it).

#include "TestKit.h"

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>

class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;
    ~PrivateSessionBus() { stop(); }

    // Whether dbus-daemon is installed (a test without it skips).
    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty(); }

    // Starts the daemon and points the session bus at it; false when it gave no address.
    bool start() {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted()) return false;
        if (!TestKit::waitFor([&] { return m_daemon.canReadLine(); }, TestKit::kPatienceMs)) return false;
        const QByteArray address = m_daemon.readLine().trimmed();
        if (address.isEmpty()) return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        return true;
    }

    void stop() {
        if (m_daemon.state() == QProcess::NotRunning) return;
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

private:
    QProcess m_daemon;
};
