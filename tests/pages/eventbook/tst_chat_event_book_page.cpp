// A chat's own event book page: switching event books on, refused saves, choosing the book,
// the event flags, the typed reset, legacy and stale records, and changes stored meanwhile
// by others surviving the page's saves.
#include "EventBookTestUtil.h"
#include "LanguageSwitch.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/eventbook/ChatEventBookSettingsPage.h"
#include "pages/eventbook/EventBookSettingsPage.h"
#include "services/events/EventState.h"
#include "widgets/media/UrlImagePreview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace EbTest;

namespace {
const QString kChat = QStringLiteral("chat1");

// The parse result is used unchecked, so the text must be valid JSON.
Json J(const char *text) { return *parseJson(std::string(text)); }

// Only e1 has a picture, and its address is on the local machine, so no test depends on an outside
// network.
Json twoEvents() {
    return Json::array(
        {Json{{"id", "e1"}, {"number", 10}, {"title", "One"}, {"backgroundImage", "http://127.0.0.1:9/x.png"}},
         Json{{"id", "e2"}, {"number", 20}, {"title", "Two"}}});
}

// Each call opens its own storage service, so the tests compare what was really stored and not the
// copy the page holds.
Json storedRecord() {
    StorageService storage(Preferences::instance());
    return TestKit::wait(storage.chats().getChatRecord(kChat));
}

// Null stands for no record as well as for a record without event data. Tests wait for it to
// become non-null to see the first save arrive.
Json storedEventData() {
    const Json r = storedRecord();
    return r.is_object() && r.contains("eventData") ? r["eventData"] : Json();
}
} // namespace

// The tests share one pattern: store the books and a chat record, open the page on that record,
// act on it, wait with settle() and read the record back from storage. The books must come first,
// because the page reads them while it loads.
class TestChatEventBookPage : public QObject {
    Q_OBJECT
    std::unique_ptr<Host> m_host;

    // B1 is the book the tests expect to be chosen by default, and it carries the two events. B2
    // is empty and serves as the other choice.
    void books() {
        storeBook(Json{{"id", "B1"}, {"meta", {{"name", "Book one"}}}, {"events", twoEvents()}});
        storeBook(Json{{"id", "B2"}, {"meta", {{"name", "Book two"}}}, {"events", Json::array()}});
    }
    // With nullopt the eventData key is left out altogether, as in a chat that never used event
    // books. The save works on a copy, so the returned record holds just what was put in here.
    Json chat(std::optional<Json> eventData) {
        Json record = Json::object();
        record["id"] = fromQString(kChat);
        record["title"] = "Chat";
        if (eventData) record["eventData"] = *eventData;
        StorageService storage(Preferences::instance());
        Json copy = record;
        TestKit::wait(storage.chats().saveChatRecord(copy));
        return record;
    }
    // The page gets the record as the caller holds it, which may be older than the stored one by
    // the time the page saves. The blank widget gives the navigator a page beneath the one under
    // test.
    ChatEventBookSettingsPage *open(const Json &record) {
        m_host->nav->push(new QWidget);
        auto *page = new ChatEventBookSettingsPage(record);
        m_host->nav->push(page, "/chat_event_book");
        TestKit::waitFor([page] { return page->isLoaded(); });
        return page;
    }
    // Waits until no save is running. It also passes if none was started, so a test that must see
    // a save checks the stored data as well.
    static bool settle(ChatEventBookSettingsPage *page) {
        return TestKit::waitFor([page] { return !page->isSaving(); });
    }
    static QStringList subtitles(ChatEventBookSettingsPage *page) {
        QStringList out;
        // findChildren() returns hidden labels too; those are skipped so that the list holds only
        // what the page means to show.
        for (QLabel *l : page->findChildren<QLabel *>("CeEventSubtitle"))
            if (!l->isHidden()) out << l->text();
        return out;
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_host = std::make_unique<Host>();
    }
    void cleanup() {
        // The host and its pages go first, and then the events they left behind are run, so that
        // nothing of this test reaches into the next one's fresh home.
        m_host.reset();
        QVERIFY(TestKit::flushEvents());
    }

