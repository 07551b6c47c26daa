// Opening a chat the way the Chat tab does it: ChatListPage::navigateToChat reads the record
// through the meta manager and the storage facade, the launcher builds the chat page and the
// navigator pushes it. Stored chats of 100, 10,000 and 100,000 messages (written through the
// storage facade into a private home); for each: the time from the open to the first painted
// frame of the chat page at its list end, to the loading cover gone, and the resident set
// growth after the page is shown and settled. A chat of 10 messages is opened first, so the
// lengths compare without the one-time costs of the first page built in the process (printed
// on their own). The chat page features of the application are registered as it does.
// `--small N`, `--medium N` and `--large N` change the three lengths.

#include "BenchKit.h"
#include "BenchTask.h"
#include "core/FireAndForget.h"
#include "core/TimeText.h"
#include "core/Uuid.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_list/ChatListPage.h"
#include "pages/chat_page/AutoSpeechFeature.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatEventsFeature.h"
#include "pages/chat_page/ChatMessageArea.h"
#include "pages/chat_page/NewTopicFeature.h"
#include "pages/chat_page/ReplyFollowUpsFeature.h"
#include "pages/chat_page/RewriteUndoFeature.h"
#include "pages/chat_page/SuggestedRepliesFeature.h"
#include "pages/chat_tools/ChatEntriesFeature.h"
#include "pages/chat_tools/CloudDownloadFeature.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat_list/ChatListController.h"
#include "services/database/DbService.h"
#include "services/memory/MemoryWiring.h"
#include "services/storage/StorageService.h"
#include "widgets/chat/ChatMessageList.h"
#include "widgets/media/ChatBackgroundLayers.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/ChatLaunchers.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

using BenchKit::run;

namespace {

// Waits for the condition; a step that never comes ends the run with its name.
void waitUntil(const std::function<bool()> &condition, const char *what = "a step") {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > 30000) throw std::runtime_error(std::string("timed out waiting for ") + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Lets the event loop run for a while (timers of the page, deferred work).
void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until it has been idle for half a second (no turn of 5 ms or more), so
// the database's side indexes of freshly stored rows (written in idle slices) are done.
void settleIdle() {
    QElapsedTimer quiet, all;
    quiet.start();
    all.start();
    while (quiet.elapsed() < 500 && all.elapsed() < 300000) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (turn.elapsed() >= 5) quiet.restart();
    }
}

// Sees the paints of the chat list's viewport.
class PaintWatch : public QObject {
public:
    QPointer<QWidget> viewport;
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && viewport && watched == viewport.data()) ++paints;
        return false;
    }
};

// When the launcher was called (the record read), and when the page was built and pushed.
QElapsedTimer *openClock = nullptr;
double launcherEntered = 0, pageBuilt = 0, pagePushed = 0;

// The application's chat page wiring (the same registrations as its start-up).
void registerChatFeatures() {
    registerMemoryServices();
    ChatBackgroundLayers::registerFactory();
    AutoSpeechFeature::registerFeature();
    ReplyFollowUpsFeature::registerLeading();
    ChatEventsFeature::registerFeature();
    ReplyFollowUpsFeature::registerTrailing();
    RewriteUndoFeature::registerFeature();
    SuggestedRepliesFeature::registerFeature();
    NewTopicFeature::registerFeature();
    ChatEntriesFeature::registerFeature();
    CloudDownloadFeature::registerFeature();
    ChatLaunchers::setOpenChat([](QWidget *context, const Json &record) {
        if (openClock) launcherEntered = double(openClock->nsecsElapsed()) / 1e6;
        AppNavigator *nav = AppNavigator::of(context);
        if (const ChatDetailPage *live = ChatDetailPage::instanceFor(str(record, "id"));
            live && nav && nav->isAncestorOf(live))
            return;
        ChatDetailPage *page = ChatDetailPage::open(record, nav ? nav->pageHost() : nullptr);
        if (openClock) pageBuilt = double(openClock->nsecsElapsed()) / 1e6;
        if (!page || !nav) return;
        nav->push(page);
        if (openClock) pagePushed = double(openClock->nsecsElapsed()) / 1e6;
    });
}

