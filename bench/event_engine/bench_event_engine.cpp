// Costs of the event engine on every send: unlock plus activation over a large book, the
// whole pre-send check over many stored books, and the active event read on a cache hit
// (asked by every context assembly and page rebuild). `--events N` (the large book's),
// `--books N` and `--book-events N` change the sizes.

#include "BenchKit.h"
#include "BenchTask.h"
#include "platform/Preferences.h"
#include "services/chat/events/ChatEventSession.h"
#include "services/chat/pipeline/ChatMessageModel.h"
#include "services/chat/pipeline/ChatPipelineHooks.h"
#include "services/events/EventChecker.h"
#include "services/storage/HeldStore.h"
#include "services/storage/StorageService.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>

namespace {

Json bigBook(const QString &id, int count) {
    Json events = Json::array();
    for (int i = 0; i < count; ++i) {
        Json e = Json::object();
        e["id"] = fromQString(QStringLiteral("e%1").arg(i));
        e["number"] = count - i;
        e["title"] = fromQString(QStringLiteral("Event %1").arg(i));
        if (i % 2 == 0) {
            Json conditions = Json::array();
            for (int c = 0; c < 5; ++c)
                conditions.push_back(
                    Json{{"key", fromQString(QStringLiteral("F%1").arg(c))}, {"op", "gte"}, {"value", "3"}});
            e["unlockType"] = "status";
            e["unlockCondition"] = fromQString(dumpJson(conditions));
        } else {
            e["unlockType"] = i % 3 ? "keywords" : "events";
            e["unlockCondition"] = i % 3 ? "a phrase" : "[\"e0\",\"e2\"]";
        }
        events.push_back(e);
    }
    return Json{{"id", fromQString(id)}, {"meta", Json{{"name", "Bench"}}}, {"events", events}};
}

Json chatRecord(const QString &bookId) {
    Json r = Json::object();
    r["id"] = "bench-chat";
    r["eventData"] = Json{{"enabled", true}, {"eventBookId", fromQString(bookId)}};
    return r;
}

const QString kNewest = QStringLiteral("<statusBar><F0>5</F0><F1>5</F1><F2>5</F2><F3>5</F3><F4>2</F4></statusBar>");

// A shown page that keeps the record the session hands back and draws nothing.
class QuietEventSink : public ChatEventSink {
public:
    ChatPageSettings values;
    bool pageShown() const override { return true; }
    const ChatPageSettings &settings() const override { return values; }
    PromptOverrideMap customPrompts() const override { return {}; }
    void showInfo(const QString &) override {}
    void showWarning(const QString &) override {}
    void showError(const QString &) override {}
    void recordChanged(Json record) override { values.chatRecord = std::move(record); }
    void eventsChanged() override {}
    std::shared_ptr<AIService> summaryService() const override { return nullptr; }
};

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    BenchKit::privateHome();

    const int events = std::max(1, BenchKit::intOption("events", 2000));
    const int books = std::max(1, BenchKit::intOption("books", 30));
    const int bookEvents = std::max(1, BenchKit::intOption("book-events", 500));
    const std::vector<Json> one{bigBook(QStringLiteral("b1"), events)};
    const std::vector<Json> messages{Json{{"role", "assistant"}, {"content", fromQString(kNewest)}}};
    BenchKit::measure(QStringLiteral("unlock + activation, %1 events").arg(events), 50, [&] {
        Json r = chatRecord(QStringLiteral("b1"));
        auto unlocked = EventChecker::autoUnlockEventsSync(r, one, Json::object(), messages, {});
        volatile bool any = EventChecker::autoActivateEventSync(unlocked.record, one).activated.has_value();
        (void)any;
    });

    const auto storage = std::make_shared<StorageService>(Preferences::instance());
    for (int b = 0; b < books; ++b) {
        Json book = bigBook(QStringLiteral("book-%1").arg(b), bookEvents);
        BenchKit::run(storage->eventBooks().saveEventBook(book));
    }
    Json record = chatRecord(QStringLiteral("book-%1").arg(books - 1));
    BenchKit::run(storage->chats().saveChatRecord(record));
    // The session reads the newest shown message, as on a chat page. Its keyword unlocks the
    // keyword events at the first check, so one of them is active for the cache-hit figure; its
    // status bar keeps the status events locked (F4 is below 3), so every check still weighs
    // their conditions.
    ChatMessageModel shown;
    shown.setWindow({Json{{"role", "assistant"},
                          {"content", fromQString(QStringLiteral("You read a phrase carved in the door.\n") + kNewest)}}});
    auto sink = std::make_shared<QuietEventSink>();
    sink->values.chatRecord = record;
    ChatEventSession::Stores stores;
    stores.chats = heldStore(storage, &StorageService::chats);
    stores.eventBooks = heldStore(storage, &StorageService::eventBooks);
    QObject owner;
    auto *session = new ChatEventSession(std::move(stores), &shown, sink, &owner);
    // The active event as the pipeline asks its hooks for it.
    ChatPipelineHooks hooks;
    hooks.addActiveEventProvider(ChatEventSession::kName, session, [session] { return session->getActiveEvent(); });
    BenchKit::measure(QStringLiteral("pre-send check, %1 books of %2 events").arg(books).arg(bookEvents), 20,
                      [&] { BenchKit::run(session->checkAndUpdateEvents()); });

    // The check above left one event active and cached: every read must find it, or the
    // figure below would time the early way out of a miss.
    if (!hooks.activeEvent()) {
        std::fprintf(stderr, "bench_event_engine: the pre-send check left no active event\n");
        return 1;
    }
    int hits = 0;
    BenchKit::measure(QStringLiteral("active event, cache hit (x1000)"), 50, [&] {
        for (int i = 0; i < 1000; ++i) hits += hooks.activeEvent() ? 1 : 0;
    });
    if (hits != 50 * 1000) {
        std::fprintf(stderr, "bench_event_engine: %d of %d reads found the active event\n", hits, 50 * 1000);
        return 1;
    }
    return 0;
}
