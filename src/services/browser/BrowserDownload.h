#pragma once
// Fetches one browser download the way the page asks for it: GET with the page's cookies for
// the address, the page as Referer and the page's user agent; redirects followed (at most 10,
// http and https only, the Cookie header only to the host it was made for); the body streamed
// and refused past 64 MB; no byte for the time-out (30 s) fails. Errors are DownloadError with
// a localized text (the page puts "Download failed: " in front).
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <functional>
#include <stdexcept>

class DownloadError : public std::runtime_error {
public:
    explicit DownloadError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

namespace BrowserDownload {

inline constexpr qint64 kMaxBytes = 67108864;
inline constexpr int kMaxRedirects = 10;

struct Request {
    QUrl url;
    QString referer;
    QString userAgent;
    // The Cookie header for an address ("a=1; b=2"), or "" for none.
    std::function<QByteArray(const QUrl &)> cookiesFor;
};

struct Result {
    QByteArray bytes;
    QString contentType;        // the reply's Content-Type, "" without one
    QString contentDisposition; // the reply's Content-Disposition, "" without one
    QUrl finalUrl;
};

// The texts of the failures.
QString onlyHttpText();         // "Only http and https downloads are supported"
QString tooLargeText();         // "File is larger than 64 MB"
QString timedOutText();         // "Download timed out"
QString statusText(int status); // "Cannot get data from URL: <status>"

QCoro::Task<Result> fetch(Request request);

// Tests: the inactivity time-out (0 restores 30 s) and the size limit (0 restores 64 MB).
void setTimeoutForTests(int ms);
void setMaxBytesForTests(qint64 bytes);
qint64 maxBytes();

} // namespace BrowserDownload
