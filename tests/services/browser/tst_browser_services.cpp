// The browser's services without a web view: the ad blocker's rules and hide script, the
// address field's input, download names, the "downloadData" payload, saving, the temporary PNG
// cards and their leftovers, and fetching with cookies, redirects, statuses, size and time limits.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/Deployment.h"
#include "core/Json.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/browser/AdBlockerService.h"
#include "services/browser/BrowserAddress.h"
#include "services/browser/BrowserCookieJar.h"
#include "services/browser/BrowserDownload.h"
#include "services/browser/DownloadNames.h"
#include "services/browser/DownloadedData.h"
#include "services/browser/TemporaryPng.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QUrlQuery>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
// The parse result is dereferenced unchecked, so the text must be valid JSON.
Json js(const char *text) { return *parseJson(std::string(text)); }
// A file that cannot be opened reads as empty, so only a comparison with non-empty content proves
// that the file is there.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Runs a fetch to its end and gives the text of what it threw. A fetch that succeeds yields a
// marker no real message equals, so the comparison fails with a readable value. The request is
// taken by value: callers change the address in theirs and use it again.
QString failureOf(BrowserDownload::Request request) {
    try {
        TestKit::wait(BrowserDownload::fetch(std::move(request)));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no failure>");
}
} // namespace

// One local server serves the whole class; its routes and recorded requests are cleared before
// each test, so a test has to register the routes it needs itself.
class TestBrowserServices : public QObject {
    Q_OBJECT
    FakeHttpServer m_server;
    QString m_home;

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        QVERIFY(m_server.start());
    }
    // The ad blocker, the download limits and the deployment values outlive a test, so they are
    // put back here and not at the end of the test that changed them. Zero is not a limit of zero:
    // the fetching tests run with it and still receive their bytes.
    void init() {
        m_home = TestKit::freshHome();
        m_server.clearRoutes();
        m_server.clearRequests();
        AdBlockerService::instance().resetForTests();
        BrowserDownload::setTimeoutForTests(0);
        BrowserDownload::setMaxBytesForTests(0);
        Deployment::setValueForTests("browser_search_host", QStringLiteral("search.example.test"));
    }
    void cleanupTestCase() { Deployment::setValueForTests("browser_search_host", std::nullopt); }

    // --- ad blocker ---

    void domainRulesMatchHostsAndSubdomainsOnly() {
        AdBlockerService &ads = AdBlockerService::instance();
        ads.initialize();
        ads.addBuiltInRules(QStringLiteral("site.test"));
        // One site brings four rules. Two of them reach any subdomain, and all four reach the www
        // host, as the counts below show.
        QCOMPARE(ads.getCssRulesForUrl(QStringLiteral("https://sub.site.test/a")).size(), 2);
        // The host ends in the text "site.test" but has no dot before it; a plain suffix
        // comparison would wrongly match here.
        QCOMPARE(ads.getCssRulesForUrl(QStringLiteral("https://badsite.test/a")), QStringList());
        const QStringList www = ads.getCssRulesForUrl(QStringLiteral("https://www.site.test/"));
        // The result is not reduced to distinct selectors: the same one comes from two rules and
        // is listed twice.
        QCOMPARE(www.count(QStringLiteral(".ad-frame-container")), 2);
        QVERIFY(www.contains(QStringLiteral("iframe")));
        QCOMPARE(www.size(), 4);
        // An address without a host: the domain is looked for in the text.
        QCOMPARE(ads.getCssRulesForUrl(QStringLiteral("not a url site.test")).size(), 2);
    }

    void rulesAreListedOnceAndMalformedOnesNeverApply() {
        AdBlockerService &ads = AdBlockerService::instance();
        // A page may be opened again and again, so adding a site's rules must leave the list as
        // long as after the first time.
        for (int opening = 0; opening < 3; ++opening) ads.addBuiltInRules(QStringLiteral("site.test"));
        QCOMPARE(ads.getAllCssRules().size(), 4);
        ads.addTestRule(QStringLiteral("no separator"));
        QCOMPARE(ads.getAllCssRules().size(), 4);
        // This one is kept in the list, which grows to five, yet it applies nowhere: neither
        // reading of its text may come out as a selector for host "a".
        ads.addTestRule(QStringLiteral("a##b##c"));
        QCOMPARE(ads.getAllCssRules().size(), 5);
        QVERIFY(!ads.getCssRulesForUrl(QStringLiteral("https://a/")).contains(QStringLiteral("b")));
        QVERIFY(!ads.getCssRulesForUrl(QStringLiteral("https://a/")).contains(QStringLiteral("b##c")));
        // An empty domain applies everywhere; an empty site adds no rules at all.
        ads.addTestRule(QStringLiteral("##.everywhere"));
        // Comparing the whole list also shows that the rules for site.test stay out of another
        // host's result.
        QCOMPARE(ads.getCssRulesForUrl(QStringLiteral("https://x.org/")), QStringList{QStringLiteral(".everywhere")});
        ads.resetForTests();
        ads.addBuiltInRules(QString());
        QCOMPARE(ads.getAllCssRules().size(), 0);
    }

    void switchOffGivesNothing() {
        Preferences::instance().setBool(QStringLiteral("ad_blocker_enabled"), false);
        AdBlockerService &ads = AdBlockerService::instance();
        ads.initialize();
        ads.addBuiltInRules(QStringLiteral("site.test"));
        ads.addBlockRuleForTests(QStringLiteral("/ad.js"));
        QCOMPARE(ads.getCssRulesForUrl(QStringLiteral("https://www.site.test/")), QStringList());
        QCOMPARE(ads.generateCssHideScript(QStringLiteral("https://www.site.test/")), QString());
        QVERIFY(!ads.shouldBlockUrl(QUrl(QStringLiteral("https://x.org/ad.js"))));
        Preferences::instance().setBool(QStringLiteral("ad_blocker_enabled"), true);
        // initialize() takes over the stored switch. The block rule added while the blocker was
        // off was kept and now works without being added again.
        ads.initialize();
        QVERIFY(ads.shouldBlockUrl(QUrl(QStringLiteral("https://x.org/ad.js"))));
        // Both rules match this address, the block rule by its path and the allow rule by its
        // host; the allow rule wins.
        ads.addAllowRuleForTests(QStringLiteral("x.org"));
        QVERIFY(!ads.shouldBlockUrl(QUrl(QStringLiteral("https://x.org/ad.js"))));
        // A stored value of another kind keeps the switch as it was.
        Preferences::instance().setString(QStringLiteral("ad_blocker_enabled"), QStringLiteral("no"));
        // The preference now holds a string and not a bool. The switch was on before, so it stays
        // on.
        ads.initialize();
        QVERIFY(ads.isEnabled());
    }

    void hideScriptEscapesSelectors() {
        AdBlockerService &ads = AdBlockerService::instance();
        ads.addTestRule(QStringLiteral("x.org##a\"b\\c'd"));
        // A raw line break would end the string literal in the script, so these characters must
        // come out as two-character escapes.
        ads.addTestRule(QStringLiteral("x.org##e\nf\rg\th"));
        const QString script = ads.generateCssHideScript(QStringLiteral("https://x.org/"));
        // The selector stands in a double-quoted script string: a"b\c'd has to be written with a
        // backslash before the quote, the backslash and the apostrophe.
        QVERIFY(script.contains(QStringLiteral("\"a\\\"b\\\\c\\'d\"")));
        QVERIFY(script.contains(QStringLiteral("\"e\\nf\\rg\\th\"")));
        QVERIFY(script.contains(QStringLiteral("data-adblocked")));
        // With no rule for the host there is no script at all, so a caller can test for empty.
        QVERIFY(ads.generateCssHideScript(QStringLiteral("https://y.org/")).isEmpty());
    }

    // --- addresses ---

    void formatUrl_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // "?" + text: a search for that text
        QTest::newRow("bare host") << "example.org"
                                   << "https://example.org";
        QTest::newRow("http kept") << "http://127.0.0.1:8080/a"
                                   << "http://127.0.0.1:8080/a";
        QTest::newRow("upper-case scheme kept") << "HTTPS://x.org"
                                                << "HTTPS://x.org";
        // The dot alone does not make an address: the space turns this input into a search.
        QTest::newRow("space") << "a b.c"
                               << "?a b.c";
        // A port does not help a host without a dot; only the scheme in the rows above lets an
        // address through as typed.
        QTest::newRow("no dot") << "localhost:8080"
                                << "?localhost:8080";
        // The input is not trimmed. The leading space makes it a search and stays part of the
        // searched text.
        QTest::newRow("leading space") << " x.org"
                                       << "? x.org";
        QTest::newRow("chinese") << "猫 & 狗"
                                 << "?猫 & 狗";
        // Empty input gives an empty result, neither a bare scheme nor a search for nothing.
        QTest::newRow("empty") << ""
                               << "";
    }
    void formatUrl() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const QString got = BrowserAddress::formatUrl(input);
        // Rows without the marker are compared as they stand; the rest take the search address
        // apart, with mid(1) dropping the marker.
        if (!expected.startsWith(QLatin1Char('?'))) {
            QCOMPARE(got, expected);
            return;
        }
        const QUrl url(got);
        QCOMPARE(url.host(), QStringLiteral("search.example.test"));
        QCOMPARE(url.path(), QStringLiteral("/search"));
        const QUrlQuery query(url);
        // The searched text must be the last parameter, as the check of the address's ending below
        // depends on it.
        QCOMPARE(query.queryItems().last().first, QStringLiteral("q"));
        QCOMPARE(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), expected.mid(1));
        // Decoding alone would not show how the text was written. In "猫 & 狗" the ampersand has to
        // be %26, or it would start a new parameter, and the space %20 rather than a plus sign.
        QVERIFY(got.endsWith(QString::fromLatin1(QUrl::toPercentEncoding(expected.mid(1)))));
    }

    void navigationSchemes() {
        for (const char *ok : {"http://a/", "https://a/", "blob:https://a/1", "data:text/plain,x", "about:blank"})
            QVERIFY2(BrowserAddress::isAllowedNavigation(QUrl(QString::fromLatin1(ok))), ok);
        for (const char *no : {"file:///etc/passwd", "kovratest://x", "javascript:alert(1)", "ftp://a/"})
            QVERIFY2(!BrowserAddress::isAllowedNavigation(QUrl(QString::fromLatin1(no))), no);
        // The extension is compared without regard to case, so .JSON counts like .json.
        QVERIFY(BrowserAddress::isDownloadNavigation(QUrl(QStringLiteral("https://a/c.JSON"))));
        QVERIFY(BrowserAddress::isDownloadNavigation(QUrl(QStringLiteral("https://a/c.png"))));
        // A blob address may be navigated to, as checked above, but is not taken as a download
        // even when it ends in .png.
        QVERIFY(!BrowserAddress::isDownloadNavigation(QUrl(QStringLiteral("blob:https://a/c.png"))));
        QVERIFY(!BrowserAddress::isDownloadNavigation(QUrl(QStringLiteral("https://a/c.html"))));
    }

    // --- download names ---

    void extractFilename_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("expected"); // "<none>" for no name
        // With both forms present the plain quoted name wins over the extended one.
        QTest::newRow("quoted first") << "attachment; filename=\"a.png\"; filename*=UTF-8''b.png"
                                      << "a.png";
        QTest::newRow("extended, space") << "attachment; filename*=UTF-8''b%20c.png"
                                         << "b c.png";
        // The language between the two apostrophes is dropped, and the three escapes are the UTF-8
        // bytes of one character.
        QTest::newRow("extended, language") << "attachment; filename*=UTF-8'en'%E4%B8%AD.txt"
                                            << "中.txt";
        // ZZ is not a hexadecimal pair, so the value is returned as it was sent and not half
        // decoded or lost.
        QTest::newRow("broken escape kept") << "attachment; filename*=UTF-8''a%ZZ.txt"
                                            << "a%ZZ.txt";
        // The escape itself is well formed, but the byte FF never occurs in UTF-8, so here too the
        // text stays encoded.
        QTest::newRow("not utf-8 kept") << "attachment; filename*=UTF-8''%FF.txt"
                                        << "%FF.txt";
        // An empty name counts as no name, so the caller can go on to suggest one from the
        // address.
        QTest::newRow("empty value") << "attachment; filename=\"\""
                                     << "<none>";
        QTest::newRow("no name") << "inline"
                                 << "<none>";
        QTest::newRow("none") << ""
                              << "<none>";
    }
    void extractFilename() {
        QFETCH(QString, header);
        QFETCH(QString, expected);
        const std::optional<QString> got = DownloadNames::extractFilename(header);
        QCOMPARE(got.value_or(QStringLiteral("<none>")), expected);
    }

    void suggestFilename() {
        // The path ends in a slash and leaves no name. A JSON type still adds its extension to
        // nothing, which gives ".json", while a type without a known extension falls back to
        // "download".
        QCOMPARE(DownloadNames::suggestFilenameFromUrl(QUrl(QStringLiteral("https://a/dir/")), "application/json"),
                 QStringLiteral(".json"));
        QCOMPARE(DownloadNames::suggestFilenameFromUrl(QUrl(QStringLiteral("https://a/dir/")), "text/html"),
                 QStringLiteral("download"));
        // The last path segment is decoded first, then the extension of the media type is added
        // because the name has none.
        QCOMPARE(DownloadNames::suggestFilenameFromUrl(QUrl(QStringLiteral("https://a/x%20y")), "image/png"),
                 QStringLiteral("x y.png"));
        // The extension is recognised in upper case, so no second .json is added and the spelling
        // stays.
        QCOMPARE(DownloadNames::suggestFilenameFromUrl(QUrl(QStringLiteral("https://a/c.JSON")), "application/json"),
                 QStringLiteral("c.JSON"));
        QCOMPARE(DownloadNames::suggestFilenameFromUrl(QUrl(QStringLiteral("https://a")), ""),
                 QStringLiteral("download"));
    }

    void safeSaveName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // Only the text after the last slash or backslash is kept, so a name cannot lead out of
        // the target folder.
        QTest::newRow("dirs") << "../../x.json"
                              << "x.json";
        QTest::newRow("backslash") << "a\\b\\c.png"
                                   << "c.png";
        // This and the single dot name folders, not files, so the default name takes their place.
        QTest::newRow("dot dot") << ".."
                                 << "download";
        QTest::newRow("dot") << "."
                             << "download";
        QTest::newRow("empty") << ""
                               << "download";
        QTest::newRow("trailing slash") << "dir/"
                                        << "download";
        // Each character that file systems reserve becomes one underscore, so the rest of the name
        // keeps its place and length.
        QTest::newRow("reserved") << "a:b*c?d\"e<f>g|h"
                                  << "a_b_c_d_e_f_g_h";
        // The literal is split after \x01 because a hexadecimal escape takes all the hex digits
        // that follow, and the "c" would become part of it.
        QTest::newRow("controls") << QString::fromUtf8("a\nb\x01"
                                                       "c")
                                  << "a_b_c";
        QTest::newRow("spaces kept") << "my card.json"
                                     << "my card.json";
    }
    void safeSaveName() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(DownloadNames::safeSaveName(name), expected);
    }

    void savingNeverReplacesAFile() {
        const QString first = DownloadedData::saveToDocuments("one", QStringLiteral("../../x.json"));
        QCOMPARE(first, m_home + QStringLiteral("/x.json"));
        // The name is taken by the first file, so a number goes in before the extension and the
        // first file keeps its content, as the reads below confirm.
        const QString second = DownloadedData::saveToDocuments("two", QStringLiteral("x.json"));
        QCOMPARE(second, m_home + QStringLiteral("/x (1).json"));
        QCOMPARE(readAll(first), QByteArray("one"));
        QCOMPARE(readAll(second), QByteArray("two"));
        QCOMPARE(DownloadedData::saveToDocuments("3", QStringLiteral("..")), m_home + QStringLiteral("/download"));
    }

    // A PNG card's temporary copy is named by the clock, beside a taken name too, and lives as
    // long as its holder: a move hands it on, the last holder's end removes it.
    void temporaryPngGoesWithItsHolder() {
        // The clock is set in microseconds and the name uses milliseconds: 1700000000123000 gives
        // 1700000000123. As the clock stands still, both cards want the same name and the second
        // gets " (1)".
        TestKit::clock().setMicros(1700000000123000LL);
        const QString first = DataRoot::temporaryRoot() + QStringLiteral("/1700000000123.png");
        const QString second = DataRoot::temporaryRoot() + QStringLiteral("/1700000000123 (1).png");
        {
            TemporaryPng png = DownloadedData::saveTemporaryPng("png");
            QCOMPARE(png.path(), first);
            QCOMPARE(readAll(first), QByteArray("png"));
            TemporaryPng beside = DownloadedData::saveTemporaryPng("two");
            QCOMPARE(beside.path(), second);
            QVERIFY(TemporaryPng::isOwnName(QFileInfo(first).fileName()));
            QVERIFY(TemporaryPng::isOwnName(QFileInfo(second).fileName()));
            TemporaryPng moved(std::move(png));
            QCOMPARE(moved.path(), first);
            // A holder that was moved from has no path left, so its end removes nothing and the
            // file has exactly one holder.
            QCOMPARE(png.path(), QString());
            beside = std::move(moved); // the copy `beside` held goes at once
            QVERIFY(!QFileInfo::exists(second));
            QVERIFY(QFileInfo::exists(first));
        }
        QVERIFY(!QFileInfo::exists(first));
        // After the block the folder is empty: the first file went with its last holder, and the
        // second went when its holder was given another.
        QCOMPARE(QDir(DataRoot::temporaryRoot()).entryList(QDir::Files), QStringList());
    }

    // What an earlier run left: the temporary PNG cards go, from the temporary root and from the
    // folder earlier versions shared; every other file there stays, a folder or a link of such
    // a name (and the link's target) too.
    void temporaryPngLeftovers() {
        const QString root = DataRoot::temporaryRoot();
        const QString shared = DataRoot::sharedTemporaryRoot();
        QVERIFY(!shared.isEmpty());
        const QString outside = m_home + QStringLiteral("/kept.png");
        // The names that count as own are digits, an optional number in brackets after a space,
        // and a lower-case .png.
        const QStringList own{root + "/1700000000123.png", root + "/5 (2).png", shared + "/1700000000999.png"};
        // Each of these misses that form in one way, such as a prefix, a further suffix, a letter
        // among the digits or an upper-case extension.
        const QStringList others{root + "/crop_1700000000123.png",
                                 root + "/temp_import.png",
                                 root + "/1700000000123.png.part",
                                 root + "/12a.png",
                                 root + "/1 (x).png",
                                 root + "/1.PNG",
                                 root + "/1.jpg",
                                 shared + "/notes 1.png"};
        for (const QString &path : own + others + QStringList{outside}) {
            QFile f(path);
            QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
            f.write("x");
        }
        // The folder and the link below have matching names, so only a check of what kind of entry
        // they are can keep them.
        QVERIFY(QDir().mkpath(root + "/7.png"));
        QVERIFY(QFile::link(outside, root + "/8.png"));
        TemporaryPng::removeLeftovers();
        for (const QString &path : own) QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        for (const QString &path : others) QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QVERIFY(QFileInfo(root + "/7.png").isDir());
        QVERIFY(QFileInfo(root + "/8.png").isSymLink());
        QVERIFY(QFileInfo(outside).isFile());
        // This file must survive the removal, so the test takes it out of the shared folder
        // itself.
        QFile::remove(shared + "/notes 1.png");
    }

    // --- downloaded data ---

    void kindsAndCards() {
        using DownloadedData::Kind;
        // JSON wins over PNG whichever side names it: here the media type does, in the next line
        // the extension.
        QCOMPARE(DownloadedData::kindOf("a.png", "application/json"), Kind::Json);
        QCOMPARE(DownloadedData::kindOf("a.JSON", "image/png"), Kind::Json);
        QCOMPARE(DownloadedData::kindOf("a", "image/png"), Kind::Png);
        QCOMPARE(DownloadedData::kindOf("a.txt", "text/plain"), Kind::Other);
        // Presence of the keys decides, not their values: a number and a null are enough. A spec
        // alone will also do, but a name without a description will not.
        QVERIFY(DownloadedData::isCharacterCardJson(js(R"({"name":1,"description":null})")));
        QVERIFY(DownloadedData::isCharacterCardJson(js(R"({"spec":"chara_card_v3"})")));
        QVERIFY(!DownloadedData::isCharacterCardJson(js(R"({"name":"x"})")));
        QVERIFY(!DownloadedData::isCharacterCardJson(js(R"([1])")));
        QVERIFY(!DownloadedData::cardObjectOf("[1,2]"));
        // The byte FF makes the text invalid UTF-8, and the whole object is refused although its
        // structure is sound.
        QVERIFY(!DownloadedData::cardObjectOf("{\"name\":\"\xff\"}"));
        QVERIFY(DownloadedData::cardObjectOf(R"({"name":"a"})"));
        QVERIFY_THROWS_EXCEPTION(DownloadError, DownloadedData::checkVersionedData(js(R"({"spec":"chara_card_v2"})")));
        // Passes by not throwing: a version 2 card needs a data object, but that object may be
        // empty.
        DownloadedData::checkVersionedData(js(R"({"spec":"chara_card_v2","data":{}})"));
    }

    void payloads() {
        // The Base64 text aGk= decodes to "hi". The name and media type are left out, so both
        // defaults are used.
        const DownloadedData::Payload plain = DownloadedData::payloadOf(js(R"({"data":"aGk="})"));
        QCOMPARE(plain.bytes, QByteArray("hi"));
        QCOMPARE(plain.fileName, QStringLiteral("download"));
        QCOMPARE(plain.mediaType, QStringLiteral("application/octet-stream"));
        const DownloadedData::Payload named = DownloadedData::payloadOf(
            js(R"({"data":"","filename":"a.json","mimeType":"application/json"})"));
        QCOMPARE(named.fileName, QStringLiteral("a.json"));
        QCOMPARE(named.mediaType, QStringLiteral("application/json"));
        // Valid JSON that is not an object is refused, and so is data that is not Base64 in the
        // next line.
        QVERIFY_THROWS_EXCEPTION(DownloadError, DownloadedData::payloadOf(js(R"("text")")));
        QVERIFY_THROWS_EXCEPTION(DownloadError, DownloadedData::payloadOf(js(R"({"data":"!!!"})")));
        // Four Base64 characters carry three bytes, so the payload below goes well beyond ten.
        BrowserDownload::setMaxBytesForTests(10);
        QVERIFY_THROWS_EXCEPTION(DownloadError,
                                 DownloadedData::payloadOf(js(R"({"data":"QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB"})")));
    }

    // --- fetching ---

    void fetchSendsCookiesRefererAndAgent() {
        m_server.on("GET", "/c.json", Response::json(R"({"a":1})"));
        BrowserCookieJar jar;
        QNetworkCookie a("a", "1");
        // The jar is asked by address, so each cookie needs the server's host and a path that
        // covers the request.
        a.setDomain(QStringLiteral("127.0.0.1"));
        a.setPath(QStringLiteral("/"));
        QNetworkCookie b("b", "2");
        b.setDomain(QStringLiteral("127.0.0.1"));
        b.setPath(QStringLiteral("/"));
        jar.add(a);
        jar.add(b);
        BrowserDownload::Request request;
        request.url = m_server.url(QStringLiteral("/c.json"));
        request.referer = QStringLiteral("http://127.0.0.1/page");
        request.userAgent = BrowserAddress::mobileUserAgent();
        // The lambda refers to the local jar, which therefore has to outlive the fetch; waiting
        // for the result below makes sure of it.
        request.cookiesFor = [&jar](const QUrl &url) { return jar.cookieHeaderFor(url); };
        const BrowserDownload::Result result = TestKit::wait(BrowserDownload::fetch(request));
        QCOMPARE(result.bytes, QByteArray(R"({"a":1})"));
        QVERIFY(result.contentType.startsWith(QStringLiteral("application/json")));
        const TestKit::RecordedRequest sent = m_server.lastRequest();
        // The order of cookies in the header is not part of the test, so the pairs are sorted
        // before they are compared.
        QStringList cookies = QString::fromUtf8(sent.header("Cookie")).split(QStringLiteral("; "));
        cookies.sort();
        QCOMPARE(cookies, (QStringList{QStringLiteral("a=1"), QStringLiteral("b=2")}));
        QCOMPARE(sent.header("Referer"), QByteArray("http://127.0.0.1/page"));
        QCOMPARE(QString::fromUtf8(sent.header("User-Agent")), BrowserAddress::mobileUserAgent());
    }

    void redirectsKeepCookiesAtHome() {
        const QString other = QStringLiteral("http://localhost:%1/there.json").arg(m_server.baseUrl().port());
        m_server.on("GET", "/here.json", Response::withStatus(302).header("Location", other.toUtf8()));
        m_server.on("GET", "/there.json", Response::json(R"({"b":2})"));
        m_server.on("GET", "/ftp.json", Response::withStatus(302).header("Location", "ftp://127.0.0.1/x.json"));
        BrowserDownload::Request request;
        request.url = m_server.url(QStringLiteral("/here.json"));
        // Answers with the cookie whatever the address, so its absence from the second request
        // shows that the fetch itself holds it back.
        request.cookiesFor = [](const QUrl &) { return QByteArray("a=1"); };
        const BrowserDownload::Result result = TestKit::wait(BrowserDownload::fetch(request));
        QCOMPARE(result.bytes, QByteArray(R"({"b":2})"));
        const QList<TestKit::RecordedRequest> sent = m_server.requests();
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).header("Cookie"), QByteArray("a=1"));
        QVERIFY(!sent.at(1).hasHeader("Cookie"));
        // A redirect target is held to the same schemes as the first address, which the second
        // half of this check uses directly.
        request.url = m_server.url(QStringLiteral("/ftp.json"));
        QCOMPARE(failureOf(request), QStringLiteral("Only http and https downloads are supported"));
        request.url = QUrl(QStringLiteral("ftp://127.0.0.1/x.json"));
        QCOMPARE(failureOf(request), QStringLiteral("Only http and https downloads are supported"));
    }

    void statusesAndLimits() {
        m_server.on("GET", "/404.json", Response::withStatus(404, "missing"));
        m_server.on("GET", "/503.json", Response::withStatus(503, "busy"));
        // A success status, but one without content; it is reported as a failure like the 404 and
        // 503.
        m_server.on("GET", "/204.json", Response::withStatus(204));
        BrowserDownload::Request request;
        request.url = m_server.url(QStringLiteral("/404.json"));
        QCOMPARE(failureOf(request), QStringLiteral("Cannot get data from URL: 404"));
        request.url = m_server.url(QStringLiteral("/503.json"));
        QCOMPARE(failureOf(request), QStringLiteral("Cannot get data from URL: 503"));
        request.url = m_server.url(QStringLiteral("/204.json"));
        QCOMPARE(failureOf(request), QStringLiteral("Cannot get data from URL: 204"));

        // Announced beyond the limit: refused before the body; streamed beyond it: refused too.
        BrowserDownload::setMaxBytesForTests(1000);
        // One byte over the limit, and the response announces its length.
        m_server.on("GET", "/big", Response::text(QByteArray(1001, 'x')));
        // The first piece of 600 bytes fits under 1000 and the second brings the total to 1200.
        // With no length announced, only counting what arrives can catch this.
        Response chunked = Response::text({}).streamed({QByteArray(600, 'x'), QByteArray(600, 'y')}, 10);
        chunked.noLength = true;
        m_server.on("GET", "/chunked", chunked);
        request.url = m_server.url(QStringLiteral("/big"));
        // The message names 64 MB even while the lower test limit is in force.
        QCOMPARE(failureOf(request), QStringLiteral("File is larger than 64 MB"));
        request.url = m_server.url(QStringLiteral("/chunked"));
        QCOMPARE(failureOf(request), QStringLiteral("File is larger than 64 MB"));

        // Set only now, so the short time limit cannot cut off the responses above; the held route
        // leaves it as the only way for the fetch to end.
        BrowserDownload::setTimeoutForTests(300);
        m_server.on("GET", "/silent", Response::held());
        request.url = m_server.url(QStringLiteral("/silent"));
        QCOMPARE(failureOf(request), QStringLiteral("Download timed out"));
        QVERIFY(QDir(m_home).entryList(QDir::Files | QDir::NoDotAndDotDot).filter(QStringLiteral("big")).isEmpty());
    }

    void chineseTexts() {
        // The texts are looked up when asked for, so a switch of language takes effect without
        // restarting anything.
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        QCOMPARE(BrowserDownload::onlyHttpText(), QStringLiteral("仅支持 http 和 https 下载"));
        QCOMPARE(BrowserDownload::tooLargeText(), QStringLiteral("文件超过 64 MB"));
        QCOMPARE(BrowserDownload::timedOutText(), QStringLiteral("下载超时"));
        QCOMPARE(DownloadedData::noDataText(), QStringLiteral("无效的角色卡：缺少 data 对象"));
        // English is set only once for the class and the failure texts are compared in English, so
        // it must be put back.
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }
};

KOVRA_TEST_MAIN(TestBrowserServices)
#include "tst_browser_services.moc"
