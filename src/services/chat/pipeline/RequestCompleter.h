#pragma once
// One-shot result of running work: the first complete() wins, waiters resume on a later pass.

#include <QCoro/QCoroTask>
#include <QObject>

class RequestCompleter : public QObject {
    Q_OBJECT
public:
    bool isCompleted() const { return m_done; }
    // Sets the result once; later calls change nothing.
    void complete(bool value);
    // The result, once it is set and announced.
    QCoro::Task<bool> result();

signals:
    void completed(bool value);

private:
    bool m_done = false;
    bool m_emitted = false;
    bool m_value = false;
};
