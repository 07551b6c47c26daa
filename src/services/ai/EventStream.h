#pragma once

#include <functional>
// The shared plumbing of the streamed completions: an HTTP call whose event-stream body is
// read line by line and mapped to AIStream items by a provider-specific mapper.

#include "core/Json.h"
#include "services/ai/AIStream.h"
#include "services/http/HttpClient.h"

#include <QByteArrayView>
#include <QString>
#include <memory>

// Where a mapper puts what it reads.
class StreamOut {
public:
    virtual ~StreamOut() = default;
    virtual void item(const QString &content, bool isDone = false) = 0;
    virtual void fail(const QString &message) = 0;
    virtual bool failed() const = 0;
};

class EventMapper {
public:
    virtual ~EventMapper() = default;
    // One data line; return false to end the stream here (after out.fail, for example).
    virtual bool onData(QByteArrayView event, QByteArrayView data, StreamOut &out) = 0;
    // The body ended normally (not called after a failure).
    virtual void onEnd(StreamOut &out) { (void)out; }
    // The stream is about to fail for a reason outside the mapper (transport, time-out, limits).
    virtual void beforeFailure(StreamOut &out) { (void)out; }
};

// Starts the request and returns its stream. A body without any data line fails: with the
// error of a JSON object holding "error", else as no event stream (a body of blank and
// comment lines only ends quietly). Every failure is logged with the prefix.
AIStream openEventStream(HttpRequest request, std::unique_ptr<EventMapper> mapper, const QString &failurePrefix);

// The same, with the request built by `build`: a failure while building it (a bad request, an
// unusable address) becomes a stream that delivers only that error, logged with the prefix.
AIStream openEventStream(const std::function<HttpRequest()> &build, std::unique_ptr<EventMapper> mapper,
                         const QString &failurePrefix);

namespace StreamText {
// The longest quote of a server's value in an error text, in characters.
inline constexpr qsizetype kMaxQuoteChars = 2000;
// The message of an {"error": ...} value: its "message", else its compact JSON; cut to
// kMaxQuoteChars.
QString errorMessage(const Json &error);
// A server's text as an error text quotes it: cut to kMaxQuoteChars.
QString quoted(const QString &text);
// A data payload that is no JSON (or no usable JSON); a `reason` that is a limit of the bounded
// parse (too deep, too large) is named in the text.
QString invalidPayload(QByteArrayView payload, const QString &reason = {});
// Parses one data payload of an event stream through the bounded parse for outside JSON.
std::optional<Json> parsePayload(QByteArrayView payload, QString *error);
// The text form of a value: a text as it is, anything else as compact JSON.
QString textOf(const Json &value);
// A 2xx body that holds no event stream (and no error object).
QString notAnEventStream(const QByteArray &head);
// "Empty response received" / "接收到空响应".
QString emptyResponse();
} // namespace StreamText
