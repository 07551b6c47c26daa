// The AI role update page, opened from the real role editor on a navigator, against a local
// chat peer: the idle screen, the request it sends, the comparison, accepting into the editor,
// discarding, failures that change nothing, and leaving without a result.
#include "LanguageSwitch.h"
#include "RoleAiTestUtil.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleDiffDocument.h"
#include "pages/roles/RoleUpdateAIPage.h"
#include "utils/files/PathUtils.h"
#include "utils/prompts/PromptTemplates.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/AppNavigator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <memory>

using namespace RolePageTest;
using namespace RoleAiTest;

namespace {

// Opens the AI update page from a role editor on a navigator and follows one exchange with a local
// peer through to the screen, the editor or an error toast. Tests call openPage(), set the reply
// with answerWith(), send with submit() and wait in settled() before they look at the page. The
// page holds fixed base data and separate modified data: a reply replaces the second, discarding
// resets it, and only accepting passes it on. The reply must be set before submitting, because the
// peer takes it from a callback at request time.
Json role() {
    return Json{{"id", "r1"},
                {"name", "Lia"},
                {"desp", "A quiet librarian 📚"},
                {"personality", "Calm"},
                {"creator_notes", "Notes"},
                {"alternate_greetings", "Hi|||Welcome"}};
}

// A label that is not found yields text such as "<missing roleUpdateHint>", so a comparison fails
// with the name in its message and no null pointer is used.
QString label(QWidget *root, const char *name) {
    auto *l = root->findChild<QLabel *>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
}

} // namespace

