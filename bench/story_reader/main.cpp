// The story reader at scale, offscreen in a 900 x 1200 window. Two stories: 5,000 talks, all
// revealed (Markdown, CJK, every fifth narration), and one of about 3 MB whose cast carries
// inline pictures and whose talks hold long text. For each it prints the time from building
// the reader to its first painted frame, the cost of one reveal on the event loop (the row
// appended, the scroll started and the save scheduled, with the frame it paints), the turn
// after each reveal, the writes that 20 quick reveals cost (one per turn of the event loop,
// the writer itself left out), the mean frame cost of scrolling the whole list in 1,000 px
// steps, and the resident memory after the opening. The first opening in the process and a
// second one (after the first reader closed, whose closing is timed too) are timed apart.
// `--talks N` and `--large-talks N` change the two stories' sizes.

#include "BenchKit.h"
#include "pages/stories/StoryDetailPage.h"
#include "platform/Preferences.h"
#include "services/stories/StoryDocument.h"
#include "services/stories/StoryReaderSession.h"
#include "services/stories/StorySaveQueue.h"
#include "utils/files/PathUtils.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/theme/AppTheme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <cstdio>

namespace {

QString textFor(int i) {
    switch (i % 5) {
    case 0: return QStringLiteral("[Narration] The lanterns of the harbour went out one by one, %1.").arg(i);
    case 1: return QStringLiteral("She looked up. **Not yet**, she said, *not while the tide is out* (%1).").arg(i);
    case 2:
        return QStringLiteral("这是第%1句对话，包含**加粗**文字和较长的句子，用来测试中日韩文字的排版与换行效果。").arg(i);
    case 3: return QStringLiteral("A line with a list:\n\n- the map\n- the key\n- the lamp %1").arg(i);
    default: return QStringLiteral("Short reply %1.").arg(i);
    }
}

QString inlinePicture(int size, QRgb colour) {
    // Noise, so that the picture stays large as PNG, as photographs do.
    QImage image(size, size, QImage::Format_RGB32);
    quint32 state = colour;
    for (int y = 0; y < size; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = (state >> 8) | 0xff000000u;
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

Json story(int talks, int textRepeat, bool pictures) {
    Json doc = Json::object();
    doc["meta"] = {{"title", "Harbour"}, {"name", "Harbour"}, {"author", "Bench"}, {"detail", ""}, {"id", "bench"}};
    Json roles = Json::array();
    const char *names[] = {"Mira", "Oren", "Lune"};
    for (int r = 0; r < 3; ++r) {
        Json role = Json::object();
        role["id"] = "r" + std::to_string(r);
        role["name"] = names[r];
        role["base64"] = pictures ? fromQString(inlinePicture(360, qRgb(40 * r, 90, 160))) : "";
        role["ismain"] = r == 0;
        role["isstar"] = nullptr;
        role["desp"] = "";
        role["personality"] = "";
        roles.push_back(role);
    }
    doc["roles"] = roles;
    Json list = Json::array();
    for (int i = 0; i < talks; ++i) {
        QString text = textFor(i);
        for (int k = 1; k < textRepeat; ++k) text += QLatin1Char(' ') + textFor(i + k);
        Json t = Json::object();
        t["id"] = "t" + std::to_string(i);
        t["type"] = i % 5 == 0 ? "aside" : "dialogue";
        t["role_id"] = i % 5 == 0 ? "narrator" : "r" + std::to_string(i % 3);
        t["text"] = fromQString(text);
        list.push_back(t);
    }
    doc["talks"] = list;
    doc["system_prompt"] = nullptr;
    doc["last_read_index"] = talks;
    return doc;
}

void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void frame(QWidget &window) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
}

void report(const char *name, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples) sum += s;
    std::printf("%s: median %.3f ms, mean %.3f, p95 %.3f (n=%zu)\n", name, samples[samples.size() / 2],
                sum / double(samples.size()), samples[std::min(samples.size() - 1, size_t(samples.size() * 0.95))],
                samples.size());
    BenchKit::figure(QString::fromUtf8(name), samples[samples.size() / 2]);
    std::fflush(stdout);
}

void run(const char *label, const Json &doc) {
    auto entry = std::make_shared<Json>(Json{{"id", std::string("bench_") + label},
                                             {"title", "Harbour"},
                                             {"author", "Bench"},
                                             {"description", ""},
                                             {"content", fromQString(dumpJson(doc))}});
    const double mb = double(str(*entry, "content").toUtf8().size()) / (1024.0 * 1024.0);
    std::printf("== %s: %zu talks, %.2f MB\n", label, doc["talks"].size(), mb);
    settle();
    QWidget window;
    window.resize(900, 1200);
    window.show();
    QApplication::processEvents();

    // The document check alone, the part of the opening that reads the whole text.
    QElapsedTimer c;
    c.start();
    (void)StoryDocument::checkEntry(*entry);
    const double checkMs = c.nsecsElapsed() / 1e6;

    // The first opening in the process pays its first-use costs (fonts, glyphs, styles); the
    // second is what every later opening pays.
    StoryDetailPage *page = nullptr;
    for (const char *which : {"first opening", "opened again"}) {
        if (page) {
            // Closing keeps the document for the next opening (a check that it is the text).
            QElapsedTimer closing;
            closing.start();
            delete page;
            std::printf("closing the reader: %.3f ms\n", closing.nsecsElapsed() / 1e6);
        }
        settle();
        QElapsedTimer t;
        t.start();
        page = new StoryDetailPage(entry, &window);
        const double builtMs = t.nsecsElapsed() / 1e6;
        page->setGeometry(window.rect());
        page->show();
        settle();
        frame(window);
        std::printf("first painted frame, %s: %.3f ms (page built %.1f; the document check alone %.1f)\n", which,
                    t.nsecsElapsed() / 1e6, builtMs, checkMs);
        BenchKit::figure(QStringLiteral("first painted frame, %1").arg(QString::fromUtf8(which)), t.nsecsElapsed() / 1e6);
    }
    auto *list = page->findChild<LazyRowList *>(QStringLiteral("StoryTalkList"));
    std::printf("rows built: %d, resident %.1f MiB\n", list->builtRowCount(), BenchKit::residentMiB());
    std::fflush(stdout);
    for (int k = 0; k < 60; ++k) QCoreApplication::processEvents();
    settle();

    // Reveals: the same story opened 60 talks before its end, one tap per turn.
    Json again = doc;
    again["last_read_index"] = int(doc["talks"].size()) - 60;
    auto readerEntry = std::make_shared<Json>(*entry);
    (*readerEntry)["content"] = fromQString(dumpJson(again));
    auto *reader = new StoryDetailPage(readerEntry, &window);
    reader->setGeometry(window.rect());
    reader->show();
    reader->raise();
    settle();
    frame(window);
    for (int k = 0; k < 60; ++k) QCoreApplication::processEvents();
    auto *button = reader->findChild<QWidget *>(QStringLiteral("StoryMainButton"));
    std::vector<double> reveals, turns;
    int writes = 0;
    StorySaveQueue::setWriterForTests([&writes](Json) -> QCoro::Task<> {
        ++writes;
        co_return;
    });
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer r;
        r.start();
        QMetaObject::invokeMethod(button, "pressed");
        frame(window);
        reveals.push_back(r.nsecsElapsed() / 1e6);
        QElapsedTimer w;
        w.start();
        settle();
        turns.push_back(w.nsecsElapsed() / 1e6);
    }
    // The position saves wait a little so that quick reveals share a write.
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 2 * StoryReaderSession::kProgressDelayMs) QCoreApplication::processEvents();
    report("one reveal (append, scroll, save scheduled, frame)", reveals);
    report("the turn after a reveal", turns);
    std::printf("writes for 20 quick reveals: %d\n", writes);
    StorySaveQueue::setWriterForTests({});
    delete reader;
    settle();

    std::vector<double> frames;
    list->scrollTo(0);
    frame(window);
    for (int offset = 0; offset <= list->maxScrollOffset(); offset += 1000) {
        QElapsedTimer s;
        s.start();
        list->scrollTo(offset);
        settle();
        frame(window);
        frames.push_back(s.nsecsElapsed() / 1e6);
    }
    report("scrolling in 1000 px steps, per frame", frames);
    delete page;
    settle();
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchKit::privateHome();
    PathUtils::init();
    AppTheme::apply(app, QColor(0x3F, 0x51, 0xB5));
    // No API configuration: nothing here reaches a network.
    Preferences::instance().setString(QStringLiteral("api_configs"), QStringLiteral("[]"));
    const int talks = std::max(1, BenchKit::intOption("talks", 5000));
    const int largeTalks = std::max(1, BenchKit::intOption("large-talks", 1500));
    run(QStringLiteral("%1 talks").arg(talks).toUtf8().constData(), story(talks, 1, false));
    // BENCH_NO_PICTURES=1 gives the large story's cast no pictures (their share of the costs).
    // Its 1,500 talks of long text make about 3 MB.
    const QString large = largeTalks == 1500 ? QStringLiteral("3 MB") : QStringLiteral("%1 long talks").arg(largeTalks);
    run(large.toUtf8().constData(), story(largeTalks, 15, !qEnvironmentVariableIsSet("BENCH_NO_PICTURES")));
    return 0;
}
