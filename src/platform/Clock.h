#pragma once
// The one clock of the application; tests replace it with a fixed or stepping one.

#include <QDateTime>
#include <QString>
#include <memory>

class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 epochMicros() const = 0;

    static const Clock &instance();
    static void replace(std::unique_ptr<Clock> clock); // nullptr restores the system clock

    // Shortcuts over instance().
    static qint64 nowMicros() { return instance().epochMicros(); }
    static qint64 nowMillis() { return instance().epochMicros() / 1000; }
    static QDateTime now();
    static QString nowText(); // the stored ISO-8601 local form
};
