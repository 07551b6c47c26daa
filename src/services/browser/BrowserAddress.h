#pragma once
// Addresses and agents of the in-app browser: what the address field's input loads, which
// main-frame schemes a page may navigate to, and the two user agents.
#include <QString>
#include <QUrl>

namespace BrowserAddress {

// The address an input loads: "" for empty input; an input with a dot and no space is an
// address ("https://" put in front unless it starts with "http://" or "https://", in any
// case); anything else is a search on the deployment's search host ("/search?q=<input>"),
// or "" when the deployment names no search host.
QString formatUrl(const QString &input);
// The search address of a text, "" without a search host.
QString searchUrl(const QString &text);
bool hasSearchHost();

// Main-frame navigations may go to http, https, blob, data and about only.
bool isAllowedNavigation(const QUrl &url);
// A main-frame address that the page downloads instead of showing: not blob:, and ending
// in ".png" or ".json" (case-blind).
bool isDownloadNavigation(const QUrl &url);

QString desktopUserAgent();
QString mobileUserAgent();
inline QString userAgent(bool desktop) { return desktop ? desktopUserAgent() : mobileUserAgent(); }

// The social-media site: its host text (a failed load whose address holds it loads the mobile
// start address instead) and that address; both "" when the deployment leaves them empty.
QString socialHost();
QString socialMobileUrl();
// The illustration site whose elements the built-in ad rules hide ("" adds no rules).
QString adBlockerSite();

} // namespace BrowserAddress
