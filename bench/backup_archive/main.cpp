// What a backup costs on a large documents root: bench_chat_db's chat of 100,000 messages and
// 299 others, 2,000 files in the data folders and a 20 MB knowledge-book side file. Measures
// createBackup without and with a password, the preview and the extraction; prints MB/s (of
// the data backed up), the archive's size, the peak memory added and the longest stall of the
// event loop, and the same work by 7zz (a -tzip -mx5) and bsdtar (-xf) when they are installed.
//
//   bench_backup_archive [--messages N] [--runs N]

#include "BenchKit.h"
#include "BenchTask.h"
#include "ChatFixture.h"
#include "core/Uuid.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/database/DbService.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

using BenchKit::run;
using namespace BenchKit::ChatFixture;

namespace {

void put(const QString &path, const std::string &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + path.toStdString());
    f.write(bytes.data(), qint64(bytes.size()));
}

qint64 folderBytes(const QString &folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) total += QFileInfo(it.next()).size();
    return total;
}

// The peak resident set since the last reset, in MiB (Linux).
double peakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Watches the event loop while a task runs: the longest gap between two ticks of a 2 ms timer.
class StallMeter {
public:
    StallMeter() {
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start() {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stopMs() {
        m_timer.stop();
        return double(m_longest) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void fillDocuments(const QString &home, int total) {
    DbService db;
    run(db.database());
    std::mt19937 rng(20240501);
    const QString bigChat = uuidV4();
    for (int c = 0; c < 300; ++c) {
        const QString id = c == 0 ? bigChat : uuidV4();
        run(db.saveChatMetaDataFromRecord(chatRecord(id, c, rng)));
        run(db.saveChatMessages(id, messagesFor(c == 0 ? total : 100, 1704067200LL + c * 1000, rng, c == 0)));
    }
    // 2,000 files: archived topics, stories, memories and knowledge books.
    for (int i = 0; i < 1000; ++i)
        put(home + QStringLiteral("/chats/c%1/history/h%2.json").arg(i % 100).arg(i),
            "{\"id\":\"c" + std::to_string(i % 100) + "\",\"messages\":[\"" + randomText(rng, 2000, 8000, false) + "\"]}");
    for (int i = 0; i < 500; ++i)
        put(home + QStringLiteral("/stories/%1.json").arg(1718000000000LL + i),
            "{\"meta\":{\"name\":\"S\"},\"talks\":\"" + randomText(rng, 2000, 6000, false) + "\"}");
    for (int i = 0; i < 400; ++i)
        put(home + QStringLiteral("/memories/m%1.json").arg(i), "[\"" + randomText(rng, 500, 3000, false) + "\"]");
    for (int i = 0; i < 100; ++i)
        put(home + QStringLiteral("/vectorBook/book%1.txt").arg(i), randomText(rng, 5000, 20000, false));
    std::string side = "[";
    std::uniform_real_distribution<double> unit(-1, 1);
    while (side.size() < 20u * 1024 * 1024) side += std::to_string(unit(rng)).substr(0, 9) + ",";
    side.back() = ']';
    put(home + QStringLiteral("/vectorBook/book0.txt.vector.json"), side);
    run(db.close());
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));
    SecureStore::resetInstance(SecureStore::Mode::Memory);
    const QStringList args = app.arguments();
    auto option = [&](const char *name, int fallback) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int total = std::max(1000, option("--messages", 100000));
    const int runs = std::max(1, option("--runs", 3));
    try {
        const QString home = BenchKit::privateHome();
        PathUtils::init();
        fillDocuments(home, total);
        const qint64 dbBytes = QFileInfo(DbService::getDatabasePath()).size();
        qint64 dataBytes = dbBytes;
        for (const char *folder : {"chats", "stories", "memories", "vectorBook"}) dataBytes += folderBytes(home + "/" + folder);
        std::printf("data: %.1f MB (database %.1f MB), %d messages in the big chat\n", dataBytes / 1e6, dbBytes / 1e6, total);
        std::fflush(stdout);

        StorageService storage(Preferences::instance());
        StallMeter stall;
        QString archive;
        QString encrypted;
        for (const QString &password : {QString(), QStringLiteral("bench-password")}) {
            std::vector<double> times, stalls, peaks;
            for (int i = 0; i < runs; ++i) {
                resetPeak();
                const double before = BenchKit::residentMiB();
                stall.start();
                QElapsedTimer timer;
                timer.start();
                const QString made = run(storage.createBackup(password));
                times.push_back(timer.nsecsElapsed() / 1e6);
                stalls.push_back(stall.stopMs());
                peaks.push_back(peakMiB() - before);
                const QString kept = BenchKit::privateHome() + (password.isEmpty() ? "/plain.zip" : "/aes.zip");
                QFile::remove(kept);
                QFile::rename(made, kept);
                (password.isEmpty() ? archive : encrypted) = kept;
            }
            const double ms = median(times);
            std::printf("createBackup %s: median %.0f ms, %.1f MB/s, archive %.1f MB, peak memory +%.1f MiB, longest stall %.1f ms (n=%d)\n",
                        password.isEmpty() ? "without password" : "with password", ms, dataBytes / 1e3 / ms,
                        QFileInfo(password.isEmpty() ? archive : encrypted).size() / 1e6, *std::max_element(peaks.begin(), peaks.end()),
                        *std::max_element(stalls.begin(), stalls.end()), runs);
            std::fflush(stdout);
        }

        std::vector<double> previews, previewStalls, previewPeaks;
        for (int i = 0; i < runs; ++i) {
            resetPeak();
            const double before = BenchKit::residentMiB();
            stall.start();
            QElapsedTimer timer;
            timer.start();
            run(storage.getBackupPreview(encrypted, QStringLiteral("bench-password")));
            previews.push_back(timer.nsecsElapsed() / 1e6);
            previewStalls.push_back(stall.stopMs());
            previewPeaks.push_back(peakMiB() - before);
        }
        std::printf("getBackupPreview (encrypted): median %.0f ms, peak memory +%.1f MiB, longest stall %.1f ms\n",
                    median(previews), *std::max_element(previewPeaks.begin(), previewPeaks.end()),
                    *std::max_element(previewStalls.begin(), previewStalls.end()));
        std::vector<double> extracts;
        const QString out = BenchKit::privateHome() + "/out";
        for (int i = 0; i < runs; ++i) {
            QDir(out).removeRecursively();
            QElapsedTimer timer;
            timer.start();
            run(BackupArchive::extractZipToDirectory(archive, out, std::nullopt));
            extracts.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::printf("extractZipToDirectory (plain): median %.0f ms\n", median(extracts));
        std::fflush(stdout);

        // The same files packed and unpacked by the other tools.
        const QString staged = BenchKit::privateHome() + "/tree";
        run(BackupArchive::extractZipToDirectory(archive, staged, std::nullopt));
        if (!QStandardPaths::findExecutable("7zz").isEmpty()) {
            std::vector<double> sevenZip;
            const QString target = BenchKit::privateHome() + "/7z.zip";
            for (int i = 0; i < runs; ++i) {
                QFile::remove(target);
                QProcess p;
                p.setWorkingDirectory(staged);
                QElapsedTimer timer;
                timer.start();
                p.start("7zz", {"a", "-tzip", "-mx5", target, "."});
                p.waitForFinished(-1);
                sevenZip.push_back(timer.nsecsElapsed() / 1e6);
            }
            std::printf("7zz a -tzip -mx5: median %.0f ms, archive %.1f MB\n", median(sevenZip), QFileInfo(target).size() / 1e6);
            std::vector<double> single;
            for (int i = 0; i < runs; ++i) {
                QFile::remove(target);
                QProcess p;
                p.setWorkingDirectory(staged);
                QElapsedTimer timer;
                timer.start();
                p.start("7zz", {"a", "-tzip", "-mx5", "-mmt1", target, "."});
                p.waitForFinished(-1);
                single.push_back(timer.nsecsElapsed() / 1e6);
            }
            std::printf("7zz a -tzip -mx5 -mmt1 (one thread): median %.0f ms\n", median(single));
        }
        if (!QStandardPaths::findExecutable("bsdtar").isEmpty()) {
            std::vector<double> tar;
            for (int i = 0; i < runs; ++i) {
                QDir(out).removeRecursively();
                QDir().mkpath(out);
                QProcess p;
                p.setWorkingDirectory(out);
                QElapsedTimer timer;
                timer.start();
                p.start("bsdtar", {"-xf", archive});
                p.waitForFinished(-1);
                tar.push_back(timer.nsecsElapsed() / 1e6);
            }
            std::printf("bsdtar -xf (plain): median %.0f ms\n", median(tar));
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_backup_archive failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
