/*
 * Gathers the contents of a backup and has BackupPacker write the archive on a worker thread.
 * createBackup drives the steps: the preferences, the picture paths of roles and masks, then, if a
 * database file exists, a snapshot of it together with the chat keys and MCP headers that travel
 * beside the copy. The snapshot lives in a staging folder, which is removed on success and on
 * failure alike. Errors from any of these steps are held until that removal is done, then logged
 * in redacted form and passed on to the caller.
 */
#include "services/storage/BackupWriter.h"
#include "core/OutsideJson.h"

#include "core/Redact.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/ApiConfigStore.h"
#include "services/storage/ApiKeySplit.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/BackupGuard.h"
#include "services/storage/BackupPacker.h"
#include "services/storage/KnowledgeBookStore.h"
#include "services/storage/McpServerStore.h"
#include "services/storage/MomentStore.h"
#include "services/storage/RecordListStore.h"
#include "services/storage/StorageDatabase.h"
#include "utils/files/PathUtils.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <stdexcept>

namespace {

const QString kApiConfigs = QStringLiteral("api_configs");
const QString kAccessKey = QStringLiteral("moments_unsplash_access_key");

// The {type, value} form that readArchivedPreference takes apart on restore; it accepts only
// entries whose type is exactly "String".
Json entry(const QString &type, Json value) {
    Json out = Json::object();
    out["type"] = fromQString(type);
    out["value"] = std::move(value);
    return out;
}

// The stored references of role and mask pictures, resolved: each role's avatar and
// background, then each mask's avatar.
QStringList picturePaths(const Json &roles, const Json &masks) {
    QStringList out;
    // Paths are not made unique: two roles with the same avatar give it twice. References that are
    // empty, not text or resolve to no path are passed over.
    auto take = [&](const Json &list, std::initializer_list<const char *> keys) {
        if (!list.is_array()) return;
        for (const Json &record : list) {
            if (!record.is_object()) continue;
            for (const char *key : keys) {
                const auto it = record.find(key);
                if (it == record.end() || !it->is_string() || it->get<std::string>().empty()) continue;
                const QString path = PathUtils::getAbsolutePath(toQString(it->get<std::string>()));
                if (!path.isEmpty()) out << path;
            }
        }
    };
    take(roles, {"avatar", "background"});
    take(masks, {"avatar"});
    return out;
}

} // namespace

BackupWriter::BackupWriter(Preferences &preferences, StorageDatabase &database, ApiConfigStore &apiConfigs,
                           RecordListStore &lists, MomentStore &moments, McpServerStore &mcpServers)
    : m_prefs(preferences), m_database(database), m_apiConfigs(apiConfigs), m_lists(lists), m_moments(moments),
      m_mcpServers(mcpServers) {}

// These names are part of the archive format, so changing one changes what a restore recognises.
// std::nullopt means the key is left out of the backup.
std::optional<QString> BackupWriter::preferenceType(const Preferences &preferences, const QString &key) {
    switch (preferences.kind(key)) {
    case PrefKind::String: return QStringLiteral("String");
    case PrefKind::Bool: return QStringLiteral("bool");
    case PrefKind::Int: return QStringLiteral("int");
    case PrefKind::Real: return QStringLiteral("double");
    default: return std::nullopt;
    }
}

QCoro::Task<Json> BackupWriter::preferencesData() {
    // Read first: a key an older version left in the preferences moves to the secure store here.
    const QString accessKey = co_await m_moments.getMomentsUnsplashAccessKey();
    Json out = Json::object();
    // Listed after the access key was read, so a key moved out by that call is not picked up from
    // its old place. The list is a copy, which the waits inside the loop cannot disturb.
    const QStringList keys = m_prefs.keys();
    for (const QString &key : keys) {
        const auto type = preferenceType(m_prefs, key);
        if (!type) {
            qDebug().noquote() << "StorageService.createBackup - not archived (a list or another kind):" << key;
            continue;
        }
        Json value;
        // The configurations are dumped to text, so the entry stays a "String" holding JSON, the
        // form the restore parses.
        if (key == kApiConfigs && *type == QLatin1String("String")) {
            // The stored list has blank keys; the archive carries them.
            value = fromQString(dumpJson(co_await m_apiConfigs.getApiConfigs()));
        } else if (*type == QLatin1String("String")) {
            value = fromQString(m_prefs.getString(key));
        } else if (*type == QLatin1String("bool")) {
            value = m_prefs.getBool(key);
        } else if (*type == QLatin1String("int")) {
            value = m_prefs.getInt(key);
        } else {
            value = m_prefs.getReal(key);
        }
        out[fromQString(key)] = entry(*type, std::move(value));
    }
    // Set after the loop, so the value from the moment store wins over an entry of the same name.
    // An empty key writes nothing.
    if (!accessKey.isEmpty()) out[fromQString(kAccessKey)] = entry(QStringLiteral("String"), fromQString(accessKey));
    co_return out;
}

