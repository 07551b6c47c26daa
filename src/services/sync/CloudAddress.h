#pragma once
// The one check of a cloud server address, used by the cloud settings page (login, save,
// reset, the sync switch) and by CloudSyncService::init alike, so the cloud key is only ever
// sent where this check allows.
//
// The text is trimmed; a text without "://" is read (and stored) as "https://" + text. The
// URL, parsed strictly, must use https, or http to a loopback host (127.0.0.0/8, ::1,
// "localhost"); it must carry no user information; its host, in lower-case ASCII (punycode),
// must equal an allowed domain of the deployment or the one host the user trusts, or end
// with "." and an allowed domain.

#include <QString>
#include <QStringList>

namespace CloudAddress {

enum class Verdict {
    Allowed,
    Empty,     // nothing typed
    NotHttps,  // a scheme other than https (http only to a loopback host)
    Refused,   // unparsable, no host, user information
    Untrusted, // a usable host outside the allowed domains: the user may choose to trust it
};

struct Check {
    Verdict verdict = Verdict::Empty;
    QString url;  // the address as it is stored and used (trimmed, "https://" put in front)
    QString host; // the host in lower-case ASCII, when the address has one
    bool allowed() const { return verdict == Verdict::Allowed; }
};

// The check against the given allowed domains and trusted host (a pure function).
Check check(const QString &typed, const QStringList &allowedDomains, const QString &trustedHost);
// The check against the deployment's `cloud_allowed_domains` and the trusted host.
Check check(const QString &typed);

// The deployment's allowed domains, lower-cased, empty entries left out.
QStringList allowedDomains();
// The preference `cloud_trusted_host` ("" when none).
QString trustedHost();
// Stores the host (lower-case ASCII) as the one trusted host, replacing any earlier one.
void trustHost(const QString &host);

// The refusal the user sees ("" for Allowed); Untrusted reads as the domain refusal.
QString refusalText(Verdict verdict);
// The question asked before trusting a host, and its two buttons.
QString trustQuestion(const QString &host);

} // namespace CloudAddress
