/*
 * Sends one notification request over the session bus and suspends the coroutine until the answer
 * comes. A normal reply ends it quietly; other outcomes reach the awaiting caller as an exception.
 */
#include "platform/DesktopNotifications.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>
#include <stdexcept>

QCoro::Task<> DesktopNotifications::show(QString title, std::optional<QString> body) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) throw std::runtime_error("the session bus cannot be reached");
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                               QStringLiteral("/org/freedesktop/Notifications"),
                                               QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Notify takes its arguments by position and D-Bus type, hence the explicit integer widths: id
    // 0 replaces no earlier notification.
    call << QStringLiteral("Kovra") << quint32(0) << QString() << title << body.value_or(QString()) << QStringList()
         << QVariantMap() << qint32(-1);
    // After 5000 ms without an answer the call yields an error message, which the type check below
    // turns into the exception.
    const QDBusMessage reply = co_await bus.asyncCall(call, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw std::runtime_error((reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString());
}
