#include "services/storage/RestoreJournal.h"

#include "core/Json.h"
#include "core/OutsideJson.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/StorageFiles.h"
#include "services/zip/ZipExtractor.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace {

// A journal is small; one that is not is no journal of ours.
constexpr qint64 kMaxJournalBytes = 64LL * 1024 * 1024;

Json listOf(const QStringList &texts) {
    Json out = Json::array();
    for (const QString &text : texts) out.push_back(fromQString(text));
    return out;
}

QStringList textsOf(const Json &list) {
    QStringList out;
    if (!list.is_array()) return out;
    for (const Json &item : list)
        if (item.is_string()) out << toQString(item.get<std::string>());
    return out;
}

} // namespace

namespace RestoreJournal {

QString path() { return DataRoot::documentsRoot() + QStringLiteral("/restore_journal.json"); }

void write(const State &state) {
    Json record = Json::object();
    record["archive"] = fromQString(state.archive);
    record["started"] = fromQString(state.started);
    record["step"] = fromQString(state.step);
    record["parts"] = listOf(state.parts);
    record["targets"] = listOf(state.targets);
    StorageFiles::writeAtomically(path(), dumpJson(record).toUtf8());
}

std::optional<State> read() {
    QFile file(path());
    if (!file.exists()) return std::nullopt;
    if (file.size() > kMaxJournalBytes || !file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "RestoreJournal - the journal cannot be read";
        return State();
    }
    return parse(file.readAll());
}

State parse(const QByteArray &bytes) {
    State state;
    const std::optional<Json> record = parseOutsideJson(bytes, kMaxJournalBytes);
    if (!record || !record->is_object()) {
        qWarning().noquote() << "RestoreJournal - the journal is not readable JSON";
        return state;
    }
    state.archive = str(*record, "archive");
    state.started = str(*record, "started");
    state.step = str(*record, "step");
    state.parts = textsOf(record->value("parts", Json()));
    state.targets = textsOf(record->value("targets", Json()));
    return state;
}

void remove() {
    if (QFileInfo::exists(path()) && !QFile::remove(path()))
        qWarning().noquote() << "RestoreJournal - cannot remove" << path();
}

QString setAside() {
    qint64 ms = Clock::nowMillis();
    QString aside = path() + QStringLiteral(".damaged-") + QString::number(ms);
    while (QFileInfo::exists(aside)) aside = path() + QStringLiteral(".damaged-") + QString::number(++ms);
    if (!QFile::rename(path(), aside)) {
        qWarning().noquote() << "RestoreJournal - cannot set the journal aside";
        return QString();
    }
    return QFileInfo(aside).fileName();
}

bool isSafeTarget(const QString &documents, const QString &target) {
    // Exactly its normal form: no absolute path, drive, backslash, NUL, "." or ".." part.
    if (ZipExtractor::safeRelativePath(target.toUtf8(), target) != target) return false;
    if (!BackupArchive::isBackupEntry(target) || target == QLatin1String("index.json") ||
        target.startsWith(QLatin1String("database/")))
        return false;
    // No link on the way: no part below the documents folder is a link (a part that does not
    // exist is none, and nothing below it exists).
    QString at = documents;
    for (const QString &part : target.split(QLatin1Char('/'))) {
        at += QLatin1Char('/') + part;
        if (QFileInfo(at).isSymLink()) return false;
    }
    return !QFileInfo(at + QLatin1String(kPartSuffix)).isSymLink();
}

namespace {
std::function<void(const QString &)> &stepHook() {
    static std::function<void(const QString &)> hook;
    return hook;
}
} // namespace

void setStepHookForTests(std::function<void(const QString &step)> hook) { stepHook() = std::move(hook); }

void passStep(const QString &step) {
    if (const auto &hook = stepHook()) hook(step);
}

} // namespace RestoreJournal
