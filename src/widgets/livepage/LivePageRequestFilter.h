#pragma once
// The request filter of one LivePage. Pages come from model replies and imports and run
// without the user's say, so a page makes no network request of its own: every request that
// leaves the page's own scheme is refused (http, https, ws, wss, ftp, qrc, ... included), but
// data: and blob: addresses and the environment's pictures among file: addresses (the role's
// avatar and background, the mask's avatar), so a page can show its characters and read no
// other local file. What a page needs from the network goes through the bridge's
// window.kovra.fetch (LivePageFetch), which reaches public addresses only.

#include <QSet>
#include <QString>
#include <QWebEngineUrlRequestInterceptor>

class LivePageRequestFilter : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit LivePageRequestFilter(QObject *parent = nullptr);

    // The local files a page may load (file: addresses or absolute paths).
    void setAllowedFiles(const QSet<QString> &paths);
    const QSet<QString> &allowedFiles() const { return m_allowed; }
    // The paths among the role's avatar and background and the mask's avatar.
    static QSet<QString> picturesOf(const QString &roleAvatar, const QString &roleBackground, const QString &maskAvatar);

    bool allows(const QUrl &url) const;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    QSet<QString> m_allowed;
};
