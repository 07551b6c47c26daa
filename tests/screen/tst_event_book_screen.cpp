// Screenshots of the event book screens in both languages: a chat's page with an event
// expanded, "Add Event" with a status condition, the editor in multi-select mode and the
// library with an expanded card.
#include "EventBookTestUtil.h"
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "core/FireAndForget.h"
#include "pages/eventbook/ChatEventBookSettingsPage.h"
#include "pages/eventbook/EventBookEditorPage.h"
#include "pages/eventbook/EventBookSettingsPage.h"
#include "pages/eventbook/EventDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

using namespace EbTest;

namespace {
// The second event depends on the first through unlockCondition, which is a string holding a JSON
// array of event ids, not an array itself. The test repeats the ids B1, e1 and e2 as literals in
// its chat record and page calls, so they must change together.
Json sampleBook() {
    return Json{
        {"id", "B1"},
        {"meta", {{"name", "Harbour Nights"}, {"author", "Alice"}, {"author_link", "example.com"}, {"desp", "A story"}}},
        {"events", Json::array({Json{{"id", "e1"},
                                     {"number", 10},
                                     {"title", "Arrival"},
                                     {"desp", "The ship docks at dusk."},
                                     {"unlockType", "none"},
                                     {"completeType", "prompt"},
                                     {"compeletCondition", "They reach the inn"},
                                     {"backgroundImage", "http://127.0.0.1:9/harbour.png"}},
                                Json{{"id", "e2"},
                                     {"number", 20},
                                     {"title", "The Inn"},
                                     {"desp", "A quiet room upstairs."},
                                     {"unlockType", "events"},
                                     {"unlockCondition", R"(["e1"])"},
                                     {"completeType", "none"}}})}};
}
} // namespace

// One test walks through all the screens in a single window, so its steps depend on their order.
// The books are stored first, then the pages are pushed onto one navigator, and each is polled
// until it has loaded before the test works with it.
class TestEventBookScreen : public QObject {
    Q_OBJECT

    void shoot(QWidget *w, const QString &name) { QVERIFY(ScreenShots::shoot(w, name, 100)); }

private slots:
    void initTestCase() { ScreenShots::setUp(); }

    void screenshots_data() { ScreenShots::bothLanguages(); }
    void screenshots() {
        QFETCH(QString, language);
        // There is no init slot, so each language row starts its own fresh home here and stores
        // the same two books again.
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage(language));
        Host host;
        storeBook(sampleBook());
        storeBook(Json{{"id", "B2"}, {"meta", {{"name", "Second"}}}, {"events", Json::array()}});

        // A chat's page with the first event expanded.
        Json record{{"id", "chat1"},
                    {"title", "Chat"},
                    {"eventData",
                     {{"enabled", true},
                      {"eventBookId", "B1"},
                      {"eventBooks", {{"B1", {{"events", {{"e1", {{"is_unlocked", true}, {"is_active", true}}}}}}}}}}}};
        host.nav->push(new QWidget);
        auto *chatPage = new ChatEventBookSettingsPage(record);
        host.nav->push(chatPage);
        QVERIFY(TestKit::waitFor([&] { return chatPage->isLoaded(); }));
        // The record marks e1 of book B1 as unlocked and active and has no entry for e2. The click
        // expands the event, and the unlock label is polled for so that the picture shows the
        // opened part.
        chatPage->findChild<QPushButton *>("CeEventHeader")->click();
        QVERIFY(TestKit::waitFor([&] { return chatPage->findChild<QLabel *>("CeUnlockText") != nullptr; }));
        // A failed check inside shoot returns from that helper only, so the test is marked as
        // failed but still goes on to the later pictures.
        shoot(host.window.get(), QStringLiteral("eventbook-chat-page-%1.png").arg(language));

        // The editor in multi-select mode, then "Add Event" with one status condition.
        auto *editor = new EventBookEditorPage("B1");
        host.nav->push(editor);
        QVERIFY(TestKit::waitFor([&] { return editor->isLoaded(); }));
        editor->toggleMultiSelectMode();
        editor->toggleEventSelection("e2");
        shoot(host.window.get(), QStringLiteral("eventbook-editor-multiselect-%1.png").arg(language));
        editor->toggleMultiSelectMode();
        // The call is started without waiting for its result, because the test itself has to work
        // with the dialog that it opens.
        fireAndForget(editor->addEvent());
        EventDialog *dialog = nullptr;
        // The cast gives null while another page is current, so the assignment is also the
        // condition, and dialog is set once the wait succeeds.
        QVERIFY(TestKit::waitFor([&] { return (dialog = qobject_cast<EventDialog *>(host.nav->currentPage())); }));
        auto *unlock = dialog->findChild<QComboBox *>("EdUnlockType");
        // The entry is found by its data and not by its text, which changes with the language.
        unlock->setCurrentIndex(unlock->findData("status"));
        // Qt emits activated only when a user picks an entry, not for setCurrentIndex, so the
        // signal is sent by hand to act as that choice.
        emit unlock->activated(unlock->currentIndex());
        QPushButton *add = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (add = dialog->findChild<QPushButton *>("EdUnlockAddCondition")); }));
        add->click();
        // The new condition counts as present when a title that is not hidden ends in "#1"; the
        // suffix is checked alone because the words before it may be translated.
        QVERIFY(TestKit::waitFor([&] {
            for (QLabel *l : dialog->findChildren<QLabel *>("EdUnlockConditionTitle"))
                if (!l->isHidden() && l->text().endsWith("#1")) return true;
            return false;
        }));
        shoot(host.window.get(), QStringLiteral("eventbook-add-event-%1.png").arg(language));
        // The navigator holds the blank page, the chat page, the editor and the dialog. Two pops
        // remove the last two, so the library goes on top of the chat page.
        host.nav->pop();
        host.nav->pop();

        // The library with an expanded card.
        auto *library = new EventBookSettingsPage;
        host.nav->push(library);
        QVERIFY(TestKit::waitFor([&] { return library->isLoaded(); }));
        library->toggleExpand("B1");
        shoot(host.window.get(), QStringLiteral("eventbook-library-%1.png").arg(language));
        QVERIFY(TestKit::switchLanguage("en"));
    }
};

KOVRA_TEST_MAIN(TestEventBookScreen)
#include "tst_event_book_screen.moc"
