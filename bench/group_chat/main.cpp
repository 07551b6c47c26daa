// What the group chat room costs: the first frame of a room with 10,000 messages (after the
// application's start-up warm-up, inside a window already shown, as bench_chat_page opens the
// chat page; BENCH_COLD=1 and BENCH_OWN_WINDOW=1 leave those out), one streamed update of the
// newest reply (store write, room redraw, one bubble) with 100 and 10,000 loaded, the context
// of one role over 10,000 messages at history counts 20 and 2,000, the background blur of a
// 4000 x 3000 picture at strength 20, and a room with a 4000 x 3000 JPEG background opened and
// resized in 20 steps (the longest UI stall and the time until the last size's backdrop is
// shown). `--only frame|stream|context|blur|backdrop` runs one part; `--messages N` changes the
// 10,000; `--picture WxH` changes the pictures' size.

#include "BenchKit.h"
#include "GroupChatFakes.h"
#include "StallMeter.h"
#include "pages/chat_page/ChatPageWarmup.h"
#include "pages/group_chat/ChatRoomPage.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/group_chat/GroupChatSession.h"
#include "services/group_chat/GroupContextBuilder.h"
#include "widgets/group_chat/GroupChatMessageList.h"
#include "widgets/images/ImageEffects.h"
#include "widgets/rows/LazyRowList.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

Json roomRecord() {
    Json r = Json::object();
    r["id"] = "bench-group";
    r["title"] = "Bench";
    r["is_group_chat"] = true;
    r["roles"] = Json::array(
        {Json::object({{"name", "Alice"}, {"desp", "d1"}}), Json::object({{"name", "Bob"}, {"desp", "d2"}})});
    return r;
}

std::shared_ptr<FakeGroupStore> storeWith(int count) {
    auto store = std::make_shared<FakeGroupStore>();
    for (int i = 0; i < count; ++i) {
        Json row = Json::object();
        row["id"] = store->nextId++;
        row["role"] = i % 2 ? "assistant" : "user";
        row["content"] = "Message number " + std::to_string(i) + " with a few words of **Markdown** text.";
        row["timestamp"] = "2025-03-05T14:00:00." + std::to_string(100000 + i);
        if (i % 2) row["sender"] = i % 4 == 1 ? "Alice" : "Bob";
        row["is_deleted"] = 0;
        store->rows.push_back(row);
    }
    return store;
}

// The CPU time of the calling (UI) thread: the machine is shared, so the wall time of one
// open also holds the time other processes had the core.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

void streamedUpdate(int loaded) {
    auto store = storeWith(loaded);
    auto *page = new ChatRoomPage(roomRecord(), false, store);
    page->resize(800, 900);
    page->show();
    QElapsedTimer wait;
    wait.start();
    auto *list = page->findChild<GroupChatMessageList *>();
    // The room opens at its newest message: the streamed bubble is built and drawn.
    while ((page->session()->messages().size() < size_t(loaded) || !list->rows()->rowWidget(loaded - 1)) &&
           wait.elapsed() < 10000)
        settle();
    if (!list->rows()->rowWidget(loaded - 1)) std::printf("warning: the streamed bubble is not built\n");
    const QString id = QString::number(store->rows.back()["id"].get<int>());
    std::vector<double> samples;
    QString text;
    for (int i = 0; i < 100; ++i) {
        text += QStringLiteral("tok ");
        QElapsedTimer t;
        t.start();
        auto task = store->updateMessageContentById(id, text, true, false);
        page->repaint();
        samples.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    std::printf("streamed update, %d loaded: median %.3f ms, p95 %.3f ms\n", loaded, samples[samples.size() / 2],
                samples[size_t(double(samples.size()) * 0.95)]);
    delete page;
}

QImage noisyPicture(QSize size) {
    // A gradient with fine noise: a photograph's JPEG size and decoding cost, not a flat file's.
    QImage picture(size, QImage::Format_RGB32);
    QPainter p(&picture);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(30, 60, 140));
    gradient.setColorAt(1, QColor(220, 140, 40));
    p.fillRect(picture.rect(), gradient);
    p.end();
    quint32 seed = 12345;
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 28) - 8;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    return picture;
}

