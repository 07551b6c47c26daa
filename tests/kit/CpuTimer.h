#pragma once
// The CPU time the calling thread has used since start(): for checks that bound the work of a
// call (it stays linear, it ends), which wall time cannot show on a machine busy with other
// work: a test that waits for the processor is not doing more work.

#include <QtGlobal>
#include <ctime>

namespace TestKit {

class CpuTimer {
public:
    void start() { m_start = now(); }
    qint64 elapsedMs() const { return (now() - m_start) / 1000000; }

private:
    static qint64 now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    qint64 m_start = now();
};

} // namespace TestKit
