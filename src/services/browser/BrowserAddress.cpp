/*
 * Turns typed text into an address to load and classifies navigations by scheme or ending. Input
 * that looks like an address is completed with a scheme, and the rest goes to searchUrl, whose
 * host comes from the deployment settings. Those settings are read again on each call and trimmed,
 * so a value of blanks counts as empty.
 */
#include "services/browser/BrowserAddress.h"

#include "core/Deployment.h"

#include <QUrlQuery>

namespace BrowserAddress {

bool hasSearchHost() { return !Deployment::value("browser_search_host").trimmed().isEmpty(); }

QString searchUrl(const QString &text) {
    QString host = Deployment::value("browser_search_host").trimmed();
    if (host.isEmpty()) return {};
    // A configured host may carry its own scheme; a bare one gets https. Trailing slashes are
    // dropped next so that the path added below does not start with two. The text "a b&c" ends up
    // as q=a%20b%26c, so its "&" cannot begin another parameter.
    if (!host.contains(QStringLiteral("://"))) host.prepend(QStringLiteral("https://"));
    while (host.endsWith(QLatin1Char('/'))) host.chop(1);
    // Encoded as a URI query component: everything but the unreserved characters.
    const QByteArray encoded = QUrl::toPercentEncoding(text);
    return host + QStringLiteral("/search?q=") + QString::fromLatin1(encoded);
}

QString formatUrl(const QString &input) {
    if (input.isEmpty()) return {};
    // The input is not trimmed: "3.14" counts as an address, while "pi 3.14" and "3.14 " are
    // searches because of the space, and "localhost" is one because it has no dot.
    if (input.contains(QLatin1Char('.')) && !input.contains(QLatin1Char(' '))) {
        if (input.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
            input.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
            return input;
        return QStringLiteral("https://") + input;
    }
    return searchUrl(input);
}

bool isAllowedNavigation(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    // An address without a scheme matches none of these and is refused.
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("blob") ||
           scheme == QLatin1String("data") || scheme == QLatin1String("about");
}

bool isDownloadNavigation(const QUrl &url) {
    const QString text = url.toString().toLower();
    if (text.isEmpty() || text.startsWith(QStringLiteral("blob:"))) return false;
    // The ending is that of the whole address, query and fragment included: "a.png" is a download,
    // "a.png?w=2" is not.
    return text.endsWith(QStringLiteral(".png")) || text.endsWith(QStringLiteral(".json"));
}

QString desktopUserAgent() {
    return QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                          "Chrome/119.0.0.0 Safari/537.36");
}

QString mobileUserAgent() {
    return QStringLiteral("Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
                          "Gecko) Version/17.0 Mobile/15E148 Safari/604.1 Twitter/10.21.0");
}

QString socialHost() { return Deployment::value("browser_social_host").trimmed(); }
QString socialMobileUrl() { return Deployment::value("browser_social_mobile_url").trimmed(); }
QString adBlockerSite() { return Deployment::value("ad_blocker_site").trimmed(); }

} // namespace BrowserAddress
