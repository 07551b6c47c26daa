// What the chat page costs on a chat of 100,000 messages: the time from the factory call to the
// first painted frame at the list's end (and until the loading cover is gone), after the
// application's start-up warm-up and inside a window already shown, one load-more,
// and one streamed update end to end (row write, manager notice, continue filter and status bar,
// list diff, bubble render and paint with the fade) with 1 and with 20 pages loaded, into the same
// short newest message. Then a send through the page's own pipeline, on the 100,000-message chat
// opened afresh and on one of 1,000 messages, its
// reply of 16,000 Markdown characters arriving in 400 pieces: each step of the send, the whole
// stream and its worst piece (the gap between two pieces is all the work one piece causes:
// row write, notice, bubble update, paint). Each send follows the user's pause to type it.
// `--messages N`, `--short-messages N`, `--reply-chars N` and `--pieces N` change the sizes.

#include "BenchKit.h"
#include "BenchTask.h"
#include "core/TimeText.h"
#include "core/Uuid.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatMessageArea.h"
#include "pages/chat_page/ChatPageWarmup.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/ai/AIService.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/page/ChatConversationEdits.h"
#include "services/database/DbService.h"
#include "services/database/DbSideIndexes.h"
#include "services/database/Sqlite.h"
#include "services/storage/StorageService.h"
#include "widgets/chat/ChatMessageList.h"
#include "widgets/chat/ListEdgeFade.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPaintEvent>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using BenchKit::run;

namespace {

// The long chat's length: `--messages N` or BENCH_CHAT_MESSAGES (a quick run in a debug
// build), 100,000 by default; read once the application object exists.
int longChatLength() {
    static const int length = std::max(
        1, BenchKit::intOption("messages", qEnvironmentVariableIsSet("BENCH_CHAT_MESSAGES")
                                               ? qEnvironmentVariableIntValue("BENCH_CHAT_MESSAGES")
                                               : 100000));
    return length;
}

// Counts paints of the list's viewport, and those that paint the list standing at its end.
class PaintCounter : public QObject {
public:
    int paints = 0;
    int paintsAtEnd = 0;
    std::function<bool()> atEnd;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (atEnd && atEnd()) ++paintsAtEnd;
        }
        return false;
    }
};

