/*
 * Builds a path from a folder and a single name in two steps: the name is checked by itself, then
 * the cleaned joined path must still lie under the cleaned folder. Both refusals are thrown as
 * SafePathError; no file is touched.
 */
#include "core/SafePath.h"

#include <QDir>
#include <QFileInfo>

SafePathError::SafePathError(const QString &message) : std::runtime_error(message.toStdString()) {}

bool isSafeFileName(const QString &name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    // Counts encoded bytes, not characters: 70 characters of three bytes each make 210 and are
    // refused.
    if (name.toUtf8().size() > 200) return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    }
    return true;
}

QString safeChildPath(const QString &folder, const QString &name) {
    if (!isSafeFileName(name)) {
        QString shown = name;
        // A raw NUL would cut the message short when what() is read as a C string, so it is shown
        // as a visible \0.
        shown.replace(QChar(0), QStringLiteral("\\0"));
        throw SafePathError(QStringLiteral("Unsafe file name: \"%1\"").arg(shown));
    }
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QString joined = QDir::cleanPath(base + QLatin1Char('/') + name);
    // The trailing slash matters: without it, /data/ab would pass as a child of /data/a.
    if (!joined.startsWith(base + QLatin1Char('/'))) {
        throw SafePathError(QStringLiteral("Path leaves its folder: \"%1\"").arg(name));
    }
    return joined;
}
