/*
 * Holds one process-wide flag, on at first, which queryDesktop may replace. Windows answers at
 * once; elsewhere a D-Bus call is sent and its reply sets the flag later from the event loop, so a
 * reader before that sees the earlier value.
 */
#include "platform/MotionSettings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariant>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
bool g_enabled = true;

// The portal wraps the value in one or two variants depending on its version.
QVariant unwrap(QVariant v) {
    // Peels until something other than a D-Bus variant is left, so a plain value passes through
    // unchanged.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    return v;
}
} // namespace

bool MotionSettings::animationsEnabled() { return g_enabled; }

void MotionSettings::setAnimationsEnabled(bool enabled) { g_enabled = enabled; }

void MotionSettings::queryDesktop() {
#ifdef Q_OS_WIN
    BOOL on = TRUE;
    // When the call fails the flag keeps its earlier value.
    if (SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &on, 0)) g_enabled = on != FALSE;
#else
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                               QStringLiteral("/org/freedesktop/portal/desktop"),
                                               QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    // The call gives up after 2000 ms; the finished handler then gets an error reply and leaves
    // the flag alone.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher *w) {
        const QDBusMessage reply = w->reply();
        // No portal or no such key: the desktop has no say, animations stay on.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const QVariant value = unwrap(reply.arguments().constFirst());
            if (value.typeId() == QMetaType::Bool) g_enabled = value.toBool();
        }
        w->deleteLater();
    });
#endif
}
