#pragma once
// The request filter of one LivePage: every file: request is refused but those of the
// environment's pictures (the role's avatar and background, the mask's avatar), so a page
// can show its characters and read no other local file.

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
