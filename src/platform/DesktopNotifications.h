#pragma once
// Local notifications of the desktop: org.freedesktop.Notifications.Notify on the session bus
// (app "Kovra", no icon, no actions, the server's default time-out). A missing service, a bus
// that cannot be reached or an error answer fails that notification only.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class DesktopNotifications {
public:
    DesktopNotifications() = delete;
    // Shows one notification; the body "" when none. Throws std::runtime_error on failure.
    static QCoro::Task<> show(QString title, std::optional<QString> body);
};
