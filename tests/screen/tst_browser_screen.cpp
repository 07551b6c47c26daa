// The browser page with the real web engine against the kit's local server: faces and back
// handling, the agents, the ad blocker in pages, the picture buttons and their bridge, the
// scroll events, blob and navigation downloads, picture to role, a render process that ends,
// and screenshots in both languages.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/Deployment.h"
#include "core/FireAndForget.h"
#include "http/FakeHttpServer.h"
#include "pages/browser/BrowserListsSeam.h"
#include "pages/browser/BrowserPage.h"
#include "pages/browser/BrowserScripts.h"
#include "pages/browser/BrowserWebView.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/browser/AdBlockerService.h"
#include "services/browser/BrowserAddress.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/navigation/AppNavigator.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <csignal>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

// Loads small pages from a local server into the real browser page and checks what the engine, the
// injected scripts and the surrounding window make of them. The server is shared by the tests,
// while the host window is made anew for each. A test registers its routes, calls open(), loads an
// address and waits with loaded(); after that run() and until() read the page through scripts, and
// clickAt() sends it real mouse input. Replies from the engine arrive through the event loop, so
// the helpers wait instead of reading at once.
QByteArray pngOf(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(200, 80, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The charset is stated because the bodies are UTF-8 bytes built from Qt strings.
Response html(const QByteArray &body) { return Response::text(body, 200, "text/html; charset=utf-8"); }

// Runs a script in the page and waits for its value.
QVariant run(BrowserPage *page, const QString &script,
             QWebEngineScript::ScriptWorldId world = QWebEngineScript::ApplicationWorld) {
    // Without a view the value is an invalid QVariant, whose toBool() is false, so until() and
    // loaded() simply go on polling. By default the script runs in the application world, which
    // shares the page's DOM but not its JavaScript variables; a test that needs those passes
    // MainWorld.
    if (!page->webView()) return {};
    bool done = false;
    QVariant out;
    page->webView()->page()->runJavaScript(script, world, [&](const QVariant &value) {
        out = value;
        done = true;
    });
    // runJavaScript() returns at once and delivers the value from the event loop, so the loop has
    // to turn until the callback has run.
    TestKit::waitFor([&] { return done; });
    return out;
}

// Waits until the script's value is true.
bool until(BrowserPage *page, const QString &condition, int timeoutMs = TestKit::kPatienceMs) {
    // The double negation turns whatever the condition gives into a real boolean. An element found
    // by querySelector, for example, arrives as true and not as an object that QVariant would read
    // as false.
    return TestKit::waitFor([&] { return run(page, QStringLiteral("!!(") + condition + QLatin1Char(')')).toBool(); },
                            timeoutMs);
}

// Waits until the page has finished loading and its scripts are in. The cheap checks on the widget
// come first, so scripts are run only when a view exists and neither loading nor injections are
// pending. The last flag is read in the application world, and without it a test could look for
// picture buttons before their script has run.
bool loaded(BrowserPage *page) {
    return TestKit::waitFor([page] {
        return page->webView() && !page->isLoading() && !page->injectionsPending() &&
               run(page, QStringLiteral("document.readyState")).toString() == QStringLiteral("complete") &&
               run(page, QStringLiteral("!!window.__kovraCardifyInstalled")).toBool();
    });
}

// The centre of an element of the page in the view's coordinates.
QPoint centreOf(BrowserPage *page, const QString &selector) {
    // The selector is written into the script as a JSON string, which adds the quotes and escapes
    // those inside it. The rectangle is relative to the visible part of the page, so its centre
    // can serve as a position in the view: an 800 by 600 picture at the top left corner gives
    // (400, 300).
    const QVariantList box = run(page, QStringLiteral("(function(){var r=document.querySelector(%1).getBoundingClientRect();"
                                                      "return [r.left + r.width / 2, r.top + r.height / 2];})()")
                                           .arg(QString::fromUtf8(Json(fromQString(selector)).dump().c_str())))
                                 .toList();
    // A selector without a match makes the script fail, so no pair comes back and the result is
    // the point (0, 0).
    if (box.size() != 2) return {};
    return QPoint(int(box[0].toDouble()), int(box[1].toDouble()));
}

// A real (trusted) click at a point of the view.
void clickAt(BrowserPage *page, const QPoint &point) {
    // QWebEngineView takes its input through a child widget, which is its focus proxy. Events sent
    // to the view itself would not reach the page.
    QWidget *target = page->webView()->focusProxy();
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, point);
}

} // namespace

// Tests share the server, the routes of the navigator and several process-wide settings. init()
// clears what a test may have left in the server and the ad blocker, and tests that set further
// replacements put them back themselves.
class TestBrowserScreen : public QObject {
    Q_OBJECT
    FakeHttpServer m_server;
    // Owns the window and its navigator from init() to cleanup(), so pages opened by a test end
    // with it.
    std::unique_ptr<WidgetTestHost> m_host;
    // A QPointer, because the host destroys the page and this then reads as null instead of
    // dangling.
    QPointer<BrowserPage> m_page;
    // Arguments of the latest push to the image-to-card route. The counter beside it tells a
    // repeated push from a single one, and shows when nothing was pushed.
    Json m_imageToCard;
    int m_imageToCardPushes = 0;

