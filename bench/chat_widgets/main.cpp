// The chat message widgets at scale: a mixed fixture of messages (plain, long Markdown with
// tables and code, think blocks, CJK) in a 900 x 1200 window. Prints the time from handing the
// list over to the first painted frame at its end (100 and 10,000 messages), the cost of one
// streamed update (4 characters appended to the last message at 500, 4,000 and 16,000
// characters, split, parse, layout and paint) with 100 and 10,000 loaded, and the mean frame
// cost of scrolling the whole list in 1,000 px steps. Each timed step also handles the events it
// posted (layout requests, rows dropped for deletion), as the window's event loop would before
// the next frame; without that they pile up and every later post scans the pile.
// A frame is what the window paints: the region its widgets marked dirty, painted when the
// posted update request is handled. BENCH_FULL_REPAINT=1 repaints the whole viewport after each
// step instead (the earlier method, kept for comparison). The first open of 100 messages pays
// the process's first-use costs (fonts, glyphs, styles); a second open of the same chat shows
// what every later open pays. `--short N` and `--long N` change the two list lengths,
// `--short-text N`, `--medium-text N` and `--long-text N` the streamed message's lengths.

#include "BenchKit.h"
#include "services/chat/pipeline/ChatMessageModel.h"
#include "utils/files/PathUtils.h"
#include "widgets/chat/ChatMessageList.h"
#include "widgets/theme/AppTheme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

