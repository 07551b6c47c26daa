// The notebook page over 10,000 entries of one chat: prints the time of the page's load,
// of one filter pass per keystroke of a search, and of re-filing 1,000 ticked entries.
// BENCH_NOTEBOOK_ENTRIES and BENCH_NOTEBOOK_TICKED (or the first two arguments) change the sizes.
#include "BenchKit.h"
#include "BenchTask.h"
#include "StallMeter.h"
#include "core/FireAndForget.h"
#include "pages/notebook/NotebookManagementPage.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

namespace {
const QString kChat = QStringLiteral("bench");

// The command line wins over the environment variable, and that wins over the fallback. Text that
// is no number converts to 0 and is raised to 1, so a size taken from outside is at least 1: "abc"
// gives 1, "500" gives 500.
int sizeOf(int argc, char **argv, int index, const char *variable, int fallback) {
    if (argc > index) return std::max(1, QString::fromLocal8Bit(argv[index]).toInt());
    return qEnvironmentVariableIsSet(variable) ? std::max(1, qEnvironmentVariableIntValue(variable)) : fallback;
}

// Handles events in slices of up to 10 ms and tests the condition between them. There is no time
// limit: a condition that stays false keeps the process here.
void spinUntil(const std::function<bool()> &condition) {
    while (!condition()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    BenchKit::privateHome();
    const int entries = sizeOf(argc, argv, 1, "BENCH_NOTEBOOK_ENTRIES", 10000);
    const int toTick = sizeOf(argc, argv, 2, "BENCH_NOTEBOOK_TICKED", 1000);

    DbService db;
    auto connection = BenchKit::run(db.database());
    // One transaction around the loop means one commit for the whole seed rather than one per row.
    connection->transaction([&] {
        for (int i = 0; i < entries; ++i)
            connection->execute("INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) "
                                "VALUES (?, ?, ?, ?, ?, ?)",
                                {kChat, QStringLiteral("cat%1").arg(i % 20), QStringLiteral("key_%1").arg(i),
                                 QStringLiteral("value of entry %1 with some text to search through").arg(i),
                                 QStringLiteral("2024-01-01T00:00:00.000"), QStringLiteral("2024-01-01T00:00:00.000")});
    });

    QElapsedTimer clock;
    clock.start();
    auto *page = new NotebookManagementPage(kChat);
    page->resize(600, 900);
    page->show();
    spinUntil([page] { return page->loadCount() > 0; });
    BenchKit::report(QStringLiteral("notebook load of %1 entries").arg(entries), {double(clock.nsecsElapsed()) / 1e6});

    // Eight characters over five rounds give 40 samples. The complete text occurs in the values of
    // entries whose number starts with 12, which is 1 + 10 + 100 = 111 of 10,000.
    const QString typed = QStringLiteral("entry 12");
    std::vector<double> perKey;
    for (int round = 0; round < 5; ++round)
        for (int n = 1; n <= typed.size(); ++n) {
            clock.restart();
            page->setSearchText(typed.left(n));
            QCoreApplication::processEvents();
            perKey.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
    BenchKit::report(QStringLiteral("notebook filter per keystroke"), perKey, true);
    page->setSearchText(QString());

    page->toggleMultiSelectMode();
    int ticked = 0;
    for (const Json &e : page->allEntries()) {
        // The count is compared before it is raised, so exactly toTick entries are ticked: with 2,
        // the third entry breaks the loop. With fewer entries than that, all are ticked, hence the
        // std::min in the report.
        if (ticked++ == toTick) break;
        page->toggleItemSelection(e["id"].get<qint64>());
    }
    // Stands in for the user. The re-filing below occupies main until it is done, so only a timer
    // fired by the event loop can fill in and accept its dialog; it has to be running before the
    // call.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == QLatin1String("NbCategoryDialog")) {
                d->findChild<QLineEdit *>("NbCategoryField")->setText(QStringLiteral("moved"));
                d->findChild<QPushButton *>("NbCategoryDialogYes")->click();
            }
    });
    answer.start(5);
    clock.restart();
    {
        BenchKit::StallMeter stall;
        BenchKit::run(page->batchChangeCategory());
        BenchKit::report(QStringLiteral("notebook re-filing of %1 ticked entries").arg(std::min(toTick, entries)),
                         {double(clock.nsecsElapsed()) / 1e6});
        BenchKit::report(QStringLiteral("  longest event-loop stall during the re-filing"), {double(stall.longest())});
    }
    // The page has no parent to delete it, and widgets must go while the QApplication still
    // exists.
    delete page;
    return 0;
}
