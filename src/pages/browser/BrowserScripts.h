#pragma once
// The scripts the browser page runs in its pages, with their data put in as JSON (never
// spliced into script text). All but the request wrappers run in the application's own
// script world, where the bridge lives.
#include <QString>

namespace BrowserScripts {
// qwebchannel.js and the callHandler(name, ...args) shim, for document creation.
QString bridge();
QString pictureButtons(const QString &label);
QString requestWrappers();
QString scrollListener();
QString downloadInterceptor();
QString viewport(bool desktop);
QString pictureContext(const QString &address);
// "width=1024" or "width=device-width, initial-scale=1.0".
QString viewportContent(bool desktop);
} // namespace BrowserScripts
