#pragma once
// The search tab of the image selector without its widgets: the query being paged, the hits
// of the page shown, the error text, paging and the page jump. Searches go through
// UnsplashClient::searchPhotos. Only the reply of the latest search is shown (an older
// query's reply arriving later is dropped), and replies after close() are dropped.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <vector>

class ImageSearchSession : public QObject {
    Q_OBJECT
public:
    enum class NoticeKind { Info, Warning };

    ImageSearchSession(bool supportsSearch, QString accessKey, QObject *parent = nullptr);

    bool supportsSearch() const { return m_supportsSearch; }
    bool isSearching() const { return m_searching; }
    QString errorMessage() const { return m_error; }
    const std::vector<Json> &results() const { return m_results; }
    int currentPage() const { return m_currentPage; }
    qint64 totalPages() const { return m_totalPages; }
    qint64 totalResults() const { return m_totalResults; }
    QString currentQuery() const { return m_currentQuery; }
    bool canGoBack() const { return m_currentPage >= 2 && !m_searching; }
    bool canGoForward() const { return m_currentPage < m_totalPages && !m_searching; }

    // Searches the query at the page: a warning for a blank query or without search; page 1
    // starts a new query (its hits cleared), another page keeps the hits shown until the reply.
    QCoro::Task<> search(QString query, int page);
    // Starts search() without waiting.
    void start(const QString &query, int page);
    void previousPage();
    void nextPage();
    // The typed page number: ignored when blank; warnings for text that is no whole number or
    // a page outside 1..totalPages; info when it is the page shown; else that page.
    void jumpToPage(const QString &text);
    // Empties the query, the hits and the error; page 1 of none.
    void clear();
    // The page is gone: replies still running are dropped.
    void close();

signals:
    void changed();
    void notice(ImageSearchSession::NoticeKind kind, const QString &text);

private:
    bool m_supportsSearch;
    QString m_accessKey;
    bool m_searching = false;
    bool m_closed = false;
    quint64 m_latest = 0;
    QString m_error;
    std::vector<Json> m_results;
    int m_currentPage = 1;
    qint64 m_totalPages = 0;
    qint64 m_totalResults = 0;
    QString m_currentQuery;
};
