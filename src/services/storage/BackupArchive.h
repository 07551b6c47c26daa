#pragma once
// What the backup writer, the preview and the restore share about an archive and its
// working folders under the temporary root.
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <vector>

namespace BackupArchive {

// "kovra_backup_" + epoch milliseconds + ".zip".
QString archiveName(qint64 epochMillis);
// <temporary root>/<name>: "backup" (the writer's staging), "preview", "restore", "temp_db".
// The temporary root is the data folder's own (DataRoot::temporaryRoot).
QString workFolder(const QString &name);
// Deletes the folder with its contents if it exists, then creates it (private); throws on failure.
void resetFolder(const QString &path);
// Deletes the folder with its contents; failures are logged.
void removeFolder(const QString &path);
// The same two off the event loop (a folder of a large archive takes a while to delete).
QCoro::Task<> resetFolderLater(QString path);
QCoro::Task<> removeFolderLater(QString path);
// Copies a file off the event loop (an archived database runs to hundreds of megabytes);
// false when it cannot be copied. An existing target stays and fails the copy.
QCoro::Task<bool> copyFileLater(QString source, QString target);
// Moves the folder aside at once (a rename in its parent) and deletes it on a worker without
// waiting: callers see it gone. Falls back to deleting it here when the rename fails. What an
// exit leaves aside goes with the next reset of a folder of that name.
void discardFolder(const QString &path);
// Removes archives a backup left in the temporary root (kovra_backup_*.zip).
void removeTemporaryArchives();
// At start: what a backup, preview or restore that was cut off left in the temporary root
// (its working folders, those moved aside, archives), and the same names in the folder that
// earlier versions shared between data folders (DataRoot::sharedTemporaryRoot). The folders
// are moved aside at once and deleted on a worker.
void removeLeftovers();

// True for a path (relative, "/" separated, every part one safe name) that a store of a
// backup owns: index.json; database/kovra_chat.db; chats/<id>.json and
// chats/<id>/history/<id>.json; stories/, memories/ and eventbooks/<name>.json;
// vectorBook/<name> ending in .txt, .md or .json; media/<picture>; and elsewhere a picture
// of a role or mask (.png, .jpg, .jpeg, .gif). Other entries are never unpacked.
bool isBackupEntry(const QString &relativePath);

// The largest file a store takes from an archive at that path, as its own import takes it:
// a knowledge book as a card's world book (CardJson::kMaxCardBytes), a story as a story file
// (StoryImport::kMaxBytes), an event book as an imported event book (outside JSON,
// OutsideJson::kMaxTextBytes), chats, their histories, memories and a book's vector file as the
// restore reads archived JSON (BackupRestoreMerge::kMaxJsonBytes). None for the rest (pictures,
// the index and the database: the archive's caps only).
std::optional<qint64> entryBound(const QString &relativePath);
// The story bound (the stories area builds on this one, so its constant is mirrored here and
// a test holds the two equal).
inline constexpr qint64 kMaxStoryBytes = 20LL * 1024 * 1024;

// The preview's category of a file at that path ("knowledgeBooks", "stories", "eventBooks";
// "chats" for chats, memories and the rest).
const char *previewCategory(const QString &relativePath);

// An entry the extraction left out for its size (declared in the archive's directory).
struct LeftOut {
    QString path; // relative, "/" separated
    qint64 size = 0;
    qint64 bound = 0;
};
// "<path> (1.00 GB) is left out: a knowledge book may hold at most 64.00 MB" in the language.
QString leftOutText(const LeftOut &entry, bool chinese);
// "512 B", "1.50 KB", "2.00 MB", "1.00 GB" (1024 a step, two decimals).
QString sizeText(qint64 bytes);

// Extracts the entries of the archive that a backup's stores own (isBackupEntry; others are
// skipped and logged) into the folder off the event loop (see ZipExtractor: unsafe entries
// are skipped), leaving out, unread, each entry over its store's bound (entryBound); returns
// those. A data folder given is where the contents go next: its disk must hold them too.
// Fails with the codec's ZipError when the archive cannot be read, is not a ZIP file, an
// entry cannot be decrypted (no, or a wrong, password) or the contents do not fit (TooLarge).
QCoro::Task<std::vector<LeftOut>> extractZipToDirectory(QString archivePath, QString targetFolder,
                                                        std::optional<QString> password, QString dataFolder = QString());

// Whether any entry of the archive is encrypted; fails with ZipError when it is no archive.
QCoro::Task<bool> isEncrypted(QString archivePath);

} // namespace BackupArchive
