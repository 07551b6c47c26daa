// What the Chat tab costs with 1,000 chats (100 groups of three roles, 100 inline avatars per
// thousand): the time from refreshTab to the first painted frame, and the redraw after one
// updateChatRecord. Prints how many cards were built (only those near the viewport).
// The count is the first argument or BENCH_CHATS (default 1000), e.g. `bench_chat_list 10000`.

#include "BenchKit.h"
#include "StallMeter.h"
#include "pages/chat_list/ChatListPage.h"
#include "platform/Clock.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/chat_list/ChatListController.h"
#include "services/database/DbService.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLoggingCategory>
#include <cstdio>
#include <exception>
#include <optional>

namespace {

// The awaited work has to finish through this thread's event loop, since nothing else runs here
// while the flag is polled. A flag that is already set returns at once without handling any event.
void spin(const bool &done) {
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

template <class T>
T run(QCoro::Task<T> task) {
    std::optional<T> out;
    bool done = false;
    // The task and both references are passed as parameters, not captured: the lambda object dies
    // at the end of this statement, while its coroutine may still be suspended and would then read
    // dead captures. The references stay valid because spin keeps this frame alive until the
    // coroutine is done.
    auto body = [](QCoro::Task<T> t, std::optional<T> &o, bool &d) -> QCoro::Task<> {
        o = co_await std::move(t);
        // Set after the result is stored, so the optional holds a value by the time spin returns
        // and can be dereferenced unchecked.
        d = true;
    }(std::move(task), out, done);
    spin(done);
    return std::move(*out);
}

void runVoid(QCoro::Task<> task) {
    bool done = false;
    auto body = [](QCoro::Task<> t, bool &d) -> QCoro::Task<> {
        co_await std::move(t);
        d = true;
    }(std::move(task), done);
    spin(done);
}

// A tiny PNG, inline, different per chat so each decodes once.
QString inlineAvatar(int i) {
    QImage img(8, 8, QImage::Format_ARGB32);
    // The modulo keeps the hue within the 0 to 359 that fromHsv accepts. Chats 100 to 199 get hues
    // 100 to 199, all distinct; in longer lists hues recur, as chat 1180 has hue 100 again.
    img.fill(QColor::fromHsv(i % 360, 200, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

void seed(int count) {
    DbService db;
    for (int i = 0; i < count; ++i) {
        Json r = Json::object();
        r["id"] = "chat-" + std::to_string(i);
        r["title"] = "Conversation " + std::to_string(i);
        // One chat per minute of a single day: chat 75 gets 01:15, chat 1439 gets 23:59, and chat
        // 1440 starts again at 00:00, so longer lists contain equal times.
        const std::string when = QStringLiteral("2024-05-01T%1:%2:00.000")
                                     .arg(i / 60 % 24, 2, 10, QLatin1Char('0'))
                                     .arg(i % 60, 2, 10, QLatin1Char('0'))
                                     .toStdString();
        r["created_at"] = when;
        r["updated_at"] = when;
        // The remainder fixes the mix per thousand: 0 to 99 are groups, 100 to 199 have one
        // pictured role, the rest have no role. Chat 1050 is thus a group and chat 1150 is
        // pictured.
        if (i % 1000 < 100) {
            r["is_group_chat"] = true;
            r["roles"] = Json::array();
            for (int k = 0; k < 3; ++k)
                r["roles"].push_back(
                    {{"id", "r" + std::to_string(k)}, {"name", "Role " + std::to_string(k)}, {"avatar", ""}});
        } else if (i % 1000 < 200) {
            r["role"] = {{"id", "x"}, {"name", "Pictured"}, {"avatar", fromQString(inlineAvatar(i))}};
        }
        runVoid(db.chats().saveChatMetaDataFromRecord(r));
        Json m = {{"role", "assistant"},
                  {"content", "<think>t</think>Message of chat " + std::to_string(i)},
                  {"timestamp", when}};
        runVoid(db.chats().saveChatMessages(toQString(r["id"].get<std::string>()), {m}));
    }
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    // Must come before seed and the page, which both open the database.
    BenchKit::privateHome();
    AppTheme::apply(app, QColor::fromRgba(0xFFD4AF37));
    int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : qEnvironmentVariableIntValue("BENCH_CHATS");
    // Also catches an argument that is not a number, which toInt turns into 0; the environment
    // variable is not consulted then.
    if (count <= 0) count = 1000;
    seed(count);

    ChatListPage page;
    page.resize(480, 900);
    page.show();
    // The first load ends here, so the rounds time only refreshes.
    while (!page.controller()->isInitialized() || page.controller()->isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    std::vector<double> refresh, filled, redraw, refreshStall, redrawStall;
    for (int round = 0; round < 10; ++round) {
        std::optional<BenchKit::StallMeter> meter(std::in_place, 2);
        QElapsedTimer t;
        t.start();
        page.refreshTab();
        while (page.controller()->isLoading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Paints synchronously, so the frame falls inside the measured time; update would only
        // queue it.
        page.repaint();
        refresh.push_back(double(t.nsecsElapsed()) / 1e6);
        // The details of the later pages follow; then whatever else within a second.
        // (This tree's list reads every chat's details in the refresh itself.)
        filled.push_back(double(t.nsecsElapsed()) / 1e6);
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        refreshStall.push_back(double(meter->longest()));
        // Replaces the meter, so a stall of the refresh cannot count towards the update. The new
        // one also covers the record read below, which the redraw timer leaves out.
        meter.emplace(2);

        // The middle chat always exists: 1,000 chats give chat-500, a plain one, and 10,000 give
        // chat-5000, a group.
        Json record = run(ChatMetaManager::instance().getChatRecord(QStringLiteral("chat-%1").arg(count / 2)));
        QElapsedTimer u;
        u.start();
        runVoid(ChatMetaManager::instance().updateChatRecord(record));
        page.repaint();
        redraw.push_back(double(u.nsecsElapsed()) / 1e6);
        redrawStall.push_back(double(meter->longest()));
    }
    BenchKit::report(QStringLiteral("chat list: refreshTab to first painted frame (%1 chats)").arg(count), refresh);
    BenchKit::report(QStringLiteral("chat list: refreshTab until every chat has its details"), filled);
    BenchKit::report(QStringLiteral("chat list: longest UI stall of a refresh, first second"), refreshStall);
    BenchKit::report(QStringLiteral("chat list: redraw after one updateChatRecord"), redraw);
    BenchKit::report(QStringLiteral("chat list: longest UI stall of one updateChatRecord"), redrawStall);
    std::printf("cards built: %d of %d\n", page.list()->builtRowCount(), page.list()->rowCount());
    return 0;
}
