// What the undo's state backup costs with a large memory book: a 200 MB side file copied
// (createStateBackup) and hashed (hasRestorableStateBackup), and the longest stall of the event
// loop while each runs (a 5 ms timer measures the gaps between its ticks). `--side-mb N` changes
// the side file's 200 MB.

#include "BenchKit.h"
#include "BenchTask.h"
#include "StallMeter.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/chat/rewrite/ChatUndoBackup.h"
#include "services/storage/StorageService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <exception>

using BenchKit::run;
using BenchKit::StallMeter;

namespace {

// Fills the file with whole 1 MiB blocks until at least the asked number of bytes is reached, so a
// size between two blocks is rounded up: 1 << 20 bytes take one block and 1 byte more would take
// two. A size of zero leaves an empty file.
void writeBig(const QString &path, qint64 bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write the side file");
    const QByteArray block(1 << 20, 'v');
    for (qint64 written = 0; written < bytes; written += block.size()) f.write(block);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    BenchKit::privateHome();
    SecureStore::resetInstance(SecureStore::Mode::Memory);
    try {
        const QString dir = KnowledgeBookStore::getVectorBookDirectory();
        QDir().mkpath(dir);
        writeBig(dir + QStringLiteral("/book.txt"), 1 << 20);
        // Zero or a negative option still gives a side file of one block.
        const int sideMb = std::max(1, BenchKit::intOption("side-mb", 200));
        // The cast comes before the shift because a 32-bit int would overflow from 2048 MB on; the
        // default of 200 gives 209,715,200 bytes. The name must stay the book's name plus
        // .vector.json, matching memory_kb_file below.
        writeBig(dir + QStringLiteral("/book.txt.vector.json"), qint64(sideMb) << 20);
        Json record = Json::object();
        // The same id as the one given to ChatUndoBackup below.
        record["id"] = "bench-chat";
        record["memory_kb_file"] = "book.txt";

        ChatUndoBackup backup(QStringLiteral("bench-chat"));
        {
            // The meter lives in a block of its own, so the stalls of the copy cannot count
            // towards those of the hash check further down.
            StallMeter meter;
            QElapsedTimer timer;
            timer.start();
            run(backup.createStateBackup(record, true, true, false));
            BenchKit::report(QStringLiteral("createStateBackup, %1 MB side file").arg(sideMb),
                             {timer.nsecsElapsed() / 1e6});
            std::printf("  longest event-loop stall: %lld ms\n", static_cast<long long>(meter.longest()));
            BenchKit::figure(QStringLiteral("createStateBackup, longest stall"), double(meter.longest()));
        }
        {
            StallMeter meter;
            QElapsedTimer timer;
            timer.start();
            // Needs the backup made in the first block, so the two measurements cannot change
            // places.
            const bool restorable = run(backup.hasRestorableStateBackup(record, std::nullopt));
            BenchKit::report(QStringLiteral("hasRestorableStateBackup, %1 MB side file").arg(sideMb),
                             {timer.nsecsElapsed() / 1e6});
            std::printf("  longest event-loop stall: %lld ms (restorable: %s)\n",
                        static_cast<long long>(meter.longest()), restorable ? "yes" : "no");
            BenchKit::figure(QStringLiteral("hasRestorableStateBackup, longest stall"), double(meter.longest()));
        }
        // Comes last because both measurements use the backup.
        run(backup.deleteUndoStateBackup());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_undo_backup failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
