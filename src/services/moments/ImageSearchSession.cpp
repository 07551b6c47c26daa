/*
 * Runs paged photo searches for a view that redraws on changed() and shows the texts sent by
 * notice(). A call to search() sets the busy state, waits for UnsplashClient, and then writes the
 * hits or an error, unless a newer search, clear() or close() has moved the counter m_latest on in
 * the meantime. The paging methods work out a page number and go back through start() with the
 * stored query.
 */
#include "services/moments/ImageSearchSession.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "services/moments/UnsplashClient.h"

#include <QPointer>

ImageSearchSession::ImageSearchSession(bool supportsSearch, QString accessKey, QObject *parent)
    : QObject(parent), m_supportsSearch(supportsSearch), m_accessKey(std::move(accessKey)) {}

void ImageSearchSession::start(const QString &query, int page) { fireAndForget(search(query, page)); }

QCoro::Task<> ImageSearchSession::search(QString query, int page) {
    if (query.trimmed().isEmpty()) {
        emit notice(NoticeKind::Warning, L("请输入搜索关键词", "Please enter search keywords"));
        co_return;
    }
    if (!m_supportsSearch) {
        emit notice(NoticeKind::Warning, L("搜索功能未启用或未配置Unsplash密钥",
                                           "Search function not enabled or Unsplash key not configured"));
        co_return;
    }
    QPointer<ImageSearchSession> self(this);
    // Each search takes its own number. If search 1 is still waiting when search 2 starts, reply 1
    // finds 1 != 2 and leaves m_searching alone, which search 2 still needs.
    const quint64 mine = ++m_latest;
    m_searching = true;
    m_error.clear();
    if (page == 1) {
        m_results.clear();
        m_currentQuery = query;
    }
    m_currentPage = page;
    emit changed();

    QString error;
    UnsplashClient::SearchPage reply;
    bool ok = false;
    try {
        reply = co_await UnsplashClient::searchPhotos(query, page, m_accessKey);
        ok = true;
    } catch (const std::exception &e) {
        // Only kept here, so that the check below drops late errors as well as late hits.
        error = redactSecrets(QString::fromUtf8(e.what()));
    }
    // A later search, or the page closed meanwhile: this reply is not shown.
    if (!self || m_closed || mine != m_latest) co_return;
    if (!ok) {
        m_error = L("搜索失败: ", "Search failed: ") + error;
    } else if (reply.status != 200) {
        m_error = L("API请求失败: ", "API request failed: ") + QString::number(reply.status);
    } else {
        m_results = std::move(reply.hits);
        m_totalResults = reply.total;
        m_totalPages = reply.totalPages;
        if (m_results.empty() && page == 1)
            m_error = L("未找到相关图片，请尝试其他关键词", "No related images found, please try other keywords");
    }
    m_searching = false;
    emit changed();
}

void ImageSearchSession::previousPage() {
    // False while a search runs, so repeated clicks do not start several requests.
    if (canGoBack()) start(m_currentQuery, m_currentPage - 1);
}

void ImageSearchSession::nextPage() {
    if (canGoForward()) start(m_currentQuery, m_currentPage + 1);
}

void ImageSearchSession::jumpToPage(const QString &text) {
    const QString typed = text.trimmed();
    if (typed.isEmpty()) return;
    bool ok = false;
    const qint64 page = typed.toLongLong(&ok);
    if (!ok) {
        emit notice(NoticeKind::Warning, L("请输入有效的页码", "Please enter valid page number"));
        return;
    }
    // Before a first successful reply m_totalPages is 0, so any number is refused here.
    if (page < 1 || page > m_totalPages) {
        emit notice(NoticeKind::Warning, L("页码范围：1-", "Page: 1-") + QString::number(m_totalPages));
        return;
    }
    if (page == m_currentPage) {
        emit notice(NoticeKind::Info,
                    L(QStringLiteral("当前已在第%1页").arg(page), QStringLiteral("Current page: %1").arg(page)));
        return;
    }
    start(m_currentQuery, int(page));
}

void ImageSearchSession::clear() {
    // A search still running is no longer shown.
    ++m_latest;
    // Reset here because the dropped reply returns before it would do so.
    m_searching = false;
    m_results.clear();
    m_error.clear();
    m_currentQuery.clear();
    m_currentPage = 1;
    m_totalPages = 0;
    m_totalResults = 0;
    emit changed();
}

void ImageSearchSession::close() {
    // Never set back: a search started after this has its reply dropped too.
    m_closed = true;
    ++m_latest;
}