// The room opened over a background picture, then dragged through 20 sizes a frame apart.
void backdropResize(QSize pictureSize) {
    const QString name = QStringLiteral("bench_background.jpg");
    QDir().mkpath(DataRoot::documentsRoot());
    if (!noisyPicture(pictureSize).save(QDir(DataRoot::documentsRoot()).filePath(name), "JPEG", 90)) {
        std::printf("warning: the background could not be written\n");
        return;
    }
    Json record = roomRecord();
    for (Json &role : record["roles"]) role["background"] = "rel://" + name.toStdString();
    record["background_blur"] = 20.0;
    std::vector<double> opens, stalls, totals;
    for (int run = 0; run < 3; ++run) {
        auto store = storeWith(20);
        QElapsedTimer t;
        t.start();
        BenchKit::StallMeter meter(2);
        auto *page = new ChatRoomPage(record, false, store);
        page->resize(800, 900);
        page->show();
        auto wait = [&](qint64 ms) {
            QElapsedTimer w;
            w.start();
            while (w.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 2);
        };
        // Shown once its backdrop is there (or after five seconds).
        while (page->backdrop().isNull() && t.elapsed() < 5000) wait(1);
        opens.push_back(double(t.nsecsElapsed()) / 1e6);
        std::printf("backdrop run %d: open until shown %.1f ms\n", run + 1, opens.back());
        QElapsedTimer drag;
        drag.start();
        for (int step = 1; step <= 20; ++step) {
            page->resize(800 + 12 * step, 900 - 8 * step);
            wait(16);
        }
        const QSize last(800 + 12 * 20, 900 - 8 * 20);
        auto fits = [&] {
            const QPixmap &b = page->backdrop();
            return !b.isNull() && b.width() >= last.width() && b.height() >= last.height() &&
                   (b.width() == last.width() || b.height() == last.height());
        };
        while (!fits() && drag.elapsed() < 10000) wait(1);
        totals.push_back(double(drag.nsecsElapsed()) / 1e6);
        stalls.push_back(double(meter.longest()));
        delete page;
        settle();
    }
    const QString size = QStringLiteral("%1 x %2").arg(pictureSize.width()).arg(pictureSize.height());
    BenchKit::report(QStringLiteral("backdrop %1: open until shown").arg(size), opens);
    BenchKit::report(QStringLiteral("backdrop %1: 20-step resize until the last size is shown").arg(size), totals);
    BenchKit::report(QStringLiteral("backdrop %1: longest UI stall over open and resize").arg(size), stalls);
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    BenchKit::privateHome();
    const QStringList args = app.arguments();
    const qsizetype onlyAt = args.indexOf(QStringLiteral("--only"));
    const QString only = onlyAt >= 0 && onlyAt + 1 < args.size() ? args.at(onlyAt + 1) : QString();
    auto runs = [&](const char *part) { return only.isEmpty() || only == QLatin1String(part); };
    QSize pictureSize(4000, 3000);
    if (const qsizetype at = args.indexOf(QStringLiteral("--picture")); at >= 0 && at + 1 < args.size()) {
        const QStringList wh = args.at(at + 1).split(QLatin1Char('x'));
        if (wh.size() == 2 && wh[0].toInt() > 0 && wh[1].toInt() > 0) pictureSize = QSize(wh[0].toInt(), wh[1].toInt());
    }

    const int messageCount = std::max(1, BenchKit::intOption("messages", 10000));
    const QString countText = QLocale(QLocale::English).toString(messageCount);
    if (runs("frame")) {
        // As bench_chat_page measures the chat page's open: after the application's start-up
        // warm-up (ChatPageWarmup, which the application runs while idle after start-up) and
        // inside a window already shown. BENCH_COLD=1 leaves the warm-up out, so the open pays
        // every first use of the process; BENCH_OWN_WINDOW=1 shows the room as a window of its
        // own (a new window's backing store and first fill).
        if (!qEnvironmentVariableIsSet("BENCH_COLD")) {
            ChatPageWarmup::run();
            QApplication::processEvents();
        }
        std::unique_ptr<QWidget> host;
        if (!qEnvironmentVariableIsSet("BENCH_OWN_WINDOW")) {
            host = std::make_unique<QWidget>();
            host->resize(800, 900);
            host->show();
            settle();
        }
        auto store = storeWith(messageCount);
        QElapsedTimer t;
        t.start();
        const double cpuStart = threadCpuMs();
        auto *page = new ChatRoomPage(roomRecord(), false, store);
        if (host) {
            page->setParent(host.get());
            page->setGeometry(host->rect());
        } else {
            page->resize(800, 900);
        }
        page->show();
        auto *list = page->findChild<GroupChatMessageList *>();
        while (list->rows()->builtRowCount() == 0 && t.elapsed() < 20000) QApplication::processEvents();
        page->repaint();
        const double frameMs = double(t.nsecsElapsed()) / 1e6;
        const double cpuMs = threadCpuMs() - cpuStart;
        const QString label = QStringLiteral("first frame, %1 messages").arg(countText);
        std::printf("%s: %.1f ms (UI-thread CPU %.1f ms, %d rows built)\n", qPrintable(label), frameMs, cpuMs,
                    list->rows()->builtRowCount());
        BenchKit::figure(label, frameMs);
        BenchKit::figure(label + QStringLiteral(", UI-thread CPU"), cpuMs);
        delete page;
        settle();
    }
    if (runs("stream")) {
        streamedUpdate(100);
        streamedUpdate(messageCount);
    }

    if (runs("context")) {
        std::vector<Json> messages;
        const auto source = storeWith(messageCount);
        for (const Json &row : source->rows) messages.push_back(row);
        const std::vector<Json> roles = roomRecord()["roles"].get<std::vector<Json>>();
        const Json record = roomRecord();
        for (qint64 count : {qint64(20), qint64(2000)})
            BenchKit::measure(QStringLiteral("context, %1 messages, history count %2").arg(countText).arg(count), 50, [&] {
                (void)GroupContextBuilder::build(roles[0], QStringLiteral("ME"),
                                                 {roles, record, messages, count, 1000000});
            });
    }
    if (runs("blur")) {
        QImage picture(pictureSize, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&picture);
        p.fillRect(picture.rect(), QLinearGradient(0, 0, pictureSize.width(), pictureSize.height()));
        p.end();
        BenchKit::measure(QStringLiteral("blur %1 x %2 at 20").arg(pictureSize.width()).arg(pictureSize.height()), 5,
                          [&] { (void)ImageEffects::blurred(picture, 20); });
    }
    if (runs("backdrop")) backdropResize(pictureSize);
    return 0;
}