    BrowserPage *open() {
        // A page below, as the home page is below the browser in the application.
        if (m_host->nav->depth() == 0) m_host->nav->push(new QLabel(QStringLiteral("below")), QStringLiteral("/below"));
        // The page is opened by its route name, as registered in initTestCase(). The cast gives
        // null if something else is on top, which the caller can check.
        m_host->nav->pushNamed(QStringLiteral("/browser"));
        m_page = qobject_cast<BrowserPage *>(m_host->nav->currentPage());
        return m_page;
    }
    QString url(const QString &path) const { return m_server.url(path).toString(); }

private slots:
    void initTestCase() {
        ScreenShots::setUp(QColor(0x6750A4));
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        QVERIFY(m_server.start());
        BrowserPage::registerRoute();
        // Puts a plain label in place of the real image-to-card page and records what it was
        // called with. The lambda holds this object, so the route is taken out again in
        // cleanupTestCase().
        AppNavigator::registerRoute(QStringLiteral("/image_to_card"), [this](const Json &arguments) {
            m_imageToCard = arguments;
            ++m_imageToCardPushes;
            auto *fake = new QLabel(QStringLiteral("image to card"));
            fake->setObjectName(QStringLiteral("FakeImageToCard"));
            return fake;
        });
        Deployment::setValueForTests("browser_search_host", QStringLiteral("search.example.test"));
        // The engine here does not resolve "localhost"; the site is the server's address instead.
        Deployment::setValueForTests("ad_blocker_site", QStringLiteral("127.0.0.1"));
    }
    void init() {
        TestKit::freshHome();
        // The blocker is one instance for the whole process, so rules added by an earlier test
        // have to go before a new page is opened.
        AdBlockerService::instance().resetForTests();
        m_server.clearRoutes();
        m_server.clearRequests();
        m_imageToCard = Json();
        m_imageToCardPushes = 0;
        m_host = std::make_unique<WidgetTestHost>(QSize(1000, 800));
    }
    void cleanup() {
        // The window goes first and the events are run afterwards, so that deletions it has put
        // off are done before the next test starts.
        m_host.reset();
        QVERIFY(TestKit::flushEvents());
    }
    void cleanupTestCase() {
        // An empty optional takes the test's value away again.
        Deployment::setValueForTests("browser_search_host", std::nullopt);
        Deployment::setValueForTests("ad_blocker_site", std::nullopt);
        AppNavigator::unregisterRoute(QStringLiteral("/image_to_card"));
        AppNavigator::unregisterRoute(QStringLiteral("/browser"));
    }

