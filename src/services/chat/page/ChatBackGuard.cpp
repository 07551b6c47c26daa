/*
 * Keeps the armed state twice: a timestamp that isArmed() compares with the clock, and a
 * single-shot timer that reports the end of the window through armedChanged(false).
 */
#include "services/chat/page/ChatBackGuard.h"

#include "platform/Clock.h"

ChatBackGuard::ChatBackGuard(QObject *parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kWindowMs);
    connect(&m_timer, &QTimer::timeout, this, &ChatBackGuard::disarm);
}

// The comparison is strict: a press exactly 10000 ms after the first arms anew, even if the timer
// has not fired yet.
bool ChatBackGuard::isArmed() const { return m_armedAtMs >= 0 && Clock::nowMillis() - m_armedAtMs < kWindowMs; }

ChatBackGuard::Outcome ChatBackGuard::press(bool requesting) {
    if (requesting) return Outcome::Busy;
    if (isArmed()) return Outcome::Leave;
    arm();
    return Outcome::Armed;
}

ChatBackGuard::Outcome ChatBackGuard::click(bool requesting) {
    if (requesting) return Outcome::Busy;
    disarm();
    return Outcome::Leave;
}

void ChatBackGuard::arm() {
    m_armedAtMs = Clock::nowMillis();
    m_timer.start();
    emit armedChanged(true);
}

void ChatBackGuard::disarm() {
    m_timer.stop();
    const bool was = m_armedAtMs >= 0;
    m_armedAtMs = -1;
    if (was) emit armedChanged(false);
}
