#include "pages/browser/BrowserWebPage.h"

#include "services/browser/BrowserAddress.h"

#include <QTimer>

bool BrowserWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) {
    Q_UNUSED(type);
    if (!isMainFrame) return true;
    if (!BrowserAddress::isAllowedNavigation(url)) {
        emit schemeRefused(url, m_lastAllowed);
        return false;
    }
    if (!m_passOnce.isEmpty() && url == m_passOnce) {
        m_passOnce.clear();
        m_lastAllowed = url;
        return true;
    }
    if (BrowserAddress::isDownloadNavigation(url)) {
        // Reported after this call returns: the handler may start a load of its own.
        QTimer::singleShot(0, this, [this, url] { emit downloadNavigation(url); });
        return false;
    }
    m_lastAllowed = url;
    return true;
}

QWebEnginePage *BrowserWebPage::createWindow(WebWindowType type) {
    Q_UNUSED(type);
    // A link that asks for a new window opens in this one: a helper page hands its first
    // address over and goes.
    auto *helper = new QWebEnginePage(profile(), this);
    connect(helper, &QWebEnginePage::urlChanged, this, [this, helper](const QUrl &url) {
        if (url.isEmpty()) return;
        setUrl(url);
        helper->deleteLater();
    });
    return helper;
}
