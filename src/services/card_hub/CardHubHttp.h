#pragma once
// The requests of the card hub: catalogues, resources and picture downloads. Every request
// is an http(s) GET that carries no key, with a 20 s inactivity time-out, up to 5 redirects
// to any origin and a body cap, so a stalled or oversized hub fails on its own.
#include "services/http/HttpClient.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace CardHubHttp {

inline constexpr int kTimeoutMs = 20000;
inline constexpr int kRedirects = 5;
// `cards.json` and resource files.
inline constexpr qint64 kResourceBytes = 16LL * 1024 * 1024;
// Picture downloads.
inline constexpr qint64 kDownloadBytes = 64LL * 1024 * 1024;

// A GET of the address. Throws HttpError: for an address that is not http(s) (before any
// request), a transport failure, a time-out, a body over `maxBytes` or a status outside
// 200-299 ("HTTP <status>: ..."). Extra headers are added as given.
QCoro::Task<HttpResponse> get(QString address, qint64 maxBytes, HttpHeaderList headers = {});

// The Content-Type of a reply ("" without one).
QByteArray contentType(const HttpResponse &response);
// Whether the reply declares a JSON type.
bool isJson(const HttpResponse &response);

// Tests shorten the time-out (0 restores it).
void setTimeoutMsForTests(int ms);

} // namespace CardHubHttp
