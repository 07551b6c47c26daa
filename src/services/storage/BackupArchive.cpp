/*
 * Handles the file side of backups: working folders, leftover archives, the rules for which
 * archive entries are accepted and how large they may be, and extraction. Slow work runs on pool
 * threads, and failures there travel back as values and are thrown again in the awaiting
 * coroutine. Folders can be discarded by renaming them aside first and deleting them in the
 * background; a process-wide set guarded by a mutex keeps two threads from deleting the same one.
 * During extraction isBackupEntry picks the entries and entryBound limits their size, while the
 * same table supplies preview categories and the wording of notes.
 */
#include "services/storage/BackupArchive.h"

#include "core/OutsideJson.h"
#include "core/SafePath.h"
#include "platform/DataRoot.h"
#include "services/storage/BackupPacker.h"
#include "services/storage/BackupRestoreMerge.h"
#include "services/zip/ZipError.h"
#include "services/zip/ZipExtractor.h"
#include "services/zip/ZipReader.h"
#include "utils/cards/CardJson.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <mutex>
#include <openssl/crypto.h>
#include <stdexcept>
#include <variant>

namespace {

// A worker's outcome: its value, or the codec's failure carried back to the event loop.
template <class T>
using Outcome = std::variant<T, ZipError>;

template <class T>
T unwrap(Outcome<T> outcome) {
    // The error is tested first because std::get would otherwise throw bad_variant_access and lose
    // the ZipError.
    if (auto *error = std::get_if<ZipError>(&outcome)) throw *error;
    return std::get<T>(std::move(outcome));
}

} // namespace

