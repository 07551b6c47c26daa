// The role editor's translation against a local chat peer: the language dialog, the requests
// (order, prompt, model, one at a time), the replies in the fields, the greeting cards,
// cancelling, failing fields, a missing configuration and an editor closed mid-run.
#include "LanguageSwitch.h"
#include "RoleAiTestUtil.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleTranslateFeature.h"
#include "utils/files/PathUtils.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <memory>

using namespace RolePageTest;
using namespace RoleAiTest;

namespace {

// Drives a translation run through a real role editor and compares what the peer received with
// what the editor then holds. A test sets the peer's answer callback, makes an editor, calls
// start() to get through the language dialog and waits in finished() for the closing toast. Only
// then does it read the recorded requests and the editor state, since the run is asynchronous. The
// peer is shared by the tests and reset in init(), while the widget host and its toasts are new
// for each test.
Json fullRole() {
    return Json{{"id", "r1"},
                {"name", "Lia"},
                {"desp", "A librarian"},
                {"first_message", "Hello"},
                {"language_params", "speed=1"},
                {"personality", "Calm"},
                {"scenario", "A library"},
                {"mes_example", "<START>"},
                {"system_prompt", "Stay in character"},
                {"post_history_instructions", "Be brief"},
                {"alternate_greetings", "Hi|||Welcome"},
                {"creator_notes", "Notes"}};
}

} // namespace

class TestRoleTranslate : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    // Filled by the editor's save callback. Translating changes the open editor only, so this has
    // to stay empty until someone saves.
    QList<Json> m_saved;
    ChatPeer m_peer;
    ToastLog m_toasts;

    // The editor gets the host's window as its last argument, so init() must have built the host
    // first. No test here saves, so the callback only serves to show an unwanted save.
    RoleConfigDialog *makeEditor(const Json &role) {
        auto *editor = new RoleConfigDialog(
            role, [this](const Json &r) { m_saved << r; }, m_host->window.get());
        editor->resize(800, 900);
        editor->show();
        return editor;
    }
    // Opens the dialog from the menu entry and confirms the language (none: cancels).
    void start(RoleConfigDialog *editor, const std::optional<QString> &language) {
        editor->triggerMenuEntry(QStringLiteral("translate"));
        auto *dialog = waitForTopLevel("roleTranslateDialog");
        // A failed QVERIFY returns from this helper only. The calling test goes on, already marked
        // as failed, and then usually fails again in finished().
        QVERIFY(dialog);
        if (!language) {
            click(dialog, "roleTranslateCancel");
            return;
        }
        // Replaces the prefilled language, which is "English" or "中文" depending on the interface
        // language.
        dialog->findChild<QLineEdit *>("roleTranslateLanguage")->setText(*language);
        click(dialog, "roleTranslateConfirm");
    }
    // Polls until the toast on show reads exactly finalToast, which marks the end of a run.
    // Progress and failure toasts come before it, so an earlier text does not end the wait.
    bool finished(const QString &finalToast) {
        return TestKit::waitFor([&] { return shownToast() == finalToast; });
    }

