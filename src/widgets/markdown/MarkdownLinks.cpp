/*
 * Filters a link target by strict parsing and scheme, hands it to the platform launcher, and
 * answers a refusal or a std::exception with a logged warning and false.
 */
#include "widgets/markdown/MarkdownLinks.h"

#include "platform/UrlLauncher.h"

#include <QDebug>
#include <QUrl>

bool MarkdownLinks::launch(const QString &target) {
    try {
        const QUrl url(target, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        const bool allowed = url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                                               scheme == QLatin1String("mailto"));
        // The scheme test comes first, so the launcher is not asked about a refused target.
        if (allowed && UrlLauncher::instance().canOpen(url) && UrlLauncher::instance().open(url)) return true;
        qWarning().noquote() << "Could not launch " + target;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error launching URL: " + QString::fromUtf8(e.what());
    }
    return false;
}
