#pragma once
// Where failures reported by the desktop itself go (a D-Bus call, a keyring job, the
// camera, the audio library): callbacks that no caller awaits. Without a handler the failure
// is logged (the log handler redacts it); the application installs one that logs and shows it.

#include <QString>
#include <functional>

class PlatformErrors {
public:
    using Handler = std::function<void(const QString &where, const QString &message)>;

    static void report(const QString &where, const QString &message);
    // nullptr restores logging only.
    static void setHandler(Handler handler);
};
