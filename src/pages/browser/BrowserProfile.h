#pragma once
// The in-app browser's own web profile, one per process: persistent, under
// "<documents>/browser_profile" (not the LivePage views'), with the ad blocker's request
// interceptor, the scripts' bridge injected into the application's world at document
// creation, unknown URL schemes refused, and a mirror of its cookies for the page's downloads.
class BrowserCookieJar;
class QWebEngineProfile;

namespace BrowserProfile {
QWebEngineProfile *profile();
BrowserCookieJar *cookies();
} // namespace BrowserProfile
