// The web side of LivePages without the overlay: pages served from memory under their own
// address, the navigation rule, the file filter, pop-ups and what inner frames see.

#include "LivePageWebTest.h"
#include "widgets/livepage/LivePageRequestFilter.h"
#include "widgets/livepage/LivePageSchemeHandler.h"
#include "widgets/livepage/LivePageWebPage.h"
#include "widgets/livepage/LivePageWebProfile.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QWebEngineView>

using namespace LivePageWebTest;

// Works on a bare view, page and filter that init() puts together anew for each test and row.
// show() publishes markup under an address and loads it; the tests then ask the page by script
// what happened. The scheme handler is shared and outlives a test, so cleanup() takes the
// published address out again.
class TestLivePageWeb : public QObject {
    Q_OBJECT

    QWebEngineView *m_view = nullptr;
    LivePageWebPage *m_page = nullptr;
    LivePageRequestFilter *m_filter = nullptr;
    // The address used last. cleanup() withdraws just this one, so a test that published a second
    // page would leave the first one in the shared handler.
    QUrl m_url;
    QTemporaryDir m_dir;

    bool show(const QString &slug, quint64 generation, const QString &html) {
        m_url = LivePageScheme::urlFor(slug, generation);
        // Publishing comes before load(), as an address without content is not served. The page is
        // told its own address before the load too, since the navigation rule compares against it.
        LivePageWebProfile::schemeHandler()->publish(m_url, html.toUtf8());
        m_page->setPageUrl(m_url);
        bool done = false, ok = false;
        auto c = connect(m_page, &QWebEnginePage::loadFinished, this, [&](bool r) {
            done = true;
            ok = r;
        });
        m_page->load(m_url);
        const bool finished = TestKit::waitFor([&] { return done; });
        // The handler writes to two locals of this call by reference, so it is disconnected before
        // they go out of scope.
        disconnect(c);
        return finished && ok;
    }

    QString picture(const QString &name) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = m_dir.path() + QLatin1Char('/') + name;
        image.save(path);
        return path;
    }

