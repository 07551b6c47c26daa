/*
 * Builds one shared web profile on the first call to either accessor and hands the same one back
 * afterwards. The profile and the cookie jar are made together, with storage paths, settings,
 * interceptor and bridge script in place before any caller gets the profile. The jar follows the
 * cookie store through its added and removed signals.
 */
#include "pages/browser/BrowserProfile.h"

#include "pages/browser/BrowserRequestInterceptor.h"
#include "pages/browser/BrowserScripts.h"
#include "platform/DataRoot.h"
#include "platform/SharedGlContext.h"
#include "platform/WebEngineSandbox.h"
#include "services/browser/BrowserCookieJar.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace BrowserProfile {

namespace {
// Both pointers turn null by themselves when the application deletes the profile, as the jar is
// handed the profile on creation.
QPointer<QWebEngineProfile> g_profile;
QPointer<BrowserCookieJar> g_cookies;

void create() {
    // The engine starts with the first profile: as root without its sandbox, or it would end
    // the application.
    WebEngineSandbox::prepare();
    // The engine's views share this context: made now rather than at start-up.
    SharedGlContext::ensureCreated();
    // Owned by the application, so it outlives every page and goes before the engine does.
    auto *profile = new QWebEngineProfile(QStringLiteral("browser"), QCoreApplication::instance());
    const QString folder = DataRoot::documentsRoot() + QStringLiteral("/browser_profile");
    QDir().mkpath(folder);
    profile->setPersistentStoragePath(folder);
    profile->setCachePath(folder + QStringLiteral("/cache"));
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    // The profile does not take ownership of an interceptor, so the parent given here is what
    // frees it.
    profile->setUrlRequestInterceptor(new BrowserRequestInterceptor(profile));

    QWebEngineSettings *settings = profile->settings();
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);

    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("kovra-bridge"));
    bridge.setSourceCode(BrowserScripts::bridge());
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // Pages cannot see variables of this world, and scripts that call the bridge have to run in it
    // too.
    bridge.setWorldId(QWebEngineScript::ApplicationWorld);
    bridge.setRunsOnSubFrames(false);
    profile->scripts()->insert(bridge);

    auto *jar = new BrowserCookieJar(profile);
    QWebEngineCookieStore *store = profile->cookieStore();
    QObject::connect(store, &QWebEngineCookieStore::cookieAdded, jar, &BrowserCookieJar::add);
    QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, jar, &BrowserCookieJar::remove);
    // Stored cookies are reported through cookieAdded, so the jar has to be connected before this
    // call or it would miss them.
    store->loadAllCookies();
    g_profile = profile;
    g_cookies = jar;
}
} // namespace

QWebEngineProfile *profile() {
    if (!g_profile) create();
    return g_profile;
}

BrowserCookieJar *cookies() {
    if (!g_profile) create();
    return g_cookies;
}

} // namespace BrowserProfile
