/*
 * Turns a staged database copy and the live data folders into one ZIP archive. The database is
 * finished first, then the sources are gathered as pairs of archive path and source path, the
 * index is built from those pairs, and at last everything is streamed through the ZIP writer with
 * index.json in front. Helpers decide what is listed and under which path, while pack() owns the
 * order and the error handling. Exceptions end inside pack(), which deletes the partial archive
 * and hands back the failure as text.
 */
#include "services/storage/BackupPacker.h"

#include "services/database/DbSideIndexes.h"
#include "services/database/Sqlite.h"
#include "services/zip/ZipWriter.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <fstream>
#include <openssl/crypto.h>
#include <stdexcept>

namespace {

// Counts the elements of a top-level array while parsing, without keeping them.
class TopLevelCounter : public nlohmann::json_sax<Json> {
public:
    qint64 count = 0;
    bool topIsArray = false;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t &) override { return value(); }
    bool string(string_t &) override { return value(); }
    bool binary(binary_t &) override { return value(); }
    bool start_object(std::size_t) override { return open(false); }
    bool key(string_t &) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    // Returning false makes sax_parse() report failure, which topLevelCount() turns into "none". A
    // broken file is thus told apart from an empty array, which gives 0.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    int m_depth = 0;
    bool value() {
        // Depth 1 is directly inside the top-level value. For [1, {"a": 2}, [3]] the 1, the object
        // and the inner array each count once, giving 3; the 2 and the 3 sit at depth 2 and are
        // passed over.
        if (m_depth == 1 && topIsArray) ++count;
        return true;
    }
    bool open(bool array) {
        // Must run before the depth is raised, so that a nested object or array counts as one
        // element of the array that holds it. For the top level itself the depth is still 0 and
        // nothing is counted.
        value();
        if (m_depth == 0) topIsArray = array;
        ++m_depth;
        return true;
    }
    bool close() {
        --m_depth;
        return true;
    }
};

// The archive path and source of every regular file under the folder (links left out), by path.
void addFolder(const QString &source, const QString &folderName, std::vector<std::pair<QString, QString>> &out) {
    if (!QFileInfo(source).isDir()) return;
    QStringList paths;
    QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) paths << it.next();
    // The directory iterator gives no fixed order; sorting makes the entry order depend on the
    // paths alone.
    paths.sort();
    const QDir root(source);
    for (const QString &path : paths)
        out.emplace_back(folderName + QLatin1Char('/') + root.relativeFilePath(path), path);
}

// Files directly in the folder whose names end in ".json", by name.
QStringList jsonFilesIn(const QString &folder) {
    QStringList out;
    const QDir dir(folder);
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name))
        if (info.fileName().endsWith(QLatin1String(".json"))) out << info.filePath();
    return out;
}

bool readable(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly);
}

} // namespace

std::optional<qint64> BackupPacker::topLevelCount(const QString &path) {
    std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
    if (!in) return std::nullopt;
    TopLevelCounter counter;
    if (!Json::sax_parse(in, &counter)) return std::nullopt;
    return counter.topIsArray ? counter.count : 0;
}

bool BackupPacker::isPicture(const QString &path) {
    static const QStringList kinds{"png", "jpg", "jpeg", "gif", "webp", "bmp"};
    return kinds.contains(QFileInfo(path).suffix().toLower());
}

QString BackupPacker::mediaArchivePath(const QString &documents, const QString &resolved) {
    const QString clean = QDir::cleanPath(resolved);
    // The closing slash keeps a sibling folder from matching: with documents at /a/docs,
    // /a/docs2/x.png is not taken as lying inside it.
    const QString root = QDir::cleanPath(documents) + QLatin1Char('/');
    if (clean.startsWith(root)) return clean.mid(root.size());
    // Outside the documents root only the file name survives: /a/docs/img/x.png becomes img/x.png,
    // but /b/x.png becomes media/x.png. Two outside pictures of one name therefore share a path,
    // which pack() resolves when it makes the entries unique.
    return QStringLiteral("media/") + QFileInfo(clean).fileName();
}

QString BackupPacker::finishDatabaseCopy(const Input &input) {
    const QString compact = input.databaseCopy + QStringLiteral(".compact");
    SqlConnectionPtr db = SqlConnection::openPrivate(input.databaseCopy);
    try {
        // The staged copy is scratch: no journal, no syncs; the file written last is whole.
        db->executeScript("PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF");
        // One transaction covers the key updates and the table drop, so a failing statement does
        // not leave half of them applied.
        db->transaction([&] {
            for (const auto &[id, data] : input.chatData)
                db->execute("UPDATE chats SET data = ? WHERE id = ?", {data, id});
            for (const auto &[id, headers] : input.mcpHeaders)
                db->execute("UPDATE mcp_servers SET headers = ? WHERE id = ?", {headers, id});
            // Derived from the messages and made again when the file is opened: never restored.
            db->execute("DROP TABLE IF EXISTS fts_messages_v5");
        });
        DbSideIndexes::drop(*db);
        // VACUUM INTO refuses a target that already has content, so a file left by an earlier run
        // has to go first. The statement also cannot run inside a transaction, hence its place
        // after the block above.
        QFile::remove(compact);
        db->execute("VACUUM INTO ?", {compact});
    } catch (...) {
        db->close();
        throw;
    }
    db->close();
    return compact;
}

