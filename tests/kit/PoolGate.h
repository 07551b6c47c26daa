#pragma once
// Keeps every thread of the global pool busy until opened (or destroyed), so work sent to the
// pool waits however fast or slow the machine is: what a test sees meanwhile is what the
// window shows while that work runs. Qt's raster painting of large areas runs on the same pool
// and waits for it too: hold it where nothing needs to be painted meanwhile.

#include <QSemaphore>
#include <QThreadPool>
#include <memory>

namespace TestKit {

class PoolGate {
public:
    PoolGate() : m_threads(QThreadPool::globalInstance()->maxThreadCount()) {
        for (int i = 0; i < m_threads; ++i) QThreadPool::globalInstance()->start([gate = m_gate] { gate->acquire(); });
    }
    ~PoolGate() { open(); }
    PoolGate(const PoolGate &) = delete;
    PoolGate &operator=(const PoolGate &) = delete;
    void open() {
        m_gate->release(m_threads);
        m_threads = 0;
    }

private:
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    int m_threads;
};

} // namespace TestKit
