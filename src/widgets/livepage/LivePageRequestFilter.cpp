/*
 * Decides which requests of a page may go on. Local files are compared as cleaned absolute paths:
 * both the list handed in and each requested address go through the same clean-up, so a match is
 * plain set membership. interceptRequest asks allows for each request and blocks what it refuses.
 * The file list starts empty, so until setAllowedFiles is called no file: address passes.
 */
#include "widgets/livepage/LivePageRequestFilter.h"

#include "widgets/livepage/LivePageScheme.h"

#include <QDebug>
#include <QDir>
#include <QUrl>
#include <QWebEngineUrlRequestInfo>

namespace {
// The canonical local path of a file: address or an absolute path; empty for anything else.
QString localPathOf(const QString &value) {
    if (value.isEmpty()) return {};
    QString path;
    if (value.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) path = QUrl(value).toLocalFile();
    else if (value.startsWith(QLatin1Char('/'))) path = value;
    if (path.isEmpty()) return {};
    return QDir::cleanPath(path);
}
} // namespace

LivePageRequestFilter::LivePageRequestFilter(QObject *parent) : QWebEngineUrlRequestInterceptor(parent) {}

// Replaces the earlier list rather than adding to it.
void LivePageRequestFilter::setAllowedFiles(const QSet<QString> &paths) {
    m_allowed.clear();
    for (const QString &p : paths)
        if (const QString clean = localPathOf(p); !clean.isEmpty()) m_allowed.insert(clean);
}

QSet<QString> LivePageRequestFilter::picturesOf(const QString &roleAvatar, const QString &roleBackground,
                                                const QString &maskAvatar) {
    QSet<QString> out;
    for (const QString &v : {roleAvatar, roleBackground, maskAvatar})
        if (const QString clean = localPathOf(v); !clean.isEmpty()) out.insert(clean);
    return out;
}

bool LivePageRequestFilter::allows(const QUrl &url) const {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String(LivePageScheme::kName) || scheme == QLatin1String("data") ||
        scheme == QLatin1String("blob"))
        return true;
    if (scheme != QLatin1String("file")) return false;
    // Cleaned as the stored entries are, or an address with ".." or doubled slashes would miss its
    // entry.
    const QString path = QDir::cleanPath(url.toLocalFile());
    return !path.isEmpty() && m_allowed.contains(path);
}

void LivePageRequestFilter::interceptRequest(QWebEngineUrlRequestInfo &info) {
    if (allows(info.requestUrl())) return;
    const QString scheme = info.requestUrl().scheme().toLower();
    if (scheme == QLatin1String("file")) qDebug().noquote() << QStringLiteral("[LivePage] Blocked local file request");
    else qDebug().noquote() << QStringLiteral("[LivePage] Blocked a request of the page: ") + scheme.left(32);
    info.block(true);
}