private slots:
    void init() {
        TestKit::freshHome();
        m_view = new QWebEngineView;
        // The view is the parent of the page, and the page that of the filter and the channel.
        // Deleting the view in cleanup() is enough to free them.
        m_page = new LivePageWebPage(m_view);
        m_filter = new LivePageRequestFilter(m_page);
        m_page->setUrlRequestInterceptor(m_filter);
        // As in the overlay: a channel with one object, so the main frame has the transport.
        auto *channel = new QWebChannel(m_page);
        channel->registerObject(QStringLiteral("probe"), m_page);
        m_page->setWebChannel(channel);
        m_view->setPage(m_page);
        m_view->resize(400, 300);
        m_view->show();
    }
    void cleanup() {
        LivePageWebProfile::schemeHandler()->withdraw(m_url);
        delete m_view;
        m_view = nullptr;
        m_page = nullptr;
    }

    void addressesPerSlugAndGeneration() {
        QCOMPARE(LivePageScheme::urlFor(QStringLiteral("status-panel"), 2).toString(),
                 QStringLiteral("kovra-livepage://status-panel/2"));
        // A slug that is no host name still gets an address of its own kind.
        QCOMPARE(LivePageScheme::urlFor(QStringLiteral("a b/../c"), 0).host(), QStringLiteral("page"));
    }

    void servesLargePagesWithTheirText() {
        // 3 MB of markup: beyond what setHtml takes; the script at its end still runs.
        QString filler;
        filler.reserve(3 * 1024 * 1024);
        while (filler.size() < 3 * 1024 * 1024) filler += QStringLiteral("<p>填充 filler text for the page</p>\n");
        // With roughly 90,000 paragraphs the count is far above 1,000 once the text has arrived.
        // The markup names no charset, so finding 填充 also shows that the UTF-8 bytes were read as
        // such.
        const QString html = QStringLiteral("<html><head></head><body>") + filler +
                             QStringLiteral("<script>window.done = document.querySelectorAll('p').length > 1000 && "
                                            "document.body.textContent.indexOf('填充') >= 0;</script></body></html>");
        QVERIFY(show(QStringLiteral("big"), 0, html));
        QVERIFY(waitUntil(m_page, QStringLiteral("window.done === true")));
    }

    void unknownAddressIsNotServed() {
        m_url = LivePageScheme::urlFor(QStringLiteral("none"), 7);
        m_page->setPageUrl(m_url);
        // ok starts as true, so only a finished load that reports failure passes. show() is of no
        // use here, because it publishes the address first.
        bool done = false, ok = true;
        connect(m_page, &QWebEnginePage::loadFinished, this, [&](bool r) {
            done = true;
            ok = r;
        });
        m_page->load(m_url);
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(!ok);
    }

    void navigationRule_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        // The rule is asked about slug p in generation 1. Its own address passes with or without a
        // fragment; the same slug in generation 0 is already another page and is refused.
        const QUrl page = LivePageScheme::urlFor(QStringLiteral("p"), 1);
        QTest::newRow("own page") << page.toString() << true;
        QTest::newRow("own page with fragment") << page.toString() + QStringLiteral("#top") << true;
        QTest::newRow("another generation") << LivePageScheme::urlFor(QStringLiteral("p"), 0).toString() << false;
        QTest::newRow("about") << QStringLiteral("about:blank") << true;
        QTest::newRow("data") << QStringLiteral("data:text/html,x") << true;
        QTest::newRow("blob") << QStringLiteral("blob:kovra-livepage://p/1234") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/hostname") << false;
        QTest::newRow("https") << QStringLiteral("https://example.invalid/") << false;
        QTest::newRow("http") << QStringLiteral("http://127.0.0.1/") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
    }
    void navigationRule() {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        // Called as a static function with both addresses, so nothing is loaded for these rows.
        QCOMPARE(LivePageWebPage::isAllowedNavigation(QUrl(url), LivePageScheme::urlFor(QStringLiteral("p"), 1)),
                 allowed);
    }

    void linksAndLocationStayOnThePage() {
        QVERIFY(show(QStringLiteral("links"), 0,
                     QStringLiteral("<html><body><a id=a href='https://example.invalid/'>out</a>"
                                    "<script>window.marker = 1;</script></body></html>")));
        // Has to stand before the click: Qt Test then expects this exact message and fails the
        // test if it does not come. So the refusal is checked by its log line, too.
        QTest::ignoreMessage(QtDebugMsg, "[LivePage] Blocking external navigation: https://example.invalid/");
        QVERIFY(evaluate(m_page, QStringLiteral("document.getElementById('a').click(); true")));
        QTest::ignoreMessage(QtDebugMsg, "[LivePage] Blocking external navigation: file:///etc/hostname");
        QVERIFY(evaluate(m_page, QStringLiteral("location = 'file:///etc/hostname'; true")));
        // Not a condition wait: the blocked navigations must leave the page where it was.
        QTest::qWait(300);
        QCOMPARE(m_page->url(), m_url);
        // The marker was set by the page's own script. Reading 1 here shows that its document is
        // still the one in place after both attempts.
        const auto marker = evaluate(m_page, QStringLiteral("window.marker"));
        QVERIFY(marker);
        QCOMPARE(marker->toInt(), 1);
    }

    void localFiles() {
        const QString avatar = picture(QStringLiteral("avatar.png"));
        const QString other = picture(QStringLiteral("other.png"));
        // Set before the page loads, since the images are requested during the load. Only the
        // first picture is on the list.
        m_filter->setAllowedFiles({QUrl::fromLocalFile(avatar).toString()});
        QVERIFY(show(QStringLiteral("files"), 0,
                     QStringLiteral("<html><body>"
                                    "<img id=ok src='%1' onload='window.okLoaded=true' onerror='window.okFailed=true'>"
                                    "<img id=no src='%2' onload='window.noLoaded=true' onerror='window.noFailed=true'>"
                                    "<script>fetch('file:///etc/hostname').then(function(){window.fetched='yes'},"
                                    "function(){window.fetched='rejected'});</script></body></html>")
                         .arg(QUrl::fromLocalFile(avatar).toString(), QUrl::fromLocalFile(other).toString())));
        QVERIFY(waitUntil(m_page, QStringLiteral("window.fetched !== undefined")));
        QCOMPARE(evaluate(m_page, QStringLiteral("window.fetched"))->toString(), QStringLiteral("rejected"));
        // Waits for either handler and compares afterwards, so a wrong outcome shows as a failed
        // comparison and not as a timeout.
        QVERIFY(waitUntil(m_page, QStringLiteral("window.okLoaded === true || window.okFailed === true")));
        QCOMPARE(evaluate(m_page, QStringLiteral("window.okLoaded === true"))->toBool(), true);
        QVERIFY(waitUntil(m_page, QStringLiteral("window.noLoaded === true || window.noFailed === true")));
        QCOMPARE(evaluate(m_page, QStringLiteral("window.noFailed === true"))->toBool(), true);
        QVERIFY(!m_filter->allows(QUrl::fromLocalFile(other)));
        // A page's own requests stay on its scheme: nothing goes to the network.
        for (const char *refused : {"https://example.invalid/a.png", "http://127.0.0.1:1/x", "ws://localhost/x",
                                    "wss://example.invalid/x", "ftp://example.invalid/x", "qrc:/kovra/deployment.json"})
            QVERIFY2(!m_filter->allows(QUrl(QString::fromLatin1(refused))), refused);
        // Asked of the filter directly. The address is passed as the message, so a failure tells
        // which one it was.
        for (const char *allowed :
             {"kovra-livepage://files/1", "data:image/png;base64,AAAA", "blob:kovra-livepage://files/x"})
            QVERIFY2(m_filter->allows(QUrl(QString::fromLatin1(allowed))), allowed);
    }

    void noPopUpsAndNoBridgeInFrames() {
        // The frame can write to its parent because srcdoc gives it the parent's origin. It
        // reports typeof qt, the object that carries the channel's transport.
        QVERIFY(show(QStringLiteral("frames"), 0,
                     QStringLiteral("<html><body><iframe id=f srcdoc=\"<script>parent.inner = typeof qt;</script>\">"
                                    "</iframe><script>window.opened = window.open('https://example.invalid/');"
                                    "</script></body></html>")));
        // The expected value is the string 'undefined', which is not the undefined value, so the
        // wait does end.
        QVERIFY(waitUntil(m_page, QStringLiteral("window.inner !== undefined")));
        QCOMPARE(evaluate(m_page, QStringLiteral("window.inner"))->toString(), QStringLiteral("undefined"));
        QCOMPARE(evaluate(m_page, QStringLiteral("typeof qt"))->toString(), QStringLiteral("object"));
        // A refused pop-up makes window.open() return null.
        QCOMPARE(evaluate(m_page, QStringLiteral("window.opened === null"))->toBool(), true);
        QCOMPARE(evaluate(m_page, QStringLiteral("typeof QWebChannel"))->toString(), QStringLiteral("function"));
    }
};

KOVRA_LIVEPAGE_TEST_MAIN(TestLivePageWeb)
#include "tst_livepage_web_screen.moc"
