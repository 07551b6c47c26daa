#pragma once
// kovra_fetch: an HTTP request a LivePage asks the application to make.
//
// Only http and https, also for every redirect (up to 10, any origin); the time-out is the
// request's `timeout` in seconds (below 1: 30, above 300: 300); a body over 16 MB fails. No
// cookies are read or written (the provider calls' jar stays apart). A body that is an
// object or a list goes as its JSON text with Content-Type application/json unless the
// page gave a Content-Type (any case).
//
// Pages come from model replies and imports and run without the user's say: the request and
// every redirect go only to public addresses (PublicAddress). The host is looked up here, every
// address it has must be public, and the connection goes to the first of them (no second
// look-up between the check and the connection); redirects are followed here, each checked the
// same way (303, and 301/302 after a POST, go on as GET without the body).
//
// Answer: {ok (2xx), status, url (the requested one), headers (lower-case names, repeated
// values joined with ", "), body (text)}; every failure {ok false, status 0, url "",
// headers {}, body ""}, with `error` (a localised text naming the host) when the address was
// refused.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>

namespace LivePageFetch {

constexpr qint64 kMaxBodyBytes = 16LL * 1024 * 1024;
constexpr int kMaxRedirects = 10;

// The request object {url, method, headers, body, timeout}; never throws.
QCoro::Task<Json> fetch(Json request);
Json failure();
// The time-out in milliseconds of a `timeout` value.
int timeoutMsOf(const Json &timeout);

// Tests whose fake servers listen on 127.0.0.1 reach them: these addresses count as public
// (an empty list restores the rule).
void allowAddressesForTests(QList<QHostAddress> addresses);

} // namespace LivePageFetch
