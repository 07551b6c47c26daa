// The working copy's rules beyond the keys: the default title, role play and the new-topic
// button, auto speech, the prompt groups and switches, the live hand-backs, and how the
// dialogs' hand-backs enter the lists.
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/chat_settings/ChatMemoryBooks.h"
#include "services/chat_settings/ChatSettingsModel.h"

namespace {
// Loads a settings model from small JSON fixtures and drives it as the screen would, with taps,
// typed titles, switches and entries returned by dialogs. After each step it checks the model's
// state, the record that would be saved, or the record handed back at once for a live change. Many
// checks build on the steps before them within the same test, so the order of calls there matters.
// Titles and labels are compared as text, which is why the language is set before each test.
Json J(const char *text) { return Json::parse(text); }
QString D(const Json &v) { return toQString(v.dump()); }

// Passes the lists through apply, because selections and prompt groups are worked out against
// them. The books are left unset, so no test using this helper exercises them.
ChatSettingsModel loaded(const char *record, const char *roles = "[]", const char *masks = "[]",
                         const char *apis = "[]", const char *prompts = "[]") {
    ChatSettingsModel model(J(record));
    ChatSettingsLists lists;
    lists.roles = J(roles);
    lists.masks = J(masks);
    lists.apis = J(apis);
    lists.manualPrompts = J(prompts);
    model.apply(std::move(lists), QStringLiteral("All"));
    return model;
}

// Only r1 has language_params, the voice that auto speech needs; r2 is the counterexample.
const char *kRoles = R"([{"id":"r1","name":"Alice","language_params":"voice-1"},{"id":"r2","name":"Cy"}])";
const char *kMasks = R"([{"id":"m1","name":"Bob"}])";
// Only a1 has a speech model and only a2 carries an active flag, so each can show what happens
// when the other's field is missing.
const char *kApis = R"([{"id":"a1","name":"One","speechModel":"tts"},{"id":"a2","name":"Two","isActive":"true"}])";
// The entries differ deliberately in shape: one id is a number, p3 has no name and p4 belongs to
// no group.
const char *kPrompts = R"([{"id":"p1","name":"One","group":"G"},{"id":2,"title":"Two","group":"H"},
    {"id":"p3","group":"G","position":"chat_history"},{"id":"p4","position":"chat_history","depth":4,"role":"user"}])";
} // namespace

