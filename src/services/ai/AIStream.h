#pragma once
// The one stream type for model output.
//
// An AIStream is a shared handle to one streamed reply. Consume it from a coroutine:
//
//     AIStream stream = service.createChatCompletionStream(request);
//     try {
//         while (auto item = co_await stream.next()) { ... item->content, item->isDone ... }
//     } catch (const std::exception &e) { ... the stream failed: e.what() ... }
//
// - next() completes with the next item, or std::nullopt once the stream has ended (the body
//   ended, or the stream was cancelled). A failure is thrown by next() as AIError after every
//   item that came before it, once; later calls give std::nullopt.
// - A consumer must not stop at the first isDone item alone: some services deliver no such
//   item (a body that simply ends), so read until std::nullopt.
// - cancel() may be called from any copy at any time, also while another coroutine awaits
//   next(): the HTTP request is aborted at once (the connection closes), queued items are
//   dropped and a pending next() completes with std::nullopt. Dropping the last copy of a
//   stream cancels it too.
// - Items are delivered on later event-loop passes, never from inside the network code, so a
//   consumer may cancel or drop the stream from its loop body.
// - next() may be awaited by one coroutine at a time.

#include "services/ai/AITypes.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class AIStreamSink;

class AIStream {
public:
    // A stream that has already ended, without items.
    AIStream();

    QCoro::Task<std::optional<AIStreamChatResponse>> next();
    void cancel();
    bool isCancelled() const;
    // True once the producer has ended the stream (the consumer may still have items to read).
    bool isEnded() const;

    // A stream that delivers this error on its first next().
    static AIStream failed(const QString &message);
    // A new stream and the producer's side of it.
    static AIStream create(std::shared_ptr<AIStreamSink> &sink);

    // Opaque to users; shared by the handles, the producer and pending next() calls.
    struct State;
    struct Control;

private:
    std::shared_ptr<Control> m_control;
    friend class AIStreamSink;
};

// The producer's side. Items and the end go into the stream's queue; the consumer is woken on
// the next event-loop pass. After cancel() every call is ignored.
class AIStreamSink {
public:
    void item(AIStreamChatResponse item);
    void fail(const QString &message);
    void finish();
    bool isOpen() const;

    // Called once when the consumer cancels (abort the request here).
    void setOnCancel(std::function<void()> onCancel);
    // Keeps the producer's objects alive as long as the stream; released (not deleted from
    // inside a callback) when the stream is dropped.
    void keepAlive(std::shared_ptr<void> object);

private:
    friend class AIStream;
    explicit AIStreamSink(std::shared_ptr<AIStream::State> state) : m_state(std::move(state)) {}
    std::weak_ptr<AIStream::State> m_state;
};
