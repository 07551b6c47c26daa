#pragma once
// The device's vibration motor. Desktops have none: hasVibrator() is false and vibrate() does
// nothing. Tests replace it.

#include <QCoro/QCoroTask>
#include <memory>

class Vibrator {
public:
    virtual ~Vibrator() = default;
    virtual bool hasVibrator() const = 0;
    // Vibrates once for `ms` milliseconds; ends when the vibration has.
    virtual QCoro::Task<> vibrate(int ms) = 0;

    static Vibrator &instance();
    static void replace(std::unique_ptr<Vibrator> vibrator); // nullptr restores the system one
};
