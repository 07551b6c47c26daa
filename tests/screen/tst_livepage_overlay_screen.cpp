// The LivePage overlay on real widgets and a real web view: the globals a page reads, data
// that stays data, large pages, the height rule, the error list, the SDK's round trip, the
// switch to another page, closing, what never reaches a page, a render process that ends, and
// pictures of the overlay.

#include "LivePageWebTest.h"
#include "ScreenShots.h"
#include "WidgetTestHost.h"
#include "core/Json.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Clipboard.h"
#include "platform/Preferences.h"
#include "services/livepage/LivePageErrors.h"
#include "services/livepage/LivePageManager.h"
#include "services/livepage/LivePageSession.h"
#include "widgets/livepage/LivePageOverlayDialog.h"
#include "widgets/livepage/LivePageWebPage.h"

#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <QWebEngineView>
#include <csignal>

using namespace LivePageWebTest;

namespace {
// Wraps a body in a complete document. The zero margin replaces the browser's default one, so that
// the document is as tall as its content and the height tests can work with exact numbers; the
// charset line lets the texts hold characters beyond ASCII.
QString page(const QString &body, const QString &head = {}) {
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset='utf-8'>") + head +
           QStringLiteral("<style>html,body{margin:0;padding:0;}</style></head><body>") + body +
           QStringLiteral("</body></html>");
}
} // namespace

// The tests open overlays on a 480 x 800 window and look at them from two sides: through scripts
// evaluated in the page and through the dialog's own widgets. openHtml() fills in the usual inputs
// and hands them to openPage(), which returns once the height has settled, so a test body starts
// with a page that is loaded and laid out.
class TestLivePageOverlay : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_host;
    // Does not own the dialog. It turns null when the dialog is deleted, and the tests use exactly
    // that to tell that closing is complete.
    QPointer<LivePageOverlayDialog> m_overlay;

    // Opens the overlay and waits for its first load and settled height.
    bool openPage(LivePageOverlayInputs inputs) {
        m_overlay = LivePageOverlayDialog::open(m_host->window.get(), std::move(inputs));
        // The spy needs an existing dialog, so it is connected after open() and relies on the
        // signal coming later, out of the event loop. A signal sent inside open() would go
        // uncounted and the wait would end in false.
        QSignalSpy settled(m_overlay.data(), &LivePageOverlayDialog::heightSettled);
        return TestKit::waitFor([&] { return !settled.isEmpty(); });
    }
    bool openHtml(const QString &html, Json data = Json::object()) {
        LivePageOverlayInputs in;
        in.slug = QStringLiteral("demo");
        in.name = QStringLiteral("Demo");
        in.htmlCode = html;
        in.data = std::move(data);
        return openPage(std::move(in));
    }
    QWebEnginePage *web() const { return m_overlay->webPage(); }

    bool shootScreen(const QString &name) {
        // Not a condition wait: lets the web view paint for the picture; it checks nothing.
        QTest::qWait(300);
        // The picture is cut from the screen, not rendered from a widget, so it shows what is
        // displayed there, web view included. grabWindow(0, ...) takes screen coordinates, hence
        // the mapping of the window's corner.
        const QRect area(m_host->window->mapToGlobal(QPoint(0, 0)), m_host->window->size());
        const QImage image =
            QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        return ScreenShots::save(image, name, 8);
    }

