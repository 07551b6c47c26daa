#include "services/browser/BrowserCookieJar.h"

#include <QNetworkCookie>

void BrowserCookieJar::add(const QNetworkCookie &cookie) {
    // The store's cookies carry their domain already; insertCookie keeps the newest of a name.
    if (!insertCookie(cookie)) updateCookie(cookie);
}

void BrowserCookieJar::remove(const QNetworkCookie &cookie) { deleteCookie(cookie); }

QByteArray BrowserCookieJar::cookieHeaderFor(const QUrl &url) const {
    QByteArray out;
    for (const QNetworkCookie &cookie : cookiesForUrl(url)) {
        if (!out.isEmpty()) out += "; ";
        out += cookie.name() + '=' + cookie.value();
    }
    return out;
}
