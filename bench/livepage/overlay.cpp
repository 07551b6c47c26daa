// The LivePage overlay: from opening to the page's first paint for a 50 KB and a 3 MB page
// (the process's first opening apart, it starts the web engine), and the median round trip
// of one kvdata_get call from the page's script through the bridge (1,000 calls in a row).
//
//   bench_livepage_overlay [--small-kb N] [--large-kb N] [--calls N]
//
// The two pages' sizes in KB (50 and 3,072) and the count of calls (1,000).

#include "BenchKit.h"
#include "platform/SharedGlContext.h"
#include "utils/files/PathUtils.h"
#include "widgets/livepage/LivePageOverlayDialog.h"
#include "widgets/livepage/LivePageScheme.h"
#include "widgets/livepage/LivePageWebPage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QWebEngineScript>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 60000) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

QString pageOf(qsizetype bytes, const QString &script) {
    QString body;
    while (body.size() < bytes) body += QStringLiteral("<p>A line of the LivePage used to measure the overlay.</p>\n");
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>") + body +
           QStringLiteral("<script>") + script + QStringLiteral("</script></body></html>");
}

const char *kPaintScript = "window.__end = true;";

bool evaluatesTrue(QWebEnginePage *page, const QString &script) {
    bool done = false, value = false;
    page->runJavaScript(script, QWebEngineScript::MainWorld, [&](const QVariant &v) {
        value = v.toBool();
        done = true;
    });
    waitFor([&] { return done; });
    return value;
}

// A page size as the figures name it: "50 KB", "3 MB".
QString sizeText(int kb) {
    return kb % 1024 == 0 ? QStringLiteral("%1 MB").arg(kb / 1024) : QStringLiteral("%1 KB").arg(kb);
}

// The steps of the last opening: prepared (environment and injection), loaded, painted.
double g_prepared = 0, g_loaded = 0;

// Milliseconds from opening the overlay to the page's first paint.
double openToFirstFrame(QWidget *host, const QString &html) {
    QElapsedTimer t;
    t.start();
    LivePageOverlayInputs in;
    in.slug = QStringLiteral("bench");
    in.name = QStringLiteral("Bench");
    in.htmlCode = html;
    QPointer<LivePageOverlayDialog> overlay = LivePageOverlayDialog::open(host, in);
    bool loaded = false;
    QObject::connect(overlay, &LivePageOverlayDialog::pageLoaded, overlay, [&] {
        if (!loaded) g_loaded = double(t.nsecsElapsed()) / 1e6;
        loaded = true;
    });
    waitFor([&] { return overlay && overlay->webPage(); });
    g_prepared = double(t.nsecsElapsed()) / 1e6;
    // The page's first contentful paint, as the engine records it.
    waitFor([&] {
        return evaluatesTrue(overlay->webPage(), QStringLiteral("performance.getEntriesByType('paint').length > 0"));
    });
    const double ms = double(t.nsecsElapsed()) / 1e6;
    waitFor([&] { return loaded; });
    overlay->close();
    waitFor([&] { return overlay.isNull(); }, 10000);
    return ms;
}
} // namespace

int main(int argc, char **argv) {
    LivePageScheme::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // As the application: the shared context made by the first page's profile, so the first
    // opening pays for it. BENCH_EAGER_GL=1 lets Qt make it with the application object.
    if (!qEnvironmentVariableIsSet("BENCH_EAGER_GL")) SharedGlContext::reserve();
    QApplication app(argc, argv);
    BenchKit::privateHome();
    PathUtils::init();
    QWidget host;
    host.resize(480, 800);
    host.show();

    const int smallKb = std::max(1, BenchKit::intOption("small-kb", 50));
    const int largeKb = std::max(1, BenchKit::intOption("large-kb", 3 * 1024));
    const int calls = std::max(1, BenchKit::intOption("calls", 1000));
    const QString small = pageOf(qsizetype(smallKb) * 1024, QString::fromLatin1(kPaintScript));
    const QString large = pageOf(qsizetype(largeKb) * 1024, QString::fromLatin1(kPaintScript));
    std::printf("first opening (%s): %.1f ms\n", qPrintable(sizeText(smallKb)), openToFirstFrame(&host, small));
    std::vector<double> smallRuns, largeRuns;
    for (int i = 0; i < 7; ++i) smallRuns.push_back(openToFirstFrame(&host, small));
    for (int i = 0; i < 7; ++i) largeRuns.push_back(openToFirstFrame(&host, large));
    std::printf("last %s opening: prepared %.1f ms, first paint %.1f ms, load event %.1f ms\n",
                qPrintable(sizeText(largeKb)), g_prepared, largeRuns.back(), g_loaded);
    BenchKit::figure(QStringLiteral("last %1 opening, prepared").arg(sizeText(largeKb)), g_prepared);
    BenchKit::report(QStringLiteral("open to first paint, %1").arg(sizeText(smallKb)), smallRuns);
    BenchKit::report(QStringLiteral("open to first paint, %1").arg(sizeText(largeKb)), largeRuns);

    // The kvdata_get calls, one after another, timed in the page.
    LivePageOverlayInputs in;
    in.slug = QStringLiteral("roundtrip");
    in.htmlCode = pageOf(
        1024, QStringLiteral("(async function(){ await window.kovra.kv.set('k', 'v'); var t = [];"
                             "for (var i = 0; i < %1; i++) { var s = performance.now(); await window.kovra.kv.get('k');"
                             "t.push(performance.now() - s); } window.__times = JSON.stringify(t); })();")
                  .arg(calls));
    QPointer<LivePageOverlayDialog> overlay = LivePageOverlayDialog::open(&host, in);
    waitFor([&] { return overlay && overlay->webPage(); });
    QString times;
    waitFor(
        [&] {
            bool done = false;
            overlay->webPage()->runJavaScript(QStringLiteral("window.__times || ''"), QWebEngineScript::MainWorld,
                                              [&](const QVariant &v) {
                                                  times = v.toString();
                                                  done = true;
                                              });
            waitFor([&] { return done; });
            return !times.isEmpty();
        },
        120000);
    std::vector<double> samples;
    for (const QJsonValue &v : QJsonDocument::fromJson(times.toUtf8()).array()) samples.push_back(v.toDouble());
    BenchKit::report(QStringLiteral("kvdata_get round trip"), samples, true);
    overlay->close();
    return 0;
}
