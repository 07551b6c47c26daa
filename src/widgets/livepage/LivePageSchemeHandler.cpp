/*
 * Answers the engine's requests from a table of page texts keyed by normalised address. A page has
 * to be published before its address is loaded, and stays available until withdrawn.
 */
#include "widgets/livepage/LivePageSchemeHandler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>

LivePageSchemeHandler::LivePageSchemeHandler(QObject *parent) : QWebEngineUrlSchemeHandler(parent) {}

QString LivePageSchemeHandler::keyOf(const QUrl &url) {
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash).toString();
}

void LivePageSchemeHandler::publish(const QUrl &url, const QByteArray &html) { m_pages.insert(keyOf(url), html); }

void LivePageSchemeHandler::withdraw(const QUrl &url) { m_pages.remove(keyOf(url)); }

bool LivePageSchemeHandler::isPublished(const QUrl &url) const { return m_pages.contains(keyOf(url)); }

void LivePageSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job) {
    const auto it = m_pages.constFind(keyOf(job->requestUrl()));
    if (it == m_pages.constEnd() || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The engine reads the buffer after this method returns, so the job owns it; its own copy of
    // the data outlasts a withdrawal.
    auto *buffer = new QBuffer(job);
    buffer->setData(*it);
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
}
