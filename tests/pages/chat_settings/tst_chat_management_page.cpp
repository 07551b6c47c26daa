// The conversation settings screen: a Save of the loaded copy, Save held back until the
// load applied and a failed load, live hand-backs, the Basic tab's limit checks, reset and
// pickers, the Prompt and Topic tabs, and the Interface tab's labels and colour flags.
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/api_config/ApiConfigDialog.h"
#include "pages/chat_settings/ChatBasicTab.h"
#include "pages/chat_settings/ChatInterfaceTab.h"
#include "pages/chat_settings/ChatManagementPage.h"
#include "pages/chat_settings/ChatSelectionPicker.h"
#include "pages/roles/RoleConfigDialog.h"
#include "platform/Preferences.h"
#include "services/chat_settings/ChatSettingsData.h"
#include "services/storage/StorageService.h"
#include "utils/chat_settings/ChatSettingsKeys.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/ChatSettingsOpeners.h"
#include "widgets/text_style/ColorPickerDialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

using WidgetTest::toast;

using TestKit::wait;

namespace {
// Malformed text throws, so a typing mistake in a test record shows up at once.
Json J(const char *text) { return Json::parse(text); }
// Comparing dumped text checks the JSON type along with the value: 18.0 differs from 18, and a
// string keeps its quotes.
QString D(const Json &v) { return toQString(v.dump()); }

// Polls for a visible top-level widget with this object name and type, and returns null when the
// wait runs out. Hidden widgets are skipped, so a closed dialog that still exists is not taken for
// a newly opened one of the same name.
template <class W>
W *waitForTop(const QString &name) {
    W *found = nullptr;
    TestKit::waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == name)
                if ((found = qobject_cast<W *>(w))) return true;
        return false;
    });
    return found;
}
} // namespace