class TestRoleUpdateAIPage : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    // Borrowed from m_host and set again in init(); it must not be used once cleanup() has reset
    // the host.
    AppNavigator *m_nav = nullptr;
    // Clears itself when the editor is deleted, so it does not outlive the editor from test to
    // test.
    QPointer<RoleConfigDialog> m_editor;
    // Receives what the editor saves. Accepting an update fills the editor's fields and must leave
    // this empty.
    QList<Json> m_saved;
    ChatPeer m_peer;

    // The result is null when the menu entry did not bring the update page to the top, so callers
    // check it before use. The editor stays below the page and is kept in m_editor.
    RoleUpdateAIPage *openPage() {
        m_editor = RoleConfigDialog::open(m_nav, role(), [this](const Json &r) { m_saved << r; });
        m_editor->triggerMenuEntry(QStringLiteral("ai_update"));
        return qobject_cast<RoleUpdateAIPage *>(m_nav->currentPage());
    }
    // Sets the same reply for all requests until the next call. Any status but 200 sends a fixed
    // error body and ignores the content.
    void answerWith(const QString &content, int status = 200, int delayMs = 0) {
        m_peer.answer = [content, status, delayMs](int, const RecordedRequest &) {
            Response r = status == 200 ? Response::json(completion(content))
                                       : Response::withStatus(status, "{\"error\":{\"message\":\"bad key\"}}");
            r.headerDelayMs = delayMs;
            return r;
        };
    }
    // Goes through the real field and button. The page is already processing when this returns,
    // provided the text is not blank.
    void submit(RoleUpdateAIPage *page, const QString &text) {
        auto *field = page->findChild<TextareaWithFullScreen *>("roleUpdateRequest");
        QVERIFY(field);
        field->setText(text);
        page->findChild<QPushButton *>("roleUpdateSubmit")->click();
    }
    // True at once if nothing is running. It works after submit() because processing starts within
    // the click and not in a later event.
    bool settled(RoleUpdateAIPage *page) {
        return TestKit::waitFor([page] { return !page->isProcessing(); });
    }
    // The prompt expected without an override: the template with {{role_data}} replaced by the
    // compact JSON of the base data.
    static QString builtInPrompt(const Json &base) {
        return PromptTemplates::roleUpdateAISystemPrompt().replace(QStringLiteral("{{role_data}}"), dumpJson(base));
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(m_peer.start());
        RoleUpdateAIPage::registerRoute();
    }
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        m_host = std::make_unique<WidgetTestHost>(QSize(900, 1000));
        m_nav = m_host->nav;
        // A plain page at the bottom, so the editor and the update page are pushed above
        // something, as in normal use.
        m_nav->push(new QWidget, QStringLiteral("/"));
        m_saved.clear();
        m_peer.reset();
        m_peer.storeConfig();
    }
    void cleanup() {
        // After each test, no two requests may have been open at the peer at the same time.
        QCOMPARE(m_peer.overlaps, 0);
        m_host.reset();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }

    void idleScreen_data() {
        QTest::addColumn<QString>("lang");
        // Read by position: title, prompt, field label, placeholder, submit text, hint, menu
        // wording. The last entry is not compared in this test.
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("en") << "en"
                            << QStringList{"AI update role",
                                           "Describe the changes you want:",
                                           "Modify description",
                                           "For example: make the character more cheerful and lively, add some "
                                           "humour...",
                                           "Submit modification",
                                           "Enter a description of the changes and submit,\nAI will update the role "
                                           "settings for you",
                                           "AI update"};
        QTest::newRow("zh") << "zh"
                            << QStringList{"智能修改角色", "描述你想要的修改：",
                                           "修改描述",     "例如：将角色的性格改为更加开朗活泼，增加一些幽默感...",
                                           "提交修改",     "输入修改描述并提交，\nAI将帮你智能修改角色设定",
                                           "智能修改"};
    }
    void idleScreen() {
        QFETCH(QString, lang);
        QFETCH(QStringList, texts);
        QVERIFY(TestKit::switchLanguage(lang));
        // Opens the editor here and not through openPage(), so that the menu entry can be checked
        // before it is triggered.
        m_editor = RoleConfigDialog::open(m_nav, role(), [](const Json &) {});
        bool enabled = false;
        for (const auto &[value, on] : m_editor->menuEntries())
            if (value == QLatin1String("ai_update")) enabled = on;
        QVERIFY(enabled);
        m_editor->triggerMenuEntry(QStringLiteral("ai_update"));
        auto *page = qobject_cast<RoleUpdateAIPage *>(m_nav->currentPage());
        QVERIFY(page);
        // Collects the keys in the order the object yields them, since that order also shows in
        // the prompt and in the comparison.
        QStringList keys;
        for (const auto &item : page->baseData().items()) keys << toQString(item.key());
        // The base data uses other names than the stored role, "description" for "desp" for
        // instance, and leaves out "id". Fields the role lacks, such as the scenario, are still
        // present.
        QCOMPARE(keys,
                 (QStringList{"name", "description", "personality", "scenario", "first_mes", "mes_example",
                              "creator_notes", "system_prompt", "post_history_instructions", "alternate_greetings"}));
        // The stored "Hi|||Welcome" becomes a real array for the model.
        QVERIFY(page->baseData()["alternate_greetings"] == Json::array({"Hi", "Welcome"}));
        QCOMPARE(label(page, "roleUpdateTitle"), texts[0]);
        QCOMPARE(label(page, "roleUpdatePrompt"), texts[1]);
        auto *request = page->findChild<TextareaWithFullScreen *>("roleUpdateRequest");
        // The caption is one of the labels inside the field's widget, so the test searches them
        // all for its text.
        QStringList requestLabels;
        for (auto *l : request->findChildren<QLabel *>()) requestLabels << l->text();
        QVERIFY2(requestLabels.contains(texts[2]), qPrintable(requestLabels.join('|')));
        QCOMPARE(request->field()->placeholderText(), texts[3]);
        QCOMPARE(label(page, "roleUpdateSubmitText"), texts[4]);
        QCOMPARE(label(page, "roleUpdateHint"), texts[5]);
        // Before a result exists, the hint area is visible and the accept and discard buttons are
        // hidden. A result swaps the two.
        QVERIFY(page->findChild<QWidget *>("roleUpdatePlaceholder")->isVisible());
        QVERIFY(!page->findChild<QWidget *>("roleUpdateActions")->isVisible());
        QVERIFY(!page->findChild<QLabel *>("roleUpdateWand")->pixmap().isNull());
    }

    void blankRequestWarns() {
        auto *page = openPage();
        QVERIFY(page);
        // Spaces alone count as blank: the page warns and does not start processing.
        submit(page, QStringLiteral("   "));
        QCOMPARE(shownToast(), QStringLiteral("Please input modify description"));
        QVERIFY(!page->isProcessing());
        // Gives a request sent by mistake the time to go out before the peer is checked.
        QVERIFY(TestKit::flushEvents());
        QVERIFY(m_peer.requests().isEmpty());
    }

    void submitShowsProgressAndTheComparison() {
        auto *page = openPage();
        QVERIFY(page);
        // The reply is wrapped in a ```json fence, which must be removed before parsing. The 📚
        // takes two UTF-16 units and appears on both sides, so the comparison has to carry it
        // through intact. The delay leaves time to look at the busy state.
        answerWith(QStringLiteral("```json\n{\"name\":\"Lia\",\"description\":\"A cheerful librarian 📚\"}\n```"), 200,
                   300);
        submit(page, QStringLiteral("  make her cheerful \n"));
        // No waiting here: the busy state has to be set by the time the click returns, otherwise a
        // second click could get in.
        QVERIFY(page->isProcessing());
        auto *button = page->findChild<QPushButton *>("roleUpdateSubmit");
        QVERIFY(!button->isEnabled());
        QCOMPARE(label(page, "roleUpdateSubmitText"), QStringLiteral("Processing..."));
        QVERIFY(page->findChild<QWidget *>("roleUpdateSpinner")->isVisible());
        QVERIFY(m_peer.waitForRequests(1));
        const RecordedRequest r = m_peer.requests()[0];
        QCOMPARE(messageRole(r, 0), QStringLiteral("system"));
        QCOMPARE(message(r, 0), builtInPrompt(page->baseData()));
        // The request is trimmed at both ends before it is sent.
        QCOMPARE(message(r, 1), QStringLiteral("make her cheerful"));
        QCOMPARE(toQString(body(r).value("model", std::string())), QStringLiteral("m-1"));
        // From here on the reply has been handled, and the button must be usable again with its
        // first text.
        QVERIFY(settled(page));
        QVERIFY(page->hasResult());
        QVERIFY(button->isEnabled());
        QCOMPARE(label(page, "roleUpdateSubmitText"), QStringLiteral("Submit modification"));
        QCOMPARE(label(page, "roleUpdateCompareTitle"), QStringLiteral("Comparison of changes:"));
        QCOMPARE(page->findChild<QPushButton *>("roleUpdateDiscard")->text(), QStringLiteral("Discard modification"));
        QCOMPARE(page->findChild<QPushButton *>("roleUpdateAccept")->text(), QStringLiteral("Accept modification"));
        QVERIFY(page->findChild<QWidget *>("roleUpdateActions")->isVisible());
        QVERIFY(!page->findChild<QWidget *>("roleUpdatePlaceholder")->isVisible());
        // The drawn comparison: the texts of both sides, inserts and deletions in their colours.
        QCOMPARE(TextDiff::baseText(page->comparison()), dumpJson(page->baseData(), true));
        // Both sides are rebuilt from the segments and compared with the indented JSON. The
        // prompt, by contrast, uses the compact form.
        QCOMPARE(TextDiff::modifiedText(page->comparison()), dumpJson(page->modifiedData(), true));
        auto *view = page->findChild<QTextEdit *>("roleUpdateComparison");
        // The view shows all segments one after another, deleted text included, so its plain text
        // is longer than either side.
        QCOMPARE(view->toPlainText(), [&] {
            QString all;
            for (const DiffSegment &s : page->comparison()) all += s.text;
            return all;
        }());
        // Walks the fragments of the document, each with a single format. The text colour tells an
        // insertion or deletion, and the background must then match it.
        bool sawInsert = false, sawDelete = false;
        for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                if (f.foreground().color() == RoleDiffDocument::kInsertText) {
                    QCOMPARE(f.background().color(), RoleDiffDocument::kInsertBackground);
                    sawInsert = true;
                }
                if (f.foreground().color() == RoleDiffDocument::kDeleteText) {
                    QCOMPARE(f.background().color(), RoleDiffDocument::kDeleteBackground);
                    sawDelete = true;
                }
                // Applies to unchanged text as well, not only to the coloured parts.
                QCOMPARE(f.font().pointSize(), RoleDiffDocument::kFontPointSize);
            }
        // Without this the loop would also pass if nothing were coloured. The reply changes the
        // description and leaves out keys, so both kinds must occur.
        QVERIFY(sawInsert && sawDelete);
        // The loop compares the view with these constants, so it would follow any change to them.
        // These lines fix the actual colour values.
        QCOMPARE(RoleDiffDocument::kInsertText, QColor("#388E3C"));
        QCOMPARE(RoleDiffDocument::kInsertBackground, QColor("#E8F5E9"));
        QCOMPARE(RoleDiffDocument::kDeleteText, QColor("#D32F2F"));
        QCOMPARE(RoleDiffDocument::kDeleteBackground, QColor("#FFEBEE"));
    }

    void promptOverrides_data() {
        QTest::addColumn<QString>("override");
        QTest::addColumn<bool>("expands");
        // {{original}} stands for the built-in prompt, whose own {{role_data}} is filled too. The
        // role's JSON therefore appears twice, once inside the original and once after POST.
        QTest::newRow("with original") << "PRE {{original}} POST {{role_data}}" << true;
        // Without {{original}} the override stands alone and nothing of the built-in prompt is
        // sent.
        QTest::newRow("without original") << "Only this: {{role_data}}" << false;
    }
    void promptOverrides() {
        QFETCH(QString, override);
        QFETCH(bool, expands);
        StorageService storage(Preferences::instance());
        // Waits until the override is stored, so the prompt built on submit can already use it.
        TestKit::wait(storage.lists().saveCustomPrompts(Json{{"roleUpdateAISystemPrompt", fromQString(override)}}));
        auto *page = openPage();
        QVERIFY(page);
        answerWith(QStringLiteral("{\"name\":\"Mia\"}"));
        submit(page, QStringLiteral("rename"));
        QVERIFY(settled(page));
        QCOMPARE(m_peer.requests().size(), 1);
        const QString data = dumpJson(page->baseData());
        const QString expected = expands ? QStringLiteral("PRE ") + builtInPrompt(page->baseData()) +
                                               QStringLiteral(" POST ") + data
                                         : QStringLiteral("Only this: ") + data;
        QCOMPARE(message(m_peer.requests()[0], 0), expected);
    }

    void acceptHandsTheAnswerToTheEditor() {
        auto *page = openPage();
        QVERIFY(page);
        QSignalSpy results(page, &RoleUpdateAIPage::routeResult);
        // Contains an unknown key with mixed values and leaves out the creator notes and
        // greetings, to show how each is treated on accepting.
        const QString answer = QStringLiteral(
            "{\"name\":\"Mia\",\"description\":\"A cheerful librarian\",\"extra\":[1,2.5,true]}");
        answerWith(answer);
        submit(page, QStringLiteral("cheerful"));
        QVERIFY(settled(page));
        QVERIFY(page->hasResult());
        // Accepting closes and deletes the page, so the raw pointer must not be used after the
        // click. The guard shows when it has gone.
        QPointer<RoleUpdateAIPage> guard(page);
        page->findChild<QPushButton *>("roleUpdateAccept")->click();
        QCOMPARE(results.size(), 1);
        // The result is JSON text equal to the reply: key order, the 2.5 and the unknown key all
        // survive.
        QCOMPARE(results[0][0].toString(), answer);
        QVERIFY(TestKit::waitFor([&] { return !guard; }));
        QCOMPARE(m_nav->currentPage(), static_cast<QWidget *>(m_editor.data()));
        const RoleEditorState &s = m_editor->state();
        QCOMPARE(s.name, QStringLiteral("Mia"));
        QCOMPARE(m_editor->findChild<QLineEdit *>("roleEditorName")->text(), QStringLiteral("Mia"));
        QCOMPARE(s.desp, QStringLiteral("A cheerful librarian"));
        // The two missing keys are treated differently: absent creator notes are emptied, while
        // absent greetings leave the cards as they were.
        QCOMPARE(s.creatorNotes, QString());
        QCOMPARE(s.greetings, (QStringList{"Hi", "Welcome"}));
        // The new values are in the editor only; storing them is still up to its own save.
        QVERIFY(m_saved.isEmpty());
    }

    void discardAndResubmitStartFromTheBase() {
        auto *page = openPage();
        QVERIFY(page);
        // A copy, so later checks compare with the data from before the first submit.
        const Json base = page->baseData();
        answerWith(QStringLiteral("{\"name\":\"Mia\"}"));
        submit(page, QStringLiteral("rename"));
        QVERIFY(settled(page));
        QVERIFY(page->hasResult());
        // A second submit while a result shows replaces it and sends the base data again.
        answerWith(QStringLiteral("{\"name\":\"Nia\"}"));
        submit(page, QStringLiteral("rename again"));
        QVERIFY(settled(page));
        // The modified data is exactly the last reply. It is not merged with the base or with the
        // earlier "Mia".
        QVERIFY(page->modifiedData() == Json({{"name", "Nia"}}));
        page->findChild<QPushButton *>("roleUpdateDiscard")->click();
        QVERIFY(!page->hasResult());
        // Discarding sets the modified data back to the base, not to the result before it.
        QVERIFY(page->modifiedData() == base);
        QVERIFY(page->findChild<QWidget *>("roleUpdatePlaceholder")->isVisible());
        submit(page, QStringLiteral("third"));
        QVERIFY(settled(page));
        QCOMPARE(m_peer.requests().size(), 3);
        // All three prompts hold the same base data, so neither a shown nor a discarded result
        // finds its way into a later request.
        for (const RecordedRequest &r : m_peer.requests()) QCOMPARE(message(r, 0), builtInPrompt(base));
    }

    void failuresChangeNothing_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("toast");
        // True where the whole toast is known. Otherwise "toast" is only its beginning, and
        // varying details follow.
        QTest::addColumn<bool>("exact");
        // The object inside the sentence is not searched for: with other text around it, the reply
        // as a whole is refused.
        QTest::newRow("text before the JSON")
            << "en"
            << "Here you go: {\"name\":\"Mia\"}" << 200 << true
            << "AI modification failed: Exception: AI return data format incorrect: " << false;
        // Valid JSON, but the top level has to be an object, so an array fails with the same
        // message.
        QTest::newRow("array") << "en"
                               << "[{\"name\":\"Mia\"}]" << 200 << true
                               << "AI modification failed: Exception: AI return data format incorrect: " << false;
        QTest::newRow("array zh") << "zh"
                                  << "[1]" << 200 << true << "修改失败: Exception: AI返回的数据格式不正确: " << false;
        QTest::newRow("status 401") << "en"
                                    << "" << 401 << true
                                    << "AI modification failed: Exception: Send message error: " << false;
        // The peer would answer with 200, but the page stops before that for want of a
        // configuration.
        QTest::newRow("no configuration")
            << "en"
            << "" << 200 << false << "AI modification failed: Exception: No available API config" << true;
        QTest::newRow("no configuration zh") << "zh"
                                             << "" << 200 << false << "修改失败: Exception: 未找到可用的API配置" << true;
    }
    void failuresChangeNothing() {
        QFETCH(QString, lang);
        QFETCH(QString, reply);
        QFETCH(int, status);
        QFETCH(bool, configured);
        QFETCH(QString, toast);
        QFETCH(bool, exact);
        QVERIFY(TestKit::switchLanguage(lang));
        // Removes what init() stored, before the page is opened.
        if (!configured) {
            StorageService storage(Preferences::instance());
            TestKit::wait(storage.apiConfigs().saveApiConfigs(Json::array()));
        }
        auto *page = openPage();
        QVERIFY(page);
        const Json base = page->baseData();
        answerWith(reply, status);
        submit(page, QStringLiteral("change"));
        QVERIFY(settled(page));
        const QString shown = shownToast();
        QVERIFY2(exact ? shown == toast : shown.startsWith(toast), qPrintable(shown));
        // The error text may come from the failed exchange, so it is searched for the marker
        // secret.
        QVERIFY(!shown.contains(TestKit::markerSecret(3)));
        QVERIFY(!page->hasResult());
        // Both copies must equal the data from before the submit, and the button is free for
        // another try.
        QVERIFY(page->modifiedData() == base);
        QVERIFY(page->baseData() == base);
        QVERIFY(page->findChild<QPushButton *>("roleUpdateSubmit")->isEnabled());
        QVERIFY(page->findChild<QWidget *>("roleUpdatePlaceholder")->isVisible());
    }

    void failureKeepsAResultShown() {
        auto *page = openPage();
        QVERIFY(page);
        answerWith(QStringLiteral("{\"name\":\"Mia\"}"));
        submit(page, QStringLiteral("rename"));
        QVERIFY(settled(page));
        // Copied before the second submit, so the comparison on show can be checked against it
        // afterwards.
        const auto segments = page->comparison();
        answerWith(QStringLiteral("not json"));
        submit(page, QStringLiteral("again"));
        QVERIFY(settled(page));
        // A failed second request leaves the earlier result in place, and it can still be accepted
        // or discarded.
        QVERIFY(page->hasResult());
        QVERIFY(page->modifiedData() == Json({{"name", "Mia"}}));
        QVERIFY(page->comparison() == segments);
    }

    void leavingGivesNoResult_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("close button") << false;
        QTest::newRow("escape") << true;
    }
    void leavingGivesNoResult() {
        QFETCH(bool, escape);
        auto *page = openPage();
        QVERIFY(page);
        // Attached before leaving, so a result sent while the page closes would be counted.
        QSignalSpy results(page, &RoleUpdateAIPage::routeResult);
        answerWith(QStringLiteral("{\"name\":\"Mia\"}"));
        submit(page, QStringLiteral("rename"));
        QVERIFY(settled(page));
        QPointer<RoleUpdateAIPage> guard(page);
        // Escape is pressed inside the text field, where the focus usually is, and has to close
        // the page from there as the button does.
        if (escape)
            QTest::keyClick(page->findChild<TextareaWithFullScreen *>("roleUpdateRequest")->field(), Qt::Key_Escape);
        else page->findChild<QToolButton *>("roleUpdateClose")->click();
        QVERIFY(TestKit::waitFor([&] { return !guard; }));
        QCOMPARE(results.size(), 0);
        QCOMPARE(m_nav->currentPage(), static_cast<QWidget *>(m_editor.data()));
        // A finished result was on show, yet leaving without accepting drops it and the editor
        // keeps its own values.
        QCOMPARE(m_editor->state().name, QStringLiteral("Lia"));
        QCOMPARE(m_editor->state().creatorNotes, QStringLiteral("Notes"));
    }

    void ctrlEnterSubmits() {
        auto *page = openPage();
        QVERIFY(page);
        answerWith(QStringLiteral("{\"name\":\"Mia\"}"));
        auto *field = page->findChild<TextareaWithFullScreen *>("roleUpdateRequest");
        field->setText(QStringLiteral("rename"));
        // The key goes to the inner text field, where Return alone would be ordinary typing. With
        // Ctrl it must submit.
        QTest::keyClick(field->field(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(m_peer.waitForRequests(1));
        QVERIFY(settled(page));
        QVERIFY(page->hasResult());
        // The text stays for a further try, and the key press has not added a line break to it.
        QCOMPARE(field->text(), QStringLiteral("rename"));
    }
};

KOVRA_TEST_MAIN(TestRoleUpdateAIPage)
#include "tst_role_update_ai_page.moc"
