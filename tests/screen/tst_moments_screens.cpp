// The moments screens around the feed: the settings page (choices, schedule saves, Save and
// clear), the image selector against a fake search service, the comment action dialog and
// the reasoning log page, with screenshots in English and Chinese.

#include "MomentsTestUtil.h"

#include "Fakes.h"
#include "ScreenShots.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "http/FakeHttpServer.h"
#include "pages/moments/CommentActionDialog.h"
#include "pages/moments/ImageSelectorDialog.h"
#include "pages/moments/MomentsSettingsPage.h"
#include "services/moments/ImageSearchSession.h"
#include "services/moments/MomentsSettingsService.h"
#include "services/tools/ImageSearchTool.h"
#include "utils/prompts/ThinkingLog.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/ThinkingLogPage.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/TextareaWithFullScreen.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <memory>

using namespace MomentsTest;

namespace {

// Builds a search reply with the given number of results. The totals are passed in separately and
// not checked against it, so hitsBody(20, 45, 3) is a first page of 20 from 45 hits on 3 pages.
// The tag goes into each id, as in x0 and x1, which tells two replies apart.
QByteArray hitsBody(int hits, int total, int totalPages, const QString &tag = QStringLiteral("x")) {
    Json results = Json::array();
    for (int i = 0; i < hits; ++i)
        results.push_back({{"id", (tag + QString::number(i)).toStdString()},
                           {"description", tag.toStdString()},
                           {"urls", {{"small", "http://127.0.0.1:9/s.jpg"}, {"regular", "http://127.0.0.1:9/r.jpg"}}},
                           {"user", {{"name", "Ann"}}}});
    return QByteArray::fromStdString(Json({{"total", total}, {"total_pages", totalPages}, {"results", results}}).dump());
}

} // namespace

// Each test starts with a new home folder, a fixed noon clock, its own fake search server and a
// navigator with a blank bottom page. The settings and selector helpers push a page and report its
// callbacks through shared objects, so a test can check what was saved or chosen even after the
// page is gone.
class TestMomentsScreens : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    // Kept until the host is gone, since the pages on it may still have requests running against
    // this server.
    std::unique_ptr<TestKit::FakeHttpServer> m_server;

    // What the settings page has reported back. Empty settings mean that onSave was not called,
    // which is how a refused save is told from an accepted one.
    struct Saved {
        std::optional<MomentsFeedController::Settings> settings;
        bool cleared = false;
    };

    // Opens the page for the role with id r1 and name Lia; the schedule keys used in the tests are
    // built from these two. The callbacks hold their own share of the saved object, so it lives as
    // long as the page needs it. It returns null if the page's loading does not finish in time.
    MomentsSettingsPage *openSettings(std::shared_ptr<Saved> saved, MomentsFeedController::Settings s = {}) {
        MomentsSettingsPage::Arguments args;
        args.settings = s;
        args.roleId = QStringLiteral("r1");
        args.roleName = QStringLiteral("Lia");
        // Returning true tells the page that the save worked, and the success toast depends on it.
        args.onSave = [saved](MomentsFeedController::Settings v) -> QCoro::Task<bool> {
            saved->settings = v;
            co_return true;
        };
        args.onClearMoments = [saved] { saved->cleared = true; };
        auto *page = new MomentsSettingsPage(std::move(args));
        m_host->nav->push(page, QStringLiteral("/moments_settings"));
        if (!TestKit::waitFor([&] { return page->loadsDone(); })) return nullptr;
        TestKit::flushEvents();
        return page;
    }
    // Returns a null Json when nothing is stored under the key. Callers that wait for a save
    // therefore ask is_object() before they look inside.
    Json storedSchedule(const char *key) {
        const QString text = Preferences::instance().getString(QString::fromLatin1(key));
        return text.isEmpty() ? Json() : Json::parse(text.toStdString());
    }
    // Shows the selector without waiting for it to close, then looks for it under the navigator.
    // The chosen address is written through the shared pointer, so it can still be read after the
    // dialog has gone. The result is null if the dialog does not turn up in time.
    ImageSelectorDialog *openSelector(ImageSelectorDialog::Options o, std::shared_ptr<QString> chosen) {
        o.onImageSelected = [chosen](QString address) -> QCoro::Task<> {
            *chosen = address;
            co_return;
        };
        fireAndForget(ImageSelectorDialog::show(m_host->nav, std::move(o)));
        ImageSelectorDialog *page = nullptr;
        TestKit::waitFor([&] { return (page = m_host->nav->findChild<ImageSelectorDialog *>()) != nullptr; });
        TestKit::flushEvents();
        return page;
    }
    // Image generation switched on together with an access key is the combination that brings up
    // the search tab. Tests that want the plain form clear the key.
    static ImageSelectorDialog::Options searchOptions() {
        ImageSelectorDialog::Options o;
        o.title = QStringLiteral("Edit attachment image");
        o.enableImageGeneration = true;
        o.unsplashAccessKey = QStringLiteral("K");
        o.confirmText = QStringLiteral("Use");
        return o;
    }

