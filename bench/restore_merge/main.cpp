// What a selective restore costs: an archive of bench_chat_db's data (a chat of 100,000
// messages and 299 of 100) restored whole into an empty installation and into a full one
// (the 299 chats already there, the big one not). Prints the whole restore, the extraction
// and the database step alone, the database step's cost per imported message against
// DbChats::saveChatMessages storing the big chat at once, and the longest stall of the event
// loop over the whole restore (the database step's writes run on the database worker).
//
//   bench_restore_merge [--messages N] [--runs N] [--gaps]
//
// `--gaps` lists each whole restore's stalls of 10 ms or more (start and end in milliseconds
// from its start).

#include "BenchKit.h"
#include "BenchTask.h"
#include "ChatFixture.h"
#include "StallMeter.h"
#include "core/Uuid.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/database/DbService.h"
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
    const int total = std::max(1000, BenchKit::intOption("messages", 100000));
    const int runs = std::max(1, BenchKit::intOption("runs", 3));
    const bool listGaps = app.arguments().contains(QStringLiteral("--gaps"));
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
            qint64 stall = 0;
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
                    QElapsedTimer t;
                    t.start();
                    if (!run(storage.backupRestore().restoreBackupSelective(archive, allSections(), Json::object(),
                                                                            std::nullopt)))
                        throw std::runtime_error(storage.backupRestore().lastError().toStdString());
                    whole.push_back(t.nsecsElapsed() / 1e6);
                    stall = std::max(stall, meter.longest());
                    if (listGaps) {
                        std::printf("%s installation, run %d stalls:", full ? "full" : "empty", i + 1);
                        for (const auto &[from, to] : meter.gaps())
                            std::printf(" %lld-%lld(%lld)", static_cast<long long>(from), static_cast<long long>(to),
                                        static_cast<long long>(to - from));
                        std::printf("\n");
                    }
                    run(storage.database().service().close());
                }
            }
            const double db = median(database);
            const int imported = full ? total : total + 299 * 100;
            std::printf("%s installation: restore median %.0f ms (extraction %.0f ms + database step %.0f ms = %.0f ms), "
                        "%.2f us a message in the database step, longest stall %lld ms (n=%d)\n",
                        full ? "full" : "empty", median(whole), median(extract), db, median(extract) + db,
                        db * 1000 / imported, static_cast<long long>(stall), runs);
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
