#pragma once
// The web page of the browser's view: main-frame navigations go only to http, https, blob,
// data and about; one to a ".png" or ".json" address is cancelled and handed on as a download
// (passed once when it comes back after a failed download).
#include <QUrl>
#include <QWebEnginePage>

class BrowserWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

    // The next main-frame navigation to this address proceeds without a download.
    void passOnce(const QUrl &url) { m_passOnce = url; }

signals:
    void downloadNavigation(const QUrl &url);
    // A main-frame navigation refused for its scheme, with the address last allowed.
    void schemeRefused(const QUrl &url, const QUrl &lastAllowed);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    QUrl m_passOnce;
    QUrl m_lastAllowed;
};
