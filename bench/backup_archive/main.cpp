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
#include "services/database/Sqlite.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>

using BenchKit::run;
using namespace BenchKit::ChatFixture;

namespace {

// Creates the parent folders first, so callers can name files in folders that do not exist yet. An
// existing file is truncated, and one that cannot be opened throws, which ends the whole bench
// through the handler in main. The file closes when f goes out of scope.
void put(const QString &path, const std::string &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + path.toStdString());
    f.write(bytes.data(), qint64(bytes.size()));
}

// Adds up the lengths of the files at every depth below the folder, not the disk blocks they take.
// A folder that does not exist adds nothing and gives 0.
qint64 folderBytes(const QString &folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) total += QFileInfo(it.next()).size();
    return total;
}

// The peak resident set since the last reset, in MiB (Linux).
double peakMiB() {
    // The value in this file is in KiB, hence the division by 1024. With "VmHWM:   204800 kB",
    // substr(6) drops the label, stod skips the blanks and stops at the unit, and the result is
    // 200.0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    // Reached where the status file or its VmHWM line is absent; the peak then reads as 0.
    return 0;
}
// Writing 5 sets the kernel's peak back to what is resident now. Without it VmHWM would keep the
// highest value since the process started, and a later, smaller step would report the peak of an
// earlier one.
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Watches the event loop while a task runs: the longest gap between two ticks of a 2 ms timer.
class StallMeter {
public:
    // The tick handler captures this, so a meter must stay at its address while it is in use. The
    // connection ends with m_timer, which the meter owns.
    StallMeter() {
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Each tick measures back to the one before and becomes the new reference. Ticks at 2,
            // 4 and 54 ms leave a longest gap of 50 ms: the loop could not deliver a tick while
            // something held it.
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    // Clears the result of the previous run, so one meter can serve many. With the clock restarted
    // and m_last at 0, the first gap counts from this call.
    void start() {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // Converts from nanoseconds to milliseconds. The longest gap stays stored until the next
    // start().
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

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 gives v[2], which is 3. The list must not be empty; main keeps the
// run count at 1 or more for this.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Measured {
    double medianMs = 0;
    double stallMs = 0; // the longest of all runs
    double peakMiB = 0; // the most added by one run
};

// Runs the step n times with the event loop watched and the peak memory reset before each;
// `before` and `after` run unmeasured around each run.
Measured measureRuns(int n, const std::function<void()> &step, const std::function<void()> &before = {},
                     const std::function<void()> &after = {}) {
    // One meter serves all calls and is built on the first of them, by which time main has created
    // the application object.
    static StallMeter stall;
    std::vector<double> times;
    Measured out;
    for (int i = 0; i < n; ++i) {
        if (before) before();
        resetPeak();
        // Read after the reset, so that the peak starts from about this level and the difference
        // taken below is what the step itself added.
        const double resident = BenchKit::residentMiB();
        // The meter starts before the timer and is read after the time is taken, so its own start
        // and stop are not part of the step's time.
        stall.start();
        QElapsedTimer timer;
        timer.start();
        step();
        times.push_back(timer.nsecsElapsed() / 1e6);
        // The worst run is kept here, not the median: a single long freeze is what a user would
        // notice, and a median would hide it.
        out.stallMs = std::max(out.stallMs, stall.stopMs());
        // A resident size of 300 before and a peak of 340 add 40 MiB. Since the field starts at 0,
        // a peak below the starting size cannot make it negative.
        out.peakMiB = std::max(out.peakMiB, peakMiB() - resident);
        // Comes after the peak has been read, so the memory that clearing up takes is not charged
        // to the step.
        if (after) after();
    }
    out.medianMs = median(times);
    return out;
}

// The times of n runs of an outside program in the folder, `before` run ahead of each.
std::vector<double> timedProcess(int n, const QString &program, const QStringList &args, const QString &folder,
                                 const std::function<void()> &before) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        before();
        QProcess p;
        // Relative arguments, such as the "." given to 7zz, and files unpacked without a target
        // folder resolve against this folder.
        p.setWorkingDirectory(folder);
        QElapsedTimer timer;
        timer.start();
        p.start(program, args);
        // Without a time limit, since a large archive may take longer than the default wait of 30
        // seconds. The time covers starting the program as well as its work.
        p.waitForFinished(-1);
        out.push_back(timer.nsecsElapsed() / 1e6);
    }
    return out;
}