    void enablingSelectsTheFirstBook_data() {
        QTest::addColumn<QString>("lang");
        QTest::newRow("en") << "en";
        QTest::newRow("zh") << "zh";
    }
    void enablingSelectsTheFirstBook() {
        QFETCH(QString, lang);
        QVERIFY(TestKit::switchLanguage(lang));
        books();
        ChatEventBookSettingsPage *page = open(chat(std::nullopt));
        page->findChild<QCheckBox *>("CeEnable")->click();
        // The stored data is awaited first, since settle() alone would pass if the save had not
        // begun.
        QVERIFY(TestKit::waitFor([&] { return !storedEventData().is_null(); }));
        QVERIFY(settle(page));
        // Switching on picks B1, the first book, and gives it an empty set of event states; B2
        // gets no entry until it is used.
        JCOMPARE(storedEventData(), J(R"({"enabled":true,"eventBookId":"B1","eventBooks":{"B1":{"events":{}}}})"));
        // This message is the same in both languages, so the check needs no branch for the
        // language.
        QCOMPARE(toast(), QStringLiteral("事件书设置已保存"));
    }

    void enablingWithoutBooksIsRefused() {
        ChatEventBookSettingsPage *page = open(chat(std::nullopt));
        // The switch itself is disabled when there are no books, so the method is called directly
        // to reach the refusal.
        page->toggleEventBookEnabled(true);
        QVERIFY(settle(page));
        QCOMPARE(toast(), QStringLiteral("数据结构异常，保存失败"));
        QVERIFY(storedEventData().is_null());
        QVERIFY(page->findChild<QLabel *>("CeNoBooks"));
        QCOMPARE(page->findChild<QLabel *>("CeNoBooks")->text(),
                 QStringLiteral("No event book available, please create event book first"));
    }

    // With no book the switch is disabled and names the library, which its button opens; a
    // book made there makes the switch usable once the library is closed.
    void withoutBooksTheSwitchLeadsToTheLibrary_data() { enablingSelectsTheFirstBook_data(); }
    void withoutBooksTheSwitchLeadsToTheLibrary() {
        QFETCH(QString, lang);
        QVERIFY(TestKit::switchLanguage(lang));
        // Routes outlive a test, and this one runs once for each language, so the feature is
        // registered only if its route is still absent.
        if (!AppNavigator::hasRoute(QStringLiteral("/creator/eventbook"))) EventBookSettingsPage::registerFeature();
        ChatEventBookSettingsPage *page = open(chat(std::nullopt));
        auto *enable = page->findChild<QCheckBox *>("CeEnable");
        QVERIFY(!enable->isEnabled());
        QCOMPARE(enable->toolTip(), lang == "zh" ? QStringLiteral("还没有事件书：请先在“事件书管理”中创建事件书")
                                                 : QStringLiteral("No event book yet: create one in \"Event Book "
                                                                  "Management\" first"));
        auto *library = page->findChild<QPushButton *>("CeOpenLibrary");
        QVERIFY(library && library->isEnabled());
        library->click();
        QVERIFY(TestKit::waitFor([&] { return m_host->nav->currentPage() != page; }));
        QVERIFY(qobject_cast<EventBookSettingsPage *>(m_host->nav->currentPage()));
        // The books are stored while the library covers the page, so the page can learn of them
        // only after the pop below.
        books();
        m_host->nav->pop();
        // The switch is looked up again on each try instead of using the earlier pointer, because
        // the page may build its widgets anew when it reloads.
        QVERIFY(TestKit::waitFor([&] {
            auto *e = page->findChild<QCheckBox *>("CeEnable");
            return e && e->isEnabled() && page->isLoaded() && page->books().size() == 2;
        }));
        QVERIFY(!page->findChild<QPushButton *>("CeOpenLibrary"));
        page->findChild<QCheckBox *>("CeEnable")->click();
        QVERIFY(TestKit::waitFor([&] { return !storedEventData().is_null(); }));
        QVERIFY(settle(page));
        QCOMPARE(str(storedEventData(), "eventBookId"), QStringLiteral("B1"));
    }