private slots:
    void initTestCase() { ScreenShots::setUp(QColor(0x6750A4)); }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        // Midday on a known date: the last-run dates in the schedules and the time in the name of
        // a set-aside key are compared against this clock.
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 7), QTime(12, 0)));
        m_server = std::make_unique<TestKit::FakeHttpServer>();
        QVERIFY(m_server->start());
        // Needs the started server's base URL, and must come before any search, because without a
        // host a search fails without sending a request.
        ImageSearchTool::setApiHostForTests(m_server->baseUrl().toString());
        m_host = std::make_unique<WidgetTestHost>(QSize(520, 900));
        // A home page under the screens, so that a pop leaves them.
        m_host->nav->push(new QWidget, QStringLiteral("/"));
    }
    // The host goes first, taking its pages with it, then the search address is cleared, and the
    // server goes last, so nothing is left pointing at a server that has been destroyed.
    void cleanup() {
        m_host.reset();
        ImageSearchTool::setApiHostForTests(QString());
        m_server.reset();
    }

    // ---- settings page ----

    void activeConfigChosen() {
        // The first entry carries the text "false" rather than a boolean and must still count as
        // inactive. No choice is passed in, so the page has to skip a and select b by itself.
        storeJson("api_configs",
                  Json::array({apiConfig(R"({"id":"a","isActive":"false"})"), apiConfig(R"({"id":"b"})")}));
        auto saved = std::make_shared<Saved>();
        MomentsSettingsPage *page = openSettings(saved);
        QVERIFY(page);
        QCOMPARE(page->settings().selectedApiId, std::optional<QString>(QStringLiteral("b")));
        // Submitting sends the page's own choice through onSave, so the choice is both shown and
        // saved without the user touching it.
        wait(page->handleSubmit());
        QVERIFY(saved->settings);
        QCOMPARE(saved->settings->selectedApiId, std::optional<QString>(QStringLiteral("b")));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Configuration saved successfully"));
    }

    void sourceChats() {
        // The three chats cover the ways of matching a role: c1 has the right id under an old
        // name, c2 has no id but the right name, and c3 has a different id and name. The first two
        // belong to Lia.
        ChatTest::seedChat(QStringLiteral("c1"), J(R"({"title":"one","role":{"id":"r1","name":"Lia old"}})"));
        ChatTest::seedChat(QStringLiteral("c2"), J(R"({"title":"two","role":{"name":"Lia"}})"));
        ChatTest::seedChat(QStringLiteral("c3"), J(R"({"title":"bob","role":{"id":"r2","name":"Bob"}})"));
        const auto chats = wait(MomentsSettingsService::loadRoleChats(QStringLiteral("r1"), QStringLiteral("Lia")));
        QStringList ids;
        for (const auto &c : chats) ids << c.id;
        // The test is about which chats are found, not their order, so the ids are sorted before
        // comparing.
        ids.sort();
        QCOMPARE(ids, (QStringList{QStringLiteral("c1"), QStringLiteral("c2")}));
        auto saved = std::make_shared<Saved>();
        MomentsFeedController::Settings s;
        // The saved choice points to another role's chat. The page must drop it to no choice
        // instead of keeping a chat that is not in its list.
        s.selectedChatId = QStringLiteral("c3");
        MomentsSettingsPage *page = openSettings(saved, s);
        QVERIFY(page);
        QCOMPARE(page->settings().selectedChatId, std::nullopt);
    }

    void scheduleMovesToId() {
        // This schedule is stored under the role's name, with nothing under its id. The page reads
        // it as it is, and the first save writes it under the id and removes the entry under the
        // name.
        storeJson("moments_auto_config_Lia",
                  J(R"({"enabled":true,"groups":[{"hour":8.0,"enabled":true,"notify":true,"lastRunDate":null},
                        {"hour":13.0,"enabled":false,"notify":true,"lastRunDate":null},
                        {"hour":20.0,"enabled":false,"notify":true,"lastRunDate":null}]})"));
        auto saved = std::make_shared<Saved>();
        MomentsSettingsPage *page = openSettings(saved);
        QVERIFY(page);
        QCOMPARE(page->schedule().timeSlots[0].hour, 8.0);
        QVERIFY(page->schedule().enabled);
        // Any change that causes a save will do here; the notify box leaves the hours and the
        // switches alone.
        auto *notify = page->findChild<QCheckBox *>(QStringLiteral("MomentsSlotNotify0"));
        notify->click();
        QVERIFY(TestKit::waitFor([&] { return WidgetTestHost::toast() == QStringLiteral("Settings saved"); }));
        QVERIFY(storedSchedule("moments_auto_config_r1").is_object());
        QVERIFY(Preferences::instance().getString(QStringLiteral("moments_auto_config_Lia")).isEmpty());
    }

    void unreadableKeptAside() {
        // The text is not valid JSON, so the page falls back to its default times, where the
        // second slot is at 13:00.
        Preferences::instance().setString(QStringLiteral("moments_auto_config_r1"), QStringLiteral("{bad"));
        auto saved = std::make_shared<Saved>();
        MomentsSettingsPage *page = openSettings(saved);
        QVERIFY(page);
        QCOMPARE(page->schedule().timeSlots[1].hour, 13.0);
        page->findChild<QCheckBox *>(QStringLiteral("MomentsAutoSwitch"))->click();
        // The old text is kept under a key that ends in the current time in milliseconds, hence
        // the division of microseconds by 1000. The test can work out the same name because it
        // reads the same fake clock. After that the normal key can take the new schedule.
        const QString aside =
            QStringLiteral("moments_auto_config_r1_unreadable_%1").arg(TestKit::clock().epochMicros() / 1000);
        QVERIFY(TestKit::waitFor([&] { return Preferences::instance().getString(aside) == QStringLiteral("{bad"); }));
        QVERIFY(storedSchedule("moments_auto_config_r1").is_object());
    }

    void dragSavesOnce() {
        storeJson("moments_auto_config_r1",
                  J(R"({"enabled":true,"groups":[{"hour":9.0,"enabled":true,"notify":true,"lastRunDate":"2025-03-07"},
                        {"hour":13.0,"enabled":false,"notify":true,"lastRunDate":"2025-03-07"},
                        {"hour":20.0,"enabled":false,"notify":true,"lastRunDate":null}]})"));
        auto saved = std::make_shared<Saved>();
        MomentsSettingsPage *page = openSettings(saved);
        QVERIFY(page);
        QSlider *track = page->findChild<EnhancedSlider *>(QStringLiteral("MomentsSlotSlider0"))->track();
        // One step of the slider is half an hour: from 9.0 it goes to 9.5, shown as 09:30.
        track->setValue(track->value() + 1);
        // The label follows the slider at once, before the save has happened, so this is checked
        // without waiting.
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("MomentsSlotTime0"))->text(), QStringLiteral("09:30"));
        QVERIFY(TestKit::waitFor([&] { return WidgetTestHost::toast() == QStringLiteral("Settings saved"); }));
        const Json s = storedSchedule("moments_auto_config_r1");
        QCOMPARE(s["groups"][0]["hour"].get<double>(), 9.5);
        // Moving a slot to another time clears its last-run date, so that it can run again today.
        // The second slot was not moved and must keep its date.
        QVERIFY(s["groups"][0]["lastRunDate"].is_null());
        QCOMPARE(s["groups"][1]["lastRunDate"].get<std::string>(), std::string("2025-03-07"));
    }

    void closedMidDrag() {
        auto saved = std::make_shared<Saved>();
        MomentsSettingsPage *page = openSettings(saved);
        QVERIFY(page);
        // Nothing is stored at first, so the page shows the default schedule. The schedule and its
        // third slot are switched on, and the wait below makes sure that this save is done before
        // the drag begins.
        page->findChild<QCheckBox *>(QStringLiteral("MomentsAutoSwitch"))->click();
        page->findChild<QCheckBox *>(QStringLiteral("MomentsSlotSwitch2"))->click();
        QVERIFY(TestKit::waitFor([&] {
            const Json stored = storedSchedule("moments_auto_config_r1");
            return stored.is_object() && stored["groups"][2]["enabled"] == true;
        }));
        // The condition is never true, so this just runs events for 200 ms. It lets the toasts of
        // the earlier saves appear and be cleared; otherwise one of them could be mistaken for a
        // toast from the closing page.
        TestKit::waitFor([] { return false; }, 200);
        ToastUtils::clearSnackBars();
        QSlider *track = page->findChild<EnhancedSlider *>(QStringLiteral("MomentsSlotSlider2"))->track();
        // Two half-hour steps back from the default 20:00 give 19:00. The page is popped right
        // away, before the save that follows a drag has run, so closing the page must not lose the
        // change.
        track->setValue(track->value() - 2);
        m_host->nav->pop();
        QVERIFY(TestKit::waitFor([&] { return storedSchedule("moments_auto_config_r1")["groups"][2]["hour"] == 19.0; }));
        // The change is saved without a message, since the page that would report it is closed.
        QCOMPARE(WidgetTestHost::toast(), QString());
    }

    void slotTimes() {
        // Hours are stored as fractions: 9.5 is nine hours and 0.5 times 60, or 30, minutes. The
        // value 24.0 means the end of the day and is written as 24:00, not wrapped to 00:00.
        QCOMPARE(MomentsSettingsService::timeText(9.5), QStringLiteral("09:30"));
        QCOMPARE(MomentsSettingsService::timeText(24.0), QStringLiteral("24:00"));
        // Two groups are given where three are expected, so the stored hours are not used: the
        // first slot is 9.0 and not 7.0. The main switch is read separately and stays on.
        const auto s = MomentsSettingsService::fromStored(
            J(R"({"enabled":true,"groups":[{"hour":7.0,"enabled":true},{"hour":8.0}]})"));
        QCOMPARE(s.timeSlots[0].hour, 9.0);
        QCOMPARE(s.timeSlots[2].hour, 20.0);
        QVERIFY(s.enabled);
    }

    void saveChecksKey() {
        auto saved = std::make_shared<Saved>();
        MomentsFeedController::Settings s;
        s.enableImageGeneration = true;
        MomentsSettingsPage *page = openSettings(saved, s);
        QVERIFY(page);
        // Spaces alone count as an empty key. With image generation on, the save is refused: the
        // error shows next to the field and onSave is not called.
        page->findChild<QLineEdit *>(QStringLiteral("MomentsUnsplashKey"))->setText(QStringLiteral("   "));
        wait(page->handleSubmit());
        auto *error = page->findChild<QLabel *>(QStringLiteral("MomentsUnsplashKeyError"));
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("Unsplash access key cannot be empty"));
        QVERIFY(!saved->settings);
        QVERIFY(ScreenShots::shoot(m_host->window.get(), QStringLiteral("moments_settings_key_en"), 150, 8));
        // With image generation off the key is not needed, so even a truly empty field must no
        // longer block the save.
        page->findChild<QCheckBox *>(QStringLiteral("MomentsImageSwitch"))->click();
        page->findChild<QLineEdit *>(QStringLiteral("MomentsUnsplashKey"))->setText(QString());
        wait(page->handleSubmit());
        QVERIFY(saved->settings);
        QVERIFY(!saved->settings->enableImageGeneration);
        QCOMPARE(saved->settings->maxChatRecords, 20);
    }

    // The confirm word has to match exactly: a capital letter or a leading space makes it wrong,
    // so neither case is folded nor blanks trimmed.
    void clearWord_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("clears");
        QTest::newRow("capital") << "Clear" << false;
        QTest::newRow("blank") << " clear" << false;
        QTest::newRow("right") << "clear" << true;
    }
    void clearWord() {
        QFETCH(QString, word);
        QFETCH(bool, clears);
        auto saved = std::make_shared<Saved>();
        MomentsSettingsPage *page = openSettings(saved);
        QVERIFY(page);
        // Turns null when the page is destroyed. The right word must both clear the moments and
        // close the page, and the wait below asks for both.
        QPointer<MomentsSettingsPage> guard(page);
        fireAndForget(page->askClear());
        QDialog *dialog = WidgetTestHost::dialog(QStringLiteral("MomentsClearDialog"));
        QVERIFY(dialog);
        QVERIFY(WidgetTestHost::typeWord(QStringLiteral("MomentsClearDialog"), word));
        if (clears) {
            QVERIFY(TestKit::waitFor([&] { return saved->cleared && !guard; }));
        } else {
            QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Incorrect confirm word"));
            QVERIFY(WidgetTestHost::dialogOpen(QStringLiteral("MomentsClearDialog")));
            QVERIFY(!saved->cleared);
            // A wrong word leaves the dialog open, so it is closed by hand; otherwise askClear()
            // would still be waiting when the host is torn down.
            dialog->reject();
        }
    }

    // Names the column lang, as the tests of this class fetch it. thinkingLog_data() reuses the
    // same rows.
    void settingsShots_data() { ScreenShots::bothLanguages("lang"); }
    void settingsShots() {
        QFETCH(QString, lang);
        QVERIFY(TestKit::switchLanguage(lang.toLatin1().constData()));
        storeJson("api_configs", Json::array({apiConfig()}));
        storeJson("moments_auto_config_r1",
                  J(R"({"enabled":true,"groups":[{"hour":9.5,"enabled":true,"notify":true,"lastRunDate":null},
                        {"hour":13.0,"enabled":false,"notify":true,"lastRunDate":null},
                        {"hour":24.0,"enabled":true,"notify":false,"lastRunDate":null}]})"));
        auto saved = std::make_shared<Saved>();
        MomentsSettingsPage *page = openSettings(saved);
        QVERIFY(page);
        // The third slot is at 24.0, the upper end of the day, and must read 24:00 on the page as
        // well.
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("MomentsSlotTime2"))->text(), QStringLiteral("24:00"));
        QVERIFY(ScreenShots::shoot(m_host->window.get(), QStringLiteral("moments_settings_%1").arg(lang), 150, 8));
    }

    // ---- image selector ----

    void selectorWithoutSearch() {
        auto chosen = std::make_shared<QString>();
        ImageSelectorDialog::Options o = searchOptions();
        // Without a key there is nothing to search with, so the selector shows just the address
        // field and builds no tab bar.
        o.unsplashAccessKey.clear();
        ImageSelectorDialog *page = openSelector(o, chosen);
        QVERIFY(!page->findChild<QTabBar *>(QStringLiteral("ImageSelectorTabs")));
        auto *url = page->findChild<QLineEdit *>(QStringLiteral("ImageSelectorUrl"));
        auto *confirm = page->findChild<QPushButton *>(QStringLiteral("ImageSelectorConfirm"));
        // Blanks alone must not enable the confirm button.
        url->setText(QStringLiteral("   "));
        TestKit::flushEvents();
        QVERIFY(!confirm->isEnabled());
        const QString address = m_server->url(QStringLiteral("/a.jpg")).toString();
        // Spaces around a real address are cut off: the callback must receive the bare address.
        // Confirming also closes the dialog, which the guard shows by turning null.
        url->setText(QStringLiteral("  ") + address + QStringLiteral("  "));
        QVERIFY(TestKit::waitFor([&] { return confirm->isEnabled(); }));
        QPointer<ImageSelectorDialog> guard(page);
        confirm->click();
        QVERIFY(TestKit::waitFor([&] { return !guard && *chosen == address; }));
    }

    void searchQuery() {
        // The first 20 of 45 hits at 20 per page, which makes 3 pages of 20, 20 and 5.
        m_server->on("GET", QStringLiteral("/search/photos"), TestKit::Response::json(hitsBody(20, 45, 3)));
        auto chosen = std::make_shared<QString>();
        ImageSelectorDialog *page = openSelector(searchOptions(), chosen);
        QVERIFY(page->findChild<QTabBar *>(QStringLiteral("ImageSelectorTabs")));
        wait(page->session()->search(QStringLiteral("sea view"), 1));
        // The target is compared byte for byte, so the order of the parameters matters too. The
        // space in the query has to be sent as %20.
        QCOMPARE(m_server->lastRequest().target,
                 QByteArray("/search/photos?page=1&per_page=20&lang=zh-Hans&query=sea%20view&client_id=K"));
        TestKit::flushEvents();
        // The label gives the total of 45 from the reply, not the 20 results it carried.
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("ImageSelectorFound"))->text(),
                 QStringLiteral("Found 45 images"));
        page->findChild<QTabBar *>(QStringLiteral("ImageSelectorTabs"))->setCurrentIndex(1);
        TestKit::flushEvents();
        QVERIFY(ScreenShots::shoot(m_host->window.get(), QStringLiteral("moments_image_selector_en"), 150, 8));
    }

    void searchFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // A 201 is a failure too, even with a readable JSON body: only its number is reported. The
        // other two rows check just the start of the message, because the rest comes from the
        // error that was raised.
        QTest::newRow("201") << 201 << QByteArray("{}") << "API request failed: 201";
        QTest::newRow("500") << 500 << QByteArray("oops") << "Search failed: ";
        QTest::newRow("no json") << 200 << QByteArray("not json") << "Search failed: ";
    }
    void searchFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        m_server->on("GET", QStringLiteral("/search/photos"), TestKit::Response::text(body, status, "application/json"));
        ImageSearchSession session(true, QStringLiteral("K"));
        wait(session.search(QStringLiteral("sea"), 1));
        QVERIFY2(session.errorMessage().startsWith(error), qPrintable(session.errorMessage()));
    }

    void searchWithoutHost() {
        // Undoes the host set in init(). The search must then stop with its own message before
        // anything is sent, which the request count of zero confirms.
        ImageSearchTool::setApiHostForTests(QString());
        ImageSearchSession session(true, QStringLiteral("K"));
        wait(session.search(QStringLiteral("sea"), 1));
        QCOMPARE(session.errorMessage(), QStringLiteral("Search failed: no image search address is configured"));
        QCOMPARE(m_server->requests().size(), 0);
    }

    void noHits() {
        m_server->on("GET", QStringLiteral("/search/photos"), TestKit::Response::json(hitsBody(0, 0, 0)));
        ImageSearchSession session(true, QStringLiteral("K"));
        wait(session.search(QStringLiteral("sea"), 1));
        QCOMPARE(session.errorMessage(), QStringLiteral("No related images found, please try other keywords"));
        // The same empty reply is an error on page 1 but not on page 2. The second search must
        // also clear the message left by the first.
        wait(session.search(QStringLiteral("sea"), 2));
        QCOMPARE(session.errorMessage(), QString());
    }

    void pageJump() {
        m_server->on("GET", QStringLiteral("/search/photos"), TestKit::Response::json(hitsBody(20, 100, 5)));
        ImageSearchSession session(true, QStringLiteral("K"));
        QList<QString> notices;
        connect(&session, &ImageSearchSession::notice, this,
                [&](ImageSearchSession::NoticeKind, const QString &t) { notices << t; });
        wait(session.search(QStringLiteral("sea"), 1));
        wait(session.search(QStringLiteral("sea"), 3));
        // Four jumps that must not search: 0 and 6 lie outside pages 1 to 5, x is not a number,
        // and 3 is the page already shown. Each gives one notice, and the notices are compared in
        // that order.
        session.jumpToPage(QStringLiteral("0"));
        session.jumpToPage(QStringLiteral("6"));
        session.jumpToPage(QStringLiteral("x"));
        session.jumpToPage(QStringLiteral("3"));
        QCOMPARE(notices,
                 (QList<QString>{QStringLiteral("Page: 1-5"), QStringLiteral("Page: 1-5"),
                                 QStringLiteral("Please enter valid page number"), QStringLiteral("Current page: 3")}));
        session.jumpToPage(QStringLiteral("5"));
        // The third request is the jump to page 5, after the two searches above. Had one of the
        // refused jumps sent a request, the last one could not be relied on to be for page 5 yet.
        QVERIFY(m_server->waitForRequests(3));
        QVERIFY(TestKit::waitFor([&] { return !session.isSearching() && session.currentPage() == 5; }));
        QCOMPARE(m_server->lastRequest().query.queryItemValue(QStringLiteral("page")), QStringLiteral("5"));
    }

    void latestReplyWins() {
        // The reply to a is held back for 400 ms and has 2 results, while the reply to b comes at
        // once with 3. The older search thus answers after the newer one.
        m_server->on("GET", QStringLiteral("/search/photos"), [](const TestKit::RecordedRequest &r) {
            const bool a = r.query.queryItemValue(QStringLiteral("query")) == QStringLiteral("a");
            return TestKit::Response::json(hitsBody(a ? 2 : 3, 9, 1, a ? QStringLiteral("a") : QStringLiteral("b")))
                .delayed(a ? 400 : 0);
        });
        ImageSearchSession session(true, QStringLiteral("K"));
        // Started without waiting, so that b is asked for while a is still on its way.
        session.start(QStringLiteral("a"), 1);
        wait(session.search(QStringLiteral("b"), 1));
        // Runs events for 700 ms, well past the 400 ms delay, so the late reply to a has had its
        // chance to replace the results of b and must not have done so.
        TestKit::waitFor([&] { return false; }, 700);
        QCOMPARE(int(session.results().size()), 3);
        QCOMPARE(session.currentQuery(), QStringLiteral("b"));
    }

    void selectorColumns() {
        // The number of columns falls as the value grows: 1.0 and 1.2 still give three, 1.4 gives
        // two, so the change lies somewhere between the last two.
        QCOMPARE(ImageSelectorDialog::columnsFor(1.0), 3);
        QCOMPARE(ImageSelectorDialog::columnsFor(1.2), 3);
        QCOMPARE(ImageSelectorDialog::columnsFor(1.4), 2);
    }

    // ---- comment dialog and reasoning log ----

    void commentActions_data() {
        // A comment signed ME or 我 is the user's own and gets no regenerate button. That holds
        // even if the role is itself named ME, so the check for the user comes before the one for
        // the role. A role without a name signs as Role and can still regenerate.
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("roleName");
        QTest::addColumn<bool>("regenerate");
        QTest::newRow("me en") << "en"
                               << "ME"
                               << "Lia" << false;
        QTest::newRow("me zh") << "zh"
                               << "我"
                               << "Lia" << false;
        QTest::newRow("role named ME") << "en"
                                       << "ME"
                                       << "ME" << false;
        QTest::newRow("role") << "en"
                              << "Lia"
                              << "Lia" << true;
        QTest::newRow("role without name") << "en"
                                           << "Role"
                                           << "" << true;
    }
    void commentActions() {
        QFETCH(QString, lang);
        QFETCH(QString, user);
        QFETCH(QString, roleName);
        QFETCH(bool, regenerate);
        QVERIFY(TestKit::switchLanguage(lang.toLatin1().constData()));
        Json role = Json::object();
        if (!roleName.isEmpty()) role["name"] = roleName.toStdString();
        auto *dialog = new CommentActionDialog(Json({{"user", user.toStdString()}, {"content", "hi"}}), role,
                                               m_host->window.get());
        // The dialog deletes itself when close() is called at the end, so it must not be used
        // after that.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        TestKit::flushEvents();
        for (const char *name : {"CommentActionCancel", "CommentActionEdit", "CommentActionDelete"}) {
            auto *b = dialog->findChild<QPushButton *>(QString::fromLatin1(name));
            QVERIFY2(b && b->isVisible(), name);
        }
        auto *regen = dialog->findChild<QPushButton *>(QStringLiteral("CommentActionRegenerate"));
        // The button may be missing or merely hidden; either counts as not offered.
        QCOMPARE(regen && regen->isVisible(), regenerate);
        if (regenerate) QCOMPARE(regen->text(), lang == "en" ? QStringLiteral("Regenerate") : QStringLiteral("重写"));
        QVERIFY(ScreenShots::shoot(dialog,
                                   QStringLiteral("moments_comment_dialog_%1_%2")
                                       .arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'), lang),
                                   150, 4));
        dialog->close();
    }

    void commentEdit() {
        auto *dialog = new CommentActionDialog(J(R"({"user":"ME","content":"hi"})"), roleLia(), m_host->window.get());
        dialog->show();
        QVERIFY(WidgetTestHost::click(dialog, "CommentActionEdit"));
        auto *field = dialog->findChild<TextareaWithFullScreen *>(QStringLiteral("CommentEditField"));
        // A blank text is refused with a message, and the dialog stays open for another try.
        field->setText(QStringLiteral("  "));
        QVERIFY(WidgetTestHost::click(dialog, "CommentEditSave"));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Comment content cannot be empty"));
        QVERIFY(dialog->isVisible());
        QVERIFY(WidgetTestHost::click(dialog, "CommentEditCancel"));
        // Cancelling the edit throws away the blanks and puts the original text back.
        QCOMPARE(field->text(), QStringLiteral("hi"));
        QVERIFY(WidgetTestHost::click(dialog, "CommentActionEdit"));
        // After trimming, this is the same text as before, so saving closes the dialog with no
        // action for the caller to carry out.
        field->setText(QStringLiteral(" hi "));
        QVERIFY(WidgetTestHost::click(dialog, "CommentEditSave"));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Comment content no change"));
        QCOMPARE(dialog->outcome().action, CommentActionDialog::Action::None);
        QVERIFY(!dialog->isVisible());
        // This dialog is not set to delete itself on close, which is what allows outcome() to be
        // read above. It is therefore deleted by hand.
        delete dialog;
    }

    void thinkingLog_data() { settingsShots_data(); }
    void thinkingLog() {
        QFETCH(QString, lang);
        QVERIFY(TestKit::switchLanguage(lang.toLatin1().constData()));
        // The log is static and shared by the whole process, so lines left by earlier work have to
        // go before the empty state can be checked.
        ThinkingLog::clear();
        auto *page = new ThinkingLogPage({.title = QStringLiteral("T"), .heading = QStringLiteral("H")});
        m_host->nav->push(page, QStringLiteral("/thinking_log"));
        TestKit::flushEvents();
        auto *empty = page->findChild<QLabel *>(QStringLiteral("ThinkingLogEmpty"));
        QVERIFY(empty);
        QCOMPARE(empty->text(), lang == "en" ? QStringLiteral("No thinking log, please send message first")
                                             : QStringLiteral("没有推理日志记录，\n请发送消息后再查看"));
        // The count and toast texts are compared in English only; the Chinese run covers the empty
        // text and the picture.
        if (lang == "en") {
            QCOMPARE(page->countText(), QStringLiteral("0 logs"));
            page->copyAll();
            QCOMPARE(WidgetTestHost::toast(), QStringLiteral("No thinking logs to copy"));
        }
        ThinkingLog::log(QStringLiteral("step one"));
        ThinkingLog::log(QStringLiteral("step two"));
        // The page was built while the log was empty and has to be rebuilt to show the two new
        // lines.
        page->rebuild();
        page->copyAll();
        // The clipboard gets the lines in log order, one per row.
        QCOMPARE(TestKit::clipboard().text(), ThinkingLog::logs().join('\n'));
        if (lang == "en") QCOMPARE(WidgetTestHost::toast(), QStringLiteral("All thinking logs copied"));
        QVERIFY(ScreenShots::shoot(m_host->window.get(), QStringLiteral("moments_thinking_log_%1").arg(lang), 150, 8));
        // The answer has to be set before askClear() runs, because the test then waits on that
        // task and could not press a button in the dialog itself.
        DialogAwait::setNextAnswer(QStringLiteral("ThinkingLogClearDialog"), QDialog::Accepted);
        wait(page->askClear());
        if (lang == "en") QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Thinking log cleared"));
        QCOMPARE(page->shownLines().size(), 0);
    }
};

KOVRA_TEST_MAIN(TestMomentsScreens)
#include "tst_moments_screens.moc"
