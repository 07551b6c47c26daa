// The browser's stored lists: their form, the stores over the preferences, the defaults, the
// times shown and the history's search and day groups.
#include "BrowserListsFixture.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Preferences.h"
#include "services/browser_lists/BrowserBookmarkDefaults.h"
#include "services/browser_lists/BrowserBookmarkStore.h"
#include "services/browser_lists/BrowserHistoryStore.h"
#include "services/browser_lists/BrowserHistoryView.h"
#include "services/browser_lists/BrowserListCodec.h"
#include "services/browser_lists/BrowserListText.h"

#include <QDateTime>
#include <QtTest>

namespace {

// Milliseconds since the epoch for a local date and time. The hour defaults to noon, the time
// init() gives the test clock, so at(2024, 3, 10) is also "now" for a test that has not advanced
// the clock.
qint64 at(int y, int m, int d, int h = 12, int min = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min)).toMSecsSinceEpoch();
}

Json visit(const QString &url, const QString &title, qint64 ms) { return BrowserListCodec::entry(url, title, ms); }

// The addresses in list order, so a test can check both membership and how often an address
// occurs.
QStringList urls(const Json &list) {
    QStringList out;
    for (const Json &e : list) out << BrowserHistoryView::text(e, "url");
    return out;
}

// The preference keys under which an unreadable list was put aside: the list's own key,
// "_unreadable_" and a time. The list's own key has no such ending, so it is not among them.
QStringList asideKeys(const QString &key) {
    QStringList out;
    for (const QString &k : Preferences::instance().keys())
        if (k.startsWith(key + QStringLiteral("_unreadable_"))) out << k;
    return out;
}

} // namespace

