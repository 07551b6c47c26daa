/*
 * Turns a relative data-file name into a usable path by trying a list of root folders in order.
 * The first candidate that is a regular file wins, so an earlier root hides the same file in later
 * ones.
 */
#include "platform/Assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Assets {

QString path(const QString &relative) {
    QStringList roots;
    const QString fromEnv = qEnvironmentVariable("KOVRA_ASSETS");
    if (!fromEnv.isEmpty()) roots << fromEnv;
    const QString appDir = QCoreApplication::applicationDirPath();
    roots << appDir + QStringLiteral("/assets") << appDir + QStringLiteral("/../assets")
          << appDir + QStringLiteral("/../share/kovra/assets");
    for (const QString &root : roots) {
        const QString candidate = QDir::cleanPath(root + QLatin1Char('/') + relative);
        if (QFileInfo(candidate).isFile()) return candidate;
    }
    return QString();
}

} // namespace Assets