private slots:
    // Runs once for the whole class: the peer keeps listening between tests, and the translate
    // feature is registered before any editor is made.
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(m_peer.start());
        RoleTranslateFeature::registerFeature();
    }
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        m_host = std::make_unique<WidgetTestHost>(QSize(900, 1000), WidgetTestHost::Navigator::Without);
        // Each host brings its own toasts, so the log has to be attached again after the host is
        // built and before a test can raise a toast.
        m_toasts.watch(m_host->toasts);
        m_saved.clear();
        m_peer.reset();
        // Gives every test a usable configuration after the reset. The test that needs none
        // overwrites it with an empty array.
        m_peer.storeConfig();
    }
    void cleanup() {
        // Checked after each test, whatever its subject: a run must wait for one reply before it
        // sends the next request.
        QCOMPARE(m_peer.overlaps, 0);
        // Failure toasts carry the text of an exception, so every toast logged during the test is
        // searched for the marker secret.
        for (const QString &t : m_toasts.messages) QVERIFY(!t.contains(TestKit::markerSecret(3)));
        // The widgets go first, so switching back to English after a Chinese row no longer touches
        // this test's editor.
        m_host.reset();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }

    // Nine fields of the role can be translated. Two are emptied here, so seven requests are left,
    // and the creator notes and language parameters are not among them.
    void requestsInOrderAndRepliesAsTheyCome() {
        Json role = fullRole();
        role["first_message"] = "";
        role["personality"] = "";
        auto *editor = makeEditor(role);
        // The index counts requests, not fields. With the first message and personality skipped,
        // index 4 is the system prompt: name, description, scenario, example, system prompt.
        m_peer.answer = [](int index, const RecordedRequest &r) {
            if (index == 0) return Response::json(completion(QStringLiteral(" Bonjour  ")));
            if (index == 4) return Response::json(completion(QStringLiteral("<think>r</think>Bonjour")));
            return Response::json(completion("T:" + message(r, 1)));
        };
        start(editor, QStringLiteral("French"));
        QVERIFY(finished(QStringLiteral("Translate success")));
        const auto requests = m_peer.requests();
        QCOMPARE(requests.size(), 7);
        QStringList users;
        for (const RecordedRequest &r : requests) {
            QCOMPARE(messageRole(r, 0), QStringLiteral("system"));
            // Compares the opening of the prompt only; overrideIsUsedWhole() checks a complete
            // prompt instead.
            QVERIFY2(message(r, 0).startsWith(
                         "You are a translation assistant, please translate the user's input text into French, be "
                         "careful not to translate the variables wrapped in {{}}."),
                     qPrintable(message(r, 0)));
            QCOMPARE(messageRole(r, 1), QStringLiteral("user"));
            QCOMPARE(toQString(body(r).value("model", std::string())), QStringLiteral("m-1"));
            users << message(r, 1);
        }
        // The greetings travel as one request: the stored "Hi|||Welcome" is sent as two lines.
        QCOMPARE(users, (QStringList{"Lia", "A librarian", "A library", "<START>", "Stay in character", "Be brief",
                                     "Hi\nWelcome"}));
        const RoleEditorState &s = editor->state();
        // A reply goes in as it came, outer spaces included, both in the state and in the visible
        // field.
        QCOMPARE(s.name, QStringLiteral(" Bonjour  "));
        QCOMPARE(editor->findChild<QLineEdit *>("roleEditorName")->text(), QStringLiteral(" Bonjour  "));
        QVERIFY(!editor->findChild<QLineEdit *>("roleEditorName")->hasSelectedText());
        QCOMPARE(s.desp, QStringLiteral("T:A librarian"));
        // The <think> block in front of the reply is dropped, so only "Bonjour" reaches the field.
        QCOMPARE(s.systemPrompt, QStringLiteral("Bonjour"));
        // The peer puts "T:" before the whole text, so the reply is "T:Hi\nWelcome". Split at the
        // line break, only the first card carries the mark.
        QCOMPARE(s.greetings, (QStringList{"T:Hi", "Welcome"}));
        QCOMPARE(s.creatorNotes, QStringLiteral("Notes"));
        QCOMPARE(s.languageParams, QStringLiteral("speed=1"));
        QVERIFY(m_saved.isEmpty());
        // Looks past the callback at the stored preferences as well: the run must not have written
        // any role there.
        QVERIFY(!Preferences::instance().readString(QStringLiteral("role_configs")).value.has_value());
    }

    void overrideIsUsedWhole() {
        StorageService storage(Preferences::instance());
        // Stored before the run starts. The custom text takes the place of the built-in prompt,
        // and only its {{target_language}} is filled in.
        TestKit::wait(storage.lists().saveCustomPrompts(Json{{"translatePrompt", "Say {{target_language}}"}}));
        auto *editor = makeEditor(Json{{"id", "r1"}, {"name", "Lia"}});
        start(editor, QStringLiteral("French"));
        QVERIFY(finished(QStringLiteral("Translate success")));
        QCOMPARE(m_peer.requests().size(), 1);
        // Full equality, not a prefix, shows that nothing of the built-in prompt is added around
        // the custom one.
        QCOMPARE(message(m_peer.requests()[0], 0), QStringLiteral("Say French"));
    }

    void languageDialog_data() {
        QTest::addColumn<QString>("lang");
        // The test reads these by position: 0 title, 1 label, 2 placeholder, 3 prefilled language,
        // 4 cancel button, 5 confirm button. Keep the order when adding a row.
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("entry");
        QTest::newRow("en") << "en" << QStringList{"Select language to translate",
                                                   "Target language",
                                                   "Please enter target language",
                                                   "English",
                                                   "Cancel",
                                                   "Confirm"}
                            << "Translate role settings";
        QTest::newRow("zh") << "zh"
                            << QStringList{"选择要翻译为的语言", "目标语言", "请输入目标语言", "中文", "取消", "确定"}
                            << "翻译角色设置";
    }
    void languageDialog() {
        QFETCH(QString, lang);
        QFETCH(QStringList, texts);
        QFETCH(QString, entry);
        QVERIFY(TestKit::switchLanguage(lang));
        auto *editor = makeEditor(Json{{"id", "r1"}, {"name", "Lia"}});
        // Stays false both when the entry is missing and when it is disabled, so one check covers
        // the two cases.
        bool enabled = false;
        for (const auto &[value, on] : editor->menuEntries())
            if (value == QLatin1String("translate")) enabled = on;
        QVERIFY(enabled);
        auto *menu = editor->findChild<QMenu *>("roleEditorMenuList");
        QVERIFY(menu);
        // Emits the signal by hand, so the handlers that prepare the menu run without a popup
        // opening on screen.
        QMetaObject::invokeMethod(menu, "aboutToShow");
        QVERIFY(!menu->actions().isEmpty());
        QCOMPARE(menu->actions().first()->text(), entry);
        QVERIFY(menu->actions().first()->isEnabled());

        editor->triggerMenuEntry(QStringLiteral("translate"));
        auto *dialog = waitForTopLevel("roleTranslateDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), texts[0]);
        QStringList labels;
        for (auto *l : dialog->findChildren<QLabel *>()) labels << l->text();
        QVERIFY(labels.contains(texts[1]));
        auto *field = dialog->findChild<QLineEdit *>("roleTranslateLanguage");
        QCOMPARE(field->placeholderText(), texts[2]);
        QCOMPARE(field->text(), texts[3]);
        QCOMPARE(dialog->findChild<QPushButton *>("roleTranslateCancel")->text(), texts[4]);
        QCOMPARE(dialog->findChild<QPushButton *>("roleTranslateConfirm")->text(), texts[5]);
        click(dialog, "roleTranslateCancel");
        // The dialog goes away through the event loop. Flushing once more gives a wrongly started
        // run the chance to send something before the peer is checked.
        QVERIFY(TestKit::waitFor([] { return !topLevel("roleTranslateDialog"); }));
        QVERIFY(TestKit::flushEvents());
        QVERIFY(m_peer.requests().isEmpty());
        // Cancelling must also leave the editor ready for another run, which the second half of
        // this test relies on.
        QCOMPARE(editor->state().name, QStringLiteral("Lia"));

        // Enter confirms, an emptied field included.
        editor->triggerMenuEntry(QStringLiteral("translate"));
        dialog = waitForTopLevel("roleTranslateDialog");
        QVERIFY(dialog);
        field = dialog->findChild<QLineEdit *>("roleTranslateLanguage");
        field->clear();
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(finished(lang == QLatin1String("en") ? QStringLiteral("Translate success") : QStringLiteral("翻译成功")));
        // One request in total: the name, sent by the confirmed run. The cancelled one added none.
        QCOMPARE(m_peer.requests().size(), 1);
        const QString system = message(m_peer.requests()[0], 0);
        // An empty language is put into the prompt like any other, so "text into French, be
        // careful" becomes "text into , be careful".
        QVERIFY2(system.contains(lang == QLatin1String("en") ? QStringLiteral("text into , be careful")
                                                             : QStringLiteral("文本翻译成，注意")),
                 qPrintable(system));
    }

    // "stored" uses the ||| form of a role, "sent" is the user message expected at the peer, and
    // "cards" is the greeting list after the reply.
    void greetings_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QStringList>("cards");
        // Cards are trimmed and joined by line breaks for the request. The reply alone decides how
        // many cards remain, so three become two here.
        QTest::newRow("three cards, two lines back") << " One |||Two|||  Three"
                                                     << "Un\nDeux"
                                                     << "One\nTwo\nThree" << QStringList{"Un", "Deux"};
        // Lines of the reply are trimmed and blank ones dropped: " Un ", "", "Deux", "Trois" give
        // three cards.
        QTest::newRow("three lines back") << "One|||Two|||Three"
                                          << " Un \n\nDeux\nTrois"
                                          << "One\nTwo\nThree" << QStringList{"Un", "Deux", "Trois"};
        // The reverse case: a single card answered with two lines turns into two cards.
        QTest::newRow("a card's two lines") << "One"
                                            << "a\nb"
                                            << "One" << QStringList{"a", "b"};
        // When no line is left after trimming, the list holds one empty card and is not empty
        // itself.
        QTest::newRow("blank reply") << "One|||Two"
                                     << " \n  "
                                     << "One\nTwo" << QStringList{""};
    }
    void greetings() {
        QFETCH(QString, stored);
        QFETCH(QString, reply);
        QFETCH(QString, sent);
        QFETCH(QStringList, cards);
        // Without a name or other texts the greetings are the only field to send, so they are
        // request 0.
        auto *editor = makeEditor(Json{{"id", "r1"}, {"alternate_greetings", fromQString(stored)}});
        m_peer.answer = [reply](int, const RecordedRequest &) { return Response::json(completion(reply)); };
        start(editor, QStringLiteral("French"));
        QVERIFY(finished(QStringLiteral("Translate success")));
        QCOMPARE(m_peer.requests().size(), 1);
        QCOMPARE(message(m_peer.requests()[0], 1), sent);
        QCOMPARE(editor->state().greetings, cards);
    }

    void cancelDuringTheSecondRequest() {
        auto *editor = makeEditor(fullRole());
        m_peer.answer = [](int index, const RecordedRequest &r) {
            Response res = Response::json(completion("T:" + message(r, 1)));
            // Holds the second reply back, so that the click on the toast's button falls while
            // that request is still open.
            if (index == 1) res.headerDelayMs = 400;
            return res;
        };
        start(editor, QStringLiteral("French"));
        // Once the second request has arrived, the first reply must already have been handled, as
        // requests do not overlap.
        QVERIFY(m_peer.waitForRequests(2));
        QCOMPARE(shownToast(), QStringLiteral("Translating, please wait and do not leave this page..."));
        auto *toast = ToastUtils::host()->current();
        auto *action = toast->findChild<QPushButton *>("ToastAction");
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("Cancel translation"));
        action->click();
        QVERIFY(finished(QStringLiteral("Translate canceled")));
        // No third request follows the cancel. What was finished stays (the name), while the field
        // in progress and those after it keep their old text.
        QCOMPARE(m_peer.requests().size(), 2);
        const RoleEditorState &s = editor->state();
        QCOMPARE(s.name, QStringLiteral("T:Lia"));
        QCOMPARE(s.desp, QStringLiteral("A librarian"));
        QCOMPARE(s.firstMessage, QStringLiteral("Hello"));
        QCOMPARE(s.greetings, (QStringList{"Hi", "Welcome"}));
    }

    void failingFieldIsReportedAndSkipped_data() {
        QTest::addColumn<QString>("lang");
        // Index of the request the peer refuses. With all nine fields filled, 3 is the personality
        // and 5 the message example.
        QTest::addColumn<int>("failing");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("success");
        QTest::newRow("personality en") << "en" << 3 << "Translate failed: Personality - Exception: Send message error: "
                                        << "Translate success";
        QTest::newRow("personality zh") << "zh" << 3 << "翻译失败: 性格特点 - Exception: 发送消息出错: "
                                        << "翻译成功";
        QTest::newRow("message example en")
            << "en" << 5 << "Translate failed: Message example - Exception: Send message error: "
            << "Translate success";
        QTest::newRow("message example zh") << "zh" << 5 << "翻译失败: 对话示例 - Exception: 发送消息出错: "
                                            << "翻译成功";
    }
    void failingFieldIsReportedAndSkipped() {
        QFETCH(QString, lang);
        QFETCH(int, failing);
        QFETCH(QString, prefix);
        QFETCH(QString, success);
        QVERIFY(TestKit::switchLanguage(lang));
        auto *editor = makeEditor(fullRole());
        m_peer.answer = [failing](int index, const RecordedRequest &r) {
            if (index == failing) return Response::withStatus(500, "{\"error\":{\"message\":\"down\"}}");
            return Response::json(completion("T:" + message(r, 1)));
        };
        start(editor, QStringLiteral("French"));
        // The run still closes with the success toast, because a failing field is reported on its
        // own and does not stop the rest.
        QVERIFY(finished(success));
        // Nine requests for nine fields: the refused one is neither repeated nor does it end the
        // run.
        QCOMPARE(m_peer.requests().size(), 9);
        // The failure toast has been replaced by the time the run ends, so the log is searched.
        // Only the prefix is compared, as details of the error follow it.
        QVERIFY2(m_toasts.any([&](const QString &m) { return m.startsWith(prefix); }),
                 qPrintable(m_toasts.messages.join(" | ")));
        const RoleEditorState &s = editor->state();
        // The refused field keeps its text, and the other one, along with the fields after it, is
        // translated as usual.
        QCOMPARE(s.personality, failing == 3 ? QStringLiteral("Calm") : QStringLiteral("T:Calm"));
        QCOMPARE(s.mesExample, failing == 5 ? QStringLiteral("<START>") : QStringLiteral("T:<START>"));
        QCOMPARE(s.postHistoryInstructions, QStringLiteral("T:Be brief"));
        QCOMPARE(s.greetings, (QStringList{"T:Hi", "Welcome"}));
    }

    void withoutConfigurationEveryFieldFails() {
        StorageService storage(Preferences::instance());
        // Overwrites the configuration that init() stored, so each field fails before a request
        // can leave.
        TestKit::wait(storage.apiConfigs().saveApiConfigs(Json::array()));
        auto *editor = makeEditor(Json{{"id", "r1"}, {"name", "Lia"}, {"scenario", "A library"}});
        start(editor, QStringLiteral("French"));
        QVERIFY(finished(QStringLiteral("Translate success")));
        QVERIFY(m_peer.requests().isEmpty());
        QStringList failures;
        for (const QString &m : m_toasts.messages)
            if (m.startsWith(QLatin1String("Translate failed: "))) failures << m.section(QStringLiteral(" - "), 0, 0);
        // Only the two filled fields are reported, in the order they are tried. Empty ones are
        // skipped without a toast.
        QCOMPARE(failures, (QStringList{"Translate failed: Role name", "Translate failed: Scenario settings"}));
        QVERIFY(m_toasts.any([](const QString &m) {
            return m.startsWith(QLatin1String("Translate failed: Role name - Exception: Send message error: "));
        }));
        QCOMPARE(editor->state().name, QStringLiteral("Lia"));
    }

    void oneRunPerEditor() {
        auto *editor = makeEditor(Json{{"id", "r1"}, {"name", "Lia"}});
        m_peer.answer = [](int, const RecordedRequest &r) {
            Response res = Response::json(completion("T:" + message(r, 1)));
            // Keeps the first run busy long enough for the second menu call to arrive in the
            // middle of it.
            res.headerDelayMs = 300;
            return res;
        };
        start(editor, QStringLiteral("French"));
        QVERIFY(m_peer.waitForRequests(1));
        editor->triggerMenuEntry(QStringLiteral("translate"));
        QVERIFY(TestKit::flushEvents());
        // The second call must be ignored outright, without even asking for a language.
        QVERIFY(!topLevel("roleTranslateDialog"));
        QVERIFY(finished(QStringLiteral("Translate success")));
        QCOMPARE(m_peer.requests().size(), 1);
        // Free again once the run has ended.
        editor->triggerMenuEntry(QStringLiteral("translate"));
        auto *dialog = waitForTopLevel("roleTranslateDialog");
        QVERIFY(dialog);
        click(dialog, "roleTranslateCancel");
        QVERIFY(TestKit::waitFor([] { return !topLevel("roleTranslateDialog"); }));
        QVERIFY(TestKit::flushEvents());
    }

    void closingTheEditorEndsTheRun() {
        // The pointer clears itself when the editor is deleted, which is how the test sees that
        // closing really destroyed it.
        QPointer<RoleConfigDialog> editor = makeEditor(fullRole());
        m_peer.answer = [](int index, const RecordedRequest &r) {
            Response res = Response::json(completion("T:" + message(r, 1)));
            // Delays the third reply past the closing of the editor, yet well within the 600 ms
            // the test later watches for a fourth request.
            if (index == 2) res.headerDelayMs = 200;
            return res;
        };
        start(editor, QStringLiteral("French"));
        QVERIFY(m_peer.waitForRequests(3));
        editor->closeEditor();
        // The progress toast belongs to the host, not to the editor, so the ending run has to take
        // it down itself.
        QTRY_VERIFY_WITH_TIMEOUT(!ToastUtils::host()->current(), TestKit::kPatienceMs);
        QVERIFY(TestKit::waitFor([&] { return !editor; }));
        // Not a condition wait: gives the held third answer time to arrive; no fourth request may follow it.
        QVERIFY(!m_peer.waitForRequests(4, 600));
        QCOMPARE(m_peer.requests().size(), 3);
        QVERIFY(!ToastUtils::host()->current());
    }

    // The editor goes (its window closed) while the language dialog waits for an answer: the
    // dialog goes with it and the run ends as cancelled, its frame freed, no request sent.
    void editorDestroyedWhileAskingTheLanguage() {
        QPointer<RoleConfigDialog> editor = makeEditor(fullRole());
        // The coroutine sets this local through a pointer, and the wait further down holds the
        // test until it has done so.
        bool ended = false;
        // Pointer and flag are passed as parameters because a coroutine keeps its parameters in
        // its frame, whereas captures would be gone with the temporary lambda. Calling translate()
        // directly, not through the menu, lets the test see when it returns.
        fireAndForget([](QPointer<RoleConfigDialog> e, bool *flag) -> QCoro::Task<> {
            co_await RoleTranslateFeature::translate(e);
            *flag = true;
        }(editor, &ended));
        QPointer<QWidget> dialog = waitForTopLevel("roleTranslateDialog");
        QVERIFY(dialog);
        QVERIFY(!ended);
        delete editor.data();
        // The dialog is gone as soon as the delete returns, with no event loop in between. The
        // coroutine may finish later, so that part is waited for.
        QVERIFY(!dialog);
        QVERIFY(TestKit::waitFor([&] { return ended; }));
        QVERIFY(TestKit::flushEvents());
        QVERIFY(m_peer.requests().isEmpty());
    }
};

// The .moc file is included below because the Q_OBJECT class is declared in this .cpp and not in a
// header.
KOVRA_TEST_MAIN(TestRoleTranslate)
#include "tst_role_translate.moc"
