// What a selective restore costs: an archive of bench_chat_db's data (a chat of 100,000
// messages and 299 of 100) restored whole into an empty installation and into a full one
// (the 299 chats already there, the big one not). Prints the whole restore, the extraction
// and the database step alone, the database step's cost per imported message against
// DbChats::saveChatMessages storing the big chat at once, and the longest stall of the event
// loop, in all and outside the chats' transactions (a chat is imported as one transaction,
// the only stall allowed to grow with its size).
//
//   bench_restore_merge [--messages N] [--runs N]

#include "BenchKit.h"
#include "BenchTask.h"
#include "ChatFixture.h"
#include "StallMeter.h"
#include "core/Uuid.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/BackupRestoreDatabase.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using BenchKit::run;
using namespace BenchKit::ChatFixture;

namespace {

std::unique_ptr<QTemporaryDir> g_home;

// A new, empty documents root for the process.
void freshHome() {
    Preferences::resetInstance();
    g_home = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kovra-bench-restore-XXXXXX"));
    qputenv("KOVRA_HOME", g_home->path().toUtf8());
    PathUtils::init();
}

// The 300 chats, or only the 299 small ones; the milliseconds of storing the big chat's messages.
double fill(int total, bool withBig) {
    DbService db;
    run(db.database());
    std::mt19937 rng(20240501);
    double bigMs = 0;
    for (int c = 0; c < 300; ++c) {
        const QString id = c == 0 ? QStringLiteral("big-chat") : QStringLiteral("chat-%1").arg(c);
        const std::vector<Json> messages = messagesFor(c == 0 ? total : 100, 1704067200LL + c * 1000, rng, c == 0);
        if (c == 0 && !withBig) continue;
        run(db.chats().saveChatMetaDataFromRecord(chatRecord(id, c, rng)));
        QElapsedTimer t;
        t.start();
        run(db.chats().saveChatMessages(id, messages));
        if (c == 0) bigMs = t.nsecsElapsed() / 1e6;
    }
    run(db.close());
    return bigMs;
}

// The spans of the chats' imports: from the statement that defers their search indexing to
// the first statement after the one that ends it (so the commit is inside), on the meter's clock.
class ChatTransactions {
public:
    explicit ChatTransactions(const BenchKit::StallMeter &meter) : m_meter(meter) {
        SqlConnection::setStatementHook([this](const std::string &sql) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) return; // a worker's statement
            if (m_ending) {
                m_spans.back().second = m_meter.now();
                m_ending = false;
            }
            if (sql.starts_with("INSERT INTO message_trigrams_deferring")) m_spans.push_back({m_meter.now(), -1});
            else if (sql.starts_with("DELETE FROM message_trigrams_deferring") && !m_spans.empty()) m_ending = true;
        });
    }
    ~ChatTransactions() { SqlConnection::setStatementHook({}); }

    // The longest gap of the meter less the parts of it inside a chat's import.
    qint64 longestStallOutside() const {
        qint64 longest = 0;
        for (const auto &[start, end] : m_meter.gaps()) {
            qint64 inside = 0;
            for (const auto &[from, to] : m_spans) {
                const qint64 until = to < 0 ? end : to;
                inside += std::max<qint64>(0, std::min(end, until) - std::max(start, from));
            }
            longest = std::max(longest, end - start - inside);
        }
        return longest;
    }

