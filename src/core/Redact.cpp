/*
 * Replaces secrets in two passes: registered values first, wherever they occur, then whatever
 * follows certain query keys and header names. Registered values live in one process-wide registry
 * whose mutex guards both changes and the first pass; the pattern pass works on a local copy
 * without the lock.
 */
#include "core/Redact.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>

namespace {

const QString kRedacted = QStringLiteral("[redacted]");

// Log messages can come from Qt's own threads, so the registry is guarded.
struct Registry {
    QMutex mutex;
    QSet<QString> secrets;
    QStringList longestFirst; // rebuilt when the set changes
};

Registry &registry() {
    static Registry r;
    return r;
}

// Callers hold the mutex. Longer values come first so that a secret containing another is replaced
// whole: with abcd and abcdef registered, replacing abcd first would leave "[redacted]ef".
void rebuild(Registry &r) {
    r.longestFirst = QStringList(r.secrets.begin(), r.secrets.end());
    std::sort(r.longestFirst.begin(), r.longestFirst.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
}

} // namespace

void registerSecret(const QString &secret) {
    if (secret.size() < 4) return;
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    if (r.secrets.contains(secret)) return;
    r.secrets.insert(secret);
    rebuild(r);
}

void forgetSecret(const QString &secret) {
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    // Rebuilds only when the value was present; forgetting an unknown one changes nothing.
    if (r.secrets.remove(secret)) rebuild(r);
}

QString redactSecrets(const QString &text) {
    QString out = text;
    {
        Registry &r = registry();
        QMutexLocker lock(&r.mutex);
        for (const QString &secret : std::as_const(r.longestFirst)) {
            if (out.contains(secret)) out.replace(secret, kRedacted);
        }
    }
    // Group 1 keeps the separator and key name, and the value ends at the next &, #, quote, angle
    // bracket or whitespace: ?key=abc&x=1 becomes ?key=[redacted]&x=1.
    static const QRegularExpression query(QStringLiteral(R"(([?&](?:key|api_key|access_token)=)[^&#\s"'<>]*)"),
                                          QRegularExpression::CaseInsensitiveOption);
    // Matches plain header lines as well as quoted JSON-like pairs. The value may contain spaces,
    // so in "Authorization: Bearer abc" the word Bearer goes too.
    static const QRegularExpression header(
        QStringLiteral(R"(((?:^|[\s"'{,])(?:authorization|x-api-key|x-goog-api-key)["']?\s*[:=]\s*["']?)[^\r\n"',}]*)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    // The query pattern needs an equals sign, so text without one skips that search.
    if (out.contains(QLatin1Char('='))) out.replace(query, QStringLiteral("\\1") + kRedacted);
    out.replace(header, QStringLiteral("\\1") + kRedacted);
    return out;
}
