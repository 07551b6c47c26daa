// The new conversation record: the golden layout of rows 1-27 and the dialog's choice rules.
#include "TestKit.h"
#include "core/Json.h"
#include "services/chat_list/NewChatRecord.h"

#include <QTest>

namespace {
// Parses literal test data. Json::parse throws on malformed text, so a typo in a literal ends the
// test instead of yielding an empty value.
Json J(const char *text) { return Json::parse(text); }
// Compares the dumped texts rather than the values, so key order counts, and so does the
// difference between 50 and 50.0.
#define JCOMPARE(actual, expected) QCOMPARE(dumpJson(Json(actual)), dumpJson(Json(expected)))

const qint64 kNow = QDateTime(QDate(2024, 5, 1), QTime(9, 5, 7, 123)).toMSecsSinceEpoch() * 1000 + 456;
// Fixes the clock and the id, which would otherwise differ on each run and make an exact text
// comparison impossible. Absent defaults are not the same as given ones: the record gains
// concise_input_mode only when defaults are passed.
NewChatEnvironment env(bool chinese = false, std::optional<Json> defaults = std::nullopt) {
    NewChatEnvironment e;
    e.nowMicros = kNow; // 2024-05-01T09:05:07.123456
    e.id = QStringLiteral("11111111-2222-4333-8444-555555555555");
    e.chinese = chinese;
    e.displayDefaults = std::move(defaults);
    return e;
}

// The active entry is deliberately the second one, so picking the active API and falling back to
// the first give different answers. isActive is the text "true" or "false", not a boolean.
Json apis() {
    return J(
        R"([{"id":"a1","name":"First","isActive":"false","apiKey":"k-1"},{"id":"a2","name":"Second","isActive":"true","apiKey":"k-2"}])");
}
// Only Alice has a first_message, so only she can open a conversation with a line of her own.
// Three roles are enough to reach the title form that counts people instead of naming them.
Json roles() {
    return J(
        R"([{"id":"r1","name":"Alice","first_message":"Hi {{user}}, {{hour}}"},{"id":"r2","name":"Bob"},{"id":"r3","name":"Cy"}])");
}
// This mask has no isActive, so load leaves the mask unselected and a test that wants it must
// choose it.
Json masks() { return J(R"([{"id":"m1","name":"Sam"}])"); }

// The common starting point: API a2 is selected, no mask is, and role play depends on roleId. The
// last argument of load, the defaults for the slider and the switch, is left out here.
NewChatChoices loaded(bool group = false, std::optional<QString> roleId = std::nullopt) {
    NewChatChoices c;
    c.load(roles(), masks(), apis(), group, roleId, std::nullopt);
    return c;
}

std::vector<std::string> keysOf(const Json &j) {
    std::vector<std::string> out;
    for (const auto &item : j.items()) out.push_back(item.key());
    return out;
}
} // namespace