private:
    const BenchKit::StallMeter &m_meter;
    std::vector<std::pair<qint64, qint64>> m_spans;
    bool m_ending = false;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Json allSections() {
    Json out = Json::object();
    for (const char *key :
         {"apiConfigs", "maskConfigs", "roleConfigs", "systemPrompt", "customPrompts", "chats", "stories",
          "knowledgeBooks", "injectedPrompts", "eventBooks", "momentsConfigs", "kvdata", "homeSettings"})
        out[key] = true;
    return out;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    SecureStore::resetInstance(SecureStore::Mode::Memory);
    const QStringList args = app.arguments();
    auto option = [&](const char *name, int fallback) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int total = std::max(1000, option("--messages", 100000));
    const int runs = std::max(1, option("--runs", 3));
    try {
        QTemporaryDir keep;
        // The yardstick is measured as often as the restore: one figure varies too much on a
        // busy machine. The last fill is the one archived.
        std::vector<double> saves;
        for (int i = 0; i < runs; ++i) {
            freshHome();
            saves.push_back(fill(total, true));
        }
        const double saveMs = median(saves);
        QString archive;
        {
            StorageService storage(Preferences::instance());
            archive = keep.filePath(QStringLiteral("backup.zip"));
            QFile::rename(run(storage.backupWriter().createBackup(QString())), archive);
            run(storage.database().service().close());
        }
        std::printf("archive %.1f MB; saveChatMessages of the big chat: median %.0f ms, %.2f us a message (n=%d)\n",
                    QFileInfo(archive).size() / 1e6, saveMs, saveMs * 1000 / total, runs);
        BenchKit::figure(QStringLiteral("saveChatMessages of the big chat"), saveMs);
        std::fflush(stdout);

        for (const bool full : {false, true}) {
            std::vector<double> whole, extract, database;
            qint64 stall = 0, stallOutside = 0;
            for (int i = 0; i < runs; ++i) {
                // The extraction alone.
                {
                    const QString folder = keep.filePath(QStringLiteral("x"));
                    QElapsedTimer t;
                    t.start();
                    run(BackupArchive::extractZipToDirectory(archive, folder, std::nullopt));
                    extract.push_back(t.nsecsElapsed() / 1e6);
                    QDir(folder).removeRecursively();
                }
                // The database step alone, over an unpacked archive.
                freshHome();
                if (full) fill(total, false);
                {
                    const QString folder = keep.filePath(QStringLiteral("staging"));
                    run(BackupArchive::extractZipToDirectory(archive, folder, std::nullopt));
                    StorageService storage(Preferences::instance());
                    BackupRestoreDatabase step(storage.database(), storage.mcpServers());
                    QElapsedTimer t;
                    t.start();
                    run(step.merge(folder, allSections(), Json::object()));
                    database.push_back(t.nsecsElapsed() / 1e6);
                    QDir(folder).removeRecursively();
                    run(storage.database().service().close());
                }
                // The whole restore.
                freshHome();
                if (full) fill(total, false);
                {
                    StorageService storage(Preferences::instance());
                    BenchKit::StallMeter meter(2);
                    std::optional<ChatTransactions> spans(std::in_place, meter);
                    QElapsedTimer t;
                    t.start();
                    if (!run(storage.backupRestore().restoreBackupSelective(archive, allSections(), Json::object(),
                                                                            std::nullopt)))
                        throw std::runtime_error(storage.backupRestore().lastError().toStdString());
                    whole.push_back(t.nsecsElapsed() / 1e6);
                    stall = std::max(stall, meter.longest());
                    stallOutside = std::max(stallOutside, spans->longestStallOutside());
                    spans.reset();
                    run(storage.database().service().close());
                }
            }
            const double db = median(database);
            const int imported = full ? total : total + 299 * 100;
            std::printf(
                "%s installation: restore median %.0f ms (extraction %.0f ms + database step %.0f ms = %.0f ms), "
                "%.2f us a message in the database step, longest stall %lld ms, outside a chat's transaction %lld ms "
                "(n=%d)\n",
                full ? "full" : "empty", median(whole), median(extract), db, median(extract) + db, db * 1000 / imported,
                static_cast<long long>(stall), static_cast<long long>(stallOutside), runs);
            BenchKit::figure(
                QStringLiteral("%1 installation: restore").arg(full ? QStringLiteral("full") : QStringLiteral("empty")),
                median(whole));
            BenchKit::figure(QStringLiteral("%1 installation: longest stall")
                                 .arg(full ? QStringLiteral("full") : QStringLiteral("empty")),
                             double(stall));
            std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_restore_merge: %s\n", e.what());
        return 1;
    }
    return 0;
}