    void pickingTheSameBookStoresNothing() {
        books();
        const Json data = J(R"({"enabled":true,"eventBookId":"B1","eventBooks":{"B1":{"events":{}}}})");
        ChatEventBookSettingsPage *page = open(chat(data));
        // Read back from storage rather than taken from chat(), so that anything the saving itself
        // adds is on both sides of the comparison.
        const Json before = storedRecord();
        page->selectEventBook("B1");
        QVERIFY(settle(page));
        // No toast means that no save was reported; the comparison below shows that the record did
        // not change either.
        QCOMPARE(toast(), QString());
        JCOMPARE(storedRecord(), before);
        page->selectEventBook("B2");
        QVERIFY(settle(page));
        QCOMPARE(str(storedEventData(), "eventBookId"), QStringLiteral("B2"));
        // Moving to another book keeps the states of the one left behind, so going back to it
        // later loses nothing.
        QVERIFY(storedEventData()["eventBooks"].contains("B1"));
    }

    void flags() {
        books();
        ChatEventBookSettingsPage *page = open(chat(J(
            R"({"enabled":true,"eventBookId":"B1","eventBooks":{"B1":{"events":{"e1":{"is_unlocked":true,"is_active":true}}}}})")));
        // Only one event is active at a time: making e2 active clears the flag on e1. It does not
        // unlock e2, as the flags are otherwise set one by one.
        page->updateEventStatus("e2", "is_active", true);
        QVERIFY(settle(page));
        Json states = storedEventData()["eventBooks"]["B1"]["events"];
        QVERIFY(!EventState::flag(states["e1"], "is_active"));
        QVERIFY(EventState::flag(states["e2"], "is_active"));
        QVERIFY(!EventState::flag(states["e2"], "is_unlocked"));

        // Two changes follow each other without a wait between them. The second must build on the
        // first, or is_complete would be lost from the stored record.
        page->updateEventStatus("e2", "is_complete", true);
        page->updateEventStatus("e2", "is_unlocked", false);
        QVERIFY(settle(page));
        states = storedEventData()["eventBooks"]["B1"]["events"];
        // is_active has dropped to false although neither call names it, so completing or locking
        // an event also ends its active state.
        JCOMPARE(states["e2"], J(R"({"is_active":false,"is_complete":true,"is_unlocked":false})"));
        QVERIFY(EventState::flag(states["e1"], "is_unlocked"));
    }

