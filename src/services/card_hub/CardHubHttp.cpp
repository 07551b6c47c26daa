/*
 * Checks the address, builds the GET with the hub limits and leaves the sending to Http::send; the
 * other functions read the reply's declared type.
 */
#include "services/card_hub/CardHubHttp.h"

#include "utils/card_hub/CardHubDocument.h"

#include <QUrl>

namespace CardHubHttp {

namespace {
int g_timeoutMs = 0;
} // namespace

void setTimeoutMsForTests(int ms) { g_timeoutMs = ms; }

// The address and headers are taken by value, because the coroutine may resume after the caller's
// temporaries are gone.
QCoro::Task<HttpResponse> get(QString address, qint64 maxBytes, HttpHeaderList headers) {
    const QUrl url(address);
    if (!url.isValid() || !Http::isAllowedUrl(url)) throw HttpError(HttpText::unsupportedAddress(QUrl(address)));
    HttpRequest request;
    request.url = url;
    request.headers = std::move(headers);
    // Zero and negative test values both fall back to the default.
    request.timeoutMs = g_timeoutMs > 0 ? g_timeoutMs : kTimeoutMs;
    request.anyOriginRedirects = kRedirects;
    request.maxBodyBytes = maxBytes;
    co_return co_await Http::send(std::move(request));
}

QByteArray contentType(const HttpResponse &response) {
    for (const auto &[name, value] : response.headers)
        if (name.compare("content-type", Qt::CaseInsensitive) == 0) return value;
    return {};
}

bool isJson(const HttpResponse &response) { return CardHubDocument::isJsonContentType(contentType(response)); }

} // namespace CardHubHttp