QString seedChat(int count) {
    const QString chatId = uuidV4();
    Json record = {{"id", chatId.toStdString()},
                   {"title", QStringLiteral("Chat of %1").arg(count).toStdString()},
                   {"chat_display_ratio", 100}};
    StorageService storage(Preferences::instance());
    run(storage.chats().saveChatRecord(record));
    for (int start = 0; start < count; start += 10000) {
        std::vector<Json> rows;
        for (int i = start; i < std::min(count, start + 10000); ++i) {
            std::string text = "message " + std::to_string(i) + " with *some* ordinary words in it";
            if (i + 1 == count) text += "<statusBar><Mood>calm</Mood><Place>Inn</Place></statusBar>";
            rows.push_back({{"role", i % 2 ? "assistant" : "user"},
                            {"content", text},
                            {"timestamp", TimeText::fromEpochMicros((1700000000LL + i) * 1000000LL).toStdString()},
                            {"uuid", uuidV4().toStdString()}});
        }
        DbService db;
        run(db.chats().saveChatMessages(chatId, std::move(rows)));
    }
    return chatId;
}

struct OpenFigures {
    double recordRead = 0; // the launcher called
    double built = 0;      // the page's constructor returned
    double pushed = 0;
    double painted = 0;
    double coverGone = 0;
    double rssAtFrame = 0;
    double rssSettled = 0;
};

OpenFigures openFromTheList(AppNavigator &nav, ChatListPage &list, const QString &chatId) {
    PaintWatch watch;
    qApp->installEventFilter(&watch);
    settle(200);
    const double before = BenchKit::residentMiB();
    OpenFigures f;
    QElapsedTimer timer;
    timer.start();
    openClock = &timer;
    fireAndForget(list.navigateToChat(chatId));
    ChatDetailPage *page = nullptr;
    ChatMessageList *messages = nullptr;
    ChatMessageArea *area = nullptr;
    waitUntil(
        [&] {
            page = qobject_cast<ChatDetailPage *>(nav.currentPage());
            if (!page) return false;
            area = page->findChild<ChatMessageArea *>(QStringLiteral("messageArea"));
            messages = area ? area->list() : nullptr;
            if (messages) watch.viewport = messages->viewport();
            return messages != nullptr;
        },
        "the chat page");
    // The first frame painted with the newest messages in place at the list end.
    int seen = 0;
    waitUntil(
        [&] {
            if (watch.paints == seen) return false;
            seen = watch.paints;
            return messages->rowCount() > 0 && messages->isAtEnd();
        },
        "the first frame at the list end");
    f.painted = double(timer.nsecsElapsed()) / 1e6;
    f.recordRead = launcherEntered;
    f.built = pageBuilt;
    f.pushed = pagePushed;
    f.rssAtFrame = BenchKit::residentMiB() - before;
    waitUntil([&] { return area->initialScrollDone() && !page->isInitialLoading(); }, "the loading cover gone");
    f.coverGone = double(timer.nsecsElapsed()) / 1e6;
    settle(1000);
    f.rssSettled = BenchKit::residentMiB() - before;
    qApp->removeEventFilter(&watch);
    openClock = nullptr;
    nav.pop();
    // The popped page goes as it does in the application's event loop (a loop run by hand
    // here does not handle deferred deletes).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle(300);
    return f;
}