    void resetWord() {
        books();
        ChatEventBookSettingsPage *page = open(chat(J(
            R"({"enabled":true,"eventBookId":"B1","eventBooks":{"B1":{"events":{"e1":{"is_unlocked":true,"is_complete":true}}},"B2":{"events":{"x":{"is_unlocked":true}}}}})")));
        bool done = false;
        // The page and the flag are passed as parameters, which are copied into the coroutine's
        // frame. Captures would die with this temporary lambda while the dialog is still waiting.
        fireAndForget([](ChatEventBookSettingsPage *p, bool *flag) -> QCoro::Task<> {
            co_await p->confirmReset();
            *flag = true;
        }(page, &done));
        // The word must match exactly: a capital letter or a leading blank is refused, and the
        // dialog stays open for another try.
        for (const char *wrong : {"Reset", " reset"}) {
            QVERIFY(typeWord("CeResetDialog", wrong));
            QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("Input incorrect"), TestKit::kPatienceMs);
            QVERIFY(dialogOpen("CeResetDialog"));
        }
        QVERIFY(typeWord("CeResetDialog", "reset"));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(settle(page));
        // The reset empties the states of the chosen book only; B2 keeps its one entry.
        JCOMPARE(storedEventData()["eventBooks"]["B1"]["events"], Json::object());
        QCOMPARE(storedEventData()["eventBooks"]["B2"]["events"].size(), size_t(1));
        QCOMPARE(toast(), QStringLiteral("Event record reset success"));
        // Two lines are expected, one for each event of B1, both back at their starting state.
        QCOMPARE(subtitles(page), (QStringList{"Locked | Pending | Pending", "Locked | Pending | Pending"}));
    }

    void resetDialogInChinese() {
        QVERIFY(TestKit::switchLanguage("zh"));
        books();
        ChatEventBookSettingsPage *page = open(chat(J(R"({"enabled":true,"eventBookId":"B1","eventBooks":{}})")));
        fireAndForget(page->confirmReset());
        // The word to type is compared exactly in Chinese too, so capitals are refused.
        QVERIFY(typeWord("CeResetDialog", "RESET"));
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QStringLiteral("输入不正确"), TestKit::kPatienceMs);
        // Closes the dialog through its No button, so that the coroutine started above can end
        // before the host is destroyed.
        QVERIFY(click(dialog("CeResetDialog"), "CeResetDialogNo"));
    }

    void legacyRecord() {
        books();
        // In the older form the states lie directly under "events", without a book's id. They are
        // read as the states of the chosen book, so e1 shows as unlocked at once.
        ChatEventBookSettingsPage *page = open(
            chat(J(R"({"enabled":true,"eventBookId":"B1","events":{"e1":{"is_unlocked":true}}})")));
        QVERIFY(subtitles(page).first().startsWith("Unlocked | "));
        // The first save turns the record into the newer form: e1's old state moves under B1
        // beside the new one for e2, and the top-level "events" key is gone.
        page->updateEventStatus("e2", "is_unlocked", true);
        QVERIFY(settle(page));
        const Json data = storedEventData();
        QVERIFY(!data.contains("events"));
        QVERIFY(EventState::flag(data["eventBooks"]["B1"]["events"]["e1"], "is_unlocked"));
        QVERIFY(EventState::flag(data["eventBooks"]["B1"]["events"]["e2"], "is_unlocked"));
    }

    void deletedBookIsNotSelected() {
        books();
        // No stored book has the id "gone". The page shows no choice and hides the reset button,
        // yet merely opening it leaves the stored id alone.
        ChatEventBookSettingsPage *page = open(chat(J(R"({"enabled":true,"eventBookId":"gone","eventBooks":{}})")));
        QVERIFY(!page->state().selectedBookId());
        QCOMPARE(page->findChild<QComboBox *>("CeBookPicker")->currentIndex(), -1);
        QCOMPARE(str(storedEventData(), "eventBookId"), QStringLiteral("gone"));
        QVERIFY(!page->findChild<QToolButton *>("CeReset")->isVisibleTo(page));
    }

    void changesStoredMeanwhileSurvive() {
        books();
        const Json record = chat(
            J(R"({"enabled":true,"eventBookId":"B1","eventBooks":{"B1":{"events":{"e1":{"is_active":true}}}}})"));
        ChatEventBookSettingsPage *page = open(record);
        // Meanwhile: a new title, and the chat page completes e1.
        StorageService storage(Preferences::instance());
        // The page was opened with the earlier record, in which the title is "Chat" and e1 is
        // active. Writing that copy back would undo both changes made here.
        Json other = storedRecord();
        other["title"] = "Renamed";
        other["eventData"]["eventBooks"]["B1"]["events"]["e1"] = J(R"({"is_active":false,"is_complete":true})");
        TestKit::wait(storage.chats().saveChatMetaData(other));
        // A change to another event forces a save, which has to be merged into the stored record:
        // the new title and e1's completion stay, and e2 is added.
        page->updateEventStatus("e2", "is_unlocked", true);
        QVERIFY(settle(page));
        const Json stored = storedRecord();
        QCOMPARE(str(stored, "title"), QStringLiteral("Renamed"));
        const Json states = stored["eventData"]["eventBooks"]["B1"]["events"];
        QVERIFY(EventState::flag(states["e1"], "is_complete"));
        QVERIFY(EventState::flag(states["e2"], "is_unlocked"));
    }

    void expandedEventShowsConditionsAndPicture() {
        books();
        ChatEventBookSettingsPage *page = open(
            chat(J(R"({"enabled":true,"eventBookId":"B1","eventBooks":{"B1":{"events":{}}}})")));
        QPushButton *header = nullptr;
        // Takes the first header, that of e1, which is the event with a picture.
        for (QPushButton *b : page->findChildren<QPushButton *>("CeEventHeader"))
            if (!header) header = b;
        QVERIFY(header);
        header->click();
        // Waits for the preview widget only, not for a loaded picture, so the address need not
        // answer.
        QVERIFY(TestKit::waitFor([&] { return page->findChild<UrlImagePreview *>("CeBackgroundPreview") != nullptr; }));
        QLabel *unlock = nullptr;
        // Each event may have such a label, so only one that is not hidden counts as belonging to
        // the opened event.
        for (QLabel *l : page->findChildren<QLabel *>("CeUnlockText"))
            if (!l->isHidden()) unlock = l;
        QVERIFY(unlock && unlock->text().startsWith("Unlock Condition: "));
    }
};

KOVRA_TEST_MAIN(TestChatEventBookPage)
#include "tst_chat_event_book_page.moc"