// Each test starts from a fresh home, ten named sites, a clock standing at local noon on 10 March
// 2024 and English texts. Stores are built inside the tests over the shared Preferences instance,
// so what one store writes can be checked there directly or read by another store.
class TestBrowserLists : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // The language is set again for each test because some of them switch to Chinese and leave it
    // so, while others compare English labels.
    void init() {
        TestKit::freshHome();
        BrowserListsFixture::nameEverySite();
        TestKit::clock().setLocal(QDateTime(QDate(2024, 3, 10), QTime(12, 0)));
        TestKit::switchLanguage(QStringLiteral("en"));
    }
    // The sites are process-wide deployment values that a fresh home would not undo, so they are
    // taken back here, even after a failed test.
    void cleanup() { BrowserListsFixture::forgetSites(); }

    void decodeKeepsGoodEntriesAndDropsBadOnes() {
        // Six entries go in. The text timestamp "6", the number as url, the bare "x" and the
        // fractional timestamp 1.5 are the four dropped; a.test and c.test stay.
        const char *stored = R"([{"timestamp":5,"title":"A","url":"https://a.test"},)"
                             R"({"url":"https://b.test","timestamp":"6"},{"url":7,"timestamp":1},)"
                             R"({"url":"https://c.test","title":3,"timestamp":2},"x",)"
                             R"({"url":"https://d.test","timestamp":1.5}])";
        const auto decoded = BrowserListCodec::decode(QString::fromUtf8(stored));
        QVERIFY(decoded);
        QCOMPARE(decoded->dropped, 4);
        // Stored key order, and a title that is not text counts as absent.
        const char *kept = R"([{"url":"https://a.test","title":"A","timestamp":5},)"
                           R"({"url":"https://c.test","timestamp":2}])";
        QCOMPARE(dumpJson(decoded->entries), QString::fromUtf8(kept));
        // None of these is a list: plain words, an object, a lone string, 601 opening brackets
        // that are never closed, and no text at all. Decoding gives no value for them, which
        // callers can tell apart from a readable but empty list.
        for (const QString &bad : {QStringLiteral("not json"), QStringLiteral("{}"), QStringLiteral("\"x\""),
                                   QStringLiteral("[") + QString(600, QLatin1Char('[')), QString()})
            QVERIFY2(!BrowserListCodec::decode(bad), qPrintable(bad.left(20)));
    }

    void firstReadStoresTheDefaultsAtOnce() {
        BrowserBookmarkStore store(Preferences::instance());
        const Json first = store.load();
        // One default for each of the ten hosts the fixture names.
        QCOMPARE(int(first.size()), 10);
        const QString stored = Preferences::instance().getString(QStringLiteral("browser_bookmarks"));
        // load() has already written the defaults, in the same compact text that dumpJson gives;
        // no add or edit was needed first.
        QCOMPARE(stored, dumpJson(first));
        const char *head = R"([{"url":"https://site1.test/illustration","title":"Pixiv 插画",)";
        QVERIFY(stored.startsWith(QString::fromUtf8(head)));
        // Position 5 is the sixth host key, the card search, hence site6.test and the fixture's
        // title.
        QCOMPARE(BrowserHistoryView::text(first[5], "title"), QStringLiteral("Card Search"));
        QCOMPARE(BrowserHistoryView::text(first[5], "url"), QStringLiteral("https://site6.test/search"));
        QCOMPARE(BrowserHistoryView::text(first[9], "url"), QStringLiteral("https://site10.test/"));
        // The defaults carry the time of the first read; the clock counts microseconds and the
        // list milliseconds.
        QCOMPARE(BrowserHistoryView::timestamp(first[0]), TestKit::clock().epochMicros() / 1000);
        // A second opening reads them back unchanged.
        TestKit::clock().advanceMs(5000);
        // The clock is five seconds on, so defaults built anew would carry other times. Equality
        // shows that the stored ones were read.
        QCOMPARE(store.load(), first);
    }

    // Taking the social host away drops one of ten defaults and moves the later ones up, so the
    // card search is found at position 4 instead of 5.
    void defaultsLeaveOutSitesWithoutAHost() {
        Deployment::setValueForTests("browser_bookmark_host_social", QString());
        Deployment::setValueForTests("browser_bookmark_card_search_title", QString());
        const Json defaults = BrowserBookmarkDefaults::firstRun(1);
        QCOMPARE(int(defaults.size()), 9);
        // Without a title of its own the card-search site is titled by its host.
        QCOMPARE(BrowserHistoryView::text(defaults[4], "title"), QStringLiteral("site6.test"));
        // builtIn is a shorter set than firstRun: seven entries while the social host is away,
        // eight once all sites are named again.
        const Json imported = BrowserBookmarkDefaults::builtIn(7);
        QCOMPARE(int(imported.size()), 7);
        BrowserListsFixture::nameEverySite();
        const Json all = BrowserBookmarkDefaults::builtIn(7);
        QCOMPARE(int(all.size()), 8);
        QCOMPARE(BrowserHistoryView::text(all[6], "title"), QStringLiteral("Pygmalion"));
        QCOMPARE(BrowserHistoryView::text(all[6], "url"), QStringLiteral("https://site8.test/explore"));
        QCOMPARE(BrowserHistoryView::text(all[7], "url"), QStringLiteral("https://site9.test/"));
    }

    // Adding to a fresh store builds on the ten defaults and puts the new bookmark first. The two
    // refusals, a known address and a missing title, leave the list at eleven.
    void addRefusesAnAddressAlreadyBookmarked() {
        BrowserBookmarkStore store(Preferences::instance());
        QVERIFY(store.add(QStringLiteral("https://new.test/"), QStringLiteral("New")));
        QCOMPARE(BrowserHistoryView::text(store.load()[0], "url"), QStringLiteral("https://new.test/"));
        QVERIFY(!store.add(QStringLiteral("https://new.test/"), QStringLiteral("Again")));
        QVERIFY(!store.add(QStringLiteral("https://other.test/"), QString()));
        QCOMPARE(int(store.load().size()), 11);
    }

    void completeAddress_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("no scheme") << "example.org"
                                   << "https://example.org";
        QTest::newRow("http") << "http://127.0.0.1:8080/a"
                              << "http://127.0.0.1:8080/a";
        // The scheme is recognised in any case, but the address is kept as typed, not lowered.
        QTest::newRow("capitals") << "HTTPS://x.org"
                                  << "HTTPS://x.org";
        QTest::newRow("other scheme") << "ftp://x.org"
                                      << "https://ftp://x.org";
    }
    void completeAddress() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QCOMPARE(BrowserBookmarkStore::completeAddress(typed), stored);
    }

    // Index -1 adds a bookmark, 0 or more edits the one at that position. Each row starts from
    // a.test at time 1 and b.test at time 2, and the edit is made at time 9, so the number after @
    // tells whether an entry is new or has kept its time.
    void dialogEdits_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("after"); // urls and times, first to last
        using R = BrowserBookmarkStore::Refusal;
        QTest::newRow("add, trimmed and completed")
            << -1 << " New "
            << " new.test " << int(R::None) << "https://new.test@9 https://a.test@1 http://b.test@2";
        QTest::newRow("blank title") << -1 << "  "
                                     << "x.test" << int(R::Incomplete) << "https://a.test@1 http://b.test@2";
        QTest::newRow("blank address") << 0 << "A"
                                       << " " << int(R::Incomplete) << "https://a.test@1 http://b.test@2";
        QTest::newRow("add, held already") << -1 << "Again"
                                           << "a.test" << int(R::Duplicate) << "https://a.test@1 http://b.test@2";
        QTest::newRow("edit, another's address")
            << 1 << "B"
            << "https://a.test" << int(R::Duplicate) << "https://a.test@1 http://b.test@2";
        // An entry's own address is no duplicate of itself, so a title can be changed alone. The
        // time stays 2, not 9.
        QTest::newRow("edit, own address, time kept")
            << 1 << "B2"
            << "http://b.test" << int(R::None) << "https://a.test@1 http://b.test@2";
        QTest::newRow("edit, capitals kept") << 0 << "A"
                                             << "HTTPS://A2.test" << int(R::None) << "HTTPS://A2.test@1 http://b.test@2";
    }
    // edited() gets the list and the time as arguments and returns the refusal with the resulting
    // list, so no store or clock is needed. After a refusal the returned list is the one passed
    // in.
    void dialogEdits() {
        QFETCH(int, index);
        QFETCH(QString, title);
        QFETCH(QString, address);
        QFETCH(int, refusal);
        QFETCH(QString, after);
        Json list = Json::array({visit(QStringLiteral("https://a.test"), QStringLiteral("A"), 1),
                                 visit(QStringLiteral("http://b.test"), QStringLiteral("B"), 2)});
        const auto edit = BrowserBookmarkStore::edited(list, index, title, address, 9);
        QCOMPARE(int(edit.refusal), refusal);
        QStringList shown;
        for (const Json &e : edit.bookmarks)
            shown << BrowserHistoryView::text(e, "url") + QLatin1Char('@') +
                         QString::number(BrowserHistoryView::timestamp(e));
        QCOMPARE(shown.join(QLatin1Char(' ')), after);
        // Only an edit that went through has a new title to check. The test for index >= 0 also
        // keeps -1 from becoming a huge size_t position.
        if (refusal == int(BrowserBookmarkStore::Refusal::None) && index >= 0)
            QCOMPARE(BrowserHistoryView::text(edit.bookmarks[size_t(index)], "title"), title.trimmed());
    }

    void visitsMoveFirstAndStopAtAHundred() {
        BrowserHistoryStore store(Preferences::instance());
        // Visits v0 to v100 are 101 addresses, one over the limit, so the oldest, v0, drops out
        // and v100 stands first. The clock moves a second after each, giving every visit its own
        // time.
        for (int i = 0; i < 101; ++i) {
            store.recordVisit(QStringLiteral("https://v%1.test/").arg(i), QStringLiteral("V%1").arg(i));
            TestKit::clock().advanceMs(1000);
        }
        Json list = store.load();
        QCOMPARE(int(list.size()), 100);
        QCOMPARE(BrowserHistoryView::text(list[0], "url"), QStringLiteral("https://v100.test/"));
        QVERIFY(!urls(list).contains(QStringLiteral("https://v0.test/")));
        // A revisit moves first with its new title and time; no title: the address.
        store.recordVisit(QStringLiteral("https://v50.test/"), QStringLiteral("Fifty"));
        store.recordVisit(QStringLiteral("https://untitled.test/"), QString());
        list = store.load();
        // The revisit of v50 replaces its old entry and leaves the count alone; the untitled
        // address is new, so the oldest visit makes room for it.
        QCOMPARE(int(list.size()), 100);
        QCOMPARE(urls(list).count(QStringLiteral("https://v50.test/")), 1);
        QCOMPARE(BrowserHistoryView::text(list[1], "title"), QStringLiteral("Fifty"));
        // The clock has not moved since the revisit, so its time can be compared exactly.
        QCOMPARE(BrowserHistoryView::timestamp(list[1]), TestKit::clock().epochMicros() / 1000);
        QCOMPARE(BrowserHistoryView::text(list[0], "title"), QStringLiteral("https://untitled.test/"));
        const char *head = R"([{"url":"https://untitled.test/","title":"https://untitled.test/","timestamp":)";
        QVERIFY(Preferences::instance().getString(QStringLiteral("browser_history")).startsWith(QString::fromUtf8(head)));
    }

    // An unreadable list loads as empty, but its text must not be lost when the next write
    // replaces it. The store therefore copies it to a key of its own first, and only when it
    // writes.
    void anUnreadableListIsKeptAsideBeforeTheNextWrite() {
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("browser_history"), QStringLiteral("not json"));
        BrowserHistoryStore store(prefs);
        QVERIFY(store.load().empty());
        QVERIFY(asideKeys(QStringLiteral("browser_history")).isEmpty()); // reading alone keeps it in place
        store.recordVisit(QStringLiteral("https://a.test/"), QStringLiteral("A"));
        const QStringList aside = asideKeys(QStringLiteral("browser_history"));
        // The key ends in the time of the write in milliseconds, here the noon set by init().
        QCOMPARE(aside, QStringList{QStringLiteral("browser_history_unreadable_%1").arg(at(2024, 3, 10))});
        QCOMPARE(prefs.getString(aside[0]), QStringLiteral("not json"));
        QCOMPARE(int(store.load().size()), 1);
        // A readable list is simply replaced.
        store.recordVisit(QStringLiteral("https://b.test/"), QStringLiteral("B"));
        QCOMPARE(asideKeys(QStringLiteral("browser_history")).size(), 1);
        // Bookmarks alike, and an unreadable stored list is no first run.
        prefs.setString(QStringLiteral("browser_bookmarks"), QStringLiteral("[1,"));
        BrowserBookmarkStore bookmarks(prefs);
        // Empty, not the ten defaults: those are for a store with nothing stored at all.
        QVERIFY(bookmarks.load().empty());
        QVERIFY(bookmarks.add(QStringLiteral("https://x.test/"), QStringLiteral("X")));
        // One bookmark, not eleven, because the add builds on the empty list that was read.
        QCOMPARE(int(bookmarks.load().size()), 1);
        QCOMPARE(asideKeys(QStringLiteral("browser_bookmarks")).size(), 1);
    }

    void timesShown() {
        const qint64 ms = at(2024, 3, 7, 9, 5);
        // Month, day and hour are shown without a leading zero, minutes with two digits: 7 March,
        // 9:05 gives "3/7 9:05".
        QCOMPARE(BrowserListText::monthDayTime(ms), QStringLiteral("3/7 9:05"));
        QCOMPARE(BrowserListText::clockTime(ms), QStringLiteral("9:05"));
        QCOMPARE(BrowserListText::addedAt(ms), QStringLiteral("Added at 3/7 9:05"));
        QCOMPARE(BrowserListText::clockTime(at(2024, 12, 31, 23, 59)), QStringLiteral("23:59"));
        TestKit::switchLanguage(QStringLiteral("zh"));
        QCOMPARE(BrowserListText::addedAt(ms), QStringLiteral("添加于 3/7 9:05"));
    }

    // Labels go by calendar date, not by hours passed: the visits at 0:01 today and 23:59 the day
    // before lie two minutes apart and still get different labels.
    void dayLabels_data() {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<qint64>("visit");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("zh");
        QTest::newRow("today") << QDate(2024, 3, 10) << at(2024, 3, 10, 0, 1) << "Today"
                               << "今天";
        QTest::newRow("yesterday") << QDate(2024, 3, 10) << at(2024, 3, 9, 23, 59) << "Yesterday"
                                   << "昨天";
        QTest::newRow("earlier") << QDate(2024, 3, 10) << at(2024, 3, 1) << "2024/3/1"
                                 << "2024年3月1日";
        // On the first of a month the day before is shown by its date, not as "Yesterday"; the
        // next row holds the same for the first of a year.
        QTest::newRow("first of month") << QDate(2024, 4, 1) << at(2024, 3, 31) << "2024/3/31"
                                        << "2024年3月31日";
        QTest::newRow("first of year") << QDate(2024, 1, 1) << at(2023, 12, 31) << "2023/12/31"
                                       << "2023年12月31日";
        // The visit has yesterday's month and day but last year's date, so the year must be
        // compared too.
        QTest::newRow("a year ago") << QDate(2024, 3, 10) << at(2023, 3, 9) << "2023/3/9"
                                    << "2023年3月9日";
    }
    void dayLabels() {
        QFETCH(QDate, today);
        QFETCH(qint64, visit);
        QFETCH(QString, en);
        QFETCH(QString, zh);
        // Today is passed in and not taken from the clock, so each row can choose its own. The
        // English check has to come before the switch.
        QCOMPARE(BrowserListText::dayLabel(visit, today), en);
        TestKit::switchLanguage(QStringLiteral("zh"));
        QCOMPARE(BrowserListText::dayLabel(visit, today), zh);
    }

    // filter() returns positions in the history, not entries, so the result can be handed on to
    // groupByDay. The third entry has no title key at all and is matched by its address alone.
    void searchMatchesTitleOrAddressInAnyCase() {
        Json history = Json::array();
        history.push_back(visit(QStringLiteral("https://a.test/Cats"), QStringLiteral("Big Cats"), at(2024, 3, 10)));
        history.push_back(visit(QStringLiteral("https://b.test/x"), QStringLiteral("dogs"), at(2024, 3, 10)));
        Json untitled = Json::object();
        untitled["url"] = "https://cat-pics.test/";
        untitled["timestamp"] = at(2024, 3, 9);
        history.push_back(untitled);
        QCOMPARE(BrowserHistoryView::filter(history, QString()), (QList<int>{0, 1, 2}));
        QCOMPARE(BrowserHistoryView::filter(history, QStringLiteral("CAT")), (QList<int>{0, 2}));
        // The search text is not trimmed: a single space matches only "Big Cats", the one entry
        // that contains a space.
        QCOMPARE(BrowserHistoryView::filter(history, QStringLiteral(" ")), (QList<int>{0}));
        QCOMPARE(BrowserHistoryView::filter(history, QStringLiteral("B.TEST")), (QList<int>{1}));
        QCOMPARE(BrowserHistoryView::filter(history, QStringLiteral("zebra")), QList<int>{});
    }

    void groupsRunTodayYesterdayThenNewestDate() {
        // Out of order on purpose: the 9th of February before the 10th.
        Json history = Json::array();
        history.push_back(visit(QStringLiteral("https://1.test/"), QString(), at(2024, 2, 9)));
        history.push_back(visit(QStringLiteral("https://2.test/"), QString(), at(2024, 3, 9, 8)));
        history.push_back(visit(QStringLiteral("https://3.test/"), QString(), at(2024, 2, 10)));
        history.push_back(visit(QStringLiteral("https://4.test/"), QString(), at(2024, 3, 10, 1)));
        history.push_back(visit(QStringLiteral("https://5.test/"), QString(), at(2024, 3, 9, 7)));
        // The positions to group are given separately from the history, so a search result can be
        // grouped without copying entries.
        const auto groups = BrowserHistoryView::groupByDay(history, {0, 1, 2, 3, 4}, QDate(2024, 3, 10));
        QStringList labels;
        for (const auto &g : groups) labels << g.label;
        // Dates are ordered as dates. Compared as text, "2024/2/9" would sort above "2024/2/10"
        // and come out first.
        QCOMPARE(labels, (QStringList{"Today", "Yesterday", "2024/2/10", "2024/2/9"}));
        // Within a day the positions keep the order they were passed in: 8:00 at position 1, then
        // 7:00 at position 4.
        QCOMPARE(groups[1].positions, (QList<int>{1, 4}));
        // Only the shown positions take part.
        QCOMPARE(BrowserHistoryView::groupByDay(history, {2}, QDate(2024, 3, 10)).size(), 1);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included here,
// after the class.
KOVRA_TEST_MAIN(TestBrowserLists)
#include "tst_browser_lists.moc"