void bench() {
    const QString warmId = seedChat(10);
    // BENCH_OPEN_MESSAGES opens only that length, BENCH_OPEN_REPEAT times (for a profile).
    std::vector<int> lengths = {std::max(1, BenchKit::intOption("small", 100)),
                                std::max(1, BenchKit::intOption("medium", 10000)),
                                std::max(1, BenchKit::intOption("large", 100000))};
    const int repeat = qEnvironmentVariableIsSet("BENCH_OPEN_REPEAT") ? qEnvironmentVariableIntValue("BENCH_OPEN_REPEAT")
                                                                      : 1;
    if (qEnvironmentVariableIsSet("BENCH_OPEN_MESSAGES"))
        lengths = std::vector<int>(size_t(repeat), qEnvironmentVariableIntValue("BENCH_OPEN_MESSAGES"));
    std::vector<QString> ids;
    for (size_t i = 0; i < lengths.size(); ++i)
        ids.push_back(i > 0 && lengths[i] == lengths[i - 1] ? ids.back() : seedChat(lengths[i]));

    // The database's side indexes of the new rows are written in idle turns: let them finish.
    QElapsedTimer indexing;
    indexing.start();
    settleIdle();
    std::printf("stored rows indexed in idle turns: %.1f s\n", double(indexing.elapsed()) / 1000);

    AppNavigator nav;
    AppNavigator::setRoot(&nav);
    auto *list = new ChatListPage;
    nav.push(list);
    nav.resize(900, 700);
    nav.show();
    waitUntil([&] { return list->controller()->isInitialized() && !list->controller()->isLoading(); }, "the chat list");
    settle(500);
    std::printf("idle resident set before the first open: %.1f MiB\n", BenchKit::residentMiB());

    const OpenFigures warm = openFromTheList(nav, *list, warmId);
    std::printf(
        "first open in the process (10 messages): page built %.1f ms, pushed %.1f ms, frame %.1f ms, cover gone %.1f ms, "
        "RSS +%.1f MiB\n",
        warm.built, warm.pushed, warm.painted, warm.coverGone, warm.rssSettled);
    std::printf("idle resident set after it: %.1f MiB\n", BenchKit::residentMiB());
    for (size_t i = 0; i < lengths.size(); ++i) {
        const OpenFigures f = openFromTheList(nav, *list, ids[i]);
        std::printf("open from the Chat tab, %d messages: record read %.1f ms, page built %.1f ms, "
                    "page pushed %.1f ms, first painted frame %.1f ms, "
                    "cover gone %.1f ms, RSS growth at the frame %.1f MiB, settled %.1f MiB\n",
                    lengths[i], f.recordRead, f.built, f.pushed, f.painted, f.coverGone, f.rssAtFrame, f.rssSettled);
        const QString size = QStringLiteral("open from the Chat tab, %1 messages").arg(lengths[i]);
        BenchKit::figure(size + QStringLiteral(", first painted frame"), f.painted);
        BenchKit::figure(size + QStringLiteral(", cover gone"), f.coverGone);
        std::fflush(stdout);
    }
    std::printf("idle resident set at the end: %.1f MiB\n", BenchKit::residentMiB());
    BenchKit::figure(QStringLiteral("idle resident set at the end"), BenchKit::residentMiB(), QStringLiteral("MiB"));
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    // BENCH_OPEN_SEED_HOME=<folder>: only stores one chat of BENCH_OPEN_MESSAGES messages there
    // (for the application started on that folder as KOVRA_HOME).
    const QString seedHome = qEnvironmentVariable("BENCH_OPEN_SEED_HOME");
    if (seedHome.isEmpty()) BenchKit::privateHome();
    else qputenv("KOVRA_HOME", seedHome.toUtf8());
    SecureStore::resetInstance(SecureStore::Mode::Memory); // a benchmark never touches the keyring
    GlobalLocalizationService::instance().initialize();
    AppTheme::apply(app, QColor::fromRgba(0xFFD4AF37));
    registerChatFeatures();
    try {
        if (!seedHome.isEmpty()) {
            // The first start's privacy consent, already given.
            Preferences::instance().setBool(QStringLiteral("has_accepted_privacy"), true);
            Preferences::instance().flush();
            seedChat(qEnvironmentVariableIntValue("BENCH_OPEN_MESSAGES"));
            settleIdle();
            return 0;
        }
        bench();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_chat_open failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