namespace BackupArchive {

// The prefix and ending must keep matching the pattern in removeArchivesIn, or old archives would
// no longer be found for removal.
QString archiveName(qint64 epochMillis) { return QStringLiteral("kovra_backup_%1.zip").arg(epochMillis); }

QString workFolder(const QString &name) { return DataRoot::temporaryRoot() + QLatin1Char('/') + name; }

namespace {

// Stands between the folder's name and a unique number. discardFolder builds names with it and
// asideFoldersOf searches by it.
const QLatin1String kAside(".discarded-");

// The folders moved aside whose removal has started in this process. Two removals of one
// folder each find entries the other deleted, and QDir::removeRecursively then leaves the
// folder itself behind, so each folder is removed by one of them only.
std::mutex g_removingMutex;
QSet<QString> g_removing;

// Removes the aside folder here unless its removal has started elsewhere.
void removeAside(const QString &aside) {
    {
        // The lock covers only the set, not the deletion, so other folders can be removed at the
        // same time. A caller that finds the folder already listed returns at once without waiting
        // for the removal to finish.
        const std::lock_guard<std::mutex> lock(g_removingMutex);
        if (g_removing.contains(aside)) return;
        g_removing.insert(aside);
    }
    removeFolder(aside);
    const std::lock_guard<std::mutex> lock(g_removingMutex);
    // Taken off the list even if the deletion failed, so that a later call can try again.
    g_removing.remove(aside);
}

void removeAsideLater(const QString &aside) {
    QThreadPool::globalInstance()->start([aside] { removeAside(aside); });
}

// Folders discardFolder moved aside from the path: being removed, or left by a run cut off.
QStringList asideFoldersOf(const QString &path) {
    const QFileInfo info(path);
    const QDir parent(info.path());
    QStringList folders;
    // For "/tmp/restore" this finds entries of "/tmp" such as "restore.discarded-1700000000000-1".
    for (const QString &name : parent.entryList({info.fileName() + kAside + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden))
        folders << parent.filePath(name);
    return folders;
}

} // namespace

// Leaves an empty private folder at the path or throws. The folders set aside from it are removed
// first, on the calling thread, and failing to remove those is only logged.
void resetFolder(const QString &path) {
    for (const QString &aside : asideFoldersOf(path)) removeAside(aside);
    QDir dir(path);
    if (dir.exists() && !dir.removeRecursively())
        throw std::runtime_error(QStringLiteral("cannot empty %1").arg(path).toStdString());
    if (!DataRoot::ensurePrivateFolder(path))
        throw std::runtime_error(QStringLiteral("cannot create %1").arg(path).toStdString());
}

void removeFolder(const QString &path) {
    QDir dir(path);
    if (dir.exists() && !dir.removeRecursively()) qWarning().noquote() << "BackupArchive - cannot remove" << path;
}

QCoro::Task<> resetFolderLater(QString path) {
    // The failure crosses from the pool thread as text, and nullopt means success. The caller
    // therefore sees a std::runtime_error whatever the original exception type was.
    const std::optional<QString> failure = co_await QtConcurrent::run([path]() -> std::optional<QString> {
        try {
            resetFolder(path);
            return std::nullopt;
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    });
    if (failure) throw std::runtime_error(failure->toStdString());
}

QCoro::Task<> removeFolderLater(QString path) {
    if (!QFileInfo::exists(path)) co_return;
    co_await QtConcurrent::run([path] { removeFolder(path); });
}

QCoro::Task<bool> copyFileLater(QString source, QString target) {
    // QFile::copy does not overwrite, so an existing target gives false.
    co_return co_await QtConcurrent::run([source, target] { return QFile::copy(source, target); });
}

// Frees the path at once: the rename stays within the same parent folder, and the slow deletion is
// left to a pool thread.
void discardFolder(const QString &path) {
    if (!QFileInfo::exists(path)) return;
    static std::atomic<quint64> counter{0};
    // The counter keeps names apart when two folders are discarded in the same millisecond.
    const QString aside = path + kAside + QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('-') +
                          QString::number(++counter);
    if (!QDir().rename(path, aside)) {
        // Without the rename the path can only be freed by deleting in place, which blocks the
        // caller until it is done.
        removeFolder(path);
        return;
    }
    removeAsideLater(aside);
}

namespace {

void removeArchivesIn(const QString &folder) {
    // QDir takes an empty path as the current directory, so without this check archives there
    // would be deleted.
    if (folder.isEmpty()) return;
    QDir temp(folder);
    for (const QString &name : temp.entryList({QStringLiteral("kovra_backup_*.zip")}, QDir::Files))
        if (!temp.remove(name)) qWarning().noquote() << "BackupArchive - cannot remove" << temp.filePath(name);
}

bool isPictureName(const QString &name) {
    for (const char *ending : {".jpg", ".jpeg", ".png", ".gif"})
        if (name.endsWith(QLatin1String(ending))) return true;
    return false;
}

} // namespace

void removeTemporaryArchives() { removeArchivesIn(DataRoot::temporaryRoot()); }

void removeLeftovers() {
    for (const QString &root : {DataRoot::temporaryRoot(), DataRoot::sharedTemporaryRoot()}) {
        // An empty root would turn the names below into paths such as "/restore".
        if (root.isEmpty()) continue;
        for (const char *name : {"restore", "backup", "preview", "temp_db"}) {
            const QString folder = root + QLatin1Char('/') + QLatin1String(name);
            if (QFileInfo::exists(folder))
                qInfo().noquote() << "BackupArchive - removing the working folder left by an earlier run:" << folder;
            // The loop after this also finds the folder just moved aside and queues it a second
            // time. That is harmless: removeAside skips a removal in progress, and removeFolder
            // does nothing for a folder already gone.
            discardFolder(folder);
            // Folders moved aside earlier and not deleted then.
            for (const QString &aside : asideFoldersOf(folder)) removeAsideLater(aside);
        }
        removeArchivesIn(root);
    }
}

// Decides by path alone whether an archive entry is extracted. Each part must be a safe file name,
// and then the top folder sets the permitted depth and endings. The comparisons are
// case-sensitive, apart from media, where BackupPacker::isPicture decides.
bool isBackupEntry(const QString &relativePath) {
    const QStringList parts = relativePath.split(QLatin1Char('/'));
    for (const QString &part : parts)
        if (!isSafeFileName(part)) return false;
    const QString &name = parts.last();
    const QString top = parts.size() > 1 ? parts.first() : QString();
    const bool json = name.endsWith(QLatin1String(".json"));
    if (parts.size() == 1) return name == QLatin1String("index.json") || isPictureName(name);
    if (top == QLatin1String("database")) return parts.size() == 2 && name == QLatin1String("kovra_chat.db");
    if (top == QLatin1String("chats"))
        return json && (parts.size() == 2 || (parts.size() == 4 && parts[2] == QLatin1String("history")));
    if (top == QLatin1String("stories") || top == QLatin1String("memories") || top == QLatin1String("eventbooks"))
        return parts.size() == 2 && json;
    if (top == QLatin1String("vectorBook"))
        return parts.size() == 2 && (json || name.endsWith(QLatin1String(".txt")) || name.endsWith(QLatin1String(".md")));
    if (top == QLatin1String("media")) return parts.size() == 2 && BackupPacker::isPicture(name);
    // Any other top folder may hold pictures at any depth, and nothing else.
    return isPictureName(name);
}

namespace {

// The archive's folders whose files a store bounds: the bound, the preview's category and what
// a note calls such a file. A knowledge book's side file comes before its book.
struct Area {
    const char *top;
    const char *suffix; // the file name's ending, or none
    qint64 bound;
    const char *category;
    const char *zh;
    const char *en;
};
constexpr Area kAreas[] = {
    {"vectorBook", ".vector.json", BackupRestoreMerge::kMaxJsonBytes, "knowledgeBooks", "知识库向量文件",
     "a knowledge book's vector file"},
    {"vectorBook", nullptr, CardJson::kMaxCardBytes, "knowledgeBooks", "知识库文件", "a knowledge book"},
    {"stories", nullptr, kMaxStoryBytes, "stories", "故事文件", "a story"},
    {"eventbooks", nullptr, OutsideJson::kMaxTextBytes, "eventBooks", "事件书文件", "an event book"},
    {"chats", nullptr, BackupRestoreMerge::kMaxJsonBytes, "chats", "聊天记录文件", "a chat file"},
    {"memories", nullptr, BackupRestoreMerge::kMaxJsonBytes, "chats", "长期记忆文件", "a memory file"},
};

// The first matching row wins: "vectorBook/a.vector.json" takes the first row and
// "vectorBook/a.json" the second, whose missing suffix matches any name. Paths such as
// "index.json" or "media/a.png" match no row and give null.
const Area *areaOf(const QString &relativePath) {
    const QString top = relativePath.section(QLatin1Char('/'), 0, 0);
    for (const Area &area : kAreas)
        if (top == QLatin1String(area.top) && (!area.suffix || relativePath.endsWith(QLatin1String(area.suffix))))
            return &area;
    return nullptr;
}

} // namespace

// No value means that this table sets no limit, as for the database file and pictures.
std::optional<qint64> entryBound(const QString &relativePath) {
    if (const Area *area = areaOf(relativePath)) return area->bound;
    return std::nullopt;
}

const char *previewCategory(const QString &relativePath) {
    const Area *area = areaOf(relativePath);
    return area ? area->category : "chats";
}

QString sizeText(qint64 bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    const char *const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // 1536 bytes give "1.50 KB" and 1048576 give "1.00 MB". The unit stops at TB, so larger sizes
    // just show a larger number.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return QString::number(value, 'f', 2) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString leftOutText(const LeftOut &entry, bool chinese) {
    const Area *area = areaOf(entry.path);
    const char *zh = area ? area->zh : "文件";
    const char *en = area ? area->en : "a file";
    const QString shown = entry.path.left(200);
    // Passing all values to one arg call fills the places in a single pass, so a "%2" within the
    // file path is not taken for a placeholder.
    if (chinese)
        return QStringLiteral("%1（%2）不予恢复：%3最大为 %4。")
            .arg(shown, sizeText(entry.size), QString::fromUtf8(zh), sizeText(entry.bound));
    return QStringLiteral("%1 (%2) is left out: %3 may hold at most %4.")
        .arg(shown, sizeText(entry.size), QString::fromLatin1(en), sizeText(entry.bound));
}

// Extracts the accepted entries on a pool thread and answers those left out for their size. The
// parameters are taken by value and copied into the worker, so they do not depend on the caller's
// strings while the coroutine waits.
QCoro::Task<std::vector<LeftOut>> extractZipToDirectory(QString archivePath, QString targetFolder,
                                                        std::optional<QString> password, QString dataFolder) {
    using Found = std::vector<LeftOut>;
    Outcome<Found> outcome = co_await QtConcurrent::run(
        [archivePath, targetFolder, password, dataFolder]() -> Outcome<Found> {
            // The pool thread's OpenSSL state goes with the work (see E2eeKeySetup::save).
            const auto releaseCrypto = qScopeGuard([] { OPENSSL_thread_stop(); });
            try {
                ZipExtractor::Options options;
                options.keep = &isBackupEntry;
                options.bound = [](const QString &relative) -> std::optional<quint64> {
                    if (const std::optional<qint64> bound = entryBound(relative)) return quint64(*bound);
                    return std::nullopt;
                };
                if (!dataFolder.isEmpty()) options.alsoNeedRoom << dataFolder;
                const ZipExtractor::Report report = ZipExtractor::extractToDirectory(archivePath, targetFolder,
                                                                                     password, options);
                Found out;
                for (const auto &entry : report.oversized)
                    out.push_back(LeftOut{entry.relativePath, qint64(entry.size), qint64(entry.bound)});
                return out;
            } catch (const ZipError &e) {
                return e;
            }
        });
    co_return unwrap(std::move(outcome));
}

// Opens the archive on a pool thread; a ZipError raised there reaches the caller through unwrap,
// not as false.
QCoro::Task<bool> isEncrypted(QString archivePath) {
    Outcome<bool> outcome = co_await QtConcurrent::run([archivePath]() -> Outcome<bool> {
        try {
            return ZipReader(archivePath).isEncrypted();
        } catch (const ZipError &e) {
            return e;
        }
    });
    co_return unwrap(std::move(outcome));
}

} // namespace BackupArchive
