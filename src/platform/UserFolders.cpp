/*
 * Picks the folders for exports and a file name in them that is still free. A path set by a test
 * is kept in a function-local static and wins over the system's location for as long as it is not
 * empty.
 */
#include "platform/UserFolders.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString &downloadsOverride() {
    static QString path;
    return path;
}
QString &picturesOverride() {
    static QString path;
    return path;
}
} // namespace

namespace UserFolders {

QString downloads() {
    return downloadsOverride().isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)
                                         : downloadsOverride();
}

QString pictures() {
    return picturesOverride().isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)
                                        : picturesOverride();
}

void setDownloadsForTests(const QString &path) { downloadsOverride() = path; }
void setPicturesForTests(const QString &path) { picturesOverride() = path; }

QString freePath(const QString &folder, const QString &fileName) {
    const QFileInfo name(fileName);
    // Just the last extension counts as the suffix: when "a.tar.gz" is taken, the next candidate
    // is "a.tar (1).gz".
    const QString base = name.completeBaseName();
    const QString suffix = name.suffix().isEmpty() ? QString() : QLatin1Char('.') + name.suffix();
    QString candidate = folder + QLatin1Char('/') + fileName;
    // The file is not created here, so the name stays free just until something else takes it.
    for (int n = 1; QFileInfo::exists(candidate); ++n)
        candidate = folder + QLatin1Char('/') + base + QStringLiteral(" (%1)").arg(n) + suffix;
    return candidate;
}

} // namespace UserFolders