// QTest runs each private slot as a test and calls the slot with the same name plus _data first to
// fill its rows. Because the class is declared in a .cpp file, the .moc include at the end is
// needed for Q_OBJECT to link.
class TestNewChatRecord : public QObject {
    Q_OBJECT
private slots:
    // Pins the whole record as text, including key order. With nothing chosen, role and mask are
    // still written as empty objects, while the API copy has lost its apiKey. Adding, moving or
    // retyping a key breaks this test.
    void goldenWithoutRoleMaskOrDefaults() {
        NewChatChoices c;
        c.load(Json::array(), Json::array(), J(R"([{"id":"a1","name":"First","isActive":"true","apiKey":"secret"}])"),
               false, std::nullopt, std::nullopt);
        const Json r = NewChatRecord::build(c, env());
        const char *expected =
            R"({"id":"11111111-2222-4333-8444-555555555555","title":"New conversation",)"
            R"("created_at":"2024-05-01T09:05:07.123456","updated_at":"2024-05-01T09:05:07.123456","messages":[],)"
            R"("api":{"id":"a1","name":"First","isActive":"true"},"role_play_enabled":false,)"
            R"("long_term_memory_enabled":false,"chat_display_ratio":50.0,"allow_new_topic":false,"is_group_chat":false,)"
            R"("stream_enabled":true,"background_opacity":1.0,"auto_extract_memory":true,"add_time_to_memory":true,)"
            R"("max_memories":1000,"show_role_avatar":false,"show_mask_avatar":true,"show_role_name":true,)"
            R"("show_status_bar":true,"enable_time_prompt":true,"role":{},"mask":{},"font_size":16.0,)"
            R"("user_bubble_color":4278190080,"user_bubble_opacity":0.8,"role_bubble_color":4280391411,)"
            R"("role_bubble_opacity":0.8,"use_custom_user_bubble_color":false,"use_custom_role_bubble_color":false,)"
            R"("user_text_color":4294967295,"user_text_opacity":1.0,"role_text_color":4294967295,"role_text_opacity":1.0,)"
            R"("use_custom_user_text_color":false,"use_custom_role_text_color":false,"user_italic_text_color":4294967295,)"
            R"("user_bold_text_color":4294967295,"use_custom_user_italic_text_color":false,"use_custom_user_bold_text_color":false,)"
            R"("role_italic_text_color":4294967295,"role_bold_text_color":4294967295,"use_custom_role_italic_text_color":false,)"
            R"("use_custom_role_bold_text_color":false,"user_blockquote_background_color":4278190080,)"
            R"("role_blockquote_background_color":4278190080,"use_custom_user_blockquote_background_color":false,)"
            R"("use_custom_role_blockquote_background_color":false,"user_nickname_background_color":4278190080,)"
            R"("role_nickname_background_color":4278190080,"use_custom_user_nickname_background_color":false,)"
            R"("use_custom_role_nickname_background_color":false,"user_normal_text_font":"Default",)"
            R"("user_italic_text_font":"Default","user_bold_text_font":"Default","role_normal_text_font":"Default",)"
            R"("role_italic_text_font":"Default","role_bold_text_font":"Default","use_custom_user_normal_text_font":false,)"
            R"("use_custom_user_italic_text_font":false,"use_custom_user_bold_text_font":false,)"
            R"("use_custom_role_normal_text_font":false,"use_custom_role_italic_text_font":false,)"
            R"("use_custom_role_bold_text_font":false,)"
            R"("pinned_buttons":["feedback","search","prompts","eventbook","share","management"]})";
        QCOMPARE(dumpJson(r), QString::fromUtf8(expected));
        // These name the number kinds directly: a ratio held as the integer 50 would be a
        // different kind from 50.0, even though both compare equal as numbers.
        QVERIFY(r["chat_display_ratio"].is_number_float());
        QVERIFY(r["max_memories"].is_number_integer());
        QVERIFY(r["user_bubble_color"].is_number_integer());
    }

    void chineseTitle() {
        NewChatChoices c;
        c.load(Json::array(), Json::array(), apis(), false, std::nullopt, std::nullopt);
        QCOMPARE(toQString(NewChatRecord::build(c, env(true))["title"].get<std::string>()), QStringLiteral("新对话"));
    }

    // With no microseconds left over, the fraction stops at three digits: .123 and not .123000.
    // The clock is the same as kNow without the added 456.
    void wholeMillisecondsHaveNoMicroDigits() {
        NewChatChoices c = loaded();
        NewChatEnvironment e = env();
        e.nowMicros = QDateTime(QDate(2024, 5, 1), QTime(9, 5, 7, 123)).toMSecsSinceEpoch() * 1000;
        QCOMPARE(toQString(NewChatRecord::build(c, e)["created_at"].get<std::string>()),
                 QStringLiteral("2024-05-01T09:05:07.123"));
    }

