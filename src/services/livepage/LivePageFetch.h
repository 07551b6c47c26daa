#pragma once
// kovra_fetch: an HTTP request a LivePage asks the application to make.
//
// Only http and https, also for every redirect (up to 10, any origin); the time-out is the
// request's `timeout` in seconds (below 1: 30, above 300: 300); a body over 16 MB fails. No
// cookies are read or written (the provider calls' jar stays apart). A body that is an
// object or a list goes as its JSON text with Content-Type application/json unless the
// page gave a Content-Type (any case). Loopback and LAN addresses are reachable: the page
// runs as the user.
//
// Answer: {ok (2xx), status, url (the requested one), headers (lower-case names, repeated
// values joined with ", "), body (text)}; every failure {ok false, status 0, url "",
// headers {}, body ""}.

#include "core/Json.h"

#include <QCoro/QCoroTask>

namespace LivePageFetch {

constexpr qint64 kMaxBodyBytes = 16LL * 1024 * 1024;
constexpr int kMaxRedirects = 10;

// The request object {url, method, headers, body, timeout}; never throws.
QCoro::Task<Json> fetch(Json request);
Json failure();
// The time-out in milliseconds of a `timeout` value.
int timeoutMsOf(const Json &timeout);

} // namespace LivePageFetch
