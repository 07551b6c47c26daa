// What a role's moments feed costs with 2,000 moments of 3 pictures, 5 likes and 10 comments,
// beside 200 chats of 500 messages (100,000): the first page of a new manager, a refresh with
// 10 pages loaded (and its statements), one addComment, clearing the feed, and the source
// messages of a generation (the feed's choice and the scheduler's). Goals: 5, 10 (4
// statements), 15, 200 and 100 ms. Each line also gives the median CPU time of the thread, which
// a machine shared with other work inflates far less than the wall time. `--moments N`,
// `--chats N` (even) and `--messages N` (a chat's) change the sizes.

#include "BenchKit.h"
#include "BenchTask.h"
#include "core/TimeText.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/moments/MomentsChatSource.h"
#include "services/moments/MomentsManager.h"
#include "services/storage/StorageService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

const QString kRole = QStringLiteral("r1");

QString minuteText(int i) {
    return TimeText::fromDateTime(QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(qint64(i) * 60));
}

void seedMoments(SqlConnection &db, int moments) {
    db.transaction([&] {
        for (int i = 0; i < moments; ++i) {
            const QString id = kRole + QStringLiteral("_") + QString::number(i);
            const QString time = minuteText(i);
            db.execute("INSERT INTO moments (id, role_id, role_name, role_avatar, content, timestamp, created_at, "
                       "updated_at, related_chat_records) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {id, kRole, QStringLiteral("Lia"), QString(), QStringLiteral("A day by the sea, number %1").arg(i),
                        time, time, time, QStringLiteral("[\"1\",\"2\"]")});
            for (int k = 0; k < 3; ++k)
                db.execute("INSERT INTO moment_images (moment_id, image_url, image_order, created_at) VALUES (?, ?, ?, ?)",
                           {id, QStringLiteral("https://images.example/%1/%2.jpg").arg(i).arg(k), k, time});
            for (int k = 0; k < 5; ++k)
                db.execute("INSERT INTO moment_likes (moment_id, user_name, created_at) VALUES (?, ?, ?)",
                           {id, QStringLiteral("friend %1").arg(k), time});
            for (int k = 0; k < 10; ++k)
                db.execute("INSERT INTO moment_comments (moment_id, user_name, content, created_at) VALUES (?, ?, ?, ?)",
                           {id, k % 2 ? QStringLiteral("Lia") : QStringLiteral("ME"),
                            QStringLiteral("comment %1 on the moment").arg(k), time});
        }
    });
}