    // Shows which display defaults reach the record and which do not, and that taking them never
    // reorders the keys.
    void displayDefaults() {
        NewChatChoices c = loaded();
        const Json d = J(R"({"font_size":18.0,"user_text_opacity":0.3,"background_opacity":0.5,"show_role_avatar":true,)"
                         R"("user_bubble_color":4294901760,"role_normal_text_font":"Serif","show_status_bar":"yes"})");
        const Json r = NewChatRecord::build(c, env(false, d));
        QCOMPARE(r["font_size"].get<double>(), 18.0);
        // The given 0.3 is not taken over: the record keeps 1.0, the value it has without any
        // defaults. background_opacity, by contrast, does follow its default.
        QCOMPARE(r["user_text_opacity"].get<double>(), 1.0);
        QCOMPARE(r["background_opacity"].get<double>(), 0.5);
        QCOMPARE(r["show_role_avatar"].get<bool>(), true);
        // 4294901760 is above 2147483647, the largest signed 32-bit value, so colours must be read
        // as 64-bit integers.
        QCOMPARE(r["user_bubble_color"].get<qint64>(), 4294901760LL);
        QCOMPARE(toQString(r["role_normal_text_font"].get<std::string>()), QStringLiteral("Serif"));
        QCOMPARE(r["show_status_bar"].get<bool>(), true); // a wrong kind counts as absent
        // The defaults above do not name this key, yet it is written as false, because their mere
        // presence adds it. The golden record, built without defaults, lacks it.
        QVERIFY(r.contains("concise_input_mode"));
        QCOMPARE(r["concise_input_mode"].get<bool>(), false);
        // Positions do not move: background_opacity stays row 13, concise mode follows the mask.
        const auto keys = keysOf(r);
        QCOMPARE(keys[12], std::string("background_opacity"));
        QCOMPARE(keys[16], std::string("show_role_avatar"));
        // Indexes start at 0. role and mask take 21 and 22, so this key lands on 23 and pushes
        // font_size from 23 in the golden record to 24.
        QCOMPARE(keys[23], std::string("concise_input_mode"));
        QCOMPARE(keys[24], std::string("font_size"));
        QCOMPARE(keys.back(), std::string("pinned_buttons"));
    }

    // Here the defaults go to load and not to the environment, so the two values pass through the
    // choices into the record. The integer 70 must come out as a float.
    void defaultsSetTheSliderAndSwitch() {
        NewChatChoices c;
        c.load(roles(), masks(), apis(), false, std::nullopt, J(R"({"chat_display_ratio":70,"allow_new_topic":true})"));
        QCOMPARE(c.chatDisplayRatio, 70.0);
        QCOMPARE(c.allowNewTopic, true);
        const Json r = NewChatRecord::build(c, env());
        QVERIFY(r["chat_display_ratio"].is_number_float());
        QCOMPARE(r["chat_display_ratio"].get<double>(), 70.0);
    }

    void loadPicksActiveApiAndMask() {
        NewChatChoices c;
        c.load(roles(), J(R"([{"id":"m1","name":"Sam"},{"id":"m2","name":"Lee","isActive":"true"}])"), apis(), false,
               QStringLiteral("r2"), std::nullopt);
        QCOMPARE(c.selectedApiId, std::optional<QString>(QStringLiteral("a2")));
        QCOMPARE(c.selectedMaskId, std::optional<QString>(QStringLiteral("m2")));
        QCOMPARE(c.selectedRoleIds, QStringList{QStringLiteral("r2")});
        QVERIFY(c.rolePlayEnabled);
        // The two fallbacks differ: with no active API the first one is selected, since a record
        // needs one, but with no active mask none is selected. Role play stays off because no role
        // id was given.
        NewChatChoices none;
        none.load(roles(), masks(), J(R"([{"id":"x","isActive":"false"},{"id":"y","isActive":"false"}])"), false,
                  std::nullopt, std::nullopt);
        QCOMPARE(none.selectedApiId, std::optional<QString>(QStringLiteral("x")));
        QVERIFY(!none.selectedMaskId);
        QVERIFY(!none.rolePlayEnabled);
    }

    // Choosing the second role turns the chat into a group. That forces the ratio to 100 and drops
    // the long-term memory switched on beforehand, and the record then carries a roles array in
    // place of the single role.
    void groupOfTwo() {
        NewChatChoices c = loaded(true);
        c.longTermMemoryEnabled = true;
        c.toggleRole("r1");
        c.toggleRole("r2");
        QVERIFY(c.groupMode());
        const Json r = NewChatRecord::build(c, env());
        QCOMPARE(r["is_group_chat"].get<bool>(), true);
        QCOMPARE(r["chat_display_ratio"].get<double>(), 100.0);
        QCOMPARE(r["long_term_memory_enabled"].get<bool>(), false);
        QVERIFY(r.contains("roles"));
        QVERIFY(!r.contains("role"));
        QVERIFY(!r.contains("mask")); // no mask found in group mode
        QCOMPARE(r["roles"].size(), size_t(2));
        QCOMPARE(toQString(r["title"].get<std::string>()), QStringLiteral("[Group] Alice & Bob"));
        // Alice has a first_message, but a group starts with no messages at all.
        QCOMPARE(r["messages"].size(), size_t(0));
    }

