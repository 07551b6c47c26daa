/*
 * Loads the page scripts from the application's resources and fills in their data. Scripts with
 * data go through withConfig, the others are returned as read.
 */
#include "pages/browser/BrowserScripts.h"

#include "core/Json.h"

#include <QFile>

namespace BrowserScripts {

namespace {
QString resource(const QString &path) {
    QFile file(path);
    // A resource that cannot be opened gives an empty script and reports nothing.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}
QString script(const char *name) { return resource(QStringLiteral(":/browser/scripts/") + QLatin1String(name)); }
// The value as a JSON literal, which is a script expression of the same value.
QString literal(const Json &value) { return toQString(value.dump(-1, ' ', true)); }
QString withConfig(const char *name, const Json &config) {
    // Each CONFIG in the script becomes the literal, quotes included: viewport(true) puts in
    // "width=1024" as a quoted string. The script itself must not add quotes of its own.
    return script(name).replace(QStringLiteral("CONFIG"), literal(config));
}
} // namespace

QString bridge() {
    // The line break keeps a comment at the end of the first script from swallowing the start of
    // the second.
    return resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QLatin1Char('\n') + script("bridge.js");
}

QString pictureButtons(const QString &label) {
    Json config = Json::object();
    config["label"] = fromQString(label);
    return withConfig("picture_buttons.js", config);
}

QString requestWrappers() { return script("request_wrappers.js"); }
QString scrollListener() { return script("scroll_listener.js"); }
QString downloadInterceptor() { return script("download_interceptor.js"); }

QString viewportContent(bool desktop) {
    return desktop ? QStringLiteral("width=1024") : QStringLiteral("width=device-width, initial-scale=1.0");
}

QString viewport(bool desktop) { return withConfig("viewport.js", Json(fromQString(viewportContent(desktop)))); }

QString pictureContext(const QString &address) { return withConfig("picture_context.js", Json(fromQString(address))); }

} // namespace BrowserScripts
