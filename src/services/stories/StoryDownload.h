#pragma once
// Fetching a story document from an address (a card hub's story, a scanned code): an http(s)
// GET that carries no key, with a 30 s inactivity time-out, up to 5 redirects to any origin,
// the body streamed and refused past 20 MB. The reply counts only with a JSON media type
// ("application/json", "text/json" or any "+json" type, parameters ignored) and a body that
// parses (bounded size and depth) to a JSON object.
#include "core/Json.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>

namespace StoryDownload {

inline constexpr int kTimeoutMs = 30000;
inline constexpr int kRedirects = 5;
inline constexpr qint64 kMaxBytes = 20LL * 1024 * 1024;

// Whether a Content-Type value names a JSON media type.
bool isJsonType(QByteArrayView contentType);

// The document at the address. Throws with the HTTP layer's texts (unsupported address,
// status, time-out, too large), "The reply is not JSON (content type: …)", the parser's
// message or "the story is not a JSON object".
QCoro::Task<Json> fetch(QString address);

// Set in tests that shorten the wait (0: kTimeoutMs).
void setTimeoutMsForTests(int ms);

} // namespace StoryDownload
