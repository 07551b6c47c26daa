#pragma once
// A mirror of the web profile's cookie store, for the page's own downloads: the page feeds
// it the store's cookieAdded and cookieRemoved signals, and a download asks it for the
// Cookie header of an address.
#include <QByteArray>
#include <QNetworkCookieJar>
#include <QUrl>

class BrowserCookieJar : public QNetworkCookieJar {
    Q_OBJECT
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    void add(const QNetworkCookie &cookie);
    void remove(const QNetworkCookie &cookie);
    // "name=value; name=value" of the cookies that apply to the address; "" for none.
    QByteArray cookieHeaderFor(const QUrl &url) const;
};
