#pragma once
// The Unsplash photo search of the moments feed: one picture for a new moment's keywords, and
// the pages of hits of the image selector. Requests go to the image-search tool's host (the
// deployment key "unsplash_api_host"; no host, no request) with a 30 s time-out; bodies are
// read as outside JSON of at most 2 MB. The access key travels only in the request: it is
// registered as a secret, and no error text quotes the address that carries it.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class UnsplashClient {
public:
    UnsplashClient() = delete;

    // One page of the selector's search.
    struct SearchPage {
        int status = 200;       // a 2xx status; other than 200 the page holds no hits
        std::vector<Json> hits; // {id, thumb, small, regular, description, user}
        qint64 total = 0;
        qint64 totalPages = 0;
    };

    // GET /search/photos?page=1&query=..&client_id=..: `urls.regular` of one of the first
    // page's results, picked at random (`pick` answers a fraction in [0, 1)). None for an
    // empty key or host, a failed request, a status other than 200, an unreadable body or no
    // results; a failure is written to the debug console without the key.
    static QCoro::Task<std::optional<QString>> randomPhotoUrl(QString keywords, QString accessKey,
                                                              std::function<double()> pick);
    // GET /search/photos?page=..&per_page=20&lang=zh-Hans&query=..&client_id=..: the hits in the
    // service's order. Throws std::runtime_error for a failed request, a status outside 2xx,
    // a body of another shape, an empty key or host; its text holds neither address nor key.
    static QCoro::Task<SearchPage> searchPhotos(QString query, int page, QString accessKey);

    // The body parsers, for outside text: the page of a 200 reply (throws std::runtime_error
    // for a body of another shape), and the picked result's `urls.regular` (none for no
    // results; throws for a body of another shape or a pick without that text).
    static SearchPage parseSearchPage(const QByteArray &body);
    static std::optional<QString> pickRegularUrl(const QByteArray &body, double fraction);

    static int timeoutMs();
    static void setTimeoutForTests(int ms); // 0 restores 30 s
};