private slots:
    void initTestCase() { ScreenShots::setUp(QColor(0xFFD4AF37)); }
    // Qt Test runs this before each test and each data row, so a language chosen by one row is
    // back to English for the next.
    void init() {
        TestKit::freshHome();
        TestKit::switchLanguage("en");
        m_host = std::make_unique<WidgetTestHost>(QSize(480, 800), WidgetTestHost::Navigator::Without);
    }
    // Qt Test also calls this after a failed check, when an overlay may still be open. The overlay
    // goes first and the window it was opened on after it; waiting for the null pointer makes sure
    // that the deletion has happened before the host is destroyed.
    void cleanup() {
        if (m_overlay) {
            m_overlay->close();
            QTRY_VERIFY(m_overlay.isNull());
        }
        m_host.reset();
        TestKit::flushEvents();
    }

    void globalsAndDataThatStaysData() {
        Json data = Json::object();
        // Written unescaped into a script element, this text would close that element and start
        // another one that sets window.p. The checks below want both halves: the string arrives
        // unchanged, and window.p stays undefined because nothing ran.
        data["x"] = "</script><script>window.p=1</script>";
        data["n"] = 3;
        LivePageOverlayInputs in;
        in.slug = QStringLiteral("globals");
        in.htmlCode = page(QStringLiteral("<div id=o style='height:400px'>x</div>"));
        in.data = data;
        in.chatEnvironment = Json::parse(R"({"role":{"name":"Aria"},"mask":null})");
        QVERIFY(openPage(std::move(in)));
        QCOMPARE(evaluate(web(), QStringLiteral("window.kovraLivePageData.x"))->toString(),
                 QStringLiteral("</script><script>window.p=1</script>"));
        QCOMPARE(evaluate(web(), QStringLiteral("window.kovraLivePageData.n"))->toInt(), 3);
        QCOMPARE(evaluate(web(), QStringLiteral("typeof window.p"))->toString(), QStringLiteral("undefined"));
        QCOMPARE(evaluate(web(), QStringLiteral("window.kovra.env.role.name"))->toString(), QStringLiteral("Aria"));
        QCOMPARE(evaluate(web(), QStringLiteral("typeof window.kovra.kv.get + typeof window.kovra.fetch"))->toString(),
                 QStringLiteral("functionfunction"));
        // Each page has an address of its own, not "about:blank".
        QCOMPARE(web()->url().scheme(), QStringLiteral("kovra-livepage"));
    }

    void largePageLoadsAndRuns() {
        // The script comes after at least 3,145,728 characters of markup, so window.ran is only
        // set when the document has arrived and been parsed to its end.
        QString filler;
        while (filler.size() < 3 * 1024 * 1024) filler += QStringLiteral("<p>filler line of a large page</p>\n");
        QVERIFY(openHtml(page(filler + QStringLiteral("<script>window.ran = true;</script>"))));
        QVERIFY(waitUntil(web(), QStringLiteral("window.ran === true")));
    }

    // Expected page heights in a window 800 high, where the maximum is 680. A fixed height of 500
    // gives 520, which is 20 above the content. The 150 px page is expected at the maximum and not
    // at 170, and so is the 100vh page, whose height follows the viewport and so says nothing
    // about its content.
    void heightFollowsTheContent_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("expected"); // -1: the maximum
        QTest::newRow("500 px") << QStringLiteral("<div style='height:500px'></div>") << 520;
        QTest::newRow("150 px") << QStringLiteral("<div style='height:150px'></div>") << -1;
        QTest::newRow("100vh") << QStringLiteral("<div style='height:100vh'></div>") << -1;
    }
    void heightFollowsTheContent() {
        QFETCH(QString, body);
        QFETCH(int, expected);
        QVERIFY(openHtml(page(body)));
        // For the 800 high window this is 680. The rows marked -1 compare with this value, so it
        // is checked first; the panel's width is the window's less 32, here 448.
        const int maximum = m_overlay->maximumPageHeight();
        QCOMPARE(maximum, int(800 * 0.85));
        QCOMPARE(m_overlay->pageHeight(), expected < 0 ? maximum : expected);
        QCOMPARE(m_overlay->panelRect().width(), 480 - 32);
    }

    void errorsCollectBehindTheDot() {
        // The error is thrown from a timer, so it reaches the page as an uncaught error of its own
        // and does not stop the script before console.error() runs.
        QVERIFY(openHtml(page(QStringLiteral("<div style='height:320px'></div>"
                                             "<script>setTimeout(function(){ throw new Error('boom'); }, 0);"
                                             "console.error('x');</script>"))));
        LivePageErrors &errors = m_overlay->session()->errors();
        // Waits for both kinds of entry, since they come in from the page at their own time. The
        // single console.error('x') has to appear as exactly two console entries; with one or
        // three the wait would not succeed. The thrown error is recognised by the [error] prefix
        // of its text and by its message.
        QVERIFY(TestKit::waitFor([&] {
            int console = 0;
            bool boom = false;
            for (const LivePageError &e : errors.entries()) {
                if (e.kind == QLatin1String("console") && e.message == QLatin1String("x")) ++console;
                if (e.text().startsWith(QLatin1String("[error] ")) && e.message.contains(QLatin1String("boom")))
                    boom = true;
            }
            return console == 2 && boom;
        }));
        auto *dot = m_overlay->findChild<QToolButton *>(QStringLiteral("livePageErrorDot"));
        QVERIFY(dot && dot->isVisible());
        QVERIFY(shootScreen(QStringLiteral("livepage_overlay_errors_dot_en")));
        dot->click();
        auto *panel = m_overlay->findChild<QWidget *>(QStringLiteral("livePageErrorPanel"));
        QVERIFY(panel && panel->isVisible());
        QVERIFY(shootScreen(QStringLiteral("livepage_overlay_error_panel_en")));

        // 1,200 reports: the 1,000 newest kept, 50 listed, all kept ones copied.
        QVERIFY(evaluate(web(), QStringLiteral("for (var i = 0; i < 1200; i++) console.error('e' + i); true")));
        QVERIFY(TestKit::waitFor([&] { return errors.entries().size() == LivePageErrors::kKept; }));
        // Not a condition wait: later reports must not grow the list past what it keeps.
        QTest::qWait(300);
        QCOMPARE(errors.entries().size(), LivePageErrors::kKept);
        auto *list = panel->findChild<QListWidget *>(QStringLiteral("livePageErrorList"));
        QCOMPARE(list->count(), LivePageErrors::kListed);
        QVERIFY(WidgetTestHost::click(panel, QStringLiteral("livePageCopyErrors")));
        // Messages such as e1199 hold no line break, so with one line per report the number of
        // lines is the number of reports copied: the kept ones, not just the 50 in the list.
        QCOMPARE(Clipboard::instance().text().split(QLatin1Char('\n')).size(), LivePageErrors::kKept);
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Copied"));
        QVERIFY(WidgetTestHost::click(panel, QStringLiteral("livePageClearErrors")));
        QVERIFY(errors.isEmpty());
        QVERIFY(!panel->isVisible());
        QVERIFY(!dot->isVisible());
    }

    void sdkRoundTripAndSwitch() {
        LivePageManager manager(Preferences::instance());
        bool created = false;
        // runTask() is done with the coroutine before the statement ends. That matters, because
        // the lambda object is a temporary and the coroutine reaches its captures through it.
        QVERIFY(TestKit::runTask([&]() -> QCoro::Task<> {
            created = co_await manager.createLivePage(QStringLiteral("B"), QStringLiteral("b"),
                                                      page(QStringLiteral("<div style='height:330px'>B</div>")),
                                                      std::nullopt, std::nullopt, QStringLiteral(R"({"k":1,"m":1})"));
        }()));
        QVERIFY(created);
        // The read starts only in the callback of the write, so the value got is the one just set.
        // It is compared as text, which holds for the number 10 and the string '10' alike.
        QVERIFY(openHtml(page(QStringLiteral(
            "<div style='height:330px'>A</div><script>"
            "window.kovra.kv.set('k', 10).then(function(r){ window.setOk = r; return window.kovra.kv.get('k'); })"
            ".then(function(v){ window.got = v; });</script>"))));
        QVERIFY(waitUntil(web(), QStringLiteral("window.got !== undefined")));
        QCOMPARE(evaluate(web(), QStringLiteral("window.setOk"))->toBool(), true);
        QCOMPARE(evaluate(web(), QStringLiteral("window.got"))->toString(), QStringLiteral("10"));
        // go() without a slug answers at once, without the native side.
        QVERIFY(evaluate(web(),
                         QStringLiteral("window.kovra.livepage.go('').then(function(r){ window.empty = r; }); true")));
        QVERIFY(waitUntil(web(), QStringLiteral("window.empty !== undefined")));
        QCOMPARE(evaluate(web(), QStringLiteral("window.empty.error"))->toString(), QStringLiteral("slug required"));

        // Connected before the switch is asked for, so that the load of page B cannot be missed.
        QSignalSpy loaded(m_overlay.data(), &LivePageOverlayDialog::pageLoaded);
        QVERIFY(evaluate(web(), QStringLiteral("window.kovra.livepage.go({slug:'b', data:{k:2}}); true")));
        QVERIFY(TestKit::waitFor([&] { return !loaded.isEmpty(); }));
        QCOMPARE(m_overlay->pageUrl().toString(), QStringLiteral("kovra-livepage://b/1"));
        // The left side of && guards against a document that has no data yet. The result merges
        // two sources: B's stored {k:1, m:1} and the {k:2} given to go(). The passed k wins and m
        // stays, which gives {k:2, m:1}.
        QVERIFY(waitUntil(web(), QStringLiteral("window.kovraLivePageData && window.kovraLivePageData.k === 2")));
        QCOMPARE(evaluate(web(), QStringLiteral("JSON.stringify(window.kovraLivePageData)"))->toString(),
                 QStringLiteral(R"({"k":2,"m":1})"));
    }

    // The configuration goes in with the same marker text under four key names, so one search
    // finds a leak of any of them.
    void noSecretReachesThePage() {
        const QString secret = TestKit::markerSecret(1);
        Json api = Json::object();
        for (const char *key : {"apiKey", "summaryApiKey", "visionApiKey", "speechApiKey"})
            api[key] = fromQString(secret);
        api["chatModel"] = "m";
        api["apiBaseUrl"] = "http://127.0.0.1:9/v1";
        LivePageOverlayInputs in;
        in.slug = QStringLiteral("secret");
        in.htmlCode = page(QStringLiteral("<div style='height:320px'></div>"));
        in.apiConfig = api;
        QVERIFY(openPage(std::move(in)));
        const auto all = evaluate(
            web(),
            QStringLiteral(
                "document.documentElement.outerHTML + JSON.stringify(window.kovraLivePageData) + JSON.stringify(window.kovra.env)"));
        QVERIFY(all);
        QVERIFY(!all->toString().contains(secret));
        // An empty text would pass the search above without proving anything.
        QVERIFY(!all->toString().isEmpty());
    }

    void environmentPicturesOnlyAmongLocalFiles() {
        QTemporaryDir dir;
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::green);
        const QString avatar = dir.path() + QStringLiteral("/avatar.png");
        const QString other = dir.path() + QStringLiteral("/other.png");
        // Two equal pictures in the same directory. They differ only in that the avatar is named
        // in the environment, so a different outcome has to come from that.
        QVERIFY(picture.save(avatar) && picture.save(other));
        LivePageOverlayInputs in;
        in.slug = QStringLiteral("pictures");
        // Each probe ends in one of two words, loaded or refused, and the fetch in read or
        // rejected. As each of them is a non-empty string, the wait below can test the three
        // variables for truth, and the comparisons then check which word it was.
        in.htmlCode = page(
            QStringLiteral(
                "<div style='height:320px'></div><script>"
                "function probe(src, name){ var i = new Image(); i.onload = function(){ window[name] = 'loaded'; };"
                "i.onerror = function(){ window[name] = 'refused'; }; i.src = src; }"
                "probe(window.kovra.env.role.avatar, 'avatar'); probe('%1', 'other');"
                "fetch('file:' + '/'.repeat(3) + 'etc/hostname').then(function(){ window.fetched = 'read'; }, function(){ window.fetched = 'rejected'; });"
                "</script>")
                .arg(QUrl::fromLocalFile(other).toString()));
        Json role = Json::object();
        role["avatar"] = fromQString(QUrl::fromLocalFile(avatar).toString());
        Json environment = Json::object();
        environment["role"] = role;
        environment["mask"] = nullptr;
        in.chatEnvironment = environment;
        QVERIFY(openPage(std::move(in)));
        QVERIFY(waitUntil(web(), QStringLiteral("window.avatar && window.other && window.fetched")));
        QCOMPARE(evaluate(web(), QStringLiteral("window.avatar"))->toString(), QStringLiteral("loaded"));
        QCOMPARE(evaluate(web(), QStringLiteral("window.other"))->toString(), QStringLiteral("refused"));
        QCOMPARE(evaluate(web(), QStringLiteral("window.fetched"))->toString(), QStringLiteral("rejected"));
    }

    // A page tries every kind of request of its own, to 127.0.0.1 and through "localhost", and
    // the bridge's fetch to both: a local server that answers everything with CORS allowed
    // receives not one connection, and the bridge's answers say why.
    void pageMakesNoRequestOfItsOwn() {
        TestKit::FakeHttpServer server;
        QVERIFY(server.start());
        TestKit::Response open = TestKit::Response::text("x");
        // Without this header the browser itself would refuse to hand a cross-origin answer to the
        // page, and 'refused' would say nothing about whether the request had been stopped.
        // OPTIONS is answered too, for the same reason with preflights.
        open.header("Access-Control-Allow-Origin", "*");
        for (const char *method : {"GET", "POST", "OPTIONS"}) server.onPrefix(method, QStringLiteral("/"), open);
        const QString loopback = server.baseUrl().toString();
        const QString named = QStringLiteral("http://localhost:%1").arg(server.baseUrl().port());
        const QString socket = QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.baseUrl().port());
        // Each attempt notes its outcome in r under a name, and settle() keeps the first one: a
        // failing WebSocket, for instance, reports an error and then a close. The beacons have no
        // callback, so 'beacon' is set to 'sent' at once and only the server can tell about them.
        // bridge() puts 'refused: ' in front of the error text it gets. %1 to %3 are filled in one
        // step and %4, the port, in the next.
        const QString script = QStringLiteral(R"(
var r = {};
function settle(name, value) { if (!(name in r)) r[name] = value; }
function attempt(name, promise) { promise.then(function () { settle(name, 'answered'); }, function () { settle(name, 'refused'); }); }
attempt('fetch', fetch('%1/fetch'));
attempt('fetchNamed', fetch('%2/fetch'));
attempt('fetchPost', fetch('%1/post', { method: 'POST', body: 'x' }));
var x = new XMLHttpRequest(); x.open('GET', '%1/xhr');
x.onload = function () { settle('xhr', 'answered'); }; x.onerror = function () { settle('xhr', 'refused'); }; x.send();
try { navigator.sendBeacon('%1/beacon', 'x'); navigator.sendBeacon('%2/beacon', 'x'); } catch (e) {}
settle('beacon', 'sent');
try { var ws = new WebSocket('%3');
  ws.onopen = function () { settle('ws', 'answered'); }; ws.onerror = function () { settle('ws', 'refused'); };
  ws.onclose = function () { settle('ws', 'refused'); };
} catch (e) { settle('ws', 'refused'); }
var img = new Image(); img.onload = function () { settle('img', 'answered'); };
img.onerror = function () { settle('img', 'refused'); }; img.src = '%2/img.png';
var s = document.createElement('script'); s.onload = function () { settle('script', 'answered'); };
s.onerror = function () { settle('script', 'refused'); }; s.src = '%1/s.js'; document.head.appendChild(s);
var l = document.createElement('link'); l.rel = 'stylesheet'; l.onload = function () { settle('css', 'answered'); };
l.onerror = function () { settle('css', 'refused'); }; l.href = '%1/c.css'; document.head.appendChild(l);
function bridge(name, url) {
  window.kovra.fetch(url).then(function (a) { settle(name, a.ok ? 'answered' : 'refused: ' + (a.error || '')); },
                               function (e) { settle(name, 'threw: ' + e.message); });
}
bridge('bridge', '%1/bridge'); bridge('bridgeNamed', '%2/bridge'); bridge('bridgeMapped', 'http://[::ffff:127.0.0.1]:%4/bridge');
window.results = r;
)")
                                   .arg(loopback, named, socket)
                                   .arg(server.baseUrl().port());
        QVERIFY(openHtml(
            page(QStringLiteral("<div style='height:320px'></div><script>") + script + QStringLiteral("</script>"))));
        const QStringList kinds = {"fetch", "fetchNamed", "fetchPost", "xhr",    "beacon",      "ws",
                                   "img",   "script",     "css",       "bridge", "bridgeNamed", "bridgeMapped"};
        QVERIFY(waitUntil(web(),
                          QStringLiteral("window.results && ['%1'].every(function (k) { return k in window.results; })")
                              .arg(kinds.join(QStringLiteral("','")))));
        // A request on its way would arrive meanwhile (a busy machine can only make this miss).
        QTest::qWait(500);
        QCOMPARE(server.connectionCount(), 0);
        QVERIFY(server.requests().isEmpty());
        const QVariantMap results = evaluate(web(), QStringLiteral("window.results"))->toMap();
        // The beacon is left out, as its 'sent' is no outcome, and the bridge has texts of its own
        // below. Appending the kind to both sides makes a failed comparison name it.
        for (const QString &kind : {"fetch", "fetchNamed", "fetchPost", "xhr", "ws", "img", "script", "css"})
            QCOMPARE(results.value(kind).toString() + QLatin1Char(' ') + kind, QStringLiteral("refused ") + kind);
        // The first 'refused: ' comes from the script's bridge() function, the second 'Refused: '
        // from the error text of the bridge's answer. For the mapped address only this start is
        // compared.
        QCOMPARE(results.value("bridge").toString(),
                 QStringLiteral("refused: Refused: 127.0.0.1 is a local or private network address"));
        QCOMPARE(results.value("bridgeNamed").toString(),
                 QStringLiteral("refused: Refused: localhost is a local or private network address"));
        QVERIFY(results.value("bridgeMapped").toString().startsWith(QLatin1String("refused: Refused: ")));
    }

    // Four ways out, each with a new overlay and each proven by the pointer turning null: Esc on
    // the dialog, Esc while the web view has the focus, the close button, and a click beside the
    // panel.
    void closesByEscButtonAndBarrier() {
        QVERIFY(openHtml(page(QStringLiteral("<div style='height:320px'></div>"))));
        QTest::keyClick(m_overlay.data(), Qt::Key_Escape);
        QTRY_VERIFY(m_overlay.isNull());

        // Also while the page holds the keyboard.
        QVERIFY(openHtml(page(QStringLiteral("<input id=i autofocus><div style='height:320px'></div>"))));
        m_overlay->activateWindow();
        m_overlay->webView()->setFocus();
        // The view passes its focus on to an inner widget, which is what receives the keys. The
        // key has to go there to show that Esc is noticed although the page has the keyboard.
        QWidget *proxy = m_overlay->webView()->focusProxy() ? m_overlay->webView()->focusProxy() : m_overlay->webView();
        QTRY_VERIFY(proxy->hasFocus());
        QTest::keyClick(proxy, Qt::Key_Escape);
        QTRY_VERIFY(m_overlay.isNull());

        QVERIFY(openHtml(page(QStringLiteral("<div style='height:320px'></div>"))));
        QVERIFY(WidgetTestHost::click(m_overlay, QStringLiteral("livePageClose")));
        QTRY_VERIFY(m_overlay.isNull());

        QVERIFY(openHtml(page(QStringLiteral("<div style='height:320px'></div>"))));
        const QRect panel = m_overlay->panelRect();
        // QRect::bottom() is the last row inside the panel, so a point 8 below it is already
        // outside, on the area around the panel.
        QTest::mouseClick(m_overlay.data(), Qt::LeftButton, {}, QPoint(panel.center().x(), panel.bottom() + 8));
        QTRY_VERIFY(m_overlay.isNull());
    }

    // A render process that ends leaves a notice in the panel; the overlay and the window stay
    // and the overlay still closes.
    void renderProcessEndLeavesANotice_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("hint");
        QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("This page stopped working")
                            << QStringLiteral("Its web process ended; the rest of the application is not affected. "
                                              "Close it and open it again.");
        QTest::newRow("zh") << QStringLiteral("zh") << QStringLiteral("此页面已停止运行")
                            << QStringLiteral("它的网页进程已结束，应用的其他部分不受影响。关闭后重新打开即可。");
    }
    void renderProcessEndLeavesANotice() {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, hint);
        QVERIFY(TestKit::switchLanguage(language));
        QVERIFY(openHtml(page(QStringLiteral("<div style='height:420px'>alive</div>"))));
        // Must be above 0: kill() with 0 would send the signal to the test's own process group.
        const qint64 pid = web()->renderProcessPid();
        QVERIFY(pid > 0);
        QSignalSpy ended(web(), &QWebEnginePage::renderProcessTerminated);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QVERIFY(TestKit::waitFor([&] { return !ended.isEmpty(); }));
        auto *notice = m_overlay->findChild<QWidget *>(QStringLiteral("webProcessNotice"));
        QVERIFY(notice);
        QVERIFY(TestKit::waitFor([&] { return notice->isVisible(); }));
        QVERIFY(!m_overlay->webView()->isVisible());
        QCOMPARE(m_overlay->findChild<QLabel *>(QStringLiteral("webProcessNoticeTitle"))->text(), title);
        QCOMPARE(m_overlay->findChild<QLabel *>(QStringLiteral("webProcessNoticeHint"))->text(), hint);
        QCOMPARE(notice->geometry(), QRect(QPoint(0, 0), m_overlay->panelRect().size()));
        QVERIFY(m_overlay->isVisible() && m_host->window->isVisible());
        QVERIFY(shootScreen(QStringLiteral("livepage_overlay_process_ended_%1").arg(language)));
        QVERIFY(WidgetTestHost::click(m_overlay, QStringLiteral("livePageClose")));
        QTRY_VERIFY(m_overlay.isNull());
    }

    void pictures() {
        for (const char *lang : {"en", "zh"}) {
            QVERIFY(TestKit::switchLanguage(lang));
            QVERIFY(openHtml(
                page(QStringLiteral(
                    "<div style='height:420px;font-family:sans-serif;color:#eee;padding:16px;box-sizing:border-box'>"
                    "<h2>Status 状态</h2><p id=v></p></div>"
                    "<script>document.getElementById('v').textContent = 'HP ' + window.kovraLivePageData.hp;"
                    "console.error('shown in the list');</script>")),
                Json::parse(R"({"hp":42})")));
            // The page logs an error on purpose. Waiting for it here gets the dot into the first
            // picture and gives the click below something to open.
            QVERIFY(TestKit::waitFor([&] { return !m_overlay->session()->errors().isEmpty(); }));
            QVERIFY(shootScreen(QStringLiteral("livepage_overlay_%1").arg(QLatin1String(lang))));
            QVERIFY(WidgetTestHost::click(m_overlay, QStringLiteral("livePageErrorDot")));
            QVERIFY(shootScreen(QStringLiteral("livepage_overlay_error_panel_%1").arg(QLatin1String(lang))));
            m_overlay->close();
            QTRY_VERIFY(m_overlay.isNull());
        }
    }
};

KOVRA_LIVEPAGE_TEST_MAIN(TestLivePageOverlay)
#include "tst_livepage_overlay_screen.moc"
