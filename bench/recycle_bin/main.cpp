// The recycle bin page at scale, offscreen: 100 deleted conversations of 2,000 messages (about
// 1 MB each) and 50 deleted roles. Prints the first load (the page shown until its lists are
// in), a reload after one restore (one file gone, nothing else parsed), a whole restore through
// the page (confirmation, save, reload), and the longest stall of the event loop of each.
// `--conversations N` (13 or more), `--messages N` and `--roles N` change the sizes.

#include "BenchKit.h"
#include "BenchTask.h"
#include "StallMeter.h"
#include "pages/settings/recycle_bin/RecycleBinPage.h"
#include "platform/Preferences.h"
#include "services/recycle_bin/RecycleBinListing.h"
#include "services/recycle_bin/RecycleBinRestore.h"
#include "services/storage/RecycleBinService.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Aborts when the file can't be opened, since a bin with fewer files would give figures for the
// wrong size. The QFile closes, and so flushes, on return.
void writeFile(const QString &path, const std::string &body) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    f.write(body.data(), qint64(body.size()));
}

// Builds the text of one deleted conversation. Message m is stamped m seconds after 10:00: number
// 125 gets 10:02:05, and the last of 2,000 gets 10:33:19. The 420 filler characters make up most
// of each message, which puts 2,000 of them at about 1 MB.
std::string conversation(int i, int messages) {
    Json c = Json::object();
    c["id"] = "chat" + std::to_string(i);
    c["title"] = "Conversation " + std::to_string(i);
    c["last_message"] = "The last words of conversation " + std::to_string(i);
    c["messages"] = Json::array();
    for (int m = 0; m < messages; ++m)
        c["messages"].push_back({{"id", std::to_string(m)},
                                 {"role", m % 2 ? "assistant" : "user"},
                                 {"content", "A message of about five hundred bytes, number " + std::to_string(m) +
                                                 " " + std::string(420, 'x')},
                                 {"timestamp", QStringLiteral("2025-03-05T10:%1:%2.000")
                                                   .arg(m / 60, 2, 10, QLatin1Char('0'))
                                                   .arg(m % 60, 2, 10, QLatin1Char('0'))
                                                   .toStdString()}});
    // The hour runs from 10 to 19 with the last digit of i, so conversations 3, 13 and 23 share
    // one deletion time. The order of the list can't be read from i alone.
    c["deleted_at"] = "2025-03-05T1" + std::to_string(i % 10) + ":00:00.000";
    c["type"] = "conversation";
    return c.dump();
}