class TestChatSettingsModel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
    }

    void titlesFollowRoleAndMask() {
        ChatSettingsModel m = loaded(R"({"id":"c"})", kRoles, kMasks, kApis);
        m.tapRole("r1");
        m.tapMask("m1");
        QCOMPARE(m.title(), QStringLiteral("Alice & Bob"));
        // The second tap on a selected mask deselects it, and the title is put together again from
        // what remains.
        m.tapMask("m1");
        QCOMPARE(m.title(), QStringLiteral("Alice"));
        m.setTitle(QStringLiteral("Typed"));
        m.tapApi("a2");
        QCOMPARE(m.title(), QStringLiteral("Typed"));
        // A typed title survives the choice of an API, but not a tap on a role or mask:
        // deselecting the role replaces "Typed" with the default for an empty selection.
        m.tapRole("r1");
        QCOMPARE(m.title(), QStringLiteral("New conversation"));
        QVERIFY(TestKit::switchLanguage("zh"));
        // The two taps select and deselect the mask, which makes the model build the default title
        // again, now in the new language.
        m.tapMask("m1");
        m.tapMask("m1");
        QCOMPARE(m.title(), QStringLiteral("新对话"));
        m.tapMask("m1");
        QCOMPARE(m.title(), QStringLiteral("Bob"));
    }

    void rolePlayAndTheNewTopicButton() {
        ChatSettingsModel m = loaded(R"({"id":"c","role":{"id":"r1"},"role_play_enabled":true})", kRoles);
        // Turning role play off switches the new-topic button on, and turning it back on leaves
        // the button as it is.
        m.setRolePlay(false);
        QVERIFY(m.flag("allow_new_topic"));
        m.setRolePlay(true);
        QVERIFY(m.flag("allow_new_topic"));
        // Set to false first, so that the check below can tell whether deselecting the role
        // touches it. Losing the role ends role play, but does not bring the button back as
        // setRolePlay(false) does.
        m.set("allow_new_topic", false);
        m.tapRole("r1"); // deselects
        QVERIFY(!m.selectedRoleId());
        QVERIFY(!m.flag("role_play_enabled"));
        QVERIFY(!m.flag("allow_new_topic"));
        // A role the user deselects disappears from the save, unlike one that merely vanished from
        // the list, whose copy is kept.
        QVERIFY(!m.save().contains("role"));
    }

    void autoSpeechNeedsAVoiceAndASpeechModel_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("api");
        QTest::addColumn<bool>("available");
        QTest::newRow("both") << "r1"
                              << "a1" << true;
        QTest::newRow("no voice") << "r2"
                                  << "a1" << false;
        QTest::newRow("no speech model") << "r1"
                                         << "a2" << false;
        // r9 is not in the list, and the record's copy holds only an id, so there is no voice to
        // speak with.
        QTest::newRow("role gone") << "r9"
                                   << "a1" << false;
    }
    void autoSpeechNeedsAVoiceAndASpeechModel() {
        QFETCH(QString, role);
        QFETCH(QString, api);
        QFETCH(bool, available);
        const QString record =
            QStringLiteral(R"({"id":"c","auto_speech_enabled":true,"role":{"id":"%1"},"api":{"id":"%2"}})").arg(role, api);
        ChatSettingsModel m = loaded(record.toUtf8().constData(), kRoles, "[]", kApis);
        QCOMPARE(m.autoSpeechAvailable(), available);
        // The stored wish stays true even where speech is unavailable, so it takes effect again
        // once a fitting role and API are chosen.
        QCOMPARE(D(m.save()["auto_speech_enabled"]), QStringLiteral("true"));
    }

    void promptGroupsAndSwitches() {
        ChatSettingsModel m = loaded(R"({"id":"c","config":{"enabledPromptIds":["p1","gone"]}})", "[]", "[]", "[]",
                                     kPrompts);
        // The label given to apply comes first, then each group once in order of first appearance;
        // p4 has no group and adds none.
        QCOMPARE(m.promptGroups(), (QStringList{"All", "G", "H"}));
        QCOMPARE(m.groupPromptIds("G"), (QStringList{"p1", "p3"}));
        QCOMPARE(int(m.filteredPrompts().size()), 4);
        // Switching off and on again moves p1 to the end, since enabling appends. The id "gone"
        // matches no prompt and must still be kept.
        m.setPromptEnabled("p1", false);
        m.setPromptEnabled("p1", true);
        QCOMPARE(m.enabledPromptIds(), (QStringList{"gone", "p1"}));
        m.switchPromptGroup("G");
        QCOMPARE(int(m.filteredPrompts().size()), 2);
        // Works on the prompts of the current group only: p3 is added, and p1, already enabled, is
        // not added twice.
        m.toggleGroupPrompts(true);
        QCOMPARE(m.enabledPromptIds(), (QStringList{"gone", "p1", "p3"}));
        m.switchPromptGroup("All");
        // With all prompts shown, switching off removes p1 and p3, but "gone" is not among the
        // shown prompts and so survives.
        m.toggleGroupPrompts(false);
        QCOMPARE(m.enabledPromptIds(), QStringList{"gone"});
        // Missing ids are appended in list order, and the numeric id 2 enters as the text "2".
        m.toggleGroupPrompts(true);
        QCOMPARE(m.enabledPromptIds(), (QStringList{"gone", "p1", "2", "p3", "p4"}));
        QCOMPARE(D(m.save()["config"]), QStringLiteral(R"({"enabledPromptIds":["gone","p1","2","p3","p4"]})"));
    }

    // A prompt without a role or position is tagged "system" and "relative". The depth tag appears
    // only for chat_history, with 1 standing in for a missing depth, and a name takes precedence
    // over a title.
    void promptTitlesAndTags_data() {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("tags");
        QTest::newRow("name") << R"({"name":"N","title":"T"})"
                              << "N" << QStringList{"system", "relative"};
        QTest::newRow("title") << R"({"title":"T","group":"G"})"
                               << "T" << QStringList{"system", "relative", "G"};
        QTest::newRow("neither, history without depth")
            << R"({"position":"chat_history"})"
            << "Unnamed Prompt" << QStringList{"system", "chat_history", "Depth: 1"};
        QTest::newRow("depth 4") << R"({"position":"chat_history","depth":4,"role":"user"})"
                                 << "Unnamed Prompt" << QStringList{"user", "chat_history", "Depth: 4"};
    }
    void promptTitlesAndTags() {
        QFETCH(QString, prompt);
        QFETCH(QString, title);
        QFETCH(QStringList, tags);
        const Json p = Json::parse(prompt.toStdString());
        QCOMPARE(ChatSettingsModel::promptTitle(p), title);
        QCOMPARE(ChatSettingsModel::promptTags(p), tags);
    }

    void liveHandBacksCarryEveryLiveChange() {
        ChatSettingsModel m = loaded(R"({"id":"c","title":"T","show_status_bar":true})");
        QVERIFY(!m.set("show_status_bar", true)); // no real change
        const auto first = m.set("show_status_bar", false);
        QVERIFY(first);
        QCOMPARE(D((*first)["show_status_bar"]), QStringLiteral("false"));
        // Each hand-back holds all live changes so far, not just the latest: the status bar change
        // from before is still in it.
        const auto second = m.set("font_size", 18.0);
        QVERIFY(second);
        QCOMPARE(D((*second)["show_status_bar"]), QStringLiteral("false"));
        QCOMPARE(D((*second)["font_size"]), QStringLiteral("18.0"));
        // This key yields no hand-back of its own, and the last check shows that it does not ride
        // along with a later one either.
        QVERIFY(!m.set("background_opacity", 0.5));
        QVERIFY(!m.set("allow_new_topic", true));
        m.setTitle(QStringLiteral("Other"));
        const auto third = m.set("concise_input_mode", true);
        // The new title waits for a save, so the record handed back still has the one it was
        // loaded with.
        QCOMPARE(D((*third)["title"]), QStringLiteral(R"("T")"));
        QVERIFY(!third->contains("background_opacity"));
    }

    void addedRolesMatchByIdThenName() {
        ChatSettingsModel m = loaded(R"({"id":"c"})", R"([{"id":"x","name":"Lia"},{"id":"y","name":"Mo"}])");
        // No entry has the id "new", so the name decides, and the added role replaces the first
        // "Lia" in its place.
        m.putAddedRole(J(R"({"id":"new","name":"Lia","v":"1"})"));
        QCOMPARE(D(m.roles()), QStringLiteral(R"([{"id":"new","name":"Lia","v":"1"},{"id":"y","name":"Mo"}])"));
        m.putAddedRole(J(R"({"id":"n2","name":"A"})"));
        // Here the id matches although the name differs, so the entry is replaced and the list
        // stays at three.
        m.putAddedRole(J(R"({"id":"n2","name":"B"})"));
        QCOMPARE(D(m.roles()[2]), QStringLiteral(R"({"id":"n2","name":"B"})"));
        QCOMPARE(int(m.roles().size()), 3);
    }

    void editedApiKeepsTheEntrysActiveFlag() {
        ChatSettingsModel m = loaded(R"({"id":"c","api":{"id":"a1"}})", "[]", "[]", kApis);
        // The list's a1 has no active flag, so the "true" coming from the dialog is turned into
        // "false".
        m.putApi(J(R"({"id":"a1","name":"Edited","isActive":"true"})"), true);
        QCOMPARE(D(m.apis()[0]["isActive"]), QStringLiteral(R"("false")"));
        // The new list no longer contains a1, so the selection has to go with it.
        m.setApis(J(R"([{"id":"a2"}])"));
        QVERIFY(!m.selectedApiId());
    }

    // Surrounding blanks are trimmed, inner ones become underscores, and characters such as "é",
    // "!" and "/" are dropped. "Chat" stands in only for a blank title: "!!!" is not blank, so it
    // leaves just the ending.
    void memoryBookNames_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("words") << "My chat 1"
                               << "My_chat_1KB.txt";
        QTest::newRow("blank") << "  "
                               << "ChatKB.txt";
        QTest::newRow("ideographs") << "角色 对话"
                                    << "角色_对话KB.txt";
        QTest::newRow("accent") << "café"
                                << "cafKB.txt";
        QTest::newRow("nothing left") << "!!!"
                                      << "KB.txt";
        QTest::newRow("dash kept") << " a-b/c "
                                   << "a-bcKB.txt";
    }
    void memoryBookNames() {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(ChatMemoryBooks::bookName(title), name);
    }

    void workingMapsAndSyncTime() {
        ChatSettingsModel model(Json::parse(R"({"id":"c","enabled_tools":{"a":true},"last_sync_time":"garbage"})"));
        model.apply({}, QStringLiteral("All"));
        QCOMPARE(toQString(model.save()["enabled_tools"].dump()), QStringLiteral(R"({"a":true})"));
        model.setToolMaps(Json::parse(R"({"a":false,"b":false})"), Json::object());
        // Returns the record with the changed map and updates the working copy too, so the save
        // that follows writes the same map.
        const Json live = model.handBackMap("enabled_tools", Json::parse(R"({"a":false,"b":true})"));
        QCOMPARE(toQString(live["enabled_tools"].dump()), QStringLiteral(R"({"a":false,"b":true})"));
        QCOMPARE(toQString(model.save()["enabled_tools"].dump()), QStringLiteral(R"({"a":false,"b":true})"));
        // The stored time is not parsed or checked: even unreadable text is written back until a
        // new time is set.
        QCOMPARE(toQString(model.save()["last_sync_time"].dump()), QStringLiteral(R"("garbage")"));
        model.setLastSyncTime(QStringLiteral("2025-01-01T00:00:00.000"));
        QCOMPARE(toQString(model.save()["last_sync_time"].dump()), QStringLiteral(R"("2025-01-01T00:00:00.000")"));
    }
};

KOVRA_TEST_MAIN(TestChatSettingsModel)
#include "tst_chat_settings_model.moc"