    void groupTitles_data() {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("title");
        QTest::newRow("three en") << QStringList{"r1", "r2", "r3"} << false
                                  << QStringLiteral("[Group] Group chat with 3 people");
        QTest::newRow("three zh") << QStringList{"r1", "r2", "r3"} << true << QStringLiteral("[群] 等3人群聊");
        // Names follow the order of choosing, not the order of the role list: r2 before r1 gives
        // "Bob & Alice".
        QTest::newRow("two zh") << QStringList{"r2", "r1"} << true << QStringLiteral("[群] Bob & Alice");
        // The missing id still counts as chosen, so the title keeps its group prefix, but only
        // roles that are found add a name.
        QTest::newRow("one of two found") << QStringList{"r1", "gone"} << false << QStringLiteral("[Group] Alice");
    }
    void groupTitles() {
        QFETCH(QStringList, ids);
        QFETCH(bool, chinese);
        QFETCH(QString, title);
        NewChatChoices c = loaded(true);
        c.selectedMaskId = QStringLiteral("m1"); // a mask never enters a group title
        for (const QString &id : ids) c.toggleRole(id);
        const Json r = NewChatRecord::build(c, env(chinese));
        QCOMPARE(toQString(r["title"].get<std::string>()), title);
        // A chosen mask is still stored in a group record, although the title ignores it. With no
        // mask chosen, a group record has no such key.
        QVERIFY(r.contains("mask"));
    }

