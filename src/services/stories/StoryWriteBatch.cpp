/*
 * Shares one write's outcome: finish() stores it before signalling, because woken result() calls
 * read the stored failure.
 */
#include "services/stories/StoryWriteBatch.h"

#include <QCoro/QCoroSignal>

void StoryWriteBatch::finish(std::exception_ptr failure) {
    m_done = true;
    m_failure = std::move(failure);
    emit finished();
}

QCoro::Task<> StoryWriteBatch::result() {
    if (!m_done) co_await qCoro(this, &StoryWriteBatch::finished);
    if (m_failure) std::rethrow_exception(m_failure);
}