QCoro::Task<> BackupWriter::snapshotDatabase(QString target) {
    SqlConnectionPtr db = co_await m_database.service().database();
    // Declared after db and therefore destroyed before it: the copy never outlives the connection
    // it reads from.
    std::unique_ptr<SqlBackup> copy = db->backupTo(target);
    // Small steps within a short budget per turn of the event loop: pages not in the cache are
    // read from the disk at each step.
    QElapsedTimer turn;
    for (;;) {
        // Restarted each turn, so the budget covers only the steps of this turn and not the time
        // spent in the event loop between them.
        turn.start();
        bool done = false;
        while (!done && turn.elapsed() < kSnapshotTurnMs) done = copy->step(kSnapshotPagesPerStep);
        if (done) break;
        // Even a sleep of zero goes back through the event loop, which lets waiting events run
        // before the next steps.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
}

QCoro::Task<QString> BackupWriter::createBackup(QString password) {
    // Held in the coroutine's frame across every wait. Being declared first it is released last,
    // after the staging cleanup below.
    BackupGuard guard;
    const QString staging = BackupArchive::workFolder(QStringLiteral("backup"));
    // The staging folder holds keys: it goes whatever happens (off the event loop; a folder
    // still there when the task ends early goes here).
    struct Cleanup {
        QString folder;
        ~Cleanup() { BackupArchive::removeFolder(folder); }
    } cleanup{staging};
    std::exception_ptr failure;
    QString archive;
    try {
        // Comes before the file check and the snapshot, so both see the database after its
        // initialisation.
        co_await m_database.ensureInitialized();
        BackupArchive::removeTemporaryArchives();
        co_await BackupArchive::resetFolderLater(staging);

        BackupPacker::Input input;
        input.documents = DataRoot::documentsRoot();
        input.vectorBooks = KnowledgeBookStore::getVectorBookDirectory();
        input.eventBooks = input.documents + QStringLiteral("/eventbooks");
        input.password = password;
        input.time = Clock::now();
        input.archive = DataRoot::temporaryRoot() + QLatin1Char('/') + BackupArchive::archiveName(Clock::nowMillis());
        input.preferences = co_await preferencesData();
        const Json roles = co_await m_lists.getRoleConfigs();
        const Json masks = co_await m_lists.getMaskConfigs();
        input.media = picturePaths(roles, masks);

        // Without a database file databaseCopy, chatData and mcpHeaders stay at their defaults,
        // and the backup consists of the rest.
        if (QFileInfo::exists(DbService::getDatabasePath())) {
            input.databaseCopy = staging + QStringLiteral("/database/") +
                                 QFileInfo(DbService::getDatabasePath()).fileName();
            // SQLite creates a missing database file but not its folder, so the folder must exist
            // before the snapshot starts.
            if (!QDir().mkpath(QFileInfo(input.databaseCopy).path()))
                throw std::runtime_error("cannot create the staging database folder");
            co_await snapshotDatabase(input.databaseCopy);
            // The copy's chat API copies are keyless like the live rows; the archive carries the keys.
            std::vector<Json> rows;
            {
                // Rows are read from the copy rather than the live database, so the keys gathered
                // below belong to the very chats being packed, even if the live rows have changed
                // since. The connection is closed before the file is packed.
                SqlConnectionPtr copy = SqlConnection::openPrivate(input.databaseCopy);
                rows = copy->query("SELECT id, data FROM chats");
                copy->close();
            }
            for (const Json &row : rows) {
                if (!row["id"].is_string() || !row["data"].is_string()) continue;
                // A stored chat may hold a downloaded record as it came: bounded before the dump.
                const std::string &stored = row["data"].get_ref<const std::string &>();
                // The limit is the text's own size, so length alone never refuses a row. A row
                // that still does not parse is skipped here and stays in the copy as it is.
                auto record = parseOutsideJson(stored, qint64(stored.size()));
                if (!record || !record->is_object() || !record->contains("api")) continue;
                const QString id = toQString(row["id"].get<std::string>());
                co_await ApiKeySplit::fillChatApiStrict(*record, id);
                // Only chats whose API copy really holds keys after the fill are carried
                // separately; for the others the row in the copy is enough. With ten chats of
                // which two have keys, chatData gets two entries.
                if (ApiKeySplit::copyHoldsKeys((*record)["api"])) input.chatData.emplace_back(id, record->dump());
            }
            const std::vector<Json> servers = co_await m_mcpServers.getAllMcpServers();
            for (const Json &server : servers) {
                // The null default makes a missing id or headers fail the text test instead of
                // raising; such a server adds no entry.
                if (server.value("id", Json()).is_string() && server.value("headers", Json()).is_string())
                    input.mcpHeaders.emplace_back(toQString(server["id"].get<std::string>()),
                                                  server["headers"].get<std::string>());
            }
        }

        // The worker gets its own copy of input, so it shares no data with this coroutine. pack
        // reports failure as a text, and an empty one means success.
        const QString packed = co_await QtConcurrent::run(&BackupPacker::pack, input);
        if (!packed.isEmpty()) throw std::runtime_error(packed.toStdString());
        archive = input.archive;
    } catch (...) {
        // C++ does not allow co_await inside a handler, so the exception is kept and dealt with
        // after the awaited removal below.
        failure = std::current_exception();
    }
    co_await BackupArchive::removeFolderLater(staging);
    if (failure) {
        // Raised again only to reach its message, which is redacted because an error text may
        // quote a key. An exception not derived from std::exception leaves from here directly,
        // without a log line.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            qWarning().noquote() << "StorageService.createBackup - failed:" << redactSecrets(QString::fromUtf8(e.what()));
        }
        std::rethrow_exception(failure);
    }
    co_return archive;
}
