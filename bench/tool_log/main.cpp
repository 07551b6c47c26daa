// The tool test page's log without a limit: appends 100,000 coloured lines to the page's log
// in batches, one batch per event-loop pass, while the view follows the end, and prints the
// time per appended line and per painted frame. `--lines N` and `--batch N` change the sizes.
#include "BenchKit.h"
#include "pages/tool_test/ToolTestLogModel.h"
#include "pages/tool_test/ToolTestPage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <algorithm>

namespace {

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

ToolTestSession::Catalogue emptyCatalogue() {
    ToolTestSession::Catalogue c;
    c.chatTools = [](QString) -> QCoro::Task<QList<ToolDefinition>> { co_return QList<ToolDefinition>{}; };
    c.fullTextAvailable = [](QString) -> QCoro::Task<bool> { co_return false; };
    c.fullTextTool = [](QString) { return ToolDefinition{}; };
    return c;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    BenchKit::privateHome();
    auto *page = new ToolTestPage(QStringLiteral("bench"), Json::object(), emptyCatalogue());
    page->resize(720, 960);
    page->show();
    QCoreApplication::processEvents();
    auto *log = page->findChild<QListView *>(QStringLiteral("ToolTestLog"));
    PaintCounter counter;
    log->viewport()->installEventFilter(&counter);

    const char *signs[] = {"❌ ", "✅ ", "🔧 ", "⚠️ ", "📤 "};
    const int batch = std::max(1, BenchKit::intOption("batch", 250));
    const int lines = std::max(batch, BenchKit::intOption("lines", 100000));
    std::vector<double> appendPerLine;
    std::vector<double> framesMs;
    QElapsedTimer clock;
    for (int done = 0; done < lines; done += batch) {
        clock.restart();
        for (int i = done; i < done + batch; ++i)
            page->logModel()->append(QStringLiteral("12:00:00 ") + QString::fromUtf8(signs[i % 5]) +
                                     QStringLiteral("Stream content: line %1 of the benchmark log").arg(i));
        appendPerLine.push_back(double(clock.nsecsElapsed()) / 1e6 / batch);
        // One frame passes (the view's follow-up scroll is due after 16 ms), then one paint is timed.
        QElapsedTimer frame;
        frame.start();
        while (frame.elapsed() < 17) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        clock.restart();
        log->viewport()->repaint();
        framesMs.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    // The last scroll ends on the last line.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    BenchKit::report(QStringLiteral("tool log append per line (%1 lines)").arg(lines), appendPerLine, true);
    BenchKit::report(QStringLiteral("tool log paint of one frame while following the end"), framesMs, true);
    qInfo().noquote() << "painted frames" << counter.paints;
    const bool atEnd = log->verticalScrollBar()->value() >= log->verticalScrollBar()->maximum() - 1;
    qInfo().noquote() << "rows" << page->logModel()->rowCount() << "following the end:" << atEnd;
    delete page;
    return 0;
}