namespace {
QString longMarkdown(int i) {
    return QStringLiteral(
               "## Report %1\n\nSome **bold** and *italic* text with `code` and a [link](https://example.org).\n\n"
               "| Item | Count | Note |\n|---|---:|---|\n| apples | %1 | fresh |\n| pears | 7 | ripe |\n| plums | 3 | sour |\n\n"
               "```python\nfor i in range(%1):\n    print(i * i)\n```\n\n> A quote to close the message.\n")
        .arg(i);
}
QString contentFor(int i) {
    switch (i % 5) {
    case 0: return QStringLiteral("Short plain reply number %1.").arg(i);
    case 1: return longMarkdown(i);
    case 2:
        return QStringLiteral("<think>Considering the request %1 step by step.</think>Here is the answer, with *emphasis*.")
            .arg(i);
    case 3:
        return QStringLiteral("这是第%1条中文消息，包含**加粗**文字和一些较长的句子，用来测试中日韩文字的排版与换行效果。")
            .arg(i);
    default:
        return QStringLiteral(
                   "A reply of two paragraphs.\n\nThe second paragraph %1 is a little longer than the first one.")
            .arg(i);
    }
}
std::vector<Json> fixture(int n) {
    std::vector<Json> messages;
    messages.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        messages.push_back(Json{{"id", std::to_string(i + 1)},
                                {"role", i % 2 ? "assistant" : "user"},
                                {"content", fromQString(contentFor(i))},
                                {"timestamp", "2024-01-01T10:00:00.000"}});
    }
    return messages;
}
void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
// Ends a timed step with the frame the window would paint.
void frame(QAbstractScrollArea &list) {
    static const bool full = qEnvironmentVariableIsSet("BENCH_FULL_REPAINT");
    settle();
    if (full) list.viewport()->repaint();
    else QCoreApplication::sendPostedEvents(list.window(), QEvent::UpdateRequest);
}
void percentiles(const QString &name, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    const double p95 = samples[std::min(samples.size() - 1, size_t(samples.size() * 0.95))];
    std::printf("%s: median %.3f ms, p95 %.3f ms (n=%zu)\n", name.toUtf8().constData(), median, p95, samples.size());
    BenchKit::figure(name, median);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchKit::privateHome();
    PathUtils::init();
    AppTheme::apply(app, QColor(0x3F, 0x51, 0xB5));

    // BENCH_ONLY_LONG=1 runs the 10,000-message chat alone (a profile of it); BENCH_UPDATES=n
    // streams n updates at each length instead of 60 (a profile of the streamed updates).
    const bool onlyLong = qEnvironmentVariableIsSet("BENCH_ONLY_LONG");
    const int asked = qEnvironmentVariableIntValue("BENCH_UPDATES");
    const int updates = asked > 0 ? asked : 60;
    const int shortList = std::max(1, BenchKit::intOption("short", 100));
    const int longList = std::max(1, BenchKit::intOption("long", 10000));
    for (int count : {shortList, shortList, longList}) {
        static int opens = 0;
        const bool again = opens++ == 1;
        if (onlyLong && count != longList) continue;
        settle();
        ChatMessageModel model;
        ChatMessageList list;
        list.setModel(&model);
        list.resize(900, 1200);
        list.show();
        QApplication::processEvents();
        ChatMessageListData data;
        data.onEdit = [](const Json &) {};
        data.onDelete = [](const Json &) {};
        list.setData(data);
        // The window handed to the model as the manager's notice hands it over (moved); the
        // bench keeps its own copy for the streamed updates below, made before the clock starts.
        const std::vector<Json> messages = fixture(count);
        std::vector<Json> handedOver = messages;
        QElapsedTimer t;
        t.start();
        model.setWindow(std::move(handedOver));
        const double handed = t.nsecsElapsed() / 1e6;
        list.scrollToEnd();
        const double atEnd = t.nsecsElapsed() / 1e6;
        frame(list);
        const double total = t.nsecsElapsed() / 1e6;
        std::printf("first frame at the end, %d messages%s: %.3f ms (data %.1f, to the end %.1f, frame %.1f; %d rows "
                    "built)\n",
                    count, again ? ", opened again" : "", total, handed, atEnd - handed, total - atEnd,
                    list.builtRowCount());
        BenchKit::figure(QStringLiteral("first frame at the end, %1 messages%2")
                             .arg(count)
                             .arg(again ? QStringLiteral(", opened again") : QString()),
                         total);
        std::fflush(stdout);
        if (again) continue;

        // The turns after the first frame, in which the list builds the rows around the view
        // (a reply streams in after the user has read and typed). BENCH_NO_IDLE=1 streams at
        // once, so that the first updates share their turns with those builds.
        if (!qEnvironmentVariableIsSet("BENCH_NO_IDLE")) {
            for (int k = 0; k < 60; ++k) QCoreApplication::processEvents();
            settle();
        }

        // Streamed updates of the last message.
        for (int length : {BenchKit::intOption("short-text", 500), BenchKit::intOption("medium-text", 4000),
                           BenchKit::intOption("long-text", 16000)}) {
            Json last = messages.back();
            last["role"] = "assistant";
            QString body;
            while (body.size() < length) body += longMarkdown(int(body.size()));
            body.truncate(length);
            last["content"] = fromQString(body);
            {
                std::vector<Json> window = model.window();
                window.back() = last;
                model.setWindow(std::move(window));
            }
            list.flushPendingUpdates();
            list.scrollToEnd();
            frame(list);
            std::vector<double> samples;
            // BENCH_SPLIT=1 also prints, for the updates that grew the list (a new line) and for
            // the others, the mean of each part: the update, its posted layout requests, the rest
            // of the frame (the paint).
            static const bool split = qEnvironmentVariableIsSet("BENCH_SPLIT");
            double parts[2][3] = {};
            int partCounts[2] = {};
            for (int i = 0; i < updates; ++i) {
                body += QStringLiteral("abcd");
                last["content"] = fromQString(body);
                const int endBefore = list.maxScrollOffset();
                QElapsedTimer u;
                u.start();
                model.setContent(last, body);
                list.flushPendingUpdates();
                const double updated = u.nsecsElapsed() / 1e6;
                if (split) {
                    // Layout requests alone: the paint's update request stays for frame().
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                }
                const double settled = u.nsecsElapsed() / 1e6;
                frame(list);
                samples.push_back(u.nsecsElapsed() / 1e6);
                const int grew = list.maxScrollOffset() != endBefore ? 1 : 0;
                parts[grew][0] += updated;
                parts[grew][1] += settled - updated;
                parts[grew][2] += samples.back() - settled;
                ++partCounts[grew];
            }
            percentiles(QStringLiteral("streamed update at %1 chars, %2 loaded").arg(length).arg(count), samples);
            for (int grew = 0; split && grew < 2; ++grew) {
                const double n = std::max(1, partCounts[grew]);
                std::printf("  %s (%d): update %.3f, layout requests %.3f, paint %.3f ms\n",
                            grew ? "new line" : "same height", partCounts[grew], parts[grew][0] / n, parts[grew][1] / n,
                            parts[grew][2] / n);
            }
        }

        // Scrolling the whole list in 1,000 px steps: once step after step, once with the event
        // loop idle between steps (the window fills the rows around the view then, which a
        // reader's scrolling leaves time for); that idle work is timed on its own.
        // BENCH_NO_SCROLL leaves the scrolling out (a profile of the rest).
        for (bool idle : {false, true}) {
            if (qEnvironmentVariableIsSet("BENCH_NO_SCROLL")) break;
            list.scrollTo(0);
            frame(list);
            std::vector<double> frames;
            double idleSum = 0;
            for (int offset = 0; offset <= list.maxScrollOffset(); offset += 1000) {
                QElapsedTimer s;
                s.start();
                list.scrollTo(offset);
                frame(list);
                frames.push_back(s.nsecsElapsed() / 1e6);
                if (idle) {
                    QElapsedTimer w;
                    w.start();
                    for (int k = 0; k < 60; ++k) QCoreApplication::processEvents();
                    settle();
                    idleSum += w.nsecsElapsed() / 1e6;
                }
            }
            double sum = 0;
            for (double f : frames) sum += f;
            std::sort(frames.begin(), frames.end());
            std::printf("scrolling %d messages in 1000 px steps%s: mean %.3f ms per frame, median %.3f, p95 %.3f "
                        "(%zu frames)",
                        count, idle ? ", idle between steps" : "", frames.empty() ? 0.0 : sum / double(frames.size()),
                        frames.empty() ? 0.0 : frames[frames.size() / 2],
                        frames.empty() ? 0.0 : frames[std::min(frames.size() - 1, size_t(frames.size() * 0.95))],
                        frames.size());
            BenchKit::figure(QStringLiteral("scrolling %1 messages%2, p95 frame")
                                 .arg(count)
                                 .arg(idle ? QStringLiteral(", idle between steps") : QString()),
                             frames.empty() ? 0.0 : frames[std::min(frames.size() - 1, size_t(frames.size() * 0.95))]);
            if (idle) std::printf(", idle work %.3f ms per step", idleSum / double(std::max<size_t>(1, frames.size())));
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
