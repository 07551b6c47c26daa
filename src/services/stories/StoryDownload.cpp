// Fetching a story document from an address.
#include "services/stories/StoryDownload.h"

#include "l10n/L.h"
#include "services/http/HttpClient.h"
#include "services/stories/StoryImport.h"

#include <QCoro/QCoroSignal>
#include <QUrl>

namespace StoryDownload {

namespace {
// Downloads a story document and accepts it only as JSON within a size limit. fetch checks the
// address, collects the body through a data handler that counts bytes, awaits the end of the call,
// and looks at the errors and the content type before StoryImport parses anything. Its own
// refusals leave as exceptions. A positive value here replaces the default timeout.
int g_timeoutMs = 0;
} // namespace

void setTimeoutMsForTests(int ms) { g_timeoutMs = ms; }

// "Application/Problem+JSON; charset=utf-8" is cut at the semicolon and lowercased to
// "application/problem+json", which the suffix rule accepts.
bool isJsonType(QByteArrayView contentType) {
    QByteArray type = contentType.toByteArray();
    if (const qsizetype semicolon = type.indexOf(';'); semicolon >= 0) type.truncate(semicolon);
    type = type.trimmed().toLower();
    return type == "application/json" || type == "text/json" || (type.endsWith("+json") && type.contains('/'));
}

QCoro::Task<Json> fetch(QString address) {
    const QUrl url(address.trimmed());
    if (!Http::isAllowedUrl(url)) throw HttpError(HttpText::unsupportedAddress(url));
    HttpRequest request;
    request.url = url;
    request.timeoutMs = g_timeoutMs > 0 ? g_timeoutMs : kTimeoutMs;
    request.anyOriginRedirects = kRedirects;
    HttpCallPtr call(new HttpCall(std::move(request)));
    QByteArray body;
    bool tooLarge = false;
    HttpCall *raw = call.get();
    // The handler borrows body and tooLarge from the coroutine frame, which stays alive across the
    // await below.
    call->setDataHandler([&body, &tooLarge, raw](QByteArrayView chunk) {
        if (tooLarge) return;
        // Tested before appending, so body never grows past kMaxBytes; a reply of exactly that
        // size is accepted.
        if (body.size() + chunk.size() > kMaxBytes) {
            tooLarge = true;
            body.clear();
            raw->fail(HttpText::tooLarge(kMaxBytes));
            return;
        }
        body.append(chunk.data(), chunk.size());
    });
    call->start();
    // A call that finished during start has already emitted its signal, and awaiting it then would
    // never resume.
    if (!call->isFinished()) co_await qCoro(call.get(), &HttpCall::finished);
    if (const auto error = call->error()) throw HttpError(*error, call->errorStatus());
    if (tooLarge) throw HttpError(HttpText::tooLarge(kMaxBytes));

    QByteArray type;
    // With several content-type headers, the last one decides.
    for (const auto &[name, value] : call->headers())
        if (name.compare("content-type", Qt::CaseInsensitive) == 0) type = value;
    if (!isJsonType(type)) {
        const QString shown = type.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(type.left(100));
        throw std::runtime_error(
            L("响应不是 JSON（内容类型：%1）", "The reply is not JSON (content type: %1)").arg(shown).toStdString());
    }
    co_return StoryImport::readDocument(body);
}

} // namespace StoryDownload
