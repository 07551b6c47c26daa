#pragma once
// A one-shot wake-up that coroutines await: wait() ends once open() has been called, on a
// later pass of the event loop (never inside open() itself), and at once when it is already
// open. Copies share one state, so a waiting coroutine keeps it alive by holding a copy.

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>

namespace WakeupDetail {
class State : public QObject {
    Q_OBJECT
public:
    bool open = false;
signals:
    void opened();
};
} // namespace WakeupDetail

class Wakeup {
public:
    Wakeup();
    void open() const;
    bool isOpen() const { return m_state->open; }
    QCoro::Task<> wait() const;

private:
    std::shared_ptr<WakeupDetail::State> m_state;
};
