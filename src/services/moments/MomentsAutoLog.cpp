#include "services/moments/MomentsAutoLog.h"

#include "core/Json.h"
#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "platform/Clock.h"
#include "services/storage/StorageFiles.h"
#include "utils/files/PathUtils.h"

#include <QFile>

namespace {

struct State {
    QStringList lines;
    bool loaded = false;
};

State &state() {
    static State s;
    return s;
}

QString logDirPath() { return PathUtils::documentsPath() + QStringLiteral("/logs"); }

void trim(QStringList &lines) {
    if (lines.size() > MomentsAutoLog::kMaxLines) lines.erase(lines.begin(), lines.end() - MomentsAutoLog::kMaxLines);
}

// Loads the file once. Without the documents folder nothing is loaded and the next use tries
// again, so lines logged before the folder is known are not written over the file's.
void ensureLoaded() {
    State &s = state();
    if (s.loaded) return;
    QString path;
    try {
        path = MomentsAutoLog::logFilePath();
    } catch (const std::exception &) {
        return;
    }
    try {
        StorageFiles::ensureFolder(logDirPath());
        if (QFile::exists(path)) {
            // Another process (or an older version) may have written the file.
            const auto parsed = parseOutsideJson(StorageFiles::readAll(path), OutsideJson::kMaxTextBytes);
            if (parsed && parsed->is_array()) {
                QStringList lines;
                lines.reserve(qsizetype(parsed->size()) + s.lines.size());
                for (const Json &item : *parsed)
                    lines << (item.is_string() ? toQString(item.get<std::string>()) : dumpJson(item));
                lines << s.lines;
                trim(lines);
                s.lines = std::move(lines);
            }
        }
    } catch (const std::exception &) {
        // An unreadable file counts as empty; the next save replaces it.
    }
    s.loaded = true;
}

void save() {
    try {
        StorageFiles::ensureFolder(logDirPath());
        Json lines = Json::array();
        for (const QString &line : state().lines) lines.push_back(fromQString(line));
        StorageFiles::writeAtomically(MomentsAutoLog::logFilePath(), dumpJson(lines).toUtf8());
    } catch (const std::exception &) {
        // The previous file stays; the lines are kept in memory.
    }
}

} // namespace

QString MomentsAutoLog::logFilePath() { return logDirPath() + QStringLiteral("/moments_auto_log.json"); }

void MomentsAutoLog::log(const QString &message) {
    ensureLoaded();
    if (message.isEmpty()) return;
    State &s = state();
    s.lines << Clock::now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ") +
                   redactSecrets(message);
    trim(s.lines);
    save();
}

QStringList MomentsAutoLog::latest() {
    ensureLoaded();
    const QStringList &lines = state().lines;
    if (lines.size() <= kShownLines) return lines;
    return lines.mid(lines.size() - kShownLines);
}

void MomentsAutoLog::clear() {
    ensureLoaded();
    state().lines.clear();
    save();
}

void MomentsAutoLog::resetForTests() { state() = State{}; }
