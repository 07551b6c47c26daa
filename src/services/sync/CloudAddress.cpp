/*
 * Decides whether a typed server address may be used and keeps the one extra host the user
 * accepts. The one-argument check() collects the deployment's domains and the stored host and
 * hands them to the full check, which builds a URL, tests its form and then compares its host.
 * trustHost() writes the preference that trustedHost() reads, so storing a host changes the answer
 * of later checks.
 */
#include "services/sync/CloudAddress.h"

#include "core/Deployment.h"
#include "l10n/L.h"
#include "platform/Preferences.h"

#include <QHostAddress>
#include <QUrl>

namespace CloudAddress {

namespace {

const QString kTrustedHostKey = QStringLiteral("cloud_trusted_host");

bool isLoopbackHost(const QString &host) {
    if (host == QLatin1String("localhost")) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The dot in front keeps the match on whole labels: "a.example.com" is under "example.com",
// "badexample.com" is not.
bool underDomain(const QString &host, const QString &domain) {
    return !domain.isEmpty() && (host == domain || host.endsWith(QLatin1Char('.') + domain));
}

} // namespace

Check check(const QString &typed, const QStringList &allowed, const QString &trusted) {
    Check out;
    const QString text = typed.trimmed();
    if (text.isEmpty()) return out;
    out.url = text.contains(QLatin1String("://")) ? text : QStringLiteral("https://") + text;
    // Set ahead so that the plain returns below mean Refused; before this line a return means
    // Empty.
    out.verdict = Verdict::Refused;

    const QUrl url(out.url, QUrl::StrictMode);
    if (!url.isValid()) return out;
    out.host = url.host(QUrl::FullyEncoded).toLower();
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isLoopbackHost(out.host))) {
        out.verdict = Verdict::NotHttps;
        return out;
    }
    if (url.authority().contains(QLatin1Char('@'))) return out; // user information, even empty

    if (out.host.isEmpty()) return out;

    for (const QString &domain : allowed) {
        if (underDomain(out.host, domain.trimmed().toLower())) {
            out.verdict = Verdict::Allowed;
            return out;
        }
    }
    const QString trustedHost = trusted.trimmed().toLower();
    // The trusted host must match exactly; its subdomains stay Untrusted.
    out.verdict = !trustedHost.isEmpty() && out.host == trustedHost ? Verdict::Allowed : Verdict::Untrusted;
    return out;
}

Check check(const QString &typed) { return check(typed, allowedDomains(), trustedHost()); }

QStringList allowedDomains() {
    QStringList out;
    for (const QString &domain : Deployment::list("cloud_allowed_domains")) {
        const QString d = domain.trimmed().toLower();
        if (!d.isEmpty()) out << d;
    }
    return out;
}

QString trustedHost() { return Preferences::instance().getString(kTrustedHostKey).trimmed().toLower(); }

void trustHost(const QString &host) {
    // Stored in the form check() compares with: "bücher.example" becomes "xn--bcher-kva.example".
    // When the conversion gives nothing, the lower-cased text is kept instead.
    const QString ace = QString::fromLatin1(QUrl::toAce(host.trimmed())).toLower();
    Preferences::instance().setString(kTrustedHostKey, ace.isEmpty() ? host.trimmed().toLower() : ace);
}

QString refusalText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Allowed: return {};
    case Verdict::Empty: return L("请先填写云服务器地址", "Please enter cloud server base URL first");
    case Verdict::NotHttps: return L("云服务器地址必须使用 HTTPS", "Cloud URL must use HTTPS");
    case Verdict::Refused:
    case Verdict::Untrusted: break;
    }
    return L("云服务器域名不在安全白名单内", "Cloud URL domain must be under security domain list");
}

QString trustQuestion(const QString &host) {
    return L("要将 CloudKey 发送到 %1 吗？它不是本安装预置的服务器。",
             "Send your cloud key to %1? It is not a server of this installation.")
        .arg(host);
}

} // namespace CloudAddress
