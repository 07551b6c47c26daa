#pragma once
// One write of a story entry and the saves that share it: the entry to store, and its end
// (with the failure, when it failed) for everyone who waits.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <exception>
#include <memory>

class StoryWriteBatch : public QObject {
    Q_OBJECT
public:
    std::shared_ptr<Json> entry;

    bool isDone() const { return m_done; }
    void finish(std::exception_ptr failure);
    // Waits for finish() (at once when it has run) and rethrows its failure.
    QCoro::Task<> result();

signals:
    void finished();

private:
    bool m_done = false;
    std::exception_ptr m_failure;
};
