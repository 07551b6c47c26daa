#pragma once
// Serves the HTML of open LivePages from memory under their kovra-livepage addresses. Each
// overlay publishes its page's text under its address and withdraws it when it closes; an
// unknown address fails as not found.

#include <QByteArray>
#include <QHash>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

class LivePageSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    explicit LivePageSchemeHandler(QObject *parent = nullptr);

    void publish(const QUrl &url, const QByteArray &html);
    void withdraw(const QUrl &url);
    bool isPublished(const QUrl &url) const;

    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    static QString keyOf(const QUrl &url);
    QHash<QString, QByteArray> m_pages;
};
