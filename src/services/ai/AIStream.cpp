/*
 * Connects one producer and one consumer through a shared State. The sink queues items or records
 * the end, and wake() posts the resumption of a waiting next() to the event loop; next() empties
 * the queue before it reports an error or the end. Handles share a Control whose destruction
 * cancels the stream, while the sink refers to State only weakly.
 */
#include "services/ai/AIStream.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <deque>

struct AIStream::State {
    std::deque<AIStreamChatResponse> queue;
    std::optional<QString> error;
    bool ended = false;
    bool cancelled = false;
    bool errorDelivered = false;
    std::coroutine_handle<> waiter;
    std::function<void()> onCancel;
    QList<std::shared_ptr<void>> keep;

    // The waiter is cleared before the resumption is posted, so two items arriving in one pass
    // resume the coroutine once. The second item stays queued for the following next().
    void wake() {
        if (!waiter) return;
        std::coroutine_handle<> handle = std::exchange(waiter, {});
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    void cancel() {
        if (cancelled) return;
        cancelled = true;
        queue.clear();
        ended = true;
        // The state is already ended when the hook runs, so a finish() or fail() set off by the
        // abort is ignored. Moving the hook out makes it run at most once.
        if (auto hook = std::exchange(onCancel, {})) hook();
        wake();
    }
};

// Kept apart from State because a pending next() holds State. If it held Control instead, dropping
// the last handle during a wait would not cancel.
struct AIStream::Control {
    std::shared_ptr<State> state;
    ~Control() {
        if (state) state->cancel();
    }
};

namespace {
struct WaitForChange {
    AIStream::State *state;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    void await_resume() const noexcept {}
};
} // namespace

AIStream::AIStream() : m_control(std::make_shared<Control>()) {
    m_control->state = std::make_shared<State>();
    // An ended stream without an error is the base case: create() reopens it, failed() adds the
    // error.
    m_control->state->ended = true;
}

AIStream AIStream::create(std::shared_ptr<AIStreamSink> &sink) {
    AIStream stream;
    stream.m_control->state->ended = false;
    sink.reset(new AIStreamSink(stream.m_control->state));
    return stream;
}

AIStream AIStream::failed(const QString &message) {
    AIStream stream;
    stream.m_control->state->error = message;
    return stream;
}

QCoro::Task<std::optional<AIStreamChatResponse>> AIStream::next() {
    // Holds the state itself: the handle may be dropped while this waits.
    std::shared_ptr<State> state = m_control->state;
    while (state->queue.empty() && !state->ended) co_await WaitForChange{state.get()};
    if (!state->queue.empty()) {
        AIStreamChatResponse item = std::move(state->queue.front());
        state->queue.pop_front();
        co_return item;
    }
    if (state->error && !state->errorDelivered && !state->cancelled) {
        state->errorDelivered = true;
        throw AIError(*state->error);
    }
    co_return std::nullopt;
}

void AIStream::cancel() { m_control->state->cancel(); }
bool AIStream::isCancelled() const { return m_control->state->cancelled; }
bool AIStream::isEnded() const { return m_control->state->ended; }

void AIStreamSink::item(AIStreamChatResponse item) {
    auto state = m_state.lock();
    if (!state || state->ended) return;
    state->queue.push_back(std::move(item));
    state->wake();
}

void AIStreamSink::fail(const QString &message) {
    auto state = m_state.lock();
    if (!state || state->ended) return;
    state->error = message;
    state->ended = true;
    // With the hook gone, a later cancel() no longer aborts a request that has already ended.
    state->onCancel = {};
    state->wake();
}

void AIStreamSink::finish() {
    auto state = m_state.lock();
    if (!state || state->ended) return;
    state->ended = true;
    state->onCancel = {};
    state->wake();
}

bool AIStreamSink::isOpen() const {
    auto state = m_state.lock();
    return state && !state->ended;
}

void AIStreamSink::setOnCancel(std::function<void()> onCancel) {
    if (auto state = m_state.lock()) state->onCancel = std::move(onCancel);
}

// State owns the object, so a producer that itself holds the sink forms no ownership cycle.
void AIStreamSink::keepAlive(std::shared_ptr<void> object) {
    if (auto state = m_state.lock()) state->keep.append(std::move(object));
}