// Each test opens the page on a navigator in a fresh host window, and the page's callbacks write
// into the members below. Tests then compare those logs to tell live changes, saves, resets and
// closings apart.
class TestChatManagementPage : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    // Borrowed from m_host and set anew by init(); not to be used once the host is reset.
    AppNavigator *m_nav = nullptr;
    // m_live takes one record per live hand-back and m_submitted one per Save, so their sizes
    // count the calls and their entries show what was handed over.
    QList<Json> m_live, m_submitted;
    int m_resets = 0, m_closedTrue = 0;
    // Turns null when the page is destroyed after closing, which find() and closed() rely on.
    QPointer<ChatManagementPage> m_page;

    // The closures capture this, which is fine because the test object outlives every page it
    // opens.
    ChatManagementCallbacks callbacks() {
        ChatManagementCallbacks c;
        c.onLive = [this](Json r) { m_live << r; };
        c.onSubmit = [this](Json r) { m_submitted << r; };
        c.onReset = [this] { ++m_resets; };
        c.onClosedWithTrue = [this] { ++m_closedTrue; };
        return c;
    }
    // Pass false for waitLoaded when the load is held back or made to fail, as the wait for
    // isLoaded() would otherwise just run out.
    ChatManagementPage *open(const Json &record, bool waitLoaded = true) {
        m_page = ChatManagementPage::open(m_nav, record, callbacks());
        if (waitLoaded) TestKit::waitFor([this] { return m_page && m_page->isLoaded(); });
        return m_page;
    }
    // Null when the page is gone or has no such child, so a lookup after closing does not touch a
    // dead page.
    template <class W>
    W *find(const QString &name) const {
        return m_page ? m_page->findChild<W *>(name) : nullptr;
    }
    // Waits until the page is destroyed or is no longer the navigator's current one. Either is
    // enough, because a page that has left the top may still exist for a while.
    bool closed() {
        return TestKit::waitFor([this] { return !m_page || m_nav->currentPage() != m_page.data(); });
    }
    // Has to run before open(), since the page reads the stored lists while it loads. The ids r1,
    // m1 and a1 are the ones the test records refer to.
    void seedLists() {
        StorageService s(Preferences::instance());
        wait(s.lists().saveRoleConfigs(J(R"([{"id":"r1","name":"Alice"},{"id":"r2","name":"Cy"}])")));
        wait(s.lists().saveMaskConfigs(J(R"([{"id":"m1","name":"Bob"}])")));
        wait(s.apiConfigs().saveApiConfigs(J(R"([{"id":"a1","name":"One"},{"id":"a2","name":"Two"}])")));
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
        // The editors the Basic tab opens, as main() registers them.
        ApiConfigDialog::registerOpener();
        RoleConfigDialog::registerOpener();
    }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_live.clear();
        m_submitted.clear();
        m_resets = m_closedTrue = 0;
        m_host = std::make_unique<WidgetTestHost>(QSize(800, 600));
        m_nav = m_host->nav;
        // A plain route below the settings page gives the navigator something to go back to when
        // that page closes.
        m_nav->push(new QWidget, QStringLiteral("/"));
        QVERIFY(QTest::qWaitForWindowExposed(m_host->window.get()));
    }
    // Takes out the hooks first, because those set by the tests capture locals of a test that has
    // returned. Dialogs still visible after a failed check are then rejected before their host
    // window goes.
    void cleanup() {
        ChatSettingsData::setBeforeRoleReadForTests({});
        ChatSettingsOpeners::setHistoryOpener({});
        ChatSettingsOpeners::setMaskEditor({});
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible()) d->reject();
        m_host.reset();
        QVERIFY(TestKit::flushEvents());
    }

    // A Save without edits hands over the record's own pinned_buttons and fills in 10000 for the
    // token limit the record lacks. Changing tabs and saving cause no live hand-back.
    void tabsAndSave() {
        open(J(R"({"id":"c1","title":"T","pinned_buttons":["x"]})"));
        QVERIFY(m_page);
        auto *tabs = find<QTabBar>(QStringLiteral("ChatManagementTabs"));
        QStringList labels;
        for (int i = 0; i < tabs->count(); ++i) labels << tabs->tabText(i);
        QCOMPARE(labels, (QStringList{"Basic settings", "Interface", "Topic", "Memory", "Prompt", "Tools", "Sync"}));
        QCOMPARE(find<QLabel>(QStringLiteral("ChatManagementTitle"))->text(), QStringLiteral("Chat management"));
        m_page->setCurrentTab(ChatManagementPage::Prompt);
        find<QPushButton>(QStringLiteral("SaveButton"))->click();
        QVERIFY(closed());
        QCOMPARE(m_submitted.size(), 1);
        QCOMPARE(D(m_submitted[0]["pinned_buttons"]), QStringLiteral(R"(["x"])"));
        QCOMPARE(D(m_submitted[0]["conversation_max_tokens"]), QStringLiteral("10000"));
        QVERIFY(m_live.isEmpty());
    }

    // Each of the three key sequences closes the page, but just Ctrl+S submits.
    void keysSaveAndGoBack_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<bool>("saves");
        QTest::newRow("Ctrl+S") << QKeySequence(QKeySequence::Save) << true;
        QTest::newRow("Esc") << QKeySequence(Qt::Key_Escape) << false;
        QTest::newRow("Alt+Left") << QKeySequence(Qt::ALT | Qt::Key_Left) << false;
    }
    void keysSaveAndGoBack() {
        QFETCH(QKeySequence, keys);
        QFETCH(bool, saves);
        open(J(R"({"id":"c1"})"));
        // Shortcuts reach a widget only in the active window. The focus then goes to a text field,
        // to show that the keys act on the page even while the user is typing.
        m_host->window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_host->window.get()));
        auto *title = find<QLineEdit>(QStringLiteral("ChatTitleField"));
        title->setFocus(Qt::OtherFocusReason);
        QVERIFY(TestKit::waitFor([title] { return title->hasFocus(); }));
        QTest::keySequence(title, keys);
        QVERIFY(closed());
        QCOMPARE(m_submitted.size(), saves ? 1 : 0);
    }

    void saveWaitsForTheLoad() {
        bool release = false;
        // Holds the load at the role read: the coroutine sleeps in 5 ms steps, which keeps the
        // event loop running, until the test sets release.
        ChatSettingsData::setBeforeRoleReadForTests([&release]() -> QCoro::Task<> {
            while (!release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        });
        open(J(R"({"id":"c1"})"), false);
        auto *save = find<QPushButton>(QStringLiteral("SaveButton"));
        QVERIFY(!save->isEnabled());
        // Called directly, past the disabled button, to show that the page itself refuses a submit
        // before the load has applied.
        QVERIFY(!m_page->handleSubmit());
        QVERIFY(m_submitted.isEmpty());
        release = true;
        QVERIFY(TestKit::waitFor([save] { return save->isEnabled(); }));
        QVERIFY(m_page->handleSubmit());
        QCOMPARE(m_submitted.size(), 1);
    }

    void aFailedLoadShowsItsError() {
        // The unreachable co_return makes this lambda a coroutine. The exception is therefore
        // stored in the task and surfaces where the load awaits it, not at the call.
        ChatSettingsData::setBeforeRoleReadForTests([]() -> QCoro::Task<> {
            throw std::runtime_error("disk gone");
            co_return;
        });
        open(J(R"({"id":"c1"})"), false);
        QVERIFY(TestKit::waitFor([] { return toast() == QStringLiteral("Cannot load chat settings: disk gone"); }));
        // Save stays off after the failure, so a half-loaded copy cannot replace the stored
        // settings.
        QVERIFY(!find<QPushButton>(QStringLiteral("SaveButton"))->isEnabled());
    }

    // Follows the hand-back count. The status bar switch makes 1, two font steps make 3, the
    // opacity slider and the new-topic switch add none, and six more switches make 9. Going back
    // afterwards submits nothing.
    void liveHandBacks() {
        open(J(R"({"id":"c1","title":"T","show_status_bar":true,"font_size":16.0})"));
        m_page->setCurrentTab(ChatManagementPage::Interface);
        find<QCheckBox>(QStringLiteral("ShowStatusBarSwitch"))->click();
        QCOMPARE(m_live.size(), 1);
        QCOMPARE(D(m_live[0]["show_status_bar"]), QStringLiteral("false"));
        auto *fontSize = find<EnhancedSlider>(QStringLiteral("FontSizeSlider"));
        fontSize->increment();
        fontSize->increment();
        QCOMPARE(m_live.size(), 3);
        QCOMPARE(D(m_live[2]["font_size"]), QStringLiteral("18.0"));
        // A hand-back carries the whole working copy, so the earlier status bar change is still in
        // the third record along with the font size, which went from 16 to 18 in two steps.
        QCOMPARE(D(m_live[2]["show_status_bar"]), QStringLiteral("false"));
        find<EnhancedSlider>(QStringLiteral("BackgroundOpacitySlider"))->decrement();
        find<QCheckBox>(QStringLiteral("ShowNewTopicSwitch"))->click();
        // These two changes stay in the working copy without a live hand-back.
        QCOMPARE(m_live.size(), 3);
        for (const char *name : {"ConciseInputSwitch", "FocusInputSwitch", "AutoLivePageSwitch", "ShowRoleAvatarSwitch",
                                 "ShowMaskAvatarSwitch", "ShowRoleNameSwitch"})
            find<QCheckBox>(QString::fromLatin1(name))->click();
        QCOMPARE(m_live.size(), 9);
        QCOMPARE(D(m_live.last()["title"]), QStringLiteral(R"("T")"));
        find<QToolButton>(QStringLiteral("BackButton"))->click();
        QVERIFY(closed());
        QVERIFY(m_submitted.isEmpty());
    }

    // Rows give what is typed into both fields and the error expected under each. An empty message
    // means that the field is accepted.
    void limitFieldsAreCheckedOnTheBasicTab_data() {
        QTest::addColumn<QString>("tokens");
        QTest::addColumn<QString>("history");
        QTest::addColumn<QString>("tokensMessage");
        QTest::addColumn<QString>("historyMessage");
        QTest::newRow("empty") << ""
                               << "10"
                               << "Please input max tokens number"
                               << "";
        QTest::newRow("letters") << "abc"
                                 << "10"
                                 << "Please input valid number"
                                 << "";
        QTest::newRow("99") << "99"
                            << "10"
                            << "Minimum value is 100"
                            << "";
        // One above the maximum of 9999999999999.
        QTest::newRow("10^13") << "10000000000000"
                               << "10"
                               << "Maximum value is 9999999999999"
                               << "";
        // Twenty digits do not fit into a qint64, yet the message is about the maximum and not
        // about an invalid number.
        QTest::newRow("huge") << "99999999999999999999"
                              << "10"
                              << "Maximum value is 9999999999999"
                              << "";
        QTest::newRow("history 0") << "500"
                                   << "0"
                                   << ""
                                   << "Minimum value is 1";
    }
    void limitFieldsAreCheckedOnTheBasicTab() {
        QFETCH(QString, tokens);
        QFETCH(QString, history);
        QFETCH(QString, tokensMessage);
        QFETCH(QString, historyMessage);
        open(J(R"({"id":"c1","override_global_settings":true,"conversation_max_tokens":2000})"));
        auto *tokenField = find<QLineEdit>(QStringLiteral("MaxTokensField"));
        auto *historyField = find<QLineEdit>(QStringLiteral("HistoryCountField"));
        // Clears and types with real key events, because the working value is updated on every
        // keystroke and the end of the test depends on those intermediate values.
        tokenField->selectAll();
        QTest::keyClick(tokenField, Qt::Key_Delete);
        QTest::keyClicks(tokenField, tokens);
        historyField->selectAll();
        QTest::keyClick(historyField, Qt::Key_Delete);
        QTest::keyClicks(historyField, history);
        // With the Basic tab in front, a bad limit refuses the submit and each field shows its own
        // message.
        QVERIFY(!m_page->handleSubmit());
        QCOMPARE(find<QLabel>(QStringLiteral("MaxTokensFieldError"))->text(), tokensMessage);
        QCOMPARE(find<QLabel>(QStringLiteral("HistoryCountFieldError"))->text(), historyMessage);
        QVERIFY(m_submitted.isEmpty());
        // The working value kept its last accepted number; Save elsewhere goes through.
        m_page->setCurrentTab(ChatManagementPage::Interface);
        QVERIFY(m_page->handleSubmit());
        // Typed key by key: the last prefix that passed its rule is the working value.
        qint64 expected = 2000;
        // Replays the typing. For "500" the prefixes "5" and "50" are below 100 and are refused,
        // so 500 is the result. For the empty row the loop does not run and the loaded 2000 stays.
        for (int n = 1; n <= tokens.size(); ++n)
            if (const auto v = ChatSettingsKeys::acceptedLimit(tokens.left(n), 100)) expected = *v;
        QCOMPARE(D(m_submitted[0]["conversation_max_tokens"]), QString::number(expected));
    }

    void resetNeedsTheExactWord() {
        open(J(R"({"id":"c1"})"));
        find<QPushButton>(QStringLiteral("ReinitializeChat"))->click();
        auto *dialog = waitForTop<QDialog>(QStringLiteral("ResetChatDialog"));
        QVERIFY(dialog);
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("ResetChatField"));
        auto *confirm = dialog->findChild<QPushButton *>(QStringLiteral("ResetChatConfirm"));
        // The word must match exactly: a capital letter or a leading space is refused with a
        // toast, and the dialog stays open for another try.
        for (const QString &wrong : {QStringLiteral("Reset"), QStringLiteral(" reset")}) {
            field->setText(wrong);
            confirm->click();
            QCOMPARE(toast(), QStringLiteral("Input incorrect"));
            QVERIFY(dialog->isVisible());
        }
        QCOMPARE(m_resets, 0);
        field->setText(QStringLiteral("reset"));
        confirm->click();
        QCOMPARE(m_resets, 1);
        // A reset closes the page by itself, without a submit, a live hand-back or the
        // closed-with-true callback.
        QVERIFY(closed());
        QVERIFY(m_submitted.isEmpty() && m_live.isEmpty());
        QCOMPARE(m_closedTrue, 0);
    }

    // With nothing stored, the role and mask pickers are hidden while the API picker stays.
    // isVisibleTo() asks about visibility relative to the page, so the answer does not depend on
    // the host window being on screen.
    void sectionsFollowTheStoredLists() {
        open(J(R"({"id":"c1"})"));
        QVERIFY(!find<ChatSelectionPicker>(QStringLiteral("RolePicker"))->isVisibleTo(m_page));
        QVERIFY(!find<ChatSelectionPicker>(QStringLiteral("MaskPicker"))->isVisibleTo(m_page));
        QVERIFY(find<ChatSelectionPicker>(QStringLiteral("ApiPicker"))->isVisibleTo(m_page));
    }

    // Clicking a selected chip means different things: a role is deselected, while an API stays
    // selected.
    void rolePickerSelectsAndDeselects() {
        seedLists();
        open(J(R"({"id":"c1","role":{"id":"r1","name":"Alice"},"role_play_enabled":true,"api":{"id":"a1"}})"));
        auto *roles = find<ChatSelectionPicker>(QStringLiteral("RolePicker"));
        QCOMPARE(roles->chips().size(), 2);
        QVERIFY(roles->chips()[0]->isChecked());
        QVERIFY(find<QToolButton>(QStringLiteral("RolePickerEdit"))->isVisibleTo(m_page));
        roles->chips()[0]->click(); // the selected role: deselected
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!m_page->model().selectedRoleId());
        // Dropping the role also turns role play off and puts the default title into the field.
        QVERIFY(!m_page->model().flag("role_play_enabled"));
        QCOMPARE(find<QLineEdit>(QStringLiteral("ChatTitleField"))->text(), QStringLiteral("New conversation"));
        auto *apis = find<ChatSelectionPicker>(QStringLiteral("ApiPicker"));
        apis->chips()[0]->click(); // the selected API stays
        QCOMPARE(*m_page->model().selectedApiId(), QStringLiteral("a1"));
        QVERIFY(apis->chips()[0]->isChecked());
        QVERIFY(m_page->handleSubmit());
        // The key is absent after the deselection, not present with a null. The API, which the
        // opened record gave by id alone, is submitted with the name from the stored list.
        QVERIFY(!m_submitted[0].contains("role"));
        QCOMPARE(str(m_submitted[0]["api"], "name"), QStringLiteral("One"));
    }

    void aMaskAddedThroughTheEditorIsStoredAtOnce() {
        seedLists();
        // Stands in for the mask editor and saves at once. No mask passed in means that one is
        // being added. A failed QVERIFY in here returns from the lambda alone; save is then not
        // called and the final wait for two masks fails.
        ChatSettingsOpeners::setMaskEditor([](QWidget *, std::optional<Json> mask, std::function<void(const Json &)> save) {
            QVERIFY(!mask);
            save(J(R"({"id":"m2","name":"New"})"));
        });
        open(J(R"({"id":"c1"})"));
        find<QToolButton>(QStringLiteral("MaskPickerAdd"))->click();
        // Leaves through Back, not Save, so the new mask can have reached storage only through the
        // editor's own save.
        find<QToolButton>(QStringLiteral("BackButton"))->click();
        QVERIFY(closed());
        StorageService s(Preferences::instance());
        QVERIFY(TestKit::waitFor([&s] { return wait(s.lists().getMaskConfigs()).size() == 2; }));
    }

    // Edits both stored configs through the real dialog and checks that the first one's isActive
    // survives, then duplicates one of them. The flag is stored as the text "true" or "false", not
    // as a JSON boolean; the second config starts without it and ends up with "false".
    void theRealApiEditorKeepsTheActiveFlag() {
        StorageService s(Preferences::instance());
        const Json keyed = Json{{"apiSpec", "openai"},
                                {"apiKey", fromQString(TestKit::markerSecret(1))},
                                {"apiBaseUrl", "https://example.invalid/v1"},
                                {"chatModel", "gpt-4o"}};
        Json list = Json::array({keyed, keyed});
        list[0]["id"] = "a1";
        list[0]["name"] = "One";
        list[0]["isActive"] = "true";
        list[1]["id"] = "a2";
        list[1]["name"] = "Two";
        wait(s.apiConfigs().saveApiConfigs(list));
        open(J(R"({"id":"c1","api":{"id":"a1"}})"));
        auto *basic = find<ChatBasicTab>(QStringLiteral("BasicTab"));
        for (const char *id : {"a1", "a2"}) {
            // Changes the model directly, so the tab has to be refreshed before its Edit button is
            // used for the newly selected API.
            m_page->model().tapApi(QString::fromLatin1(id));
            basic->refresh();
            find<QToolButton>(QStringLiteral("ApiPickerEdit"))->click();
            QVERIFY(TestKit::waitFor([basic] { return basic->apiDialog() && basic->apiDialog()->isVisible(); }));
            auto *dialog = qobject_cast<ApiConfigDialog *>(basic->apiDialog());
            QVERIFY(dialog);
            dialog->setField("name", QStringLiteral("Edited ") + QString::fromLatin1(id));
            QVERIFY(dialog->handleSubmit());
            // Waits until the tab has let go of the closed dialog. Otherwise the next round could
            // pick up the old one.
            QVERIFY(TestKit::waitFor([basic] { return !basic->apiDialog(); }));
        }
        // The write may finish after the dialog has closed, so the test polls storage for the last
        // edit before reading both entries.
        QVERIFY(TestKit::waitFor(
            [&s] { return str(wait(s.apiConfigs().getApiConfigs())[1], "name") == QLatin1String("Edited a2"); }));
        const Json stored = wait(s.apiConfigs().getApiConfigs());
        QCOMPARE(str(stored[0], "name"), QStringLiteral("Edited a1"));
        QCOMPARE(str(stored[0], "isActive"), QStringLiteral("true"));
        QCOMPARE(str(stored[1], "isActive"), QStringLiteral("false"));

        // A duplicate the user switches to is selected and its editor opens.
        find<QToolButton>(QStringLiteral("ApiPickerEdit"))->click();
        QVERIFY(TestKit::waitFor([basic] { return basic->apiDialog() && basic->apiDialog()->isVisible(); }));
        QPointer<ApiConfigDialog> first = qobject_cast<ApiConfigDialog *>(basic->apiDialog());
        // Runs unawaited because createDuplicate() stops at dialogs which the test answers below;
        // waiting for it here would block those clicks.
        fireAndForget(first->createDuplicate());
        auto *name = waitForTop<QDialog>(QStringLiteral("DuplicateNameDialog"));
        // The name dialog may be a window of its own or a child of the editor. When no such window
        // turned up, look for it inside the editor.
        if (!name)
            QTRY_VERIFY_WITH_TIMEOUT(first->findChild<QDialog *>(QStringLiteral("DuplicateNameDialog")),
                                     TestKit::kPatienceMs);
        if (!name) name = first->findChild<QDialog *>(QStringLiteral("DuplicateNameDialog"));
        name->findChild<QPushButton *>(QStringLiteral("DuplicateConfirm"))->click();
        QDialog *ask = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            // Checks the pointer on every poll, since the first editor can close while the test
            // waits.
            ask = first ? first->findChild<QDialog *>(QStringLiteral("SwitchToDuplicate")) : nullptr;
            return ask && ask->isVisible();
        }));
        ask->findChild<QPushButton *>(QStringLiteral("SwitchToDuplicateYes"))->click();
        // After the switch the tab must show a different, visible dialog: the editor of the copy.
        QVERIFY(TestKit::waitFor([&] {
            return basic->apiDialog() && basic->apiDialog() != first.data() && basic->apiDialog()->isVisible();
        }));
        // The selection has moved to a new id, neither a1 nor a2, and the open editor shows the
        // name of that selected entry.
        const QString copy = *m_page->model().selectedApiId();
        QVERIFY(copy != QLatin1String("a1") && copy != QLatin1String("a2"));
        QCOMPARE(qobject_cast<ApiConfigDialog *>(basic->apiDialog())->field("name"),
                 str(*m_page->model().selectedApi(), "name"));
        basic->apiDialog()->reject();
    }

    void theRealRoleEditorAddsOneRole() {
        StorageService s(Preferences::instance());
        wait(s.lists().saveRoleConfigs(J(R"([{"id":"x","name":"Lia"},{"id":"y","name":"Mo"}])")));
        open(J(R"({"id":"c1"})"));
        // The editor opens on the root navigator, or as a window of its own without one.
        const auto editor = [this] {
            RoleConfigDialog *found = nullptr;
            TestKit::waitFor([&] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *e = qobject_cast<RoleConfigDialog *>(w); e && e->isVisible()) found = e;
                for (auto *e : m_host->window->findChildren<RoleConfigDialog *>())
                    if (e->isVisible()) found = e;
                return found != nullptr;
            });
            return found;
        };
        // Auto-saved as "A", renamed and saved as "B": one role.
        find<QToolButton>(QStringLiteral("RolePickerAdd"))->click();
        QPointer<RoleConfigDialog> e = editor();
        QVERIFY(e);
        auto *nameField = e->findChild<QLineEdit *>(QStringLiteral("roleEditorName"));
        QTest::keyClicks(nameField, QStringLiteral("A"));
        // Sets the avatar straight in the editor's state, which spares the test the file picking.
        e->state().avatarFile = QStringLiteral("rel://avatar.png");
        e->autoSaveConfig();
        nameField->setText(QString());
        QTest::keyClicks(nameField, QStringLiteral("B"));
        // Storage must then hold three roles: the two seeded ones and this one. Had the rename
        // been saved as a further role, there would be four.
        wait(e->handleSubmit());
        QVERIFY(TestKit::waitFor([&s] { return wait(s.lists().getRoleConfigs()).size() == 3; }));
        // The new role was appended at the end, under its final name.
        QCOMPARE(str(wait(s.lists().getRoleConfigs())[2], "name"), QStringLiteral("B"));
        QCOMPARE(int(m_page->model().roles().size()), 3);
        QVERIFY(TestKit::flushEvents());
        // A new "Lia" over the stored one, after the overwrite question: in its place.
        find<QToolButton>(QStringLiteral("RolePickerAdd"))->click();
        e = editor();
        QVERIFY(e);
        QTest::keyClicks(e->findChild<QLineEdit *>(QStringLiteral("roleEditorName")), QStringLiteral("Lia"));
        e->state().avatarFile = QStringLiteral("rel://avatar.png");
        bool done = false;
        // The lambda captures nothing and takes its data as parameters. Those are copied into the
        // coroutine's frame, whereas captures would die with the temporary closure while
        // handleSubmit() still waits for the overwrite answer.
        fireAndForget([](QPointer<RoleConfigDialog> d, bool *flag) -> QCoro::Task<> {
            if (d) co_await d->handleSubmit();
            *flag = true;
        }(e, &done));
        auto *overwrite = waitForTop<QDialog>(QStringLiteral("roleOverwriteDialog"));
        QVERIFY(overwrite);
        overwrite->findChild<QPushButton *>(QStringLiteral("roleOverwriteConfirm"))->click();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // The overwrite keeps the stored id, so the chats and moments of that role stay its own.
        QVERIFY(
            TestKit::waitFor([&s] { return str(wait(s.lists().getRoleConfigs())[0], "name") == QLatin1String("Lia"); }));
        const Json roles = wait(s.lists().getRoleConfigs());
        // Still three roles: the new "Lia" replaced the first entry instead of adding a fourth.
        QCOMPARE(int(roles.size()), 3);
        QCOMPARE(str(roles[0], "id"), QStringLiteral("x"));
    }

    // No mask editor is registered here, so the Add button is disabled and has a tooltip. The test
    // before last that sets one has it removed in cleanup().
    void maskButtonsWaitForTheEditor() {
        seedLists();
        open(J(R"({"id":"c1"})"));
        auto *add = find<QToolButton>(QStringLiteral("MaskPickerAdd"));
        QVERIFY(!add->isEnabled());
        QVERIFY(!add->toolTip().isEmpty());
    }

    void chipAreasStayLowAndCentreTheirSelection() {
        StorageService s(Preferences::instance());
        Json roles = Json::array();
        // Sixty roles overflow the chip area, and r45 lies far enough down that bringing it into
        // view has to move the scroll bar.
        for (int i = 0; i < 60; ++i)
            roles.push_back({{"id", "r" + std::to_string(i)}, {"name", "Role " + std::to_string(i)}});
        wait(s.lists().saveRoleConfigs(roles));
        open(J(R"({"id":"c1","role":{"id":"r45"}})"));
        auto *picker = find<ChatSelectionPicker>(QStringLiteral("RolePicker"));
        // The area has no height until the layout has run, and the limit below would pass
        // trivially on a height of zero.
        QVERIFY(TestKit::waitFor([picker] { return picker->area()->height() > 0; }));
        // However many chips there are, the area stays within 120 pixels and scrolls instead.
        QVERIFY(picker->area()->height() <= 120);
        QScrollBar *bar = picker->area()->verticalScrollBar();
        QVERIFY(TestKit::waitFor([bar] { return bar->value() > 0; }));
        // Selecting the first chip scrolls back to the top, clamped there.
        picker->chips()[0]->click();
        QVERIFY(TestKit::waitFor([bar] { return bar->value() == bar->minimum(); }));
    }

    // Of the three stored prompts, the two manual ones get a card and the global one does not. The
    // record also enables "gone", an id that matches no stored prompt, to see whether it survives
    // the edits.
    void promptTab() {
        StorageService s(Preferences::instance());
        wait(s.lists().saveInjectedPrompts(J(R"([{"id":"p1","name":"One","group":"G","enableStatus":"manual","content":"c1"},
            {"id":"p2","enableStatus":"manual","position":"chat_history"},{"id":"p3","enableStatus":"global"}])")));
        open(J(R"({"id":"c1","config":{"enabledPromptIds":["gone"]}})"));
        m_page->setCurrentTab(ChatManagementPage::Prompt);
        QList<QWidget *> cards;
        QVERIFY(TestKit::waitFor([&] {
            cards.clear();
            // Counts the cards visible within the page, so hidden ones do not disturb the expected
            // two.
            for (QWidget *w : m_page->findChildren<QWidget *>(QStringLiteral("PromptCard")))
                if (w->isVisibleTo(m_page)) cards << w;
            return cards.size() == 2;
        }));
        QStringList titles;
        for (QWidget *c : cards) titles << c->findChild<QLabel *>(QStringLiteral("PromptTitle"))->text();
        // A prompt without a name gets a fallback title.
        QCOMPARE(titles, (QStringList{"One", "Unnamed Prompt"}));
        QStringList tags;
        for (QLabel *t : cards[1]->findChildren<QLabel *>(QStringLiteral("PromptTag"))) tags << t->text();
        // The second prompt stores just its position; "system" and the depth of 1 are defaults
        // shown for the missing fields.
        QCOMPARE(tags, (QStringList{"system", "chat_history", "Depth: 1"}));
        cards[0]->findChild<QCheckBox *>(QStringLiteral("PromptSwitch"))->click();
        auto *menu = m_page->findChild<QMenu *>(QStringLiteral("PromptGroupMenuPopup"));
        QVERIFY(menu);
        // Triggers the menu's action directly, without popping the menu up. It takes out p1, which
        // the switch has just enabled, and leaves "gone" alone.
        menu->findChild<QAction *>(QStringLiteral("DisableAllPrompts"))->trigger();
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(m_page->model().enabledPromptIds(), QStringList{"gone"});
        QVERIFY(m_page->handleSubmit());
        // The unknown id is written back on Save, so an entry whose prompt is missing from the
        // list is not lost.
        QCOMPARE(D(m_submitted[0]["config"]["enabledPromptIds"]), QStringLiteral(R"(["gone"])"));
    }

    void promptTabWithoutManualPrompts() {
        open(J(R"({"id":"c1"})"));
        QVERIFY(!find<QWidget>(QStringLiteral("PromptInjectionCard"))->isVisibleTo(m_page));
    }

    // The opener's answer decides what happens: true closes the page and reports it once, false
    // leaves the page open.
    void topicHistory_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("a topic was loaded") << true;
        QTest::newRow("nothing loaded") << false;
    }
    void topicHistory() {
        QFETCH(bool, answer);
        QString asked;
        ChatSettingsOpeners::setHistoryOpener([&asked, answer](QWidget *, QString chatId) -> QCoro::Task<bool> {
            asked = chatId;
            co_return answer;
        });
        open(J(R"({"id":"c7"})"));
        m_page->setCurrentTab(ChatManagementPage::Topic);
        // An unsaved edit, so that the last check shows that closing after a loaded topic does not
        // submit the working copy.
        find<QLineEdit>(QStringLiteral("ChatTitleField"))->setText(QStringLiteral("edited"));
        auto *button = find<QPushButton>(QStringLiteral("ViewTopicHistory"));
        QVERIFY(button->isEnabled());
        button->click();
        // The opener runs as a coroutine started by the click, so the test waits until it has
        // noted the chat id.
        QVERIFY(TestKit::waitFor([&asked] { return !asked.isEmpty(); }));
        QCOMPARE(asked, QStringLiteral("c7"));
        if (answer) {
            QVERIFY(closed());
            QCOMPARE(m_closedTrue, 1);
        } else {
            // Gives a wrong closing the chance to happen before the page is checked to be still
            // there.
            QVERIFY(TestKit::flushEvents());
            QVERIFY(m_page);
            QCOMPARE(m_closedTrue, 0);
        }
        QVERIFY(m_submitted.isEmpty());
    }

    // Without a registered history opener the button is disabled.
    void topicHistoryWaitsForItsPage() {
        open(J(R"({"id":"c7"})"));
        QVERIFY(!find<QPushButton>(QStringLiteral("ViewTopicHistory"))->isEnabled());
    }

    // Goes from no reference messages to one by a slider step, then to three through the input
    // dialog, and follows the value into the saved record.
    void knowledgeReferenceCount() {
        open(J(R"({"id":"c1"})"));
        auto *line = find<QLabel>(QStringLiteral("KnowledgeReferenceLine"));
        QCOMPARE(line->text(), QStringLiteral("No reference history message"));
        auto *slider = find<EnhancedSlider>(QStringLiteral("KnowledgeReferenceSlider"));
        slider->increment();
        QCOMPARE(line->text(), QStringLiteral("Reference recent 1 history conversation messages"));
        slider->showInputDialog();
        QVERIFY(slider->inputField());
        slider->inputField()->setText(QStringLiteral("3.7"));
        slider->confirmInput();
        // The typed 3.7 is cut to 3, not rounded to 4, and is saved as the integer 3 rather than
        // 3.0.
        QCOMPARE(m_page->model().integer("recent_history_count"), qint64(3));
        QVERIFY(m_page->handleSubmit());
        QCOMPARE(D(m_submitted[0]["recent_history_count"]), QStringLiteral("3"));
    }

    void interfaceLabels() {
        QCOMPARE(ChatInterfaceTab::displayRatioNote(100), QStringLiteral("Chat occupies all screen space"));
        // Cut off, not rounded: 99.9 gives 99%, so a ratio just under 100 is not announced as the
        // whole screen.
        QCOMPARE(ChatInterfaceTab::displayRatioNote(99.9), QStringLiteral("Chat occupies 99% of the screen space"));
        // In binary floating point 0.29 * 100 is slightly below 29 and 0.57 * 100 slightly below
        // 57. Plain truncation would show 28% and 56%.
        QCOMPARE(ChatInterfaceTab::percentLabel(0.29), QStringLiteral("29%"));
        QCOMPARE(ChatInterfaceTab::percentLabel(0.57), QStringLiteral("57%"));
        // The same note follows a language switch at run time. init() returns to English for the
        // next test.
        QVERIFY(TestKit::switchLanguage("zh"));
        QCOMPARE(ChatInterfaceTab::displayRatioNote(99.9), QStringLiteral("聊天占据 99% 的屏幕空间"));
    }

    // The record starts at the lower bound of the display ratio, 30, and at the upper bound of the
    // font size, 24. A step outward changes nothing and therefore sends no live hand-back.
    void slidersStopAtTheirBounds() {
        open(J(R"({"id":"c1","chat_display_ratio":30.0,"font_size":24.0})"));
        find<EnhancedSlider>(QStringLiteral("DisplayRatioSlider"))->decrement();
        find<EnhancedSlider>(QStringLiteral("FontSizeSlider"))->increment();
        QVERIFY(m_live.isEmpty());
        QCOMPARE(m_page->model().real("chat_display_ratio"), 30.0);
    }

    // Confirming the picker turns the custom colour flag on and its reset button turns it off
    // again. Neither causes a live hand-back.
    void bubbleColourFlags() {
        open(J(R"({"id":"c1"})"));
        m_page->setCurrentTab(ChatManagementPage::Interface);
        auto *swatch = find<QToolButton>(QStringLiteral("RoleBubbleSwatch"));
        swatch->click();
        auto *dialog = waitForTop<ColorPickerDialog>(QStringLiteral("ColorPickerDialog"));
        QVERIFY(dialog);
        dialog->findChild<QPushButton *>(QStringLiteral("ColorConfirm"))->click();
        QVERIFY(TestKit::waitFor([this] { return m_page->model().flag("use_custom_role_bubble_color"); }));
        // Confirmed without picking anything, the dialog returns its starting colour. With full
        // alpha on top the value is 4280391411, beyond a signed 32-bit int, hence the qint64.
        QCOMPARE(m_page->model().integer("role_bubble_color"), qint64(0xFF2196F3));
        swatch->click();
        // Looked up again, because the second click opens the picker anew and the earlier pointer
        // may refer to a dialog that is gone.
        dialog = waitForTop<ColorPickerDialog>(QStringLiteral("ColorPickerDialog"));
        QVERIFY(dialog);
        dialog->findChild<QPushButton *>(QStringLiteral("ColorReset"))->click();
        QVERIFY(TestKit::waitFor([this] { return !m_page->model().flag("use_custom_role_bubble_color"); }));
        QVERIFY(m_live.isEmpty());
    }
};

KOVRA_TEST_MAIN(TestChatManagementPage)
#include "tst_chat_management_page.moc"