void fillDocuments(const QString &home, int total) {
    DbService db;
    auto connection = run(db.database());
    // A fixed seed makes the generated texts the same on every start, so times and archive sizes
    // can be compared between builds. The chat ids do not come from this generator.
    std::mt19937 rng(20240501);
    const QString bigChat = uuidV4();
    for (int c = 0; c < 300; ++c) {
        const QString id = c == 0 ? bigChat : uuidV4();
        run(db.chats().saveChatMetaDataFromRecord(chatRecord(id, c, rng)));
        // Only chat 0 gets the full number of messages; the other 299 get 100 each. The start time
        // moves on by 1000 per chat, so no two chats begin at the same moment.
        run(db.chats().saveChatMessages(id, messagesFor(c == 0 ? total : 100, 1704067200LL + c * 1000, rng, c == 0)));
    }
    // 2,000 files: archived topics, stories, memories and knowledge books.
    for (int i = 0; i < 1000; ++i)
        put(home + QStringLiteral("/chats/c%1/history/h%2.json").arg(i % 100).arg(i),
            "{\"id\":\"c" + std::to_string(i % 100) + "\",\"messages\":[\"" + randomText(rng, 2000, 8000, false) + "\"]}");
    // Consecutive numbers serve as names, which gives 500 separate files. With the 1,000 before
    // and the 400 and 100 after, they make up the 2,000.
    for (int i = 0; i < 500; ++i)
        put(home + QStringLiteral("/stories/%1.json").arg(1718000000000LL + i),
            "{\"meta\":{\"name\":\"S\"},\"talks\":\"" + randomText(rng, 2000, 6000, false) + "\"}");
    for (int i = 0; i < 400; ++i)
        put(home + QStringLiteral("/memories/m%1.json").arg(i), "[\"" + randomText(rng, 500, 3000, false) + "\"]");
    for (int i = 0; i < 100; ++i)
        put(home + QStringLiteral("/vectorBook/book%1.txt").arg(i), randomText(rng, 5000, 20000, false));
    // Builds one JSON array of numbers. to_string writes six decimals, so "-0.123456" is just 9
    // characters and the cut keeps every number whole.
    std::string side = "[";
    std::uniform_real_distribution<double> unit(-1, 1);
    while (side.size() < 20u * 1024 * 1024) side += std::to_string(unit(rng)).substr(0, 9) + ",";
    // Turns the comma after the last number into the closing bracket; a trailing comma would not
    // be valid JSON.
    side.back() = ']';
    put(home + QStringLiteral("/vectorBook/book0.txt.vector.json"), side);
    // The stored texts are indexed in slices on the event loop: done before anything is measured.
    while (connection->queryValue("SELECT EXISTS (SELECT 1 FROM message_trigrams_stale)").get<qint64>())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Closed before main reads the size of the database file and opens the database again through
    // StorageService.
    run(db.close());
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));
    SecureStore::resetInstance(SecureStore::Mode::Memory);
    const QStringList args = app.arguments();
    // The value is the argument after the name. A missing name, or one with nothing behind it,
    // gives the fallback. Text that is not a number becomes 0, which the lower limits below then
    // raise: "--messages abc" runs with 1000.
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
        // The side file lies in vectorBook and is counted here too. The sum is the base of the
        // MB/s printed for createBackup.
        for (const char *folder : {"chats", "stories", "memories", "vectorBook"})
            dataBytes += folderBytes(home + "/" + folder);
        std::printf("data: %.1f MB (database %.1f MB), %d messages in the big chat\n", dataBytes / 1e6, dbBytes / 1e6,
                    total);
        std::fflush(stdout);

        StorageService storage(Preferences::instance());
        // Opens the database ahead of the measurements, so the first backup does not carry that
        // cost.
        run(storage.database().ensureInitialized());
        // A control: the longest stall of an idle event loop on this machine as loaded now.
        const Measured idle = measureRuns(1, [] {
            // Nothing but the two timers is set going here, so the gap found is the machine's own
            // noise. Stalls of about this size further down say nothing about the backup code.
            QEventLoop loop;
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            loop.exec();
        });
        std::printf("idle event loop for 10 s: longest stall %.1f ms\n", idle.stallMs);
        BenchKit::figure(QStringLiteral("idle event loop, longest stall"), idle.stallMs);
        std::fflush(stdout);
        // Removed with all its contents when the try block is left, by an exception as well.
        QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/kovra-bench-out-XXXXXX"));
        const QString archive = scratch.filePath("plain.zip");
        const QString encrypted = scratch.filePath("aes.zip");
        // The empty string stands for a backup without a password. These passes also leave the two
        // archives that the preview, extraction and bsdtar steps read, so they must come first.
        for (const QString &password : {QString(), QStringLiteral("bench-password")}) {
            const QString kept = password.isEmpty() ? archive : encrypted;
            QString made;
            const Measured m = measureRuns(
                runs, [&] { made = run(storage.backupWriter().createBackup(password)); }, {},
                [&] {
                    // QFile::rename does not replace an existing file, so the archive of the
                    // previous run has to go first. Moving the new one away also means that
                    // backups do not pile up where createBackup puts them.
                    QFile::remove(kept);
                    QFile::rename(made, kept);
                });
            // Bytes divided by 1e3 and then by milliseconds give MB/s: 200,000,000 bytes in 4,000
            // ms are 200,000 / 4,000 = 50 MB/s.
            std::printf(
                "createBackup %s: median %.0f ms, %.1f MB/s, archive %.1f MB, peak memory +%.1f MiB, longest stall %.1f ms (n=%d)\n",
                password.isEmpty() ? "without password" : "with password", m.medianMs, dataBytes / 1e3 / m.medianMs,
                QFileInfo(kept).size() / 1e6, m.peakMiB, m.stallMs, runs);
            const QString which = password.isEmpty() ? QStringLiteral("without password")
                                                     : QStringLiteral("with password");
            BenchKit::figure(QStringLiteral("createBackup ") + which, m.medianMs);
            BenchKit::figure(QStringLiteral("createBackup ") + which + QStringLiteral(", longest stall"), m.stallMs);
            BenchKit::figure(QStringLiteral("createBackup ") + which + QStringLiteral(", peak memory"), m.peakMiB,
                             QStringLiteral("MiB"));
            std::fflush(stdout);
        }
        for (const bool withPassword : {false, true}) {
            const Measured preview = measureRuns(runs, [&] {
                if (withPassword)
                    run(storage.backupPreview().getBackupPreview(encrypted, QStringLiteral("bench-password")));
                else run(storage.backupPreview().getBackupPreview(archive));
            });
            std::printf("getBackupPreview (%s): median %.0f ms, peak memory +%.1f MiB, longest stall %.1f ms\n",
                        withPassword ? "encrypted" : "plain", preview.medianMs, preview.peakMiB, preview.stallMs);
            BenchKit::figure(QStringLiteral("getBackupPreview ") +
                                 (withPassword ? QStringLiteral("encrypted") : QStringLiteral("plain")),
                             preview.medianMs);
        }
        // The folder is deleted before each run, outside the timing, so that every extraction
        // writes new files and none overwrites those of the run before.
        const QString out = scratch.filePath("out");
        const Measured extract = measureRuns(
            runs, [&] { run(BackupArchive::extractZipToDirectory(archive, out, std::nullopt)); },
            [&] { QDir(out).removeRecursively(); });
        std::printf("extractZipToDirectory (plain): median %.0f ms, peak memory +%.1f MiB, longest stall %.1f ms\n",
                    extract.medianMs, extract.peakMiB, extract.stallMs);
        BenchKit::figure(QStringLiteral("extractZipToDirectory plain"), extract.medianMs);
        BenchKit::figure(QStringLiteral("extractZipToDirectory plain, longest stall"), extract.stallMs);
        std::fflush(stdout);

        // The same files packed and unpacked by the other tools.
        const QString staged = scratch.filePath("tree");
        // Unpacks the plain backup once more, so 7zz packs the same content that createBackup did.
        run(BackupArchive::extractZipToDirectory(archive, staged, std::nullopt));
        const QString target = scratch.filePath("7z.zip");
        if (!QStandardPaths::findExecutable("7zz").isEmpty()) {
            // The first pass leaves the number of threads to 7zz, the second holds it to one.
            for (const QStringList &extra : {QStringList(), QStringList{"-mmt1"}}) {
                // The old archive is deleted before each run because "a" adds to an archive that
                // exists, which would time an update and not a full packing.
                const double ms = median(
                    timedProcess(runs, "7zz", QStringList{"a", "-tzip", "-mx5"} + extra + QStringList{target, "."},
                                 staged, [&] { QFile::remove(target); }));
                std::printf("7zz a -tzip -mx5 %s: median %.0f ms, archive %.1f MB\n", qPrintable(extra.join(' ')), ms,
                            QFileInfo(target).size() / 1e6);
            }
        }
        if (!QStandardPaths::findExecutable("bsdtar").isEmpty()) {
            // bsdtar unpacks into its working directory, so the folder must be made again after it
            // is deleted or the process would have nowhere to start.
            const double ms = median(timedProcess(runs, "bsdtar", {"-xf", archive}, out, [&] {
                QDir(out).removeRecursively();
                QDir().mkpath(out);
            }));
            std::printf("bsdtar -xf (plain): median %.0f ms\n", ms);
            const double aes = median(
                timedProcess(runs, "bsdtar", {"--passphrase", "bench-password", "-xf", encrypted}, out, [&] {
                    QDir(out).removeRecursively();
                    QDir().mkpath(out);
                }));
            std::printf("bsdtar -xf (encrypted): median %.0f ms\n", aes);
        }
    } catch (const std::exception &e) {
        // Results already printed stay valid output; the exit code of 1 tells a calling script
        // that the set is incomplete.
        std::fprintf(stderr, "bench_backup_archive failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
