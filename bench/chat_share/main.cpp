// The search and share pages on a 100,000-message chat: one search right after the chat was
// stored (the time to its results and the longest UI stall meanwhile), the result page's
// first page and one load-more, share pages 0 and 999, and the capture plus PNG encoding of
// 100 selected long messages (time, the longest UI stall during it, and the peak resident
// memory of the process). `--only capture` skips the 100,000-message part; `--chat-messages N`
// changes its size (at least 1,000); `--messages N` (at most 100, the selection's limit)
// changes the captured count; `--gaps` lists each run's stalls of 10 ms or more (start and end
// in milliseconds from the run's start); `--width W` sets the share page's width (480 by
// default; the picture's width follows it).

#include "BenchKit.h"
#include "BenchTask.h"
#include "StallMeter.h"
#include "pages/chat_tools/ScreenshotPreviewPage.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/page/ChatSearchWindow.h"
#include "services/chat/page/ChatShareWindow.h"
#include "services/database/DbService.h"
#include "services/storage/StorageService.h"
#include "widgets/capture/ShareCapture.h"
#include "widgets/share/ShareUtils.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/resource.h>

namespace {

// The share sheet would wait for a person: the benchmark measures capture and encoding only.
class NoShareSheet : public ShareBackend {
public:
    QCoro::Task<ShareResult> shareFiles(QList<Item>, QString, QString) override {
        co_return ShareResult{ShareResultStatus::success};
    }
    QCoro::Task<ShareResult> shareText(QString, QString) override { co_return ShareResult{ShareResultStatus::success}; }
};

const QString kChat = QStringLiteral("bench-share-chat");

double peakMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

template <class F>
double timed(F &&body) {
    QElapsedTimer t;
    t.start();
    body();
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[]) {
    BenchKit::privateHome();
    QApplication app(argc, argv);
    AppTheme::apply(app, QColor(0xFFD4AF37));
    const QStringList args = app.arguments();
    const bool onlyCapture = args.contains(QStringLiteral("--only")) && args.contains(QStringLiteral("capture"));
    const qsizetype countAt = args.indexOf(QStringLiteral("--messages"));
    const bool listGaps = args.contains(QStringLiteral("--gaps"));
    const qsizetype widthAt = args.indexOf(QStringLiteral("--width"));
    const int pageWidth = widthAt >= 0 && widthAt + 1 < args.size() ? std::max(200, args.at(widthAt + 1).toInt()) : 480;
    const int captured = countAt >= 0 && countAt + 1 < args.size() ? std::clamp(args.at(countAt + 1).toInt(), 1, 100)
                                                                   : 100;
    const int chatMessages = std::max(1000, BenchKit::intOption("chat-messages", 100000));
    StorageService storage(Preferences::instance());
    if (!onlyCapture) {
        Json rec = {{"id", kChat.toStdString()}, {"title", "Bench"}, {"role", {{"name", "Lia"}}}};
        BenchKit::run(storage.chats().saveChatRecord(rec));
        std::vector<Json> rows;
        rows.reserve(chatMessages);
        for (int i = 0; i < chatMessages; ++i) {
            char time[40];
            std::snprintf(time, sizeof time, "2024-%02d-%02dT%02d:%02d:%02d.000", 1 + (i / 2678400) % 12,
                          1 + (i / 86400) % 28, (i / 3600) % 24, (i / 60) % 60, i % 60);
            rows.push_back({{"role", i % 2 ? "assistant" : "user"},
                            {"content", "message " + std::to_string(i) + (i % 97 == 0 ? " needle" : "")},
                            {"timestamp", time}});
        }
        DbService db;
        BenchKit::run(db.chats().saveChatMessages(kChat, std::move(rows)));
    }

    if (!onlyCapture) {
        ChatSearchWindow::Hits hits;
        std::optional<BenchKit::StallMeter> meter(std::in_place, 2);
        BenchKit::report(QStringLiteral("search \"needle\""),
                         {timed([&] { hits = BenchKit::run(ChatSearchWindow::search(storage, kChat, "needle")); })});
        BenchKit::report(QStringLiteral("search \"needle\": longest UI stall"), {double(meter->longest())});
        meter.reset();
        const QString hitId = toQString(hits.shown.at(hits.shown.size() / 2).value("id", std::string()));
        ChatSearchWindow::Page page;
        BenchKit::report(QStringLiteral("result page open"),
                         {timed([&] { page = BenchKit::run(ChatSearchWindow::untilHit(kChat, hitId, 100)); })});
        const QString lastId = toQString(page.messages.back().value("id", std::string()));
        BenchKit::report(QStringLiteral("result page load more"),
                         {timed([&] { BenchKit::run(ChatSearchWindow::after(kChat, lastId, 100)); })});
        for (int p : {0, 999})
            BenchKit::report(QStringLiteral("share page %1").arg(p),
                             {timed([&] { BenchKit::run(ChatShareWindow::loadPage(kChat, chatMessages, 100, p)); })});
    }

    // `captured` long messages selected on one share page, captured and encoded, three times.
    const QString longChat = QStringLiteral("bench-share-long");
    {
        Json rec = {{"id", longChat.toStdString()}, {"title", "Long"}};
        BenchKit::run(storage.chats().saveChatRecord(rec));
        std::vector<Json> rows;
        for (int i = 0; i < captured; ++i)
            rows.push_back({{"role", i % 2 ? "assistant" : "user"},
                            {"content", std::string(40, 'w') + " " + std::string(600, 'x') + " *end*"},
                            {"timestamp", "2024-01-01T00:00:" + std::string(i < 10 ? "0" : "") +
                                              std::to_string(i % 60) + "." + std::to_string(100 + i)}});
        DbService db;
        BenchKit::run(db.chats().saveChatMessages(longChat, std::move(rows)));
    }
    ShareUtils::replaceBackend(std::make_unique<NoShareSheet>());
    ScreenshotPreviewParams params;
    params.chatId = longChat;
    ScreenshotPreviewPage share(params);
    share.resize(pageWidth, 800);
    share.show();
    while (share.isLoading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    share.selectAllMessages();
    // The page's own first drawing and layout after the selection, before anything is timed.
    for (QElapsedTimer settle; !settle.isValid() || settle.elapsed() < 500;) {
        if (!settle.isValid()) settle.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::vector<double> totals, stalls;
    for (int run = 0; run < 3; ++run) {
        BenchKit::StallMeter meter(2);
        totals.push_back(timed([&] { BenchKit::run(share.takeScreenshot()); }));
        stalls.push_back(double(meter.longest()));
        if (listGaps) {
            std::printf("run %d stalls:", run + 1);
            for (const auto &[from, to] : meter.gaps()) std::printf(" %lld-%lld(%lld)", from, to, to - from);
            std::printf("\n");
        }
    }
    BenchKit::report(QStringLiteral("capture + PNG of %1 long messages").arg(captured), totals);
    BenchKit::report(QStringLiteral("capture + PNG of %1 long messages: longest UI stall").arg(captured), stalls);
    if (auto *list = share.findChild<QWidget *>(QStringLiteral("shareCanvas")))
        std::printf("captured list: %d x %d\n", list->width(), list->height());
    std::printf("peak resident memory: %.1f MB\n", peakMb());
    MessageManager::releaseInstance(longChat);
    return 0;
}