QString BackupPacker::pack(const Input &input) {
    // Runs on a pool thread: its OpenSSL state goes with the work (see E2eeKeySetup::save).
    const auto releaseCrypto = qScopeGuard([] { OPENSSL_thread_stop(); });
    try {
        // Comes before the folders are listed, so a database that cannot be finished ends the
        // backup before any archive is created.
        const QString database = input.databaseCopy.isEmpty() ? QString() : finishDatabaseCopy(input);

        std::vector<std::pair<QString, QString>> entries; // archive path, source
        addFolder(input.documents + QStringLiteral("/chats"), QStringLiteral("chats"), entries);
        addFolder(input.documents + QStringLiteral("/stories"), QStringLiteral("stories"), entries);
        addFolder(input.vectorBooks, QStringLiteral("vectorBook"), entries);

        Json memories = Json::array();
        for (const QString &path : jsonFilesIn(input.documents + QStringLiteral("/memories"))) {
            const QString name = QFileInfo(path).fileName();
            const auto count = topLevelCount(path);
            if (!count) {
                qWarning().noquote() << "StorageService.createBackup - skipped an unreadable memory file" << name;
                continue;
            }
            const QString archivePath = QStringLiteral("memories/") + name;
            Json memory = Json::object();
            // Drops the five characters of ".json", which jsonFilesIn() guarantees are there:
            // "abc.json" gives chat id "abc".
            memory["chatId"] = fromQString(name.chopped(5));
            memory["fileName"] = fromQString(name);
            memory["count"] = *count;
            memory["path"] = fromQString(archivePath);
            memories.push_back(std::move(memory));
            entries.emplace_back(archivePath, path);
        }

        for (const QString &path : input.media) {
            if (!isPicture(path) || !QFileInfo(path).isFile()) continue;
            if (!readable(path)) {
                qWarning().noquote() << "StorageService.createBackup - the media step ends at an unreadable picture";
                // Ends the whole picture step: pictures already listed stay, and those after the
                // unreadable one are left out. A path that is no picture or no file is passed over
                // above without ending it.
                break;
            }
            entries.emplace_back(mediaArchivePath(input.documents, path), path);
        }
        // The entry takes the name of the staged copy but the content of the compacted file, so
        // the ".compact" suffix does not reach the archive.
        if (!database.isEmpty())
            entries.emplace_back(QStringLiteral("database/") + QFileInfo(input.databaseCopy).fileName(), database);

        Json files = Json::array();
        // Built before the event books are gathered, so the index does not name them; the preview
        // finds them by reading the unpacked eventbooks folder. It also precedes the removal of
        // duplicates, so a path listed twice appears twice here.
        for (const auto &entry : entries) files.push_back(fromQString(entry.first));
        Json index = Json::object();
        index["shared_preferences"] = input.preferences;
        index["files"] = std::move(files);
        index["memories"] = std::move(memories);

        std::vector<std::pair<QString, QString>> eventBooks;
        QDir().mkpath(input.eventBooks);
        for (const QString &path : jsonFilesIn(input.eventBooks)) {
            if (!readable(path)) {
                qWarning().noquote() << "StorageService.createBackup - the event-book step ends at an unreadable file";
                break;
            }
            eventBooks.emplace_back(QStringLiteral("eventbooks/") + QFileInfo(path).fileName(), path);
        }

        // One entry per path: a path listed twice (two pictures of one name) keeps the later file.
        QHash<QString, qsizetype> at;
        std::vector<std::pair<QString, QString>> unique;
        for (const auto &entry : entries) {
            if (const auto it = at.constFind(entry.first); it != at.constEnd()) {
                // The entry keeps its first position and takes the later source. With media/x.png
                // from /b and then from /c, one entry remains, in the place of the first, read
                // from /c/x.png.
                unique[size_t(*it)].second = entry.second;
                continue;
            }
            at.insert(entry.first, qsizetype(unique.size()));
            unique.push_back(entry);
        }

        {
            // Readable by its owner alone from its first byte (the writer truncates the file and
            // keeps its permissions; copies keep them too): a plain archive holds the keys in
            // the clear, an encrypted one the names of every file it holds.
            QFile::remove(input.archive);
            QFile created(input.archive);
            // NewOnly fails if a file exists at the path after the removal, so the permissions
            // given here belong to a file created by this call.
            if (!created.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                throw std::runtime_error(
                    QStringLiteral("cannot create %1: %2").arg(input.archive, created.errorString()).toStdString());
            created.close();
        }
        ZipWriter writer(input.archive, input.password, input.time);
        // The count must match the entries added below, the 1 standing for index.json: three
        // unique files and two event books make 6.
        writer.prepareKeys(qsizetype(1 + unique.size() + eventBooks.size()));
        // The replace handler puts a substitute character in place of invalid UTF-8; the default
        // handler would throw and fail the whole backup over one bad file name or preference.
        writer.addData(QStringLiteral("index.json"),
                       QByteArray::fromStdString(index.dump(-1, ' ', false, Json::error_handler_t::replace)));
        for (const auto &[name, source] : unique) writer.addFile(name, source);
        for (const auto &[name, source] : eventBooks) writer.addFile(name, source);
        writer.finish();
        return QString();
    } catch (const std::exception &e) {
        QFile::remove(input.archive);
        return QString::fromUtf8(e.what());
    }
}