void waitUntil(const std::function<bool()> &condition) {
    while (!condition()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void printMedianAndP95(const char *name, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    const double p95 = samples[std::min(samples.size() - 1, size_t(double(samples.size()) * 0.95))];
    std::printf("%s: median %.3f ms, p95 %.3f ms (n=%zu)\n", name, median, p95, samples.size());
    BenchKit::figure(QString::fromUtf8(name), median);
    std::fflush(stdout);
}

// Each chunk: the row write, the manager's notice, the bubble's update and a paint. The
// bubble's own repaint is what a chunk asks of the window; the whole viewport is a full frame.
void streamInto(ChatDetailPage *page, const char *name, bool wholeViewport = false) {
    auto manager = page->messageManager();
    const QString id = ChatConversationEdits::messageId(page->messages().back()).value_or(QString());
    const QString original = QString::fromStdString(page->messages().back().at("content").get<std::string>());
    QString text = original;
    auto *list = page->findChild<ChatMessageList *>(QStringLiteral("chatMessageList"));
    std::vector<double> samples;
    for (int i = 0; i < 200; ++i) {
        text += (i % 12 == 11) ? QStringLiteral("\n\n") : QStringLiteral("token ");
        QElapsedTimer timer;
        timer.start();
        run(manager->updateMessageContentById(id, text, true, false));
        list->flushPendingUpdates();
        QWidget *bubble = list->bubbleAt(list->messageCount() - 1);
        if (wholeViewport || !bubble) list->viewport()->repaint();
        else bubble->repaint();
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // Each run starts from the seeded text, and the chat is left as seeded for the send.
    run(manager->updateMessageContentById(id, original, true, false));
    list->flushPendingUpdates();
    printMedianAndP95(name, std::move(samples));
}

// A reply of Markdown (paragraphs, lists, code, a table) in pieces, one per event-loop turn,
// each delivery time kept.
class PieceService : public AIService {
public:
    QStringList pieces;
    std::shared_ptr<std::vector<qint64>> deliveries = std::make_shared<std::vector<qint64>>();
    QElapsedTimer clock;
    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest) override { co_return AIChatResponse{}; }
    qint64 streamAsked = 0;
    AIStream createChatCompletionStream(AIChatRequest) override {
        streamAsked = clock.nsecsElapsed();
        std::shared_ptr<AIStreamSink> sink;
        AIStream stream = AIStream::create(sink);
        auto timer = std::make_shared<QTimer>();
        timer->setInterval(0);
        auto next = std::make_shared<qsizetype>(0);
        const QStringList all = pieces;
        auto times = deliveries;
        QElapsedTimer *at = &clock;
        QObject::connect(timer.get(), &QTimer::timeout, [sink, timer = timer.get(), next, all, times, at] {
            if (*next < all.size()) {
                times->push_back(at->nsecsElapsed());
                sink->item({all.at((*next)++), false});
            } else {
                timer->stop();
                sink->finish();
            }
        });
        timer->start();
        sink->keepAlive(timer);
        return stream;
    }
    QCoro::Task<QStringList> getModelList() override { co_return QStringList(); }
    QCoro::Task<Json> createImage(QString, std::optional<Json>) override { co_return Json::object(); }
    void dispose() override {}
    AIApiSpec apiSpec() const override { return AIApiSpec::openai; }
};

QString markdownReply(int length) {
    QString text;
    for (int i = 0; text.size() < length; ++i) {
        switch (i % 4) {
        case 0:
            text += QStringLiteral("The lantern by the river %1 burned **quietly** while the tower kept watch over the "
                                   "stone bridge and the *silver* forest beyond it.\n\n")
                        .arg(i);
            break;
        case 1:
            text += QStringLiteral("1. first step %1\n2. second step with `code`\n   - a nested point\n\n").arg(i);
            break;
        case 2: text += QStringLiteral("```cpp\nint step%1 = compute(%1);\nreturn step%1 * 2;\n```\n\n").arg(i); break;
        default:
            text += QStringLiteral("| item | count |\n|---|---:|\n| ember | %1 |\n| stone | 7 |\n\n").arg(i);
            break;
        }
    }
    text.truncate(length);
    return text;
}

// One send through the page's pipeline: the steps, the stream and its worst piece.
void benchSend(ChatDetailPage *page, const char *label) {
    auto service = std::make_shared<PieceService>();
    const int pieces = std::max(1, BenchKit::intOption("pieces", 400));
    const QString reply = markdownReply(std::max(pieces, BenchKit::intOption("reply-chars", 16000)));
    const qsizetype piece = (reply.size() + pieces - 1) / pieces;
    for (qsizetype at = 0; at < reply.size(); at += piece) service->pieces << reply.mid(at, piece);
    page->pipeline()->setChatServiceForTests(service);
    const QString ask = QStringLiteral("Tell me a long story.");
    auto asked = [&] {
        const std::vector<Json> &messages = page->messages();
        for (size_t i = messages.size() >= 2 ? messages.size() - 2 : 0; i < messages.size(); ++i) {
            if (messages[i].value("content", std::string()) == ask.toStdString()) return true;
        }
        return false;
    };
    const qint64 firstLoaded = page->messageManager()->loadedPages();
    page->setInputText(ask);
    service->clock.start();
    page->sendMessage();
    waitUntil(asked);
    const double shown = double(service->clock.nsecsElapsed()) / 1e6;
    waitUntil([&] { return !service->deliveries->empty(); });
    const double first = double(service->deliveries->front()) / 1e6;
    waitUntil([&] { return service->deliveries->size() == size_t(service->pieces.size()); });
    const double last = double(service->deliveries->back()) / 1e6;
    waitUntil([&] { return !page->isLoading() && !page->isRequesting(); });
    const double done = double(service->clock.nsecsElapsed()) / 1e6;
    std::vector<double> gaps;
    for (size_t i = 1; i < service->deliveries->size(); ++i)
        gaps.push_back(double((*service->deliveries)[i] - (*service->deliveries)[i - 1]) / 1e6);
    std::printf("send, %s: user message shown %.1f ms, reply asked at %.1f ms, first reply piece at %.1f ms, last "
                "piece at %.1f ms, send finished at %.1f ms (%lld page(s) loaded)\n",
                label, shown, double(service->streamAsked) / 1e6, first, last, done, static_cast<long long>(firstLoaded));
    BenchKit::figure(QStringLiteral("send, %1: user message shown").arg(QString::fromUtf8(label)), shown);
    if (qEnvironmentVariableIsSet("BENCH_WORST_PIECES")) {
        std::vector<size_t> order(gaps.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return gaps[a] > gaps[b]; });
        for (size_t i = 0; i < std::min<size_t>(8, order.size()); ++i)
            std::printf(
                "  slow piece %zu: %.3f ms, from %.6f s (monotonic)\n", order[i] + 1, gaps[order[i]],
                (double(service->clock.msecsSinceReference()) + double((*service->deliveries)[order[i]]) / 1e6) / 1e3);
    }
    std::sort(gaps.begin(), gaps.end());
    std::printf("send, %s: %s characters in %lld pieces: stream %.1f ms, per piece median %.3f ms, p95 %.3f ms, "
                "worst %.3f ms\n",
                label, qPrintable(BenchKit::countText(reply.size())), static_cast<long long>(service->pieces.size()),
                last - first, gaps[gaps.size() / 2], gaps[size_t(double(gaps.size()) * 0.95)], gaps.back());
    BenchKit::figure(QStringLiteral("send, %1: worst piece").arg(QString::fromUtf8(label)), gaps.back());
    std::fflush(stdout);
    QString content = QString::fromStdString(page->messages().back().value("content", std::string()));
    if (content != reply)
        std::printf("send, %s: the stored reply differs from the one sent (%lld of %lld characters)\n", label,
                    static_cast<long long>(content.size()), static_cast<long long>(reply.size()));
}

QString seedChat(DbService &db, int count) {
    const QString chatId = uuidV4();
    Json record = {{"id", chatId.toStdString()}, {"title", "Benchmark"}, {"chat_display_ratio", 100}};
    {
        StorageService storage(Preferences::instance());
        Json copy = record;
        run(storage.chats().saveChatRecord(copy));
    }
    QElapsedTimer seedTimer;
    seedTimer.start();
    for (int start = 0; start < count; start += 10000) {
        std::vector<Json> rows;
        rows.reserve(10000);
        for (int i = start; i < std::min(count, start + 10000); ++i) {
            std::string text = "message " + std::to_string(i) + " with *some* ordinary words in it";
            if (i + 1 == count) text += "<statusBar><Mood>calm</Mood><Place>Inn</Place></statusBar>";
            rows.push_back({{"role", i % 2 ? "assistant" : "user"},
                            {"content", text},
                            {"timestamp", TimeText::fromEpochMicros((1700000000LL + i) * 1000000LL).toStdString()},
                            {"uuid", uuidV4().toStdString()}});
        }
        run(db.chats().saveChatMessages(chatId, std::move(rows)));
    }
    std::printf("seeded %d messages in %.1f s\n", count, double(seedTimer.elapsed()) / 1000);
    // A bulk write leaves its texts to the search index's background slices (20 ms each on the
    // event loop). The page is measured on a settled chat: the slices run to the end first,
    // unless BENCH_INDEX_DURING asks for the page while they still run.
    if (!qEnvironmentVariableIsSet("BENCH_INDEX_DURING")) {
        QElapsedTimer indexTimer;
        indexTimer.start();
        const SqlConnectionPtr connection = run(db.database());
        while (DbSideIndexes::indexMarked(*connection, 1000)) {
        }
        QCoreApplication::processEvents();
        std::printf("search index of the seeded texts completed in %.1f s\n", double(indexTimer.elapsed()) / 1000);
    }
    return chatId;
}

// The pause in which the user types the next message: the storage checkpoints its WAL once
// writes pause, so a send starts with it checkpointed, not with the pages of the benchmarks
// before it (which would reach the inline bound in the middle of the reply).
// BENCH_NO_PAUSE=1 sends at once (the earlier method).
void userPause(DbService &db) {
    if (qEnvironmentVariableIsSet("BENCH_NO_PAUSE")) return;
    const SqlConnectionPtr connection = run(db.database());
    waitUntil([&] { return !connection->idleCheckpointPending(); });
    std::printf("WAL pages before the send: %d\n", connection->pendingWalPages());
}

ChatDetailPage *openQuietly(const QString &chatId) {
    ChatDetailPage *page = ChatDetailPage::open(run(ChatMetaManager::instance().getLatestChatRecord(chatId)));
    auto *area = page->findChild<ChatMessageArea *>(QStringLiteral("messageArea"));
    page->resize(800, 600);
    page->show();
    waitUntil([&] { return area->initialScrollDone() && !page->isInitialLoading(); });
    return page;
}

void bench() {
    DbService db;
    const QString chatId = seedChat(db, longChatLength());
    // The application's idle warm-up after start-up (ChatPageWarmup), run here as there before
    // the first chat opens; BENCH_COLD=1 leaves it out, so the open pays every first use of the
    // process.
    if (!qEnvironmentVariableIsSet("BENCH_COLD")) {
        QElapsedTimer warmTimer;
        warmTimer.start();
        ChatPageWarmup::run();
        QCoreApplication::processEvents();
        std::printf("start-up warm-up of the chat page (ChatPageWarmup::run): %.1f ms\n",
                    double(warmTimer.nsecsElapsed()) / 1e6);
    }
    // The page opens inside a window already on screen, as the application's pages open in its
    // main window; BENCH_OWN_WINDOW=1 shows the page as a window of its own, which adds a new
    // window's backing store and first fill to the open.
    std::unique_ptr<QWidget> hostWindow;
    if (!qEnvironmentVariableIsSet("BENCH_OWN_WINDOW")) {
        hostWindow = std::make_unique<QWidget>();
        hostWindow->resize(800, 600);
        hostWindow->show();
        waitUntil([&] { return hostWindow->isVisible(); });
        QCoreApplication::processEvents();
    }
    // BENCH_WARM_OPEN: one page of a small chat opened and closed first, so the timed open pays
    // no first use of the process (icon engine, fonts, image readers) at all.
    if (qEnvironmentVariableIsSet("BENCH_WARM_OPEN")) {
        QElapsedTimer warmTimer;
        warmTimer.start();
        delete openQuietly(seedChat(db, 10));
        QCoreApplication::processEvents();
        std::printf("warm-up open of a 10-message chat: %.1f ms\n", double(warmTimer.nsecsElapsed()) / 1e6);
    }

    // The opening path of the Chat tab: the record as the list reads it, then the page.
    const double rssBefore = BenchKit::residentMiB();
    QElapsedTimer timer;
    timer.start();
    const Json opened = run(ChatMetaManager::instance().getLatestChatRecord(chatId));
    std::printf("record read for opening (getLatestChatRecord): %.3f ms, %zu keys\n",
                double(timer.nsecsElapsed()) / 1e6, opened.size());
    ChatDetailPage *page = ChatDetailPage::open(opened);
    // The parts of the page, found once by their object names.
    auto *area = page->findChild<ChatMessageArea *>(QStringLiteral("messageArea"));
    ChatMessageList *list = area->list();
    if (hostWindow) {
        page->setParent(hostWindow.get());
        page->setGeometry(hostWindow->rect());
    } else {
        page->resize(800, 600);
    }
    PaintCounter counter;
    counter.atEnd = [list] { return list->rowCount() > 1 && list->maxScrollOffset() > 0 && list->isAtEnd(); };
    list->viewport()->installEventFilter(&counter);
    page->show();
    // The first frame painted while the list stands at its end: the turn that painted it has
    // returned.
    waitUntil([&] { return counter.paintsAtEnd > 0; });
    std::printf("factory call to the first painted frame at the list end: %.1f ms (%zu messages loaded)\n",
                double(timer.nsecsElapsed()) / 1e6, page->messages().size());
    BenchKit::figure(QStringLiteral("open, first painted frame at the list end"), double(timer.nsecsElapsed()) / 1e6);
    // The earlier method waited for one more paint after the list stood at its end (a later
    // frame, such as the cover's spinner): kept for comparison.
    const int before = counter.paints;
    waitUntil([&] { return counter.paints > before; });
    std::printf("factory call to the next painted frame after it (earlier method): %.1f ms\n",
                double(timer.nsecsElapsed()) / 1e6);
    waitUntil([&] { return area->initialScrollDone() && !page->isInitialLoading(); });
    std::printf("factory call to the loading cover gone (includes the 300 ms second jump): %.1f ms\n",
                double(timer.nsecsElapsed()) / 1e6);
    BenchKit::figure(QStringLiteral("open, loading cover gone"), double(timer.nsecsElapsed()) / 1e6);
    std::printf("resident set growth from the record read to the page shown: %.1f MiB\n",
                BenchKit::residentMiB() - rssBefore);

    // BENCH_OPEN_ONLY: the open figures alone.
    if (qEnvironmentVariableIsSet("BENCH_OPEN_ONLY")) {
        delete page;
        run(db.close());
        return;
    }
    streamInto(page, "streamed update, 1 page loaded");
    streamInto(page, "streamed update, 1 page loaded, whole viewport repainted", true);

    std::vector<double> loads;
    while (page->messageManager()->loadedPages() < 20 && page->messageManager()->hasMore()) {
        QElapsedTimer t;
        t.start();
        run(page->loadMoreMessages());
        list->viewport()->repaint();
        loads.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    printMedianAndP95("load-more (one page, painted)", std::move(loads));
    list->scrollToEnd();
    QCoreApplication::processEvents();
    streamInto(page, "streamed update, 20 pages loaded");
    streamInto(page, "streamed update, 20 pages loaded, whole viewport repainted", true);
    // The share of the fade: the same without it.
    for (ListEdgeFade *fade : page->findChildren<ListEdgeFade *>()) fade->hide();
    streamInto(page, "streamed update, 20 pages loaded, fade off");

    delete page;
    QCoreApplication::processEvents();

    // The send on the page opened afresh (one page loaded, as for the 1,000-message chat); its
    // reply of 16,000 characters is the newest message from then on.
    ChatDetailPage *again = openQuietly(chatId);
    userPause(db);
    benchSend(again, QStringLiteral("%1 messages").arg(longChatLength()).toUtf8().constData());
    delete again;
    QCoreApplication::processEvents();

    const int shortChat = std::max(1, BenchKit::intOption("short-messages", 1000));
    ChatDetailPage *small = openQuietly(seedChat(db, shortChat));
    userPause(db);
    benchSend(small, QStringLiteral("%1 messages").arg(BenchKit::countText(shortChat)).toUtf8().constData());
    delete small;
    QCoreApplication::processEvents();
    run(db.close());
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    BenchKit::privateHome();
    SecureStore::resetInstance(SecureStore::Mode::Memory); // a benchmark never touches the keyring
    GlobalLocalizationService::instance().initialize();
    // The application's style and style sheet, as the application applies them at start-up;
    // BENCH_NO_THEME=1 leaves Qt's plain Fusion look (whose scroll bar draws gradients).
    if (!qEnvironmentVariableIsSet("BENCH_NO_THEME")) AppTheme::apply(app, QColor::fromRgba(0xFFD4AF37));
    try {
        bench();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_chat_page failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
