#include "widgets/livepage/LivePageScheme.h"

#include <QRegularExpression>
#include <QWebEngineUrlScheme>

void LivePageScheme::registerScheme() {
    static bool done = false;
    if (done) return;
    done = true;
    QWebEngineUrlScheme scheme(kName);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure (as https: no mixed-content downgrade for the page's own requests); local
    // access so that the environment's pictures may load (the request filter admits only
    // those files); no CORS fetches of the scheme from elsewhere.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                    QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl LivePageScheme::urlFor(const QString &slug, quint64 generation) {
    static const QRegularExpression plainHost(QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$"));
    QUrl url;
    url.setScheme(QString::fromLatin1(kName));
    url.setHost(plainHost.match(slug).hasMatch() ? slug : QStringLiteral("page"));
    url.setPath(QStringLiteral("/") + QString::number(generation));
    return url;
}
