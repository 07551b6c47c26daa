// The LivePage overlay: from opening to the page's first frame for a 50 KB and a 3 MB page
// (the process's first opening apart, it starts the web engine), and the median round trip
// of one kvdata_get call from the page's script through the bridge (1,000 calls in a row).

#include "BenchKit.h"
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

// A flag the page sets on its first animation frame after load.
const char *kPaintScript = "addEventListener('load', function(){ requestAnimationFrame(function(){ window.__painted = true; }); });";

bool evaluatesTrue(QWebEnginePage *page, const QString &script) {
    bool done = false, value = false;
    page->runJavaScript(script, QWebEngineScript::MainWorld, [&](const QVariant &v) {
        value = v.toBool();
        done = true;
    });
    waitFor([&] { return done; });
    return value;
}

// Milliseconds from opening the overlay to the page's first frame.
double openToFirstFrame(QWidget *host, const QString &html) {
    QElapsedTimer t;
    t.start();
    LivePageOverlayInputs in;
    in.slug = QStringLiteral("bench");
    in.name = QStringLiteral("Bench");
    in.htmlCode = html;
    QPointer<LivePageOverlayDialog> overlay = LivePageOverlayDialog::open(host, in);
    waitFor([&] { return overlay && overlay->webPage(); });
    waitFor([&] { return evaluatesTrue(overlay->webPage(), QStringLiteral("window.__painted === true")); });
    const double ms = double(t.nsecsElapsed()) / 1e6;
    overlay->close();
    waitFor([&] { return overlay.isNull(); }, 10000);
    return ms;
}
} // namespace

int main(int argc, char **argv) {
    LivePageScheme::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    BenchKit::privateHome();
    PathUtils::init();
    QWidget host;
    host.resize(480, 800);
    host.show();

    const QString small = pageOf(50 * 1024, QString::fromLatin1(kPaintScript));
    const QString large = pageOf(3 * 1024 * 1024, QString::fromLatin1(kPaintScript));
    std::printf("first opening (50 KB): %.1f ms\n", openToFirstFrame(&host, small));
    std::vector<double> smallRuns, largeRuns;
    for (int i = 0; i < 7; ++i) smallRuns.push_back(openToFirstFrame(&host, small));
    for (int i = 0; i < 7; ++i) largeRuns.push_back(openToFirstFrame(&host, large));
    BenchKit::report(QStringLiteral("open to first frame, 50 KB"), smallRuns);
    BenchKit::report(QStringLiteral("open to first frame, 3 MB"), largeRuns);

    // 1,000 kvdata_get calls, one after another, timed in the page.
    LivePageOverlayInputs in;
    in.slug = QStringLiteral("roundtrip");
    in.htmlCode = pageOf(1024, QStringLiteral(
        "(async function(){ await window.kovra.kv.set('k', 'v'); var t = [];"
        "for (var i = 0; i < 1000; i++) { var s = performance.now(); await window.kovra.kv.get('k');"
        "t.push(performance.now() - s); } window.__times = JSON.stringify(t); })();"));
    QPointer<LivePageOverlayDialog> overlay = LivePageOverlayDialog::open(&host, in);
    waitFor([&] { return overlay && overlay->webPage(); });
    QString times;
    waitFor([&] {
        bool done = false;
        overlay->webPage()->runJavaScript(QStringLiteral("window.__times || ''"), QWebEngineScript::MainWorld,
                                          [&](const QVariant &v) {
                                              times = v.toString();
                                              done = true;
                                          });
        waitFor([&] { return done; });
        return !times.isEmpty();
    }, 120000);
    std::vector<double> samples;
    for (const QJsonValue &v : QJsonDocument::fromJson(times.toUtf8()).array()) samples.push_back(v.toDouble());
    BenchKit::report(QStringLiteral("kvdata_get round trip"), samples, true);
    overlay->close();
    return 0;
}
