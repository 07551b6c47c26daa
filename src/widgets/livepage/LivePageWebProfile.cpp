/*
 * Builds the web profile and its scheme handler on first request and hands out the same pair
 * afterwards. Both accessors go through make, which prepares the sandbox and the shared graphics
 * context before constructing the profile, then sets restrictions that pages on this profile
 * inherit as defaults. Whoever publishes a page's text gets the same handler that the engine asks
 * for it.
 */
#include "widgets/livepage/LivePageWebProfile.h"

#include "platform/SharedGlContext.h"
#include "platform/WebEngineSandbox.h"
#include "widgets/livepage/LivePageScheme.h"
#include "widgets/livepage/LivePageSchemeHandler.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace {
// These pointers do not own; they become null when the objects are destroyed, so no dangling
// address is returned.
QPointer<QWebEngineProfile> g_profile;
QPointer<LivePageSchemeHandler> g_handler;

void make() {
    // The engine starts with the first profile: as root without its sandbox, or it would end
    // the application.
    WebEngineSandbox::prepare();
    // The engine's views share this context: made now rather than at start-up.
    SharedGlContext::ensureCreated();
    // No storage name: an off-the-record profile, kept in memory only.
    auto *profile = new QWebEngineProfile(QCoreApplication::instance());
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setSpellCheckEnabled(false);
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                     [](QWebEngineDownloadRequest *download) { download->cancel(); });
    QWebEngineSettings *s = profile->settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    // A failed load shows no error page of the engine's own.
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
    s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
    // A file or link dropped on the view does not replace the page.
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, true);
    // Installing a handler does not pass ownership to the profile, so the parent ties its lifetime
    // to the profile's.
    auto *handler = new LivePageSchemeHandler(profile);
    profile->installUrlSchemeHandler(QByteArray(LivePageScheme::kName), handler);
    // Set last: until here g_profile is null, and a call to profile() or schemeHandler() from
    // within make would start a second profile.
    g_profile = profile;
    g_handler = handler;
}
} // namespace

QWebEngineProfile *LivePageWebProfile::profile() {
    if (!g_profile) make();
    return g_profile;
}

LivePageSchemeHandler *LivePageWebProfile::schemeHandler() {
    // Testing the profile is enough, since the handler is its child and is set together with it.
    if (!g_profile) make();
    return g_handler;
}
