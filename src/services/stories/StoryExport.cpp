// Sharing a story as a file.
#include "services/stories/StoryExport.h"

#include "core/SafePath.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "services/storage/StorageFiles.h"
#include "services/stories/StoryDocument.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QTimer>
#include <stdexcept>

namespace StoryExport {

namespace {

// Turns a story entry into a standalone JSON file and supplies the texts that go with it when
// shared. The document that documentOf() takes from an entry goes to write(), which derives a file
// name, renders the JSON and stores it in the temporary folder; the path it returns is what
// scheduleCleanup() later takes. The delay below is read when a cleanup is scheduled, so changing
// it does not affect timers already running.
int g_cleanupDelayMs = kCleanupDelayMs;

} // namespace

void scheduleCleanup(const QString &path) {
    // The application object is the timer's context, so the deletion does not depend on the screen
    // that asked for it.
    QTimer::singleShot(g_cleanupDelayMs, QCoreApplication::instance(), [path] {
        if (QFile::exists(path) && !QFile::remove(path))
            qWarning().noquote() << "Story export: the temporary file could not be deleted: " + path;
    });
}

void setCleanupDelayMsForTests(int ms) { g_cleanupDelayMs = ms < 0 ? kCleanupDelayMs : ms; }

std::optional<Json> documentOf(const Json &entry) {
    std::optional<Json> doc = StoryDocument::contentOf(entry);
    if (doc && doc->empty()) return std::nullopt;
    return doc;
}

QString displayName(const Json &document) { return StoryDocument::title(document); }

QString fileName(const QString &displayName, qint64 epochMs) {
    static const QString replaced = QStringLiteral("<>:/\\|?*\"");
    QString name;
    name.reserve(displayName.size());
    for (const QChar c : displayName)
        name += replaced.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f ? QLatin1Char('_') : c;
    const QString suffix = QStringLiteral("_%1.json").arg(epochMs);
    // With a 13-digit time the suffix takes 1 + 13 + 5 = 19 bytes, which leaves 181 for the name:
    // 60 Chinese characters of 3 bytes each.
    const qsizetype room = kMaxNameBytes - suffix.toUtf8().size();
    // Cut by whole characters until the name fits.
    while (!name.isEmpty() && name.toUtf8().size() > room) {
        // chop() removes one UTF-16 unit. A character outside the basic plane has two, so its high
        // half must go as well.
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
    }
    return name + suffix;
}

Written write(const Json &document) {
    Written out;
    out.name = displayName(document);
    out.file = fileName(out.name, Clock::nowMillis());
    const QString folder = DataRoot::temporaryRoot();
    if (folder.isEmpty()) throw std::runtime_error("no temporary folder");
    out.path = safeChildPath(folder, out.file);
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default one would throw.
    const std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace);
    StorageFiles::writeAtomically(out.path, QByteArray(text.data(), qsizetype(text.size())));
    return out;
}

QString shareText(const QString &name) {
    return L(QStringLiteral("故事《%1》的JSON数据文件").arg(name), QStringLiteral("Story %1 JSON data file").arg(name));
}

QString shareSubject(const QString &name) { return L("故事导出 - ", "Story export - ") + name; }

} // namespace StoryExport
