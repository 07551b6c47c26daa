#pragma once
// The web page of one LivePage: the shared off-the-record profile, a transparent
// background, no pop-ups (window.open gives null), every permission denied, and the
// navigation rule of the safe form: the page's own address and "about", "data" and "blob"
// addresses load; everything else ("file" and web addresses included) is cancelled with the
// diagnostic "[LivePage] Blocking external navigation: " + address. qwebchannel.js is
// injected at document creation into the main frame only; inner frames see no bridge.

#include <QUrl>
#include <QWebEnginePage>

class LivePageWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit LivePageWebPage(QObject *parent = nullptr);

    // The address of the page shown now (its main-frame navigation is allowed).
    void setPageUrl(const QUrl &url) { m_pageUrl = url; }
    QUrl pageUrl() const { return m_pageUrl; }

    // Whether a navigation to the address may go on.
    static bool isAllowedNavigation(const QUrl &url, const QUrl &pageUrl);

signals:
    // A console message of level error.
    void consoleError(const QString &message, int line, const QString &source);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceID) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    QUrl m_pageUrl;
};
