/*
 * Keeps a record of a running restore on disk: its archive, start, current step, parts and target
 * files. write replaces the whole record, and read hands the bytes to parse, which accepts only
 * the expected shape and reports anything else as a State carrying a fault. A journal is ended by
 * remove or renamed by setAside. isSafeTarget judges a single target path against the documents
 * folder, and passStep lets a test watch the steps.
 */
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

// Starts from an array, so an empty list is stored as [] and not as null, which textsOf would
// refuse.
Json listOf(const QStringList &texts) {
    Json out = Json::array();
    for (const QString &text : texts) out.push_back(fromQString(text));
    return out;
}

// The texts of a list of texts; none when it is something else.
std::optional<QStringList> textsOf(const Json &record, const char *key) {
    // One item that is not text voids the whole list. An empty array is valid and gives an empty
    // list, which differs from no value.
    const auto it = record.find(key);
    if (it == record.end() || !it->is_array()) return std::nullopt;
    QStringList out;
    for (const Json &item : *it) {
        if (!item.is_string()) return std::nullopt;
        out << toQString(item.get<std::string>());
    }
    return out;
}

std::optional<QString> textOf(const Json &record, const char *key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return toQString(it->get<std::string>());
}

// An exact, case-sensitive match with the known step names; a new step must be added here too, or
// parse will refuse journals that name it.
bool isStep(const QString &step) {
    for (const char *known : {RestoreJournal::kDatabase, RestoreJournal::kFiles, RestoreJournal::kFilesCommit,
                              RestoreJournal::kEventBooks, RestoreJournal::kPreferences})
        if (step == QLatin1String(known)) return true;
    return false;
}

RestoreJournal::State faulty(RestoreJournal::Fault fault) {
    RestoreJournal::State state;
    state.fault = fault;
    return state;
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
    // Written atomically, so an interruption leaves the earlier journal or the new one, not a mix.
    // The fault is not stored.
    StorageFiles::writeAtomically(path(), dumpJson(record).toUtf8());
}

// No value means there is no journal; a State with a fault means there is one that could not be
// used. Callers must keep the two apart.
std::optional<State> read() {
    QFile file(path());
    if (!file.exists()) return std::nullopt;
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (file.size() > kMaxBytes) {
        qWarning().noquote() << "RestoreJournal - the journal is too large to be one:" << file.size() << "bytes";
        return faulty(Fault::TooLarge);
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "RestoreJournal - the journal cannot be opened:" << file.errorString();
        return faulty(Fault::CannotOpen);
    }
    return parse(file.readAll());
}

State parse(const QByteArray &bytes) {
    // The limit is given again because parse can also be called with bytes that did not come
    // through read.
    const std::optional<Json> record = parseOutsideJson(bytes, kMaxBytes);
    if (!record) {
        qWarning().noquote() << "RestoreJournal - the journal is not readable JSON";
        return faulty(Fault::NotJson);
    }
    // Exactly what write() writes; anything else could name steps and files another way.
    const auto wrongShape = [] {
        qWarning().noquote() << "RestoreJournal - the journal does not hold what a restore writes";
        return faulty(Fault::WrongShape);
    };
    if (!record->is_object()) return wrongShape();
    const std::optional<QString> archive = textOf(*record, "archive");
    const std::optional<QString> started = textOf(*record, "started");
    const std::optional<QString> step = textOf(*record, "step");
    const std::optional<QStringList> parts = textsOf(*record, "parts");
    const std::optional<QStringList> targets = textsOf(*record, "targets");
    // The test for a missing step stands before isStep, which reads its value. Empty texts and
    // empty lists pass.
    if (!archive || !started || !step || !isStep(*step) || !parts || !targets) return wrongShape();
    State state;
    state.archive = *archive;
    state.started = *started;
    state.step = *step;
    state.parts = *parts;
    state.targets = *targets;
    return state;
}

void remove() {
    // A missing journal is fine. A failed removal is only logged, so the journal can still be
    // there after this returns.
    if (QFileInfo::exists(path()) && !QFile::remove(path()))
        qWarning().noquote() << "RestoreJournal - cannot remove" << path();
}

// Returns the new file name without its folder, or an empty text when the rename failed and the
// journal stays where it was.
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
    // Being a backup entry is not enough: the index and everything under "database/" are refused
    // as targets.
    if (!BackupArchive::isBackupEntry(target) || target == QLatin1String("index.json") ||
        target.startsWith(QLatin1String("database/")))
        return false;
    // No link on the way: no part below the documents folder is a link (a part that does not
    // exist is none, and nothing below it exists).
    QString at = documents;
    for (const QString &part : target.split(QLatin1Char('/'))) {
        // For "a/b.txt" this tests documents/a and then documents/a/b.txt. isSymLink looks at the
        // link itself, so one whose target is missing is caught too.
        at += QLatin1Char('/') + part;
        if (QFileInfo(at).isSymLink()) return false;
    }
    // By now `at` is the full target path; its neighbour with the part suffix must not be a link
    // either.
    return !QFileInfo(at + QLatin1String(kPartSuffix)).isSymLink();
}

namespace {
// One hook for the process, created on first use and empty until set.
std::function<void(const QString &)> &stepHook() {
    static std::function<void(const QString &)> hook;
    return hook;
}
} // namespace

void setStepHookForTests(std::function<void(const QString &step)> hook) { stepHook() = std::move(hook); }

void passStep(const QString &step) {
    // Does nothing while no hook is set; an exception thrown by the hook passes on to the caller.
    if (const auto &hook = stepHook()) hook(step);
}

} // namespace RestoreJournal
