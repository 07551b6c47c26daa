/*
 * Holds two process-wide folder paths and converts file references between their stored and
 * absolute forms. init fills the two slots from DataRoot, and the folder getters throw while their
 * slot is empty. The two converters read the documents slot directly instead, so before init they
 * give an empty or fallback result rather than an exception.
 */
#include "utils/files/PathUtils.h"

#include "platform/DataRoot.h"

#include <QDebug>
#include <QDir>
#include <QRegularExpression>
#include <stdexcept>

namespace {

// A function-local static exists from its first use, whatever the order of static initialisation.
// The reference lets init and resetForTests write it; an empty string means not initialised.
QString &documentsSlot() {
    static QString path;
    return path;
}
QString &cacheSlot() {
    static QString path;
    return path;
}

const char *kNotInitialised = "PathUtils 未初始化，请先调用 PathUtils.init()";

// The documents folder of this application as other devices store it; the last component
// of such a path names a file that a backup or sync brought along.
const QList<QRegularExpression> &otherDeviceFolders() {
    // The shapes are unanchored and match anywhere in a path. Each ends in a separator, so the
    // folder itself without one does not match.
    static const QList<QRegularExpression> shapes{
        QRegularExpression(QStringLiteral(R"(/data/user/\d+/[^/]+/[^/]+/)")),
        QRegularExpression(QStringLiteral(R"(/data/Containers/Data/Application/[^/]+/Documents/)")),
        QRegularExpression(QStringLiteral(R"(/Users/[^/]+/Library/Containers/[^/]+/Data/Documents/)")),
        QRegularExpression(QStringLiteral(R"(C:\\Users\\[^\\]+\\AppData\\Roaming\\[^\\]+\\)")),
    };
    return shapes;
}

} // namespace

// A missing documents folder ends the work before the temporary one is tried. If only the
// temporary folder fails, documentsPath works while cachePath still throws, unless an earlier call
// filled its slot.
void PathUtils::init() {
    const QString docs = DataRoot::documentsRoot();
    if (docs.isEmpty() || !QDir(docs).exists()) {
        qWarning().noquote() << "PathUtils.init - cannot resolve the documents folder";
        return;
    }
    documentsSlot() = docs;
    const QString temp = DataRoot::temporaryRoot();
    if (temp.isEmpty()) {
        qWarning().noquote() << "PathUtils.init - cannot resolve the temporary folder";
        return;
    }
    cacheSlot() = temp;
}

QString PathUtils::documentsPath() {
    if (documentsSlot().isEmpty()) throw std::runtime_error(kNotInitialised);
    return documentsSlot();
}

QString PathUtils::cachePath() {
    if (cacheSlot().isEmpty()) throw std::runtime_error(kNotInitialised);
    return cacheSlot();
}

QString PathUtils::speechCachePath() {
    const QString path = cachePath() + QStringLiteral("/speech_cache");
    DataRoot::ensurePrivateFolder(path);
    return path;
}

void PathUtils::resetForTests() {
    documentsSlot().clear();
    cacheSlot().clear();
}

QString PathUtils::getAbsolutePath(const QString &reference) {
    if (reference.isEmpty()) return QString();
    if (reference.startsWith(QLatin1String("file://"))) return reference.mid(7);
    if (!reference.startsWith(QLatin1String("rel://"))) return reference;
    const QString &docs = documentsSlot();
    if (docs.isEmpty()) {
        qWarning().noquote() << "PathUtils.getAbsolutePath - not initialised, cannot resolve" << reference;
        return QString();
    }
    const QString joined = docs + QLatin1Char('/') + reference.mid(6);
    // A reference that climbs out of the documents folder names nothing of ours.
    const QString clean = QDir::cleanPath(joined);
    if (clean != docs && !clean.startsWith(docs + QLatin1Char('/'))) {
        qWarning().noquote() << "PathUtils.getAbsolutePath - reference leaves the documents folder:" << reference;
        return QString();
    }
    return joined;
}

QString PathUtils::getRelativePath(const QString &path) {
    if (path.startsWith(QLatin1String("rel://")) || path.startsWith(QLatin1String("file://"))) return path;
    const QString &docs = documentsSlot();
    if (!docs.isEmpty() && path.startsWith(docs)) {
        QString rest = path.mid(docs.size());
        if (rest.startsWith(QLatin1Char('/'))) rest.remove(0, 1);
        return QStringLiteral("rel://") + rest;
    }
    for (const QRegularExpression &shape : otherDeviceFolders()) {
        if (shape.match(path).hasMatch()) {
            const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
            return QStringLiteral("rel://") + path.mid(cut + 1);
        }
    }
    return QStringLiteral("file://") + path;
}
