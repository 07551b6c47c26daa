#pragma once
// The record of a restore that is changing the data folder: <documents>/restore_journal.json,
// written atomically before the restore changes anything and again at each of its steps, and
// removed when the restore ends (done or failed with its report). A journal found at start
// means the restore was cut off (the application was killed or the machine stopped): its step
// says how far it got, its file list lets that start finish or undo the files step (see
// BackupRecovery). It names the archive by its file name only and holds no content.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace RestoreJournal {

// The steps in the order the restore runs them.
inline constexpr const char *kDatabase = "database";       // merging the archived database
inline constexpr const char *kFiles = "files";             // writing the files beside their targets
inline constexpr const char *kFilesCommit = "filesCommit"; // putting the written files in place
inline constexpr const char *kEventBooks = "eventBooks";   // saving the event books
inline constexpr const char *kPreferences = "preferences"; // merging the preferences

// The suffix of a file written beside its target during the files step.
inline constexpr const char *kPartSuffix = ".kovra-restore";

// Why a journal's file does not read as a journal.
enum class Fault {
    None,
    TooLarge,   // over kMaxBytes
    CannotOpen, // it cannot be opened for reading (a folder of that name)
    NotJson,    // not readable JSON
    WrongShape, // JSON, but not what write() writes (another kind, a key missing or of
                // another type, a step that is none of the above)
};

// A journal is small; a file over this is no journal of ours.
inline constexpr qint64 kMaxBytes = 64LL * 1024 * 1024;

struct State {
    Fault fault = Fault::None; // the rest is empty unless None
    QString archive;           // the archive's file name
    QString started;           // ISO-8601 local time
    QString step;              // one of the steps above
    QStringList targets;       // files step: the targets, relative to the documents root
    QStringList parts;         // the parts this restore writes, in order (the steps above)
};

QString path();
// Writes the journal; throws std::runtime_error when it cannot be written (the restore then
// does not go on: an unrecorded step could not be named at the next start).
void write(const State &state);
// The journal when there is one; a file that does not read as one gives a state with its
// fault and nothing else.
std::optional<State> read();
// The state of a journal's bytes (outside data: another program may have written the file);
// bytes that do not read as a journal give a state with its fault and nothing else.
State parse(const QByteArray &bytes);
void remove();
// Renames the journal beside itself (restore_journal.json.damaged-<epoch ms>) rather than
// deleting it; the new file name, or "" when it could not be moved (it is then left).
QString setAside();

// True for a target the files step of a restore writes: a relative path ("/" separated, no
// "." or ".." part, no empty part) of safe names that a store of a backup owns
// (BackupArchive::isBackupEntry), neither the index nor the database, with no symbolic link
// on its way below the documents folder, the target and the file written beside it included.
// A target read from a journal is used only when it passes.
bool isSafeTarget(const QString &documents, const QString &target);

// The restore passes each named step through this (the steps above, "checked" after its check
// and "done" at its end; "database" after each chat committed and "files" after each file
// written, both possibly off the event loop), so that a test can stop or kill the process
// there. An empty function removes it.
void setStepHookForTests(std::function<void(const QString &step)> hook);
void passStep(const QString &step);

} // namespace RestoreJournal
