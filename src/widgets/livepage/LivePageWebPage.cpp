/*
 * Sets up a web page that turns down what its content asks of the browser and carries the script
 * needed for the native channel. The constructor answers permission, full-screen, file system,
 * quota and protocol handler requests with a refusal and installs two scripts that run before the
 * page's own. Later navigations pass through isAllowedNavigation, which depends on the address
 * given to setPageUrl, and console errors leave as a signal.
 */
#include "widgets/livepage/LivePageWebPage.h"

#include "widgets/livepage/LivePageScheme.h"
#include "widgets/livepage/LivePageWebProfile.h"

#include <QColor>
#include <QDebug>
#include <QFile>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineQuotaRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace {
QString webChannelScript() {
    // Read once per process. A failed read is kept as well: later pages then get an empty script
    // and the warning is not repeated.
    static const QString text = [] {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << QStringLiteral("[LivePage] qwebchannel.js is missing");
            return QString();
        }
        return QString::fromUtf8(file.readAll());
    }();
    return text;
}

void addScripts(QWebEnginePage *page) {
    QWebEngineScript channel;
    channel.setName(QStringLiteral("kovra-qwebchannel"));
    channel.setSourceCode(webChannelScript());
    channel.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The main world is the one the page's own scripts run in; in an isolated world they would not
    // see the QWebChannel class.
    channel.setWorldId(QWebEngineScript::MainWorld);
    channel.setRunsOnSubFrames(false);
    page->scripts().insert(channel);
    // Inner frames get no transport: whatever an embedded document is, it cannot reach the
    // native handlers.
    QWebEngineScript frames;
    frames.setName(QStringLiteral("kovra-frames"));
    frames.setSourceCode(QStringLiteral(
        "if (window !== window.top) { try { delete window.qt; } catch (e) {} try { window.qt = undefined; } catch (e) {} }"));
    frames.setInjectionPoint(QWebEngineScript::DocumentCreation);
    frames.setWorldId(QWebEngineScript::MainWorld);
    frames.setRunsOnSubFrames(true);
    page->scripts().insert(frames);
}
} // namespace

LivePageWebPage::LivePageWebPage(QObject *parent) : QWebEnginePage(LivePageWebProfile::profile(), parent) {
    setBackgroundColor(Qt::transparent);
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl &origin, QWebEnginePage::Feature feature) {
                // Each request is answered at once, so the page's script gets its refusal instead
                // of waiting for a prompt.
                setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::quotaRequested, this, [](QWebEngineQuotaRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    addScripts(this);
}

bool LivePageWebPage::isAllowedNavigation(const QUrl &url, const QUrl &pageUrl) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("about") || scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
        return true;
    if (scheme == QLatin1String(LivePageScheme::kName) && pageUrl.isValid())
        return url.adjusted(QUrl::RemoveFragment | QUrl::RemoveQuery) ==
               pageUrl.adjusted(QUrl::RemoveFragment | QUrl::RemoveQuery);
    return false;
}

bool LivePageWebPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool) {
    // The kind of navigation and the frame are not looked at, so links, redirects and inner frames
    // follow the same rule.
    if (isAllowedNavigation(url, m_pageUrl)) return true;
    qDebug().noquote() << QStringLiteral("[LivePage] Blocking external navigation: ") + url.toString();
    return false;
}

void LivePageWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                               int lineNumber, const QString &sourceID) {
    // Warnings and informational messages are dropped here.
    if (level == ErrorMessageLevel) emit consoleError(message, lineNumber, sourceID);
}

// A null page tells the engine to open no window, for links with a new-window target as well as
// for scripts.
QWebEnginePage *LivePageWebPage::createWindow(WebWindowType) { return nullptr; }