// Goes through nanoseconds to keep the fractions that whole milliseconds would lose.
double msSince(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

void waitLoaded(RecycleBinPage *page) {
    bool done = false;
    QObject::connect(page, &RecycleBinPage::loaded, page, [&done] { done = true; });
    while (!done && page->isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

} // namespace

int main(int argc, char **argv) {
    // Qt picks its platform plugin while the QApplication is constructed, so this must be set
    // before that line. It lets the bench run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchKit::privateHome();
    AppTheme::apply(app, QColor(0x6750A4));

    const QString dir = RecycleBinService::instance().folder();
    QDir().mkpath(dir);
    // Twelve of them are restored below.
    const int conversations = std::max(13, BenchKit::intOption("conversations", 100));
    const int messages = std::max(1, BenchKit::intOption("messages", 2000));
    // Zero is allowed here, unlike for the other two sizes: no role is restored below, so the bin
    // may hold none.
    const int roles = std::max(0, BenchKit::intOption("roles", 50));
    qint64 bytes = 0;
    for (int i = 0; i < conversations; ++i) {
        const std::string body = conversation(i, messages);
        bytes += qint64(body.size());
        // The number is padded to five digits, so each conversation gets its own name of even
        // length: 7 becomes chat7_1741180000007.json.
        writeFile(dir + QStringLiteral("/chat%1_17411800%2.json").arg(i).arg(i, 5, 10, QLatin1Char('0')), body);
    }
    for (int i = 0; i < roles; ++i)
        writeFile(dir + QStringLiteral("/role_r%1_1741180000000.json").arg(i),
                  Json{{"id", "r" + std::to_string(i)},
                       {"name", "Role " + std::to_string(i)},
                       {"desp", "A role of the bench"},
                       {"deleted_at", "2025-03-04T12:00:00.000"},
                       {"type", "role"}}
                      .dump());
    std::printf("bin: %d conversations (%.1f MB in all), %d roles\n", conversations, double(bytes) / 1048576.0, roles);

    QWidget window;
    window.resize(420, 820);
    window.show();

    // First load: the page shown behind its spinner until both lists are in.
    double firstMs = 0;
    // Kept outside the block so the values survive it, while the stall meter ends with the block
    // and sees nothing of the printing that follows.
    qint64 firstStall = 0;
    RecycleBinPage *page = nullptr;
    {
        BenchKit::StallMeter stall;
        QElapsedTimer t;
        // Started before the page is constructed, so building the widgets counts towards the first
        // load.
        t.start();
        page = new RecycleBinPage(&window);
        page->resize(420, 820);
        page->show();
        waitLoaded(page);
        firstMs = msSince(t);
        firstStall = stall.longest();
    }
    std::printf("first load: %.1f ms, longest stall %lld ms (%d files parsed)\n", firstMs, firstStall,
                RecycleBinListing::parseCount());
    BenchKit::figure(QStringLiteral("first load"), firstMs);
    BenchKit::figure(QStringLiteral("first load, longest stall"), double(firstStall));

    // A reload after one restore: the restored file is gone, the rest parse nothing.
    StorageService storage(Preferences::instance());
    std::vector<double> reloads;
    qint64 reloadStall = 0;
    // Each run takes the last entry of the page's list, and the reload at its end brings the list
    // up to date for the next run. Without that reload the next run would pick a file that is
    // already gone. Seven runs here and five below use up twelve entries.
    for (int run = 0; run < 7; ++run) {
        const QString path = page->deletedConversations().back().filePath;
        // Not timed: the clock starts after it. The callback answers KeepBoth without a dialog
        // should the restore ask what to do with a conversation that already exists. The inner
        // lambda is a coroutine without captures, so it needs nothing from the closure once that
        // is gone.
        BenchKit::run(RecycleBinRestore::restoreConversation(storage, path, [] {
            return []() -> QCoro::Task<RecycleBinRestore::Choice> { co_return RecycleBinRestore::Choice::KeepBoth; }();
        }));
        // Taken between the restore and the reload, so that only parsing done by the reload can
        // raise the count and trigger the message below.
        const int parsed = RecycleBinListing::parseCount();
        BenchKit::StallMeter stall;
        QElapsedTimer t;
        t.start();
        BenchKit::run(page->loadDeletedConversations());
        reloads.push_back(msSince(t));
        // Keeps the worst stall of the seven runs, since an average would hide a single long one.
        reloadStall = std::max(reloadStall, stall.longest());
        if (RecycleBinListing::parseCount() != parsed) std::printf("  (a reload parsed a file again)\n");
    }
    BenchKit::report(QStringLiteral("reload after one restore"), reloads);
    std::printf("  longest stall over those reloads: %lld ms\n", reloadStall);

    // A whole restore through the page: confirmation answered, the record stored, the reload.
    std::vector<double> restores;
    qint64 restoreStall = 0;
    for (int run = 0; run < 5; ++run) {
        // Set anew before each restore, because the confirmation comes up inside the awaited call
        // and there is no user to answer it.
        DialogAwait::setNextAnswer(QStringLiteral("RecycleBinRestoreDialog"), QDialog::Accepted);
        // A copy, not a reference: the restore reloads the page's list, and a reference into the
        // old list could be left dangling while the call is still using it.
        const RecycleBinEntry entry = page->deletedConversations().back();
        BenchKit::StallMeter stall;
        QElapsedTimer t;
        t.start();
        BenchKit::run(page->restoreConversation(entry));
        restores.push_back(msSince(t));
        restoreStall = std::max(restoreStall, stall.longest());
    }
    BenchKit::report(
        QStringLiteral("restore through the page (%1 messages) and reload").arg(BenchKit::countText(messages)), restores);
    std::printf("  longest stall over those restores: %lld ms\n", restoreStall);
    // Deleted before the window goes out of scope. A deleted child removes itself from its parent,
    // so the window does not delete it a second time.
    delete page;
    return 0;
}
