/*
 * Suspends each caller of opened() for one event loop turn, then for as long as the shared
 * instance is held.
 */
#include "pages/creator/CreatorPrefsStep.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <chrono>

CreatorPrefsStep &CreatorPrefsStep::instance() {
    static CreatorPrefsStep step;
    return step;
}

QCoro::Task<> CreatorPrefsStep::opened() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    while (instance().m_held) co_await qCoro(&instance(), &CreatorPrefsStep::released);
}

// Clearing the flag before emitting lets woken waiters leave their loop.
void CreatorPrefsStep::setHeldForTests(bool held) {
    instance().m_held = held;
    if (!held) emit instance().released();
}
