// The API configuration editor: its menu, presets, the Get Model List button, the Save
// checks with the keyless local-server rule, the record handed over, automatic saves by
// the rule block, Advanced Settings and the model field's selection dialog.

#include "ArrowIcon.h"
#include "DialogTestUtil.h"
#include "Fakes.h"
#include "pages/api_config/ModelTextField.h"
#include "utils/api/ApiConfigRecord.h"
#include "utils/api/ApiProvider.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/regex_rules/RegexRulesWidget.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QToolButton>

// Drives the editor through its accessors and its real widgets, then judges it by field values and
// errors, the toast, and the records its save callback appended to h.saved. The init slot builds a
// new harness each time, so that list counts only the saves of the running test or data row. Tests
// of the editor usually open the record from keyed(), which passes the Save checks, and change the
// one value in question. The last group builds a ModelTextField on its own, without the editor
// around it.
class TestApiConfigDialog : public QObject {
    Q_OBJECT
    DialogHarness h;

    // A complete record that passes the Save checks, so a test can break one member and know what
    // caused the refusal. advancedSettings also relies on it: a summary model is set here, but no
    // vision value. The address lies in the reserved .invalid domain and cannot resolve.
    static Json keyed() {
        return Json{{"id", "cfg-1"},
                    {"name", "GPT"},
                    {"apiSpec", "openai"},
                    {"apiKey", fromQString(TestKit::markerSecret(1))},
                    {"apiBaseUrl", "https://example.invalid/v1"},
                    {"chatModel", "gpt-4o"},
                    {"summaryModel", "s-model"},
                    {"isActive", "true"}};
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // Qt Test calls this before each data row as well, so rows share neither an editor nor saved
    // records.
    void init() {
        ApiProvider::resetForTests();
        h.setUp();
    }
    void cleanup() { h.tearDown(); }

    void menuForNewAndEdited() {
        ApiConfigDialog *fresh = h.open();
        // The accessor returns null here: the button exists when the editor was opened on a
        // record, not for a new one.
        QVERIFY(!fresh->duplicateButton());
        QStringList texts;
        for (const auto &e : fresh->menuEntries()) texts << e.second;
        QCOMPARE(texts, (QStringList{"Import API Config", "Scan QR Import"}));
        fresh->reject();
        ApiConfigDialog *edited = h.open(keyed());
        QVERIFY(edited->duplicateButton());
        QCOMPARE(edited->duplicateButton()->toolTip(), QStringLiteral("Create Duplicate"));
        QCOMPARE(edited->menuEntries().size(), 4);
        // Entries are compared by position, so inserting one ahead of either of these breaks the
        // check even if nothing was removed.
        QCOMPARE(edited->menuEntries()[1].first, QStringLiteral("export_json"));
        QCOMPARE(edited->menuEntries()[3].first, QStringLiteral("generate_qr"));
    }

    // The close button leaves an untouched editor at once; with a change it asks first and
    // closes only on Discard; a change already handed over by an automatic save is no change.
    void closeAsksBeforeDiscarding() {
        // The editor deletes itself on closing. The QPointer then turns null by itself, which is
        // what the waits below look for; a plain pointer would dangle.
        QPointer<ApiConfigDialog> d = h.open(keyed());
        auto *close = d->findChild<QToolButton *>(QStringLiteral("ApiConfigClose"));
        QVERIFY(close);
        close->click();
        QVERIFY(TestKit::waitFor([&] { return !d; }));

        d = h.open(keyed());
        close = d->findChild<QToolButton *>(QStringLiteral("ApiConfigClose"));
        d->setField(QStringLiteral("name"), QStringLiteral("Renamed"));
        QVERIFY(d->hasUnsavedChanges());
        // The answer has to be in place before the click, because the click raises the question
        // and nobody is there to answer it.
        DialogAwait::setNextAnswer(QStringLiteral("ApiConfigDiscard"), QDialog::Rejected);
        close->click();
        // Not a condition wait: nothing to wait for, the editor must stay.
        QTest::qWait(100);
        QVERIFY(d && d->isVisible());
        QCOMPARE(d->field(QStringLiteral("name")), QStringLiteral("Renamed"));
        // Esc is the same request.
        DialogAwait::setNextAnswer(QStringLiteral("ApiConfigDiscard"), QDialog::Rejected);
        QTest::keyClick(d.data(), Qt::Key_Escape);
        // Not a condition wait: nothing to wait for, the editor must stay.
        QTest::qWait(100);
        QVERIFY(d && d->isVisible());
        DialogAwait::setNextAnswer(QStringLiteral("ApiConfigDiscard"), QDialog::Accepted);
        close->click();
        QVERIFY(TestKit::waitFor([&] { return !d; }));
        // Neither the two refused closes nor the discard may hand a record over.
        QVERIFY(h.saved.isEmpty());

        d = h.open(keyed());
        close = d->findChild<QToolButton *>(QStringLiteral("ApiConfigClose"));
        d->setField(QStringLiteral("name"), QStringLiteral("Saved name"));
        // The automatic save makes the current fields the new point of comparison. The close below
        // therefore needs no prepared answer, although the name still differs from the record the
        // editor was opened on.
        QVERIFY(d->autoSaveConfig());
        QCOMPARE(h.saved.size(), 1);
        QVERIFY(!d->hasUnsavedChanges());
        close->click();
        QVERIFY(TestKit::waitFor([&] { return !d; }));
    }

    void presets() {
        ApiConfigDialog *d = h.open(keyed());
        d->setField("embeddingModel", "emb");
        d->setField("speechModel", "tts");
        d->setField("speechModelParams", "voice=x");
        // A preset replaces only what it carries. This one sets the chat model and the spec but
        // leaves "emb" in place, while the gemini preset below blanks both the embedding and the
        // speech model. The name and the key survive both.
        d->choosePreset(*ApiProvider::find("coze"));
        QCOMPARE(d->field("chatModel"), QStringLiteral("botid"));
        QCOMPARE(d->field("apiSpec"), QStringLiteral("coze"));
        QCOMPARE(d->field("embeddingModel"), QStringLiteral("emb"));
        d->choosePreset(*ApiProvider::find("gemini"));
        QCOMPARE(d->field("embeddingModel"), QString());
        QCOMPARE(d->field("speechModel"), QString());
        QCOMPARE(d->field("speechModelParams"), QStringLiteral("voice=x")); // the preset lacks it
        QCOMPARE(d->field("imageModel"), QStringLiteral("imagen-3.0-generate-002"));
        QCOMPARE(d->field("name"), QStringLiteral("GPT"));
        QCOMPARE(d->field("apiKey"), TestKit::markerSecret(1));
        // Choosing a preset also fills the list of names the model field offers, not just the
        // chosen model.
        QCOMPARE(d->modelField("chatModel")->modelList().first(), QStringLiteral("gemini-2.0-flash"));
    }

    void keyLinkGoneOnReopening() {
        ApiConfigDialog *d = h.open(keyed());
        // The page's host is a deployment setting; this build's deployment leaves it empty.
        Json preset = *ApiProvider::find("siliconflow");
        // The preset was copied out of the provider list, so this address stays within the test
        // and later lookups do not see it.
        preset["keyApplyUrl"] = "https://example.invalid/i/code";
        d->choosePreset(preset);
        QVERIFY(!d->keyApplyButton()->isHidden());
        QCOMPARE(d->keyApplyButton()->text(), QStringLiteral("Register and get token"));
        d->keyApplyButton()->click();
        QCOMPARE(TestKit::urlLauncher().opened.size(), 1);
        d->reject();
        // The chosen preset belongs to the open editor and not to the record. An editor opened on
        // the same kind of record afterwards has no preset, and so shows no link button.
        ApiConfigDialog *again = h.open(keyed());
        QVERIFY(again->keyApplyButton()->isHidden());
        QVERIFY(!again->selectedPreset());
    }

    void launcherFailure() {
        TestKit::urlLauncher().canOpenResult = false;
        ApiConfigDialog *d = h.open(keyed());
        Json preset = *ApiProvider::find("openai");
        preset["keyApplyUrl"] = "https://example.invalid/keys";
        d->choosePreset(preset);
        d->keyApplyButton()->click();
        QCOMPARE(WidgetTest::toast(), QStringLiteral("Failed to open link"));
        // The launcher is shared through TestKit rather than owned by the harness, so its answer
        // is put back for the tests that follow.
        TestKit::urlLauncher().canOpenResult = true;
    }

    void modelListButton() {
        ApiConfigDialog *d = h.open(keyed());
        QVERIFY(!d->modelListButton()->isHidden());
        auto *key = d->findChild<QLineEdit *>("apiKey");
        // QLineEdit::clear() does not emit textEdited. Typing a character and erasing it leaves
        // the field just as empty, but through real key events.
        key->clear();
        QTest::keyClick(key, Qt::Key_A);
        QTest::keyClick(key, Qt::Key_Backspace);
        QVERIFY(d->modelListButton()->isHidden());
        QTest::keyClicks(key, "k");
        QVERIFY(!d->modelListButton()->isHidden());
        key->clear();
        QTest::keyClick(key, Qt::Key_Z);
        QTest::keyClick(key, Qt::Key_Backspace);
        // With the key empty, the button depends on the address alone: a local server brings it
        // back, and an empty address hides it again.
        d->setField("apiBaseUrl", "http://192.168.1.20:11434/v1");
        QVERIFY(!d->modelListButton()->isHidden()); // keyless local server
        d->setField("apiBaseUrl", "");
        QVERIFY(d->modelListButton()->isHidden());
    }

    // Each row spoils one member of an otherwise valid record, so the message can only come from
    // that member. A missing address and a malformed one have different messages.
    void saveChecks_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("name") << "name"
                              << ""
                              << "Please enter name";
        QTest::newRow("key") << "apiKey"
                             << ""
                             << "Please enter API key";
        QTest::newRow("url") << "apiBaseUrl"
                             << ""
                             << "Please enter API base URL";
        QTest::newRow("model") << "chatModel"
                               << ""
                               << "Please enter chat model";
        const QString address = QStringLiteral("Please enter a valid address starting with http:// or https://");
        QTest::newRow("url without scheme") << "apiBaseUrl"
                                            << "not a url" << address;
        // Having a scheme and a host is not enough, as the scheme must be http or https. The next
        // row is the reverse case, with the right scheme and no host.
        QTest::newRow("ftp url") << "apiBaseUrl"
                                 << "ftp://h" << address;
        QTest::newRow("url without host") << "apiBaseUrl"
                                          << "http://" << address;
    }