    void homeFaceBackAndTitle() {
        // No title element, so that the bar has nothing but the address to show.
        m_server.on("GET", "/plain", html("<html><body><p>no title</p></body></html>"));
        BrowserPage *page = open();
        QVERIFY(page);
        QVERIFY(!page->isShowingWebFace());
        QVERIFY(AppNavigator::hasRoute(QStringLiteral("/browser")));
        // Without the lists feature its buttons say why they do nothing.
        auto *bookmarks = page->findChild<QToolButton *>(QStringLiteral("BrowserBookmarksButton"));
        QVERIFY(bookmarks && !bookmarks->isEnabled() && !bookmarks->toolTip().isEmpty());

        page->loadUrl(url("/plain"));
        QVERIFY(page->isShowingWebFace());
        QVERIFY(loaded(page));
        // A page without a title is named by its address once loaded, which is then not repeated
        // under it.
        QCOMPARE(page->currentAddress(), url("/plain"));
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("BrowserTitle"))->text(), url("/plain"));
        QVERIFY(!page->findChild<QLabel *>(QStringLiteral("BrowserAddress"))->isVisible());
        QVERIFY(!page->findChild<QToolButton *>(QStringLiteral("BrowserBackButton"))->isEnabled());

        // Esc from the web view, without web history: the home face.
        m_host->window->activateWindow();
        // Keyboard focus belongs to the active window. Without this wait
        // QApplication::focusWidget() below could be null.
        QVERIFY(QTest::qWaitForWindowActive(m_host->window.get()));
        page->webView()->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(TestKit::waitFor([page] { return !page->isShowingWebFace(); }));
        // Both outcomes count: the view may be gone, or may still exist but be hidden behind the
        // home face.
        QVERIFY(!page->webView() || !page->webView()->isVisible());
        // Taken before the second step back, so the check is that exactly one page was removed,
        // whatever the depth was.
        const int depth = m_host->nav->depth();
        page->handleBack(); // again: the page closes
        QVERIFY(TestKit::waitFor([&] { return m_host->nav->depth() == depth - 1; }));
    }

    // At the window's first width a long title and address end in "…" and show whole in their
    // tooltips, inside the bar; pictures in both languages.
    void longTitleAndAddressFit_data() { ScreenShots::bothLanguages(); }
    void longTitleAndAddressFit() {
        QFETCH(QString, language);
        QVERIFY(TestKit::switchLanguage(language));
        const QString title = QStringLiteral("The Gallery of the Northern Kingdoms and their Forgotten Lore");
        const QString path = QStringLiteral("/a/rather/long/path/to/the/gallery/of/the/northern/kingdoms.html");
        m_server.on("GET", path,
                    html("<html><head><title>" + title.toUtf8() + "</title></head><body>gallery</body></html>"));
        // Narrowed before the page is opened, so that title and address are laid out at this width
        // from the start.
        m_host->window->resize(400, 800);
        BrowserPage *page = open();
        page->loadUrl(url(path));
        QVERIFY(loaded(page));
        // The title reaches the page by its own signal, so it is awaited separately from the end
        // of loading.
        QVERIFY(TestKit::waitFor([&] { return page->pageTitle() == title; }));
        QVERIFY(TestKit::flushEvents());
        // Problems are gathered and reported at the end. A check that failed inside the loop would
        // leave the method before the picture was taken and the language put back.
        QStringList problems;
        // Pairs each label with the full text it stands for, since the label's own text may have
        // been shortened to fit.
        for (const auto &[name, full] : {std::pair<QString, QString>(QStringLiteral("BrowserTitle"), title),
                                         std::pair<QString, QString>(QStringLiteral("BrowserAddress"), url(path))}) {
            auto *label = page->findChild<QLabel *>(name);
            QVERIFY(label && label->isVisible());
            const QString problem = WidgetTest::lineFitProblem(label, label->text(), full, label->toolTip());
            if (!problem.isEmpty()) problems << problem;
        }
        QVERIFY(ScreenShots::shoot(m_host->window.get(), QStringLiteral("browser_long_address_") + language, 250));
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void desktopToggleChangesOnlyTheAgent() {
        m_server.on("GET", "/ua", html("<html><head><title>Agent</title></head><body>ua</body></html>"));
        BrowserPage *page = open();
        page->loadUrl(url("/ua"));
        QVERIFY(loaded(page));
        // The agent is compared twice, as scripts see it here and as the server received it below,
        // because the two could differ.
        QCOMPARE(run(page, QStringLiteral("navigator.userAgent")).toString(), BrowserAddress::mobileUserAgent());
        // The served HTML has no viewport tag, so the one found here was added by the browser
        // page.
        QCOMPARE(run(page, QStringLiteral("document.querySelector('meta[name=viewport]').content")).toString(),
                 QStringLiteral("width=device-width, initial-scale=1.0"));
        QCOMPARE(QString::fromUtf8(m_server.lastRequest().header("User-Agent")), BrowserAddress::mobileUserAgent());

        page->toggleDesktopMode();
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Switched to desktop mode"));
        QCOMPARE(page->menu()->findChild<QAction *>(QStringLiteral("toggle_desktop_mode"))->text(),
                 QStringLiteral("✅ Desktop mode"));
        // The toggle returns before the new agent is in use, so its effect is polled for. The
        // following loaded() then waits for the page and its scripts once more.
        QVERIFY(TestKit::waitFor([&] {
            return run(page, QStringLiteral("navigator.userAgent")).toString() == BrowserAddress::desktopUserAgent();
        }));
        QVERIFY(loaded(page));
        QVERIFY(until(page, QStringLiteral("document.querySelector('meta[name=viewport]').content == 'width=1024'")));
        QCOMPARE(QString::fromUtf8(m_server.lastRequest().header("User-Agent")), BrowserAddress::desktopUserAgent());

        // A new opening is mobile again.
        m_host->nav->pop();
        // Pops the old page and opens a new one, because desktop mode is kept by the page and is
        // expected to end with it.
        BrowserPage *again = open();
        QVERIFY(!again->isDesktopMode());
        again->loadUrl(url("/ua"));
        QVERIFY(loaded(again));
        QCOMPARE(run(again, QStringLiteral("navigator.userAgent")).toString(), BrowserAddress::mobileUserAgent());
    }

    void adBlockerInThePage() {
        // Holds one element that a hiding rule matches, one paragraph that must stay, and a script
        // to be stopped at the network.
        const QByteArray body = "<html><head><title>Ads</title><script src='/ad.js'></script></head><body>"
                                "<div class='ad-frame-container' id='a1'>ad</div><p id='keep'>text</p></body></html>";
        m_server.on("GET", "/ads", html(body));
        m_server.on("GET", "/ad.js", Response::text("window.adLoaded = true;", 200, "text/javascript"));
        // The rule has to exist before the load starts, since the script is requested while the
        // page is being read.
        AdBlockerService::instance().addBlockRuleForTests(QStringLiteral("/ad.js"));
        BrowserPage *page = open();
        page->loadUrl(url("/ads"));
        QVERIFY(loaded(page));
        QVERIFY(until(page, QStringLiteral("document.getElementById('a1').getAttribute('data-adblocked') == 'true'")));
        // The hiding style must be marked important, or a style sheet with an important display
        // rule could show the element again.
        QCOMPARE(
            run(page, QStringLiteral("document.getElementById('a1').style.getPropertyPriority('display')")).toString(),
            QStringLiteral("important"));
        QCOMPARE(run(page, QStringLiteral("getComputedStyle(document.getElementById('keep')).display")).toString(),
                 QStringLiteral("block"));
        // A later match is hidden too.
        run(page, QStringLiteral("var d=document.createElement('div');d.className='ad-frame-container';d.id='a2';"
                                 "document.body.appendChild(d);"));
        // The element was added after loading, so this holds only if the hiding also follows later
        // changes to the document.
        QVERIFY(until(page, QStringLiteral("document.getElementById('a2').getAttribute('data-adblocked') == 'true'")));
        // The seeded block rule kept the script off the network.
        QCOMPARE(run(page, QStringLiteral("window.adLoaded === true"), QWebEngineScript::MainWorld).toBool(), false);
        // The variable tested above would also be unset if the script had been fetched and not
        // run. The server's own record shows that it was not requested.
        for (const TestKit::RecordedRequest &request : m_server.requests())
            QVERIFY(request.path != QStringLiteral("/ad.js"));
        // Three openings leave the four built-in rules.
        m_host->nav->pop();
        open();
        // The count is still four after another opening, so opening a page does not add the
        // built-in rules again.
        QCOMPARE(AdBlockerService::instance().getAllCssRules().size(), 4);
    }

    void pictureButtonsAndTheBridge() {
        m_server.on("GET", "/big.png", Response::text(pngOf(800, 600), 200, "image/png"));
        m_server.on("GET", "/wide.png", Response::text(pngOf(1200, 500), 200, "image/png"));
        // Three cases: a picture of 800 by 600 alone, one of 1200 by 500 alone, and two pictures
        // within one container.
        m_server.on("GET", "/pics",
                    html("<html><head><title>Pics</title></head><body style='margin:0'>"
                         "<div id='one'><img id='big' src='/big.png'></div>"
                         "<div id='two'><img id='wide' src='/wide.png'></div>"
                         "<div id='pair'><img src='/big.png?a'><img src='/big.png?b'></div>"
                         "</body></html>"));
        BrowserPage *page = open();
        page->loadUrl(url("/pics"));
        QVERIFY(loaded(page));
        // Two buttons in total: one for the first block, none for the wide picture and one for the
        // pair, as the next three checks break down.
        QVERIFY(until(page, QStringLiteral("document.querySelectorAll('.cardify-convert-btn').length == 2")));
        QCOMPARE(run(page, QStringLiteral("document.querySelectorAll('#one .cardify-convert-btn').length")).toInt(), 1);
        QCOMPARE(run(page, QStringLiteral("document.querySelectorAll('#two .cardify-convert-btn').length")).toInt(), 0);
        QCOMPARE(run(page, QStringLiteral("document.querySelectorAll('#pair .cardify-convert-btn').length")).toInt(), 1);
        const QString button = QStringLiteral("document.querySelector('#one .cardify-convert-btn')");
        QCOMPARE(run(page, button + QStringLiteral(".textContent")).toString(), QStringLiteral("Image to card"));
        QCOMPARE(run(page, QStringLiteral("getComputedStyle(%1).zIndex").arg(button)).toString(), QStringLiteral("9999"));
        QCOMPARE(run(page, QStringLiteral("getComputedStyle(%1).top").arg(button)).toString(), QStringLiteral("10px"));
        QCOMPARE(run(page, QStringLiteral("getComputedStyle(%1).right").arg(button)).toString(), QStringLiteral("10px"));

        // The page's world has no bridge, and its own click on the button reaches nothing.
        QCOMPARE(run(page, QStringLiteral("typeof qt === 'undefined' || !qt.webChannelTransport"),
                     QWebEngineScript::MainWorld)
                     .toBool(),
                 true);
        run(page, QStringLiteral("document.querySelector('#one .cardify-convert-btn').click()"),
            QWebEngineScript::MainWorld);
        // Not a condition wait: a click from the page's script must open nothing.
        QTest::qWait(300);
        // The button stands in the shared DOM, so the page can call click() on it. Such a click is
        // not marked as trusted by the engine, and it must not lead to a push.
        QCOMPARE(m_imageToCardPushes, 0);

        // A real click opens the image-to-card page with the resolved address.
        const QPoint at = centreOf(page, QStringLiteral("#one .cardify-convert-btn"));
        // Goes through the widget as mouse input, so the page sees a trusted click, unlike the
        // scripted one above.
        clickAt(page, at);
        QVERIFY(TestKit::waitFor([this] { return m_imageToCardPushes == 1; }));
        // The picture's src is the relative "/big.png"; the argument must be the full address,
        // which is what the next page can fetch.
        QCOMPARE(toQString(m_imageToCard.value("pictureUrl", std::string())), url("/big.png"));
        QCOMPARE(toQString(m_imageToCard.value("sourcePageUrl", std::string())), url("/pics"));
        // Returns to the browser page, which was kept below the pushed label with its document
        // still loaded.
        m_host->nav->pop();

        // A later picture gets its button soon; a second injection removes the buttons and
        // skips the pictures it has seen.
        run(page,
            QStringLiteral("var d=document.createElement('div');d.id='late';d.innerHTML=\"<img src='/big.png?late'>\";"
                           "document.body.appendChild(d);"),
            QWebEngineScript::MainWorld);
        // The picture was inserted after loading and has to be fetched first, so its button is
        // polled for.
        QVERIFY(until(page, QStringLiteral("document.querySelectorAll('#late .cardify-convert-btn').length == 1")));
        run(page, BrowserScripts::pictureButtons(QStringLiteral("Image to card")));
        QCOMPARE(run(page, QStringLiteral("document.querySelectorAll('.cardify-convert-btn').length")).toInt(), 0);
    }

    void scrollEventsSlideTheAppBar() {
        // The body is 5000 px high so that the scroll positions used below exist in an 800 px
        // window.
        m_server.on("GET", "/long",
                    html("<html><head><title>Long</title></head><body style='height:5000px'>x</body></html>"));
        BrowserPage *page = open();
        page->loadUrl(url("/long"));
        QVERIFY(loaded(page));
        QVERIFY(page->isAppBarVisible());
        run(page,
            QStringLiteral("window.scrollTo(0, 200); window.dispatchEvent(new WheelEvent('wheel', {deltaY: 100}));"));
        QVERIFY(TestKit::waitFor([page] { return !page->isAppBarVisible(); }));
        auto *bar = page->findChild<QWidget *>(QStringLiteral("BrowserWebBar"));
        // The flag changes before the bar has finished sliding, so the height is awaited
        // separately until it reaches 0.
        QVERIFY(TestKit::waitFor([bar] { return bar->height() == 0; }, 5000));
        run(page,
            QStringLiteral("window.scrollTo(0, 100); window.dispatchEvent(new WheelEvent('wheel', {deltaY: -50}));"));
        // An upward wheel step brings the bar back although the page is still scrolled 100 px
        // down.
        QVERIFY(TestKit::waitFor([page] { return page->isAppBarVisible(); }));
        // A touch scroll of 20 px sends nothing.
        run(page, QStringLiteral("window.scrollTo(0, 300); window.dispatchEvent(new Event('touchstart'));"
                                 "window.dispatchEvent(new Event('touchmove')); window.scrollTo(0, 320);"
                                 "window.dispatchEvent(new Event('touchend'));"));
        // Not a condition wait: the short touch scroll must not hide the bar.
        QTest::qWait(300);
        // The move from 300 to 320 is downward, the direction that hid the bar before, so a
        // visible bar shows that the short distance was ignored.
        QVERIFY(page->isAppBarVisible());
    }

    void blobAndNavigationDownloads() {
        // The blob address exists only inside the running page, so the page's own script creates
        // it and sets it on the link. Both links have a fixed size, which gives the clicks an area
        // to hit.
        m_server.on("GET", "/blob",
                    html("<html><head><title>Blob</title></head><body>"
                         "<a id='save' href='#' style='display:block;width:200px;height:40px'>save</a>"
                         "<a id='miss' href='/c.json' style='display:block;width:200px;height:40px'>miss</a>"
                         "<script>document.getElementById('save').href = URL.createObjectURL("
                         "new Blob(['hello blob'], {type: 'text/plain'}));</script></body></html>"));
        // Answers with status 404 but with a titled HTML body, so the test can tell the failed
        // download from the page that is shown afterwards.
        m_server.on("GET", "/c.json",
                    Response::text("<html><head><title>Missing</title></head><body>404</body></html>", 404, "text/html"));
        BrowserPage *page = open();
        page->loadUrl(url("/blob"));
        QVERIFY(loaded(page));
        clickAt(page, centreOf(page, QStringLiteral("#save")));
        // The link names no file, and the saved file is called plainly "download".
        const QString saved = DataRoot::documentsRoot() + QStringLiteral("/download");
        QVERIFY(TestKit::waitFor([&] { return QFile::exists(saved); }));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("hello blob"));
        QVERIFY(TestKit::waitFor([] { return WidgetTestHost::toast() == QStringLiteral("Save success"); }));
        // Not a condition wait: gives a second save the chance to come; there must be none.
        QTest::qWait(300);
        // A second save of the same name would be put beside the first as "download (1)", so its
        // absence shows that one click saved once.
        QVERIFY(!QFile::exists(saved + QStringLiteral(" (1)")));
        // Data that is not Base64 fails with the decoder's text.
        run(page, QStringLiteral("window.callHandler('downloadData', {data: '!!!'})"));
        QVERIFY(TestKit::waitFor(
            [] { return WidgetTestHost::toast() == QStringLiteral("Download failed: Data is not valid Base64"); }));

        // A ".json" link answered 404: the toast, then the page shows what the address serves.
        clickAt(page, centreOf(page, QStringLiteral("#miss")));
        QVERIFY(TestKit::waitFor([] {
            return WidgetTestHost::toast() == QStringLiteral("Download failed: Cannot get data from URL: 404");
        }));
        // The toast comes from the download attempt and the title from the navigation after it, so
        // both steps are seen.
        QVERIFY(TestKit::waitFor([page] { return page->pageTitle() == QStringLiteral("Missing"); }));
    }

    void contextMenuPictureToRole() {
        m_server.on("GET", "/big.png", Response::text(pngOf(800, 600), 200, "image/png"));
        // The address is chosen to be awkward to quote: after HTML decoding the src attribute
        // reads /big.png?x="a\b, with a double quote and a backslash.
        m_server.on("GET", "/ctx",
                    html("<html><head><title>Gallery</title></head><body style='margin:0'>"
                         "<div><p>A painting of a quiet harbour</p>"
                         "<img id='p' src='/big.png?x=&quot;a\\b' alt='Harbour' title='Dawn'></div>"
                         "</body></html>"));
        BrowserPage *page = open();
        page->loadUrl(url("/ctx"));
        QVERIFY(loaded(page));
        // getAttribute() gives the address as written in the document. The src property used
        // further down gives the resolved one.
        const QString address = run(page, QStringLiteral("document.getElementById('p').getAttribute('src')")).toString();
        // The context script finds a picture whose address holds a quote and a backslash.
        const QString context = run(page, BrowserScripts::pictureContext(address)).toString();
        QVERIFY2(context.startsWith(QStringLiteral("页面标题: Gallery\n")), qPrintable(context));
        QVERIFY(context.contains(QStringLiteral("图片描述: Harbour\n")));
        QVERIFY(context.contains(QStringLiteral("图片标题: Dawn")));
        QVERIFY(context.contains(QStringLiteral("A painting of a quiet harbour")));

        // The dialog's answer is set in advance, because the call below is awaited to its end and
        // leaves no moment to press a button.
        DialogAwait::setNextAnswer(QStringLiteral("browserImageDialog"), QDialog::Accepted);
        // The resolved address, as the engine reports a picture.
        const QString picture = run(page, QStringLiteral("document.getElementById('p').src")).toString();
        TestKit::wait(page->showImageDialog(picture));
        QCOMPARE(m_imageToCardPushes, 1);
        QCOMPARE(toQString(m_imageToCard.value("pictureUrl", std::string())), picture);
        QCOMPARE(toQString(m_imageToCard.value("sourcePageUrl", std::string())), url("/ctx"));
        // The context sent along equals the one found with the unresolved address, so both forms
        // lead to the same picture.
        QCOMPARE(toQString(m_imageToCard.value("pageContextText", std::string())), context);
        m_host->nav->pop();

        // A right click on the picture offers "Image to card"; confirmed, the page opens.
        DialogAwait::setNextAnswer(QStringLiteral("browserImageDialog"), QDialog::Accepted);
        QTest::mouseClick(page->webView()->focusProxy(), Qt::RightButton, Qt::NoModifier, centreOf(page, "#p"));
        QMenu *menu = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            // The menu is a window of its own and not a child of the page, so it is found as the
            // application's active popup.
            menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        }));
        QAction *toCard = menu->findChild<QAction *>(QStringLiteral("BrowserImageToCardAction"));
        QVERIFY(toCard);
        QCOMPARE(toCard->text(), QStringLiteral("Image to card"));
        toCard->trigger();
        // Triggering the action from code does not close the menu, and an open popup would go on
        // taking the input.
        menu->close();
        QVERIFY(TestKit::waitFor([this] { return m_imageToCardPushes == 2; }));
        // Compared as QUrl values, so two spellings of the same address do not count as different.
        QCOMPARE(QUrl(toQString(m_imageToCard.value("pictureUrl", std::string()))), QUrl(picture));
        QCOMPARE(toQString(m_imageToCard.value("pageContextText", std::string())), context);
        m_host->nav->pop();

        // Only http and https pictures go on.
        DialogAwait::setNextAnswer(QStringLiteral("browserImageDialog"), QDialog::Accepted);
        TestKit::wait(page->showImageDialog(QStringLiteral("data:image/png;base64,AAAA")));
        // The count stays at 2 although the dialog was set to be accepted, so the data address was
        // turned away.
        QCOMPARE(m_imageToCardPushes, 2);
    }

    void listsThroughTheSeam() {
        // One instance for the process. The functions set here refer to local variables, so the
        // seam is put back to its empty state at the end of the test.
        BrowserListsSeam &seam = BrowserListsSeam::instance();
        QList<std::pair<QString, QString>> visits;
        QStringList bookmarks;
        int builds = 0;
        seam.recordVisit = [&](const QString &url, const QString &title) { visits.append({url, title}); };
        // Returns false for an address that is already held, which is what leads to the second of
        // the two toasts checked below.
        seam.addBookmark = [&](const QString &url, const QString &) {
            if (bookmarks.contains(url)) return false;
            bookmarks.prepend(url);
            return true;
        };
        // Builds a home face with one button in place of the real lists. The hooks are copied into
        // the click handler, since the parameter is gone by the time of the click.
        seam.homeListsFactory = [&](QWidget *parent, BrowserHomeHooks hooks) -> QWidget * {
            ++builds;
            auto *tile = new QPushButton(QStringLiteral("tile"), parent);
            tile->setObjectName(QStringLiteral("FakeTile"));
            const QString target = url("/titled");
            QObject::connect(tile, &QPushButton::clicked, tile, [hooks, target] { hooks.openUrl(target); });
            return tile;
        };
        // Answers at once with an address, as if the user had picked an entry in the history
        // manager.
        seam.showHistoryManager = [this](QWidget *) -> QCoro::Task<QString> { co_return url("/plain"); };
        m_server.on("GET", "/plain", html("<html><body>no title</body></html>"));
        m_server.on("GET", "/titled", html("<html><head><title>Titled</title></head><body>t</body></html>"));

        BrowserPage *page = open();
        QCOMPARE(builds, 1);
        // The history button is enabled because its function is set; the bookmarks button stays
        // disabled because its own was left empty. The buttons are thus judged one by one.
        QVERIFY(page->findChild<QToolButton *>(QStringLiteral("BrowserHistoryButton"))->isEnabled());
        QVERIFY(!page->findChild<QToolButton *>(QStringLiteral("BrowserBookmarksButton"))->isEnabled());
        // The click goes through the hook to the page, which loads the address and then reports
        // the visit with its title.
        QVERIFY(WidgetTestHost::click(page, QStringLiteral("FakeTile")));
        QVERIFY(loaded(page));
        QCOMPARE(visits.value(0), (std::pair<QString, QString>(url("/titled"), QStringLiteral("Titled"))));
        page->addBookmark();
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Added to bookmarks"));
        page->addBookmark();
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Already in bookmarks"));

        page->goHome();
        // Returning home asks the factory for a new widget, so the lists are built again and not
        // reused.
        QCOMPARE(builds, 2);
        // The manager's chosen address loads; a page without a title records no title.
        QVERIFY(WidgetTestHost::click(page, QStringLiteral("BrowserHistoryButton")));
        QVERIFY(TestKit::waitFor([&] { return visits.size() == 2; }));
        QCOMPARE(visits.value(1), (std::pair<QString, QString>(url("/plain"), QString())));
        // Without a title there is nothing to bookmark.
        const int count = int(bookmarks.size());
        // The current page has no title, so the number of bookmarks must be the same before and
        // after.
        page->addBookmark();
        QCOMPARE(int(bookmarks.size()), count);
        seam = BrowserListsSeam();
    }

    void socialFallbackAndEngineDownloads() {
        // Makes the local server's own address count as the social host, so its redirect gets the
        // special treatment.
        Deployment::setValueForTests("browser_social_host", QStringLiteral("127.0.0.1"));
        Deployment::setValueForTests("browser_social_mobile_url", url("/mobile"));
        // Redirects to a scheme that the engine cannot load. The browser page is expected to go to
        // the configured mobile address instead.
        m_server.on("GET", "/redir", Response::withStatus(302).header("Location", "kovratest://x"));
        m_server.on("GET", "/mobile", html("<html><head><title>Mobile</title></head><body>m</body></html>"));
        m_server.on("GET", "/files",
                    html("<html><head><title>Files</title></head><body>"
                         "<a id='dl' href='/dl' style='display:block;width:200px;height:40px'>dl</a>"
                         "</body></html>"));
        m_server.on("GET", "/dl",
                    Response::text("report body", 200, "application/octet-stream")
                        .header("Content-Disposition", "attachment; filename=\"report.txt\""));
        BrowserPage *page = open();
        page->loadUrl(url("/redir"));
        QVERIFY(TestKit::waitFor([page] { return page->pageTitle() == QStringLiteral("Mobile"); }));
        // Taken away before the second half, which loads from the same address and must be handled
        // as an ordinary site.
        Deployment::setValueForTests("browser_social_host", std::nullopt);
        Deployment::setValueForTests("browser_social_mobile_url", std::nullopt);

        // The engine's download is fetched by the page, which reads the name from the reply.
        page->loadUrl(url("/files"));
        QVERIFY(loaded(page));
        clickAt(page, centreOf(page, QStringLiteral("#dl")));
        // The name comes from the Content-Disposition header. The path of the link would have
        // given "dl".
        const QString saved = DataRoot::documentsRoot() + QStringLiteral("/report.txt");
        QVERIFY(TestKit::waitFor([&] { return QFile::exists(saved); }));
        QVERIFY(TestKit::waitFor([] { return WidgetTestHost::toast() == QStringLiteral("Save success"); }));
        // The latest request is the page's own fetch of the file, and it must name the page that
        // held the link.
        QCOMPARE(QString::fromUtf8(m_server.lastRequest().header("Referer")), url("/files"));
    }

    // A render process that ends leaves a notice in the view's place; the page and the window
    // stay, and Refresh loads the page again in a new process.
    void renderProcessEndLeavesANotice_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("hint");
        QTest::newRow("en") << "en"
                            << "This page stopped working"
                            << "Its web process ended; the rest of the application is not affected. "
                               "Refresh to load it again.";
        QTest::newRow("zh") << "zh" << QStringLiteral("此页面已停止运行")
                            << QStringLiteral("它的网页进程已结束，应用的其他部分不受影响。刷新即可重新加载。");
    }
    void renderProcessEndLeavesANotice() {
        QFETCH(QString, lang);
        QFETCH(QString, title);
        QFETCH(QString, hint);
        QVERIFY(WidgetTestHost::language(lang));
        m_server.on("GET", "/alive", html("<html><head><title>Alive</title></head><body><p>alive</p></body></html>"));
        BrowserPage *page = open();
        page->loadUrl(url("/alive"));
        QVERIFY(loaded(page));
        // The engine's page is kept in a local, as its process id and its signal are both needed
        // around the kill.
        QWebEnginePage *web = page->webView()->page();
        const qint64 pid = web->renderProcessPid();
        // Must be positive: kill() takes 0 and negative numbers as process groups, which could
        // include the test itself.
        QVERIFY(pid > 0);
        // Connected before the process is ended, so the signal cannot be missed.
        QSignalSpy ended(web, &QWebEnginePage::renderProcessTerminated);
        // SIGKILL cannot be caught, so the process ends without a chance to close down in order. A
        // return of 0 means the signal was sent, and the end itself is awaited next.
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QVERIFY(TestKit::waitFor([&] { return !ended.isEmpty(); }));
        auto *notice = page->findChild<QWidget *>(QStringLiteral("webProcessNotice"));
        QVERIFY(notice);
        QVERIFY(TestKit::waitFor([&] { return notice->isVisible(); }));
        // The notice takes the view's place. The view object is hidden but kept, as the refresh
        // below brings it back.
        QVERIFY(!page->webView()->isVisible());
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("webProcessNoticeTitle"))->text(), title);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("webProcessNoticeHint"))->text(), hint);
        QVERIFY(page->isVisible() && page->isShowingWebFace());
        QVERIFY(ScreenShots::shoot(m_host->window.get(), QStringLiteral("browser_process_ended_") + lang));
        QVERIFY(WidgetTestHost::click(page, QStringLiteral("BrowserRefreshButton")));
        QVERIFY(TestKit::waitFor([&] { return !notice->isVisible(); }));
        QVERIFY(page->webView()->isVisible());
        // Waits for the scripts as well as the document, so the new process is shown to have
        // received the injections too.
        QVERIFY(loaded(page));
        QCOMPARE(run(page, QStringLiteral("document.title")).toString(), QStringLiteral("Alive"));
        QVERIFY(WidgetTestHost::language("en"));
    }

    void screenshots_data() { ScreenShots::bothLanguages("lang"); }
    void screenshots() {
        QFETCH(QString, lang);
        QVERIFY(WidgetTestHost::language(lang));
        m_server.on("GET", "/shot",
                    html("<html><head><title>Kovra test page</title></head><body>"
                         "<h1>Pictures</h1><p>A page of the local server.</p></body></html>"));
        BrowserPage *page = open();
        QVERIFY(ScreenShots::shoot(m_host->window.get(), QStringLiteral("browser_home_") + lang));
        page->loadUrl(url("/shot"));
        QVERIFY(loaded(page));
        QVERIFY(ScreenShots::shoot(m_host->window.get(), QStringLiteral("browser_web_") + lang, 600));
        QMenu *menu = page->menu();
        // popup() returns at once, whereas exec() would block here and leave no chance to take the
        // picture.
        menu->popup(m_host->window->mapToGlobal(QPoint(700, 60)));
        QVERIFY(TestKit::waitFor([menu] { return menu->isVisible(); }));
        QVERIFY(ScreenShots::shoot(menu, QStringLiteral("browser_menu_") + lang));
        menu->hide();
        // The task does not end until the dialog is answered, so it is started without waiting and
        // the dialog is looked up while it is open.
        fireAndForget(page->showImageDialog(url("/x.png")));
        QDialog *dialog = WidgetTestHost::dialog(QStringLiteral("browserImageDialog"));
        QVERIFY(dialog);
        QVERIFY(ScreenShots::shoot(dialog, QStringLiteral("browser_image_dialog_") + lang));
        // Closing the dialog lets the started task come to its end before the host window is
        // destroyed.
        dialog->reject();
        QVERIFY(WidgetTestHost::language("en"));
    }
};

// With the shared GL contexts the web engine asks for before the application.
KOVRA_TEST_MAIN_AFTER(TestBrowserScreen, QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts))

#include "tst_browser_screen.moc"
