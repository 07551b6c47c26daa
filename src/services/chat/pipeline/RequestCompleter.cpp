#include "services/chat/pipeline/RequestCompleter.h"

#include <QCoro/QCoroSignal>
#include <QMetaObject>

void RequestCompleter::complete(bool value) {
    if (m_done) return;
    m_done = true;
    m_value = value;
    // Waiters resume on a later pass, never inside the caller (an abort or the page's close).
    QMetaObject::invokeMethod(
        this,
        [this, value] {
            m_emitted = true;
            emit completed(value);
        },
        Qt::QueuedConnection);
}

QCoro::Task<bool> RequestCompleter::result() {
    if (!m_emitted) co_await qCoro(this, &RequestCompleter::completed);
    const bool value = m_value;
    co_return value;
}
