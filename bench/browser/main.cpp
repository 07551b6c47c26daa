// The browser's per-request and per-page work: the ad blocker's answer for each request, the
// selectors of a page address (10,000 addresses, the built-in rules of 100 openings), and one
// pass of the picture-button script (it runs every 2 s) over a page of 2,000 pictures in the
// web engine, timed inside the page. `--addresses N`, `--openings N` and `--pictures N` change
// the sizes.
#include "BenchKit.h"
#include "pages/browser/BrowserScripts.h"
#include "services/browser/AdBlockerService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>

namespace {

QVariant run(QWebEnginePage *page, const QString &script) {
    QEventLoop loop;
    QVariant out;
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant &value) {
        out = value;
        loop.quit();
    });
    loop.exec();
    return out;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    BenchKit::privateHome();
    const int openings = std::max(1, BenchKit::intOption("openings", 100));
    const int addresses = std::max(1, BenchKit::intOption("addresses", 10000));
    const int pictures = std::max(1, BenchKit::intOption("pictures", 2000));
    AdBlockerService &ads = AdBlockerService::instance();
    for (int opening = 0; opening < openings; ++opening) ads.addBuiltInRules(QStringLiteral("site.test"));

    std::vector<QUrl> urls;
    std::vector<QString> texts;
    for (int i = 0; i < addresses; ++i) {
        const QString text = QStringLiteral("https://%1.example%2.test/path/%3?q=%4")
                                 .arg(i % 3 == 0 ? QStringLiteral("www.site") : QStringLiteral("img"))
                                 .arg(i % 17)
                                 .arg(i)
                                 .arg(i * 7);
        texts.push_back(text);
        urls.emplace_back(text);
    }
    volatile int sink = 0;
    const double blockMs = BenchKit::measure(QStringLiteral("shouldBlockUrl x %1").arg(addresses), 21, [&] {
        for (const QUrl &url : urls) sink = sink + ads.shouldBlockUrl(url);
    });
    std::printf("shouldBlockUrl: %.3f us per call\n", blockMs * 1000.0 / addresses);
    const double cssMs = BenchKit::measure(QStringLiteral("getCssRulesForUrl x %1").arg(addresses), 11, [&] {
        for (const QString &text : texts) sink = sink + int(ads.getCssRulesForUrl(text).size());
    });
    std::printf("getCssRulesForUrl: %.3f us per call\n", cssMs * 1000.0 / addresses);

    // 2,000 pictures, a tenth of them large enough for a button.
    QString html = QStringLiteral("<html><body>");
    for (int i = 0; i < pictures; ++i) {
        const int side = i % 10 == 0 ? 700 : 100;
        html += QStringLiteral("<div><img src=\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' "
                               "width='%1' height='%1'%3E%3C/svg%3E\" alt='p%2'></div>")
                    .arg(side)
                    .arg(i);
    }
    html += QStringLiteral("</body></html>");
    QWebEngineView view;
    view.resize(1000, 800);
    view.show();
    QEventLoop loaded;
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, &loaded, &QEventLoop::quit);
    view.setHtml(html, QUrl(QStringLiteral("https://bench.test/")));
    loaded.exec();
    // The script's own set-up, then passes over pictures it has all seen (the 2 s timer's case)
    // and first passes over fresh pictures.
    run(view.page(), QStringLiteral("window.callHandler = function() {};"));
    run(view.page(), BrowserScripts::pictureButtons(QStringLiteral("Image to card")));
    QTimer::singleShot(500, &app, [] {});
    std::vector<double> repeat, fresh;
    for (int i = 0; i < 15; ++i) {
        repeat.push_back(run(view.page(), QStringLiteral("(function(){var t=performance.now();window.__kovraCardifyPass();"
                                                         "return performance.now()-t;})()"))
                             .toDouble());
        fresh.push_back(
            run(view.page(),
                QStringLiteral("(function(){document.querySelectorAll('img').forEach(function(i){"
                               "i.removeAttribute('data-cardify-processed');});"
                               "document.querySelectorAll('.cardify-convert-btn').forEach(function(b){b.remove();});"
                               "var t=performance.now();window.__kovraCardifyPass();"
                               "return performance.now()-t;})()"))
                .toDouble());
    }
    BenchKit::report(QStringLiteral("picture pass, %1 pictures seen").arg(pictures), repeat);
    BenchKit::report(QStringLiteral("picture pass, %1 fresh pictures").arg(pictures), fresh);
    std::printf("buttons: %d\n",
                run(view.page(), QStringLiteral("document.querySelectorAll('.cardify-convert-btn').length")).toInt());
    return sink == -1 ? 1 : 0;
}