    void localBaseUrlIsAccepted() {
        ApiConfigDialog *d = h.open(keyed());
        d->setField("apiBaseUrl", "http://127.0.0.1:8080/v1");
        // The address check accepts a bare IP address with a port, also when a key is present and
        // the keyless rule is not needed.
        QVERIFY(d->handleSubmit());
        QCOMPARE(d->fieldError("apiBaseUrl"), QString());
        QCOMPARE(str(h.saved.last(), "apiBaseUrl"), QStringLiteral("http://127.0.0.1:8080/v1"));
    }

    void autoSaveKeepsBadUrlOut() {
        ApiConfigDialog *d = h.open(keyed());
        d->setField("apiBaseUrl", "not a url");
        // The automatic save applies the address check too. It answers with false and does not
        // call the save callback.
        QVERIFY(!d->autoSaveConfig());
        QVERIFY(h.saved.isEmpty());
    }
    void saveChecks() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, message);
        ApiConfigDialog *d = h.open(keyed());
        d->setField(key, value);
        // A refused Save returns false, keeps the message under the key of the field at fault and
        // leaves the editor open for correction.
        QVERIFY(!d->handleSubmit());
        QCOMPARE(d->fieldError(key), message);
        QVERIFY(h.saved.isEmpty());
        QVERIFY(d->isVisible());
    }

    void specCheckMessage() {
        ApiConfigDialog *d = h.open(keyed());
        d->setField("apiSpec", "");
        QVERIFY(!d->handleSubmit());
        QCOMPARE(d->fieldError("apiSpec"), QStringLiteral("Please select API spec"));
    }

    void keylessRule_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("passes");
        QTest::newRow("loopback") << "http://127.0.0.1:1234/v1" << true;
        QTest::newRow("localhost") << "http://localhost:11434/v1" << true;
        QTest::newRow("10/8") << "http://10.1.2.3/v1" << true;
        QTest::newRow("172.16/12") << "http://172.20.0.5/v1" << true;
        QTest::newRow("172.32 is public") << "http://172.32.0.5/v1" << false;
        QTest::newRow("fc00::/7") << "http://[fd00::1]:8080/v1" << true;
        QTest::newRow("public") << "https://api.example.com/v1" << false;
    }
    void keylessRule() {
        QFETCH(QString, url);
        QFETCH(bool, passes);
        Json c = keyed();
        // Only the key is blanked and the address is well formed in every row, so a refusal can
        // only be about the key.
        c["apiKey"] = "";
        c["apiBaseUrl"] = fromQString(url);
        ApiConfigDialog *d = h.open(c);
        QCOMPARE(d->handleSubmit(), passes);
        QCOMPARE(h.saved.size(), passes ? 1 : 0);
        if (!passes) {
            QCOMPARE(d->fieldError("apiKey"), QStringLiteral("Please enter API key"));
            // The automatic save follows the same keyless rule as Save, so a public address
            // without a key is held back on both ways.
            QVERIFY(!d->autoSaveConfig());
        }
    }

    void nameOfSpacesSavesEmpty() {
        ApiConfigDialog *d = h.open(keyed());
        d->setField("name", "   ");
        // The name check looks at the text as typed, while the record gets it trimmed. Three
        // spaces therefore pass, where "" is refused in saveChecks, and are saved as "".
        QVERIFY(d->handleSubmit());
        QCOMPARE(str(h.saved.last(), "name"), QString());
    }

    void savedRecord() {
        ApiConfigDialog *fresh = h.open();
        fresh->setField("name", "  New  ");
        fresh->setField("apiKey", TestKit::markerSecret(2));
        fresh->setField("apiBaseUrl", "https://example.invalid/v1");
        QVERIFY(fresh->handleSubmit());
        const Json r = h.saved.last();
        QStringList keys;
        for (auto it = r.begin(); it != r.end(); ++it) keys << toQString(it.key());
        // The lists are compared in order: the record must give its keys in the sequence of
        // editorKeys(), not just hold the same set.
        QCOMPARE(keys, ApiConfigRecord::editorKeys());
        QVERIFY(!r.contains("isActive"));
        QCOMPARE(str(r, "name"), QStringLiteral("New"));
        // With the vision section closed, its spec is saved as empty text, while the summary spec
        // is saved as "default".
        QCOMPARE(str(r, "visionApiSpec"), QString());
        QCOMPARE(str(r, "summaryApiSpec"), QStringLiteral("default"));
        QCOMPARE(str(r, "temperature"), QStringLiteral("0.0"));
        QCOMPARE(str(r, "regexSettings"), QStringLiteral("[]"));
        // No model was entered. A new editor starts with this one, which is also why the check for
        // an empty chat model let the record through.
        QCOMPARE(str(r, "chatModel"), QStringLiteral("deepseek-ai/DeepSeek-V3"));

        ApiConfigDialog *vision = h.open();
        vision->setField("name", "V");
        vision->setField("apiKey", TestKit::markerSecret(2));
        vision->setField("apiBaseUrl", "https://example.invalid/v1");
        // Opening the section is enough to change the saved vision spec from "" to "openai", even
        // with no vision field filled in.
        vision->setSectionOpen("vision", true);
        QVERIFY(vision->handleSubmit());
        QCOMPARE(str(h.saved.last(), "visionApiSpec"), QStringLiteral("openai"));
    }

    void editedRecordOpensAsStored() {
        Json c = keyed();
        // Flags are kept as text. "1" is read as on and comes back from Save as "true", whereas
        // the JSON boolean on the next line is not read as on.
        c["agentMode"] = "1";
        c["regexEnabled"] = true; // not the text "true": off
        ApiConfigDialog *d = h.open(c);
        QVERIFY(d->agentMode());
        QVERIFY(d->agentSwitch()->isChecked());
        QVERIFY(!d->regexEnabled());
        // The record has no such member. An edited record then shows "default", unlike a new one,
        // which saves "" while the section is closed.
        QCOMPARE(d->field("visionApiSpec"), QStringLiteral("default"));
        QVERIFY(d->handleSubmit());
        QCOMPARE(str(h.saved.last(), "agentMode"), QStringLiteral("true"));
        QCOMPARE(str(h.saved.last(), "id"), QStringLiteral("cfg-1"));
    }

    void invalidRuleElementGivesNoRules() {
        Json c = keyed();
        // The rules are a JSON text inside a string member, not a nested array. One bad element
        // voids the whole list: the first rule is valid, but because {"id":2} lacks the other
        // members, the editor ends up with 0 rules and not 1.
        c["regexSettings"] =
            R"([{"id":"1","scriptName":"a","findRegex":"a","replaceString":"","placement":"BEFORE_TO_API"},{"id":2}])";
        QCOMPARE(h.open(c)->rules().size(), 0);
        c["regexSettings"] =
            R"([{"id":"1","scriptName":"a","findRegex":"a","replaceString":"","placement":"BEFORE_TO_API"}])";
        QCOMPARE(h.open(c)->rules().size(), 1);
    }

    void ruleChangeAutoSavesSameId() {
        ApiConfigDialog *d = h.open();
        d->setField("name", "Auto");
        d->setField("apiKey", TestKit::markerSecret(3));
        d->setField("apiBaseUrl", "https://example.invalid/v1");
        d->rulesWidget()->setRegexEnabled(true);
        RegexScript r;
        r.id = "r1";
        r.scriptName = "rule";
        r.findRegex = "x";
        QList<RegexScript> list{r};
        // As the rule block does after a change: the list, then the automatic save.
        d->rulesWidget()->setScripts({});
        d->rulesWidget()->deleteRegexScript(-1); // no change: nothing
        QVERIFY(h.saved.isEmpty());
        d->rulesWidget()->setScripts(list);
        d->rulesWidget()->setScriptEnabled(0, false);
        // One record after both calls, and it holds the disabled rule: setScripts only loads the
        // list, and setScriptEnabled is the change that saves.
        QCOMPARE(h.saved.size(), 1);
        QCOMPARE(WidgetTest::toast(), QStringLiteral("Configuration saved successfully"));
        QVERIFY(d->isVisible());
        // A new record gets its id by the time of its first save. The later Save must repeat it,
        // or one editor would hand over two different configurations.
        const QString firstId = str(h.saved.last(), "id");
        QVERIFY(str(h.saved.last(), "regexSettings").contains("\"enabled\":false"));
        QVERIFY(d->handleSubmit());
        QCOMPARE(str(h.saved.last(), "id"), firstId);
    }

    void autoSaveSkipsWithoutKey() {
        Json c = keyed();
        c["apiKey"] = "";
        ApiConfigDialog *d = h.open(c);
        // The address in keyed() is not a local one, so the empty key is enough to stop the save.
        QVERIFY(!d->autoSaveConfig());
        QVERIFY(h.saved.isEmpty());
    }

    void regexSwitchDoesNotSave() {
        ApiConfigDialog *d = h.open(keyed());
        // The switch changes the editor's state at once but leaves saving to the user, unlike a
        // change to a rule in ruleChangeAutoSavesSameId.
        d->rulesWidget()->enabledSwitch()->setChecked(true);
        QVERIFY(d->regexEnabled());
        QVERIFY(h.saved.isEmpty());
    }

    void advancedSettings() {
        // The editors opened here are not closed one by one; they are children of the window and
        // go with it in tearDown.
        QVERIFY(!h.open(keyed())->advancedOpen()); // a summary model alone
        Json c = keyed();
        // A single vision value makes the section start open. A summary model does not, and
        // neither does a new record.
        c["visionApiKey"] = fromQString(TestKit::markerSecret(4));
        QVERIFY(h.open(c)->advancedOpen());
        QVERIFY(!h.open()->advancedOpen());
    }

    // The arrow points down while the section is closed and up while it is open, whichever
    // way the screen opened it.
    void advancedArrowFollowsTheFold_data() {
        QTest::addColumn<bool>("opensExpanded");
        QTest::newRow("opens closed") << false;
        QTest::newRow("opens expanded") << true;
    }
    void advancedArrowFollowsTheFold() {
        QFETCH(bool, opensExpanded);
        Json c = keyed();
        // A vision model opens the section just as the vision key does in advancedSettings.
        if (opensExpanded) c["visionModel"] = "v-model";
        ApiConfigDialog *d = h.open(c);
        auto *toggle = d->findChild<QToolButton *>(QStringLiteral("AdvancedToggle"));
        QVERIFY(toggle);
        // Reads the icon afresh on each call, so every comparison sees the arrow as it is after
        // the latest click.
        const auto arrow = [&] { return TestKit::arrowDirection(toggle->icon()); };
        QCOMPARE(d->advancedOpen(), opensExpanded);
        QCOMPARE(arrow(), opensExpanded ? QStringLiteral("up") : QStringLiteral("down"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(d->advancedOpen(), !opensExpanded);
        QCOMPARE(arrow(), opensExpanded ? QStringLiteral("down") : QStringLiteral("up"));
        // The second click returns to the starting state, so each row sees the arrow turn both
        // ways.
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(arrow(), opensExpanded ? QStringLiteral("up") : QStringLiteral("down"));
    }

    void temperature() {
        ApiConfigDialog *d = h.open(keyed());
        d->temperatureSwitch()->setChecked(true);
        // One click is one step of 0.1, and the field holds it as text.
        d->temperatureSlider()->plusButton()->click();
        QCOMPARE(d->field("temperature"), QStringLiteral("0.1"));
        // The switch and the value are saved separately: turning it off records "false" but keeps
        // the "0.1" instead of resetting it.
        d->temperatureSwitch()->setChecked(false);
        QVERIFY(d->handleSubmit());
        QCOMPARE(str(h.saved.last(), "enableTemperature"), QStringLiteral("false"));
        QCOMPARE(str(h.saved.last(), "temperature"), QStringLiteral("0.1"));
    }

    void promptTemplateReplacesText() {
        ApiConfigDialog *d = h.open(keyed());
        d->setField("apiSystemPrompt", "old");
        d->findChild<QPushButton *>("PromptTemplate_deepseek")->click();
        QVERIFY(d->field("apiSystemPrompt").startsWith("When playing"));
        // The template goes in exactly as written, with its closing line break and four spaces, so
        // trimming it anywhere on the way fails here.
        QVERIFY(d->field("apiSystemPrompt").endsWith("\n    "));
    }

    // The rows lie on either side of the limit: ten names are shown without a search field, and
    // the eleventh brings it.
    void modelSelection_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("search");
        QTest::newRow("10: no search") << 10 << false;
        QTest::newRow("11: search") << 11 << true;
    }
    void modelSelection() {
        QFETCH(int, count);
        QFETCH(bool, search);
        ModelTextField field("Chat Model");
        QStringList names;
        for (int i = 0; i < count; ++i) names << QStringLiteral("m%1").arg(i);
        field.setLists({}, names);
        QVERIFY(!field.dropdownButton()->isHidden());
        field.openSelection();
        QVERIFY(field.selectionDialog());
        // The cast turns the pointer into a bool, as QCOMPARE needs both sides to have the same
        // type.
        QCOMPARE(bool(field.selectionDialog()->searchField()), search);
        if (search)
            QCOMPARE(field.selectionDialog()->searchField()->placeholderText(), QStringLiteral("Search model..."));
        field.selectionDialog()->reject();
    }

    void modelSearchAndCopy() {
        ModelTextField field("Chat Model");
        field.setText("typed");
        const QStringList silicon = stringList(*ApiProvider::find("siliconflow"), "models");
        QCOMPARE(silicon.size(), 11);
        field.setLists({}, silicon);
        field.openSelection();
        ModelSelectDialog *d = field.selectionDialog();
        QCOMPARE(d->windowTitle(), QStringLiteral("Select model (11 models)"));
        d->setSearch("CODER");
        QCOMPARE(d->shownNames().size(), 2);
        d->setSearch("nothing-like-it");
        QVERIFY(d->shownNames().isEmpty());
        QVERIFY(!d->emptyLabel()->isHidden());
        QCOMPARE(d->emptyLabel()->text(), QStringLiteral("No matching model"));
        // The title counts the whole list, so it still says 11 while the search shows no name at
        // all.
        QCOMPARE(d->windowTitle(), QStringLiteral("Select model (11 models)"));
        // With the search cleared, the shown names are the full list again, so index 1 below is
        // silicon[1].
        d->setSearch("");
        d->copy(1);
        QCOMPARE(TestKit::clipboard().text(), silicon[1]);
        QCOMPARE(WidgetTest::toast(), QStringLiteral("Copy to clipboard success"));
        // Copying neither closes the dialog nor touches the field; the typed text is replaced only
        // by pick.
        QVERIFY(d->isVisible());
        QCOMPARE(field.text(), QStringLiteral("typed"));
        d->pick(0);
        QCOMPARE(field.text(), silicon[0]);
    }

    void fetchedListWins() {
        ModelTextField field("Chat Model");
        field.setLists({}, {});
        QVERIFY(field.dropdownButton()->isHidden());
        QStringList twenty;
        for (int i = 0; i < 20; ++i) twenty << QString::number(i);
        // The lists are not merged, and length does not decide: three names in the first list win
        // over twenty in the second.
        field.setLists({"a", "b", "c"}, twenty);
        QCOMPARE(field.modelList(), (QStringList{"a", "b", "c"}));
    }

    void providerPicker() {
        ApiConfigDialog *d = h.open(keyed());
        // The flag selects the longer list: 6 entries with false, 10 with true.
        d->showProviderList(false);
        auto *list = d->providerDialog()->findChild<QListWidget *>("ProviderList");
        QCOMPARE(list->count(), 6);
        QVERIFY(list->item(0)->text().endsWith("openaiAPI Specification"));
        // Taken before reject(), while the dialog surely exists. It turns null once the dialog is
        // deleted.
        QPointer<QDialog> closing(d->providerDialog());
        d->providerDialog()->reject();
        // A new list opens once the closed one is gone.
        QVERIFY(TestKit::waitFor([&] { return !closing; }));
        d->showProviderList(true);
        // The earlier list widget went with its dialog, so it has to be looked up again.
        list = d->providerDialog()->findChild<QListWidget *>("ProviderList");
        QCOMPARE(list->count(), 10);
    }
};

KOVRA_TEST_MAIN(TestApiConfigDialog)
#include "tst_api_config_dialog.moc"