    void singleTitles_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("title");
        QTest::newRow("role and mask") << "r1"
                                       << "m1"
                                       << "Alice & Sam";
        QTest::newRow("mask alone") << ""
                                    << "m1"
                                    << "Sam";
        QTest::newRow("role alone") << "r2"
                                    << ""
                                    << "Bob";
        // An id that matches no role gives the default title, just as if nothing had been chosen.
        QTest::newRow("unknown role") << "nope"
                                      << ""
                                      << "New conversation";
    }
    void singleTitles() {
        QFETCH(QString, role);
        QFETCH(QString, mask);
        QFETCH(QString, title);
        NewChatChoices c = loaded();
        // An empty column means no choice is made at all, which is different from toggling an
        // empty id.
        if (!role.isEmpty()) c.toggleRole(role);
        if (!mask.isEmpty()) c.toggleMask(mask);
        QCOMPARE(toQString(NewChatRecord::build(c, env())["title"].get<std::string>()), title);
    }

    // The mask's name replaces {{user}}, and 09:05 turns {{hour}} into 9, without a leading zero.
    // The message must carry the same timestamp as the record's created_at.
    void firstMessageWithMaskAndHour() {
        NewChatChoices c = loaded(false, QStringLiteral("r1"));
        c.toggleMask("m1");
        const Json r = NewChatRecord::build(c, env());
        QCOMPARE(r["messages"].size(), size_t(1));
        JCOMPARE(r["messages"][0],
                 J(R"({"role":"assistant","content":"Hi Sam, 9","timestamp":"2024-05-01T09:05:07.123456"})"));
        QCOMPARE(dumpJson(r["messages"][0]["timestamp"]), dumpJson(r["created_at"]));
        QCOMPARE(toQString(r["role"]["name"].get<std::string>()), QStringLiteral("Alice"));
    }

    // Without a mask there is no name for {{user}}, so a word in the current language is used.
    void firstMessageUserByLanguage_data() {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("content");
        QTest::newRow("en") << false << QStringLiteral("Hi User, 9");
        QTest::newRow("zh") << true << QStringLiteral("Hi 用户, 9");
    }
    void firstMessageUserByLanguage() {
        QFETCH(bool, chinese);
        QFETCH(QString, content);
        NewChatChoices c = loaded(false, QStringLiteral("r1"));
        const Json r = NewChatRecord::build(c, env(chinese));
        QCOMPARE(toQString(r["messages"][0]["content"].get<std::string>()), content);
    }

    // Switching role play off suppresses the opening line although r1 was selected, and it also
    // turns allow_new_topic on. Never having had role play does not do that: the golden record has
    // false there.
    void rolePlayOff() {
        NewChatChoices c = loaded(false, QStringLiteral("r1"));
        c.setRolePlay(false);
        const Json r = NewChatRecord::build(c, env());
        QCOMPARE(r["messages"].size(), size_t(0));
        QCOMPARE(r["allow_new_topic"].get<bool>(), true);
        QCOMPARE(r["role_play_enabled"].get<bool>(), false);
    }

    void singleChoiceReplaces() {
        NewChatChoices c = loaded(false);
        c.toggleRole("r1");
        c.toggleRole("r2");
        QCOMPARE(c.selectedRoleIds, QStringList{"r2"});
        QVERIFY(!c.groupMode());
    }

    // The settings follow the number of chosen roles. Reaching two gives 100, no memory and no new
    // topic; going back to one keeps these; reaching none gives 50, allows new topics and ends
    // role play.
    void roleCountRules() {
        NewChatChoices c = loaded(true);
        c.longTermMemoryEnabled = true;
        c.toggleRole("r1");
        c.toggleRole("r2");
        c.toggleRole("r2"); // back to one: nothing changes
        QCOMPARE(c.chatDisplayRatio, 100.0);
        QCOMPARE(c.longTermMemoryEnabled, false);
        QCOMPARE(c.allowNewTopic, false);
        // Switched on again so that the reset on reaching zero roles can be seen; otherwise it
        // would already be false.
        c.longTermMemoryEnabled = true;
        c.toggleRole("r1"); // none left
        QCOMPARE(c.chatDisplayRatio, 50.0);
        QCOMPARE(c.longTermMemoryEnabled, false);
        QCOMPARE(c.allowNewTopic, true);
        QCOMPARE(c.rolePlayEnabled, false);
    }

    // A second tap clears a mask but leaves an API selected, since a conversation can do without a
    // mask but not without an API.
    void maskAndApiChips() {
        NewChatChoices c = loaded();
        c.toggleMask("m1");
        QCOMPARE(c.selectedMaskId, std::optional<QString>("m1"));
        c.toggleMask("m1");
        QVERIFY(!c.selectedMaskId);
        c.selectApi("a1");
        c.selectApi("a1");
        QCOMPARE(c.selectedApiId, std::optional<QString>("a1"));
        c.selectedApiId = QStringLiteral("vanished");
        // An id no longer in the list falls back to the first entry, a1, and not to the active
        // one, a2.
        QCOMPARE(toQString(NewChatRecord::build(c, env())["api"]["id"].get<std::string>()), QStringLiteral("a1"));
    }

    void chatPrompt_data() {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("present");
        // Blanks are kept exactly as typed and not trimmed away; only an empty prompt leaves the
        // key out.
        QTest::newRow("blanks") << QStringLiteral("  ") << true;
        QTest::newRow("empty") << QString() << false;
    }
    void chatPrompt() {
        QFETCH(QString, prompt);
        QFETCH(bool, present);
        NewChatChoices c = loaded();
        c.chatPrompt = prompt;
        const Json r = NewChatRecord::build(c, env());
        QCOMPARE(r.contains("system_prompt"), present);
        if (present) QCOMPARE(toQString(r["system_prompt"].get<std::string>()), prompt);
    }

    // load accepts an empty API list, and it is build that throws, so a caller has to handle the
    // error when it creates the record.
    void noApiConfiguration() {
        NewChatChoices c;
        c.load(roles(), masks(), Json::array(), false, std::nullopt, std::nullopt);
        QVERIFY_THROWS_EXCEPTION(NoApiConfigurationError, NewChatRecord::build(c, env()));
    }

    void apiCopyCarriesNoKeys() {
        NewChatChoices c = loaded();
        // Copied by value because the built record is a temporary that is gone after this
        // statement; a reference into it would dangle.
        const Json api = NewChatRecord::build(c, env())["api"];
        QCOMPARE(toQString(api["id"].get<std::string>()), QStringLiteral("a2"));
        QVERIFY(!api.contains("apiKey"));
        // Searches the whole dumped copy for the key's value, so storing it under another name
        // would fail too.
        QVERIFY(!dumpJson(api).contains("k-2"));
    }
};

KOVRA_TEST_MAIN(TestNewChatRecord)
#include "tst_new_chat_record.moc"