// 200 chats, every other one of the role; only the chat updated longest ago holds messages
// newer than the cut-off, so the feed's choice visits all 100 chats of the role.
void seedChats(int chats, int perChat) {
    DbService service;
    for (int c = 0; c < chats; ++c) {
        const bool own = c % 2 == 0;
        Json record = Json::object();
        record["id"] = "chat-" + std::to_string(c);
        record["title"] = "Chat " + std::to_string(c);
        record["created_at"] = fromQString(minuteText(c));
        record["updated_at"] = fromQString(minuteText(std::max(10000, chats + 1) - c));
        record["role"] = own ? Json{{"id", "r1"}, {"name", "Lia"}}
                             : Json{{"id", "r" + std::to_string(c)}, {"name", "Other"}};
        BenchKit::run(service.chats().saveChatMetaDataFromRecord(record));
        std::vector<Json> messages;
        // Minutes: the last chat of the role is the new one, after the cut-off (main).
        const int base = c == chats - 2 ? 3 * chats * perChat : 0;
        for (int m = 0; m < perChat; ++m) {
            Json message = Json::object();
            message["role"] = m % 2 ? "assistant" : "user";
            message["content"] = "message " + std::to_string(m) + " of a long conversation about the weather";
            message["timestamp"] = fromQString(minuteText(base + c * perChat + m));
            messages.push_back(std::move(message));
        }
        BenchKit::run(service.chats().saveChatMessages(QString::fromStdString(record["id"].get<std::string>()), messages));
    }
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The wall-time median through BenchKit, then the median CPU time of the same runs.
void measure(const QString &name, int n, const std::function<void()> &body) {
    std::vector<double> cpu;
    BenchKit::measure(name, n, [&] {
        const double start = threadCpuMs();
        body();
        cpu.push_back(threadCpuMs() - start);
    });
    std::sort(cpu.begin(), cpu.end());
    std::printf("    cpu: median %.3f ms\n", cpu[cpu.size() / 2]);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    BenchKit::privateHome();
    const int moments = std::max(1, BenchKit::intOption("moments", 2000));
    const int chats = std::max(2, BenchKit::intOption("chats", 200) / 2 * 2);
    const int perChat = std::max(1, BenchKit::intOption("messages", 500));
    DbService service;
    SqlConnectionPtr db = BenchKit::run(service.database());
    seedMoments(*db, moments);
    seedChats(chats, perChat);
    std::printf("seeded: %d moments, %d chats, %lld messages\n", moments, chats, static_cast<long long>(chats) * perChat);

    measure(QStringLiteral("first page of a new manager (goal 5 ms)"), 30, [] {
        MomentsManager::releaseInstance(kRole);
        BenchKit::run(MomentsManager::instance(kRole)->refreshMoments());
    });

    auto manager = MomentsManager::instance(kRole);
    BenchKit::run(manager->refreshMoments());
    for (int i = 0; i < 9; ++i) BenchKit::run(manager->loadMoreMoments());
    int statements = 0;
    SqlConnection::setStatementHook([&](const std::string &sql) {
        if (sql.find("moment") != std::string::npos) ++statements;
    });
    BenchKit::run(manager->refreshMoments());
    SqlConnection::setStatementHook({});
    std::printf("refresh with %d pages: %d statements (the page, one a child table; goal 4)\n", manager->loadedPages(),
                statements);
    measure(QStringLiteral("refresh with 10 pages loaded (goal 10 ms)"), 30,
            [&] { BenchKit::run(manager->refreshMoments()); });

    MomentsManager::releaseInstance(kRole);
    manager = MomentsManager::instance(kRole);
    BenchKit::run(manager->refreshMoments());
    measure(QStringLiteral("addComment, one page loaded (goal 15 ms)"), 30, [&] {
        BenchKit::run(manager->addComment(kRole + QStringLiteral("_%1").arg(moments - 1), QStringLiteral("lovely")));
    });

    StorageService storage(Preferences::instance());
    const qint64 cutoff = *TimeText::toEpochMicros(minuteText(5 * chats * perChat / 2));
    measure(QStringLiteral("feed source, %1 chats of the role visited (goal 100 ms)").arg(chats / 2), 20, [&] {
        const auto got = BenchKit::run(MomentsChatSource::newMessagesForFeed(
            storage, Json{{"id", "r1"}, {"name", "Lia"}}, cutoff, 20, std::nullopt));
        if (got.size() != 20) std::printf("unexpected source size %zu\n", got.size());
    });
    measure(QStringLiteral("scheduler source (goal 100 ms)"), 20, [&] {
        BenchKit::run(MomentsChatSource::recentMessagesForSchedule(storage, kRole, Json{{"id", "r1"}, {"name", "Lia"}},
                                                                   20, std::nullopt, {}));
    });

    std::vector<double> clears, clearsCpu;
    for (int run = 0; run < 5; ++run) {
        if (run > 0) seedMoments(*db, moments);
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        BenchKit::run(manager->clearAllMoments());
        clearsCpu.push_back(threadCpuMs() - cpuStart);
        clears.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    BenchKit::report(QStringLiteral("clear %1 moments (goal 200 ms)").arg(moments), clears);
    std::sort(clearsCpu.begin(), clearsCpu.end());
    std::printf("    cpu: median %.3f ms\n", clearsCpu[clearsCpu.size() / 2]);
    return 0;
}
