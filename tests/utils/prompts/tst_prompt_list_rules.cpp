// The rules behind the prompt screens: the injected prompt list's groups, filter, chip
// cycles and moves by id; the prompt files (export text, import checks, SillyTavern
// presets, import modes); the mask list; template overrides; the chat settings fields.

#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "utils/prompts/ChatSettingsForm.h"
#include "utils/prompts/InjectedPromptExchange.h"
#include "utils/prompts/InjectedPromptRules.h"
#include "utils/prompts/MaskList.h"
#include "utils/prompts/PromptCustomization.h"
#include "utils/prompts/PromptTemplates.h"

#include <QFile>

namespace {
Json J(const char *text) { return Json::parse(text); }
// Comparing dumped text makes key order and number form count, so the expected strings below also
// fix the order in which keys are written.
QString D(const Json &j) { return dumpJson(j); }
// Reduces a list to its ids, so that membership, order and duplicates can be checked in one
// comparison.
QStringList ids(const Json &list) {
    QStringList out;
    for (const Json &p : list) out << str(p, "id");
    return out;
}
// B and D share group g while A and C have none. Filtering on g therefore shows rows 0 and 1,
// which are places 1 and 3 in the full list; the move tests depend on that difference.
const char *kFour = R"([{"id":"A","name":"a"},{"id":"B","group":"g"},{"id":"C","name":"c"},{"id":"D","group":"g"}])";
} // namespace

// Feeds small JSON lists to the rule functions and compares ids or dumped text, without building a
// screen. Most checks need no shared state; the message texts depend on the language chosen in
// initTestCase.
class TestPromptListRules : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this once before the first test. The expected messages, such as "Please enter a
    // valid number", are the English ones, so the language has to be fixed here.
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(TestKit::switchLanguage("en"));
    }

    void groupsAndFilter() {
        const Json list = J(R"([{"id":"1","name":"One","content":"hello world","group":"G"},
            {"id":"2","name":"Two","content":"x"},{"id":"3","name":"HELLO","group":"H"},{"id":"4","group":"G"}])");
        // The word for all comes first, then each group once: G occurs in records 1 and 4 but is
        // listed a single time, and record 2, which has no group, adds nothing.
        QCOMPARE(InjectedPromptRules::groupSet(list, "All"), (QStringList{"All", "G", "H"}));
        QCOMPARE(ids(InjectedPromptRules::filtered(list, "G", "All", "")), (QStringList{"1", "4"}));
        // The search text is trimmed and compared without regard to case, in both name and
        // content: "hello" hits the content of record 1 and the name of record 3.
        QCOMPARE(ids(InjectedPromptRules::filtered(list, "All", "All", "  HeLLo ")), (QStringList{"1", "3"}));
        // Blank search text means no search, so the group alone decides and both records of G
        // stay.
        QCOMPARE(ids(InjectedPromptRules::filtered(list, "G", "All", "   ")), (QStringList{"1", "4"}));
        // A group that takes the word for all falls together with it.
        QCOMPARE(InjectedPromptRules::groupSet(J(R"([{"id":"1","group":"All"}])"), "All"), QStringList{"All"});
    }

    void cycles_data() {
        // Selects the cycle under test, so that roles and statuses can share one table.
        QTest::addColumn<bool>("role");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("system") << true << "system"
                                << "user";
        QTest::newRow("user") << true << "user"
                              << "assistant";
        QTest::newRow("assistant") << true << "assistant"
                                   << "system";
        // A value outside the cycle is not kept but goes to the cycle's first step: "narrator"
        // becomes system here, and "x" becomes global in the last row.
        QTest::newRow("narrator") << true << "narrator"
                                  << "system";
        QTest::newRow("global") << false << "global"
                                << "manual";
        QTest::newRow("manual") << false << "manual"
                                << "disabled";
        QTest::newRow("disabled") << false << "disabled"
                                  << "global";
        QTest::newRow("x") << false << "x"
                           << "global";
    }
    void cycles() {
        QFETCH(bool, role);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QCOMPARE(role ? InjectedPromptRules::nextRole(from) : InjectedPromptRules::nextStatus(from), to);
    }

    // Rows count within the filtered view, and newRow is the gap to drop into, counted before the
    // dragged row is taken out. With two rows shown, 2 therefore means below the last one.
    void moves_data() {
        QTest::addColumn<int>("oldRow");
        QTest::addColumn<int>("newRow");
        QTest::addColumn<QStringList>("expected");
        // Filter g shows [B, D].
        QTest::newRow("D above B") << 1 << 0 << QStringList{"A", "D", "B", "C"};
        // B leaves place 1 and goes right behind D, the last shown record. The hidden A and C keep
        // their order, which gives A, C, D, B.
        QTest::newRow("B below D") << 0 << 2 << QStringList{"A", "C", "D", "B"};
        // Gap 1 lies directly below B itself, so dropping it there changes nothing.
        QTest::newRow("in place") << 0 << 1 << QStringList{"A", "B", "C", "D"};
    }
    void moves() {
        QFETCH(int, oldRow);
        QFETCH(int, newRow);
        QFETCH(QStringList, expected);
        Json list = J(kFour);
        const Json shown = InjectedPromptRules::filtered(list, "g", "All", "");
        const auto move = InjectedPromptRules::moveFromRows(shown, oldRow, newRow);
        // The move can be empty; the list then stays as parsed, which is the order the "in place"
        // row expects.
        if (move) InjectedPromptRules::applyMove(list, *move);
        QCOMPARE(ids(list), expected);
    }
    void moveByIdKeepsOtherChanges() {
        // The move was read from an older view; the fresh list gained E and lost the target.
        const auto move = InjectedPromptRules::moveFromRows(J(R"([{"id":"B"},{"id":"D"}])"), 0, 2);
        QVERIFY(move);
        Json fresh = J(R"([{"id":"A"},{"id":"B"},{"id":"C"},{"id":"E"}])");
        QVERIFY(InjectedPromptRules::applyMove(fresh, *move));
        // Rows 0 to 2 of [B, D] put B behind D. D no longer exists in the fresh list, so B goes to
        // the end, and E, which the old view never had, keeps its place.
        QCOMPARE(ids(fresh), (QStringList{"A", "C", "E", "B"}));
    }

    void exportText() {
        QCOMPARE(InjectedPromptExchange::exportFileName(1709812800000, false), "Injected_Prompt_1709812800000.json");
        QCOMPARE(InjectedPromptExchange::exportFileName(1709812800000, true),
                 QStringLiteral("注入提示词_1709812800000.json"));
        // An empty list still gets its "prompts" key. Read back, this text yields NoPrompts, as
        // the "empty" row of importStatus shows.
        QCOMPARE(InjectedPromptExchange::exportText(Json::array()), R"({"prompts":[]})");
        // The unknown key x is written out too, so an export does not drop data.
        QCOMPARE(InjectedPromptExchange::exportText(J(R"([{"id":"1","x":2}])")), R"({"prompts":[{"id":"1","x":2}]})");
    }

    // Imports are refused in two ways. The texts here give a status; broken JSON, a prompts value
    // that is neither null nor a list, and an entry that is not an object make read throw, which
    // importFailures covers.
    void importStatus_data() {
        using S = InjectedPromptExchange::ImportRead::Status;
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("status");
        QTest::newRow("array") << "[]" << int(S::InvalidFormat);
        QTest::newRow("no prompts key") << R"({"x":1})" << int(S::InvalidFormat);
        // The key is present, so null is treated like an empty list and not like the missing key
        // one row above.
        QTest::newRow("null") << R"({"prompts":null})" << int(S::NoPrompts);
        QTest::newRow("empty") << R"({"prompts":[]})" << int(S::NoPrompts);
        QTest::newRow("no id") << R"({"prompts":[{"name":"n","content":"c"}]})" << int(S::MissingId);
        // One incomplete entry settles the status for the whole text, even though the two before
        // it are complete.
        QTest::newRow("third without content")
            << R"({"prompts":[{"id":"1","name":"a","content":"x"},{"id":"2","name":"b","content":"y"},{"id":"3","name":"c"}]})"
            << int(S::MissingContent);
        // A null name counts as no name.
        QTest::newRow("null name") << R"({"prompts":[{"id":"1","name":null,"content":"x"}]})" << int(S::MissingName);
        QTest::newRow("ok") << R"({"prompts":[{"id":"1","name":"a","content":"x"}]})" << int(S::Ok);
    }
    void importStatus() {
        QFETCH(QString, text);
        QFETCH(int, status);
        QCOMPARE(int(InjectedPromptExchange::read(text).status), status);
    }
    void importFailures_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("not json") << "{nope";
        QTest::newRow("prompts not a list") << R"({"prompts":{"a":1}})";
        QTest::newRow("entry not an object") << R"({"prompts":[1]})";
    }
    void importFailures() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(InjectedPromptExchange::ImportError, InjectedPromptExchange::read(text));
    }

    void ownRecordsGetDefaults() {
        // Missing keys are appended behind the existing ones. Record 1 keeps enableStatus in its
        // place, with the old word turned into "manual", and gains role, position and depth.
        // Record 2 gains all four, with enableStatus last and set to "global". The unknown key
        // extra is kept.
        const Json prepared = InjectedPromptExchange::prepareOwn(J(
            R"([{"id":"1","name":"a","content":"x","extra":true,"enableStatus":"手动启用"},{"id":"2","name":"b","content":"y"}])"));
        QCOMPARE(
            D(prepared[0]),
            QStringLiteral(
                R"({"id":"1","name":"a","content":"x","extra":true,"enableStatus":"manual","role":"system","position":"relative","depth":1})"));
        QCOMPARE(
            D(prepared[1]),
            R"({"id":"2","name":"b","content":"y","role":"system","position":"relative","depth":1,"enableStatus":"global"})");
        Json grouped = prepared;
        // The group name is trimmed before it is written to the records.
        InjectedPromptExchange::applyGroup(grouped, "  G  ");
        QCOMPARE(str(grouped[1], "group"), "G");
        Json kept = prepared;
        // A name of nothing but spaces means no group: the key is left out instead of being stored
        // empty.
        InjectedPromptExchange::applyGroup(kept, "   ");
        QVERIFY(!kept[1].contains("group"));
    }

    void sillyTavernPreset() {
        // KOVRA_PROMPT_FIXTURES has to be a string literal, because the compiler joins it with the
        // file name.
        QFile file(QStringLiteral(KOVRA_PROMPT_FIXTURES "/sillytavern_chat_preset.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto read = InjectedPromptExchange::read(QString::fromUtf8(file.readAll()));
        // read detects the preset form by itself and sets this flag; the entries it returns go
        // through convertSillyTavern, not prepareOwn.
        QVERIFY(read.sillyTavern);
        // The ids are the given time plus an offset. They run 0, 3, 4, 5, so offsets 1 and 2
        // produce no record and the gap is not closed. All four records start as "manual" and
        // carry the group name passed in.
        const Json out = InjectedPromptExchange::convertSillyTavern(
            read.entries, 1709812800000, InjectedPromptExchange::presetGroupName(7, false), "Unnamed Prompt");
        QCOMPARE(
            D(out),
            "[{\"id\":\"1709812800000\",\"name\":\"Main Prompt\",\"content\":\"Write {{char}}\'s next reply.\","
            "\"role\":\"system\",\"position\":\"relative\",\"depth\":4,\"enableStatus\":\"manual\",\"group\":\"Tavern Preset_7\"},"
            R"({"id":"1709812800003","name":"Post-History Instructions","content":"Stay in character.","role":"system","position":"relative","depth":4,"enableStatus":"manual","group":"Tavern Preset_7"},)"
            R"({"id":"1709812800004","name":"Author Note","content":"[Be brief.]","role":"user","position":"chat_history","depth":4,"enableStatus":"manual","group":"Tavern Preset_7"},)"
            R"({"id":"1709812800005","name":"c3","content":"Okay.","role":"assistant","position":"chat_history","depth":1,"enableStatus":"manual","group":"Tavern Preset_7"}])");
        QCOMPARE(InjectedPromptExchange::presetGroupName(7, true), QStringLiteral("酒馆预设_7"));
    }
    // Position and depth are read separately: injection_position 1 means chat_history and a
    // missing one means relative, while the depth falls back to 1 when it is missing or negative.
    void presetRows_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("position");
        QTest::addColumn<int>("depth");
        QTest::newRow("neither") << R"({"identifier":"a","content":"x"})"
                                 << "relative" << 1;
        // A fractional depth is cut, not rounded: 2.9 becomes 2.
        QTest::newRow("history 2.9") << R"({"identifier":"a","content":"x","injection_position":1,"injection_depth":2.9})"
                                     << "chat_history" << 2;
        QTest::newRow("history, no depth") << R"({"identifier":"a","content":"x","injection_position":1})"
                                           << "chat_history" << 1;
        QTest::newRow("negative depth") << R"({"identifier":"a","content":"x","injection_depth":-3})"
                                        << "relative" << 1;
    }
    void presetRows() {
        QFETCH(QString, entry);
        QFETCH(QString, position);
        QFETCH(int, depth);
        Json entries = Json::array();
        entries.push_back(*parseJson(entry));
        const Json out = InjectedPromptExchange::convertSillyTavern(entries, 5, "G", "U");
        QCOMPARE(str(out[0], "position"), position);
        QCOMPARE(intValue(out[0], "depth"), qint64(depth));
        // None of the rows has a name, so the identifier "a" takes its place.
        QCOMPARE(str(out[0], "name"), "a");
    }
    // A depth given as text is an error for the whole conversion; it does not fall back to 1 as a
    // missing or negative depth does.
    void presetDepthNotANumberFails() {
        QVERIFY_THROWS_EXCEPTION(InjectedPromptExchange::ImportError,
                                 InjectedPromptExchange::convertSillyTavern(
                                     J(R"([{"identifier":"a","content":"x","injection_depth":"x"}])"), 5, "G", "U"));
        // A nameless, identifier-less entry is named by the fallback.
        QCOMPARE(str(InjectedPromptExchange::convertSillyTavern(J(R"([{"identifier":null,"content":"x"}])"), 5, "G",
                                                                "Unnamed Prompt")[0],
                     "name"),
                 "Unnamed Prompt");
    }

    void importModes() {
        using M = InjectedPromptExchange::Mode;
        const Json current = J(R"([{"id":"1"},{"id":"2"}])");
        int n = 0;
        // The counter is shared by all the calls below, so the ids also show how often a mode asks
        // for a new one.
        auto newId = [&n] { return QStringLiteral("u%1").arg(++n); };
        // Merge compares incoming ids with the current list but not with each other: 2 is skipped,
        // while both records with id 3 are added, so imported is 2.
        auto merged = InjectedPromptExchange::apply(current, J(R"([{"id":"2"},{"id":"3"},{"id":"3"}])"), M::Merge, newId);
        QCOMPARE(ids(merged.list), (QStringList{"1", "2", "3", "3"}));
        QCOMPARE(merged.imported, 2);
        QCOMPARE(InjectedPromptExchange::apply(current, current, M::Merge, newId).imported, 0);
        auto added = InjectedPromptExchange::apply(current, current, M::AddNew, newId);
        // AddNew renames what it adds, even where ids clash. Getting u1 and u2 here also shows
        // that the two merges before it drew no ids.
        QCOMPARE(ids(added.list), (QStringList{"1", "2", "u1", "u2"}));
        auto replaced = InjectedPromptExchange::apply(current, J(R"([{"id":"9"}])"), M::Replace, newId);
        QCOMPARE(ids(replaced.list), QStringList{"9"});
    }

    void masks() {
        Json masks = Json::array();
        // New masks go to the front, so after the next call b is at index 0 and a at index 1.
        MaskList::addFirst(masks, MaskList::record("a", "A", "rel://a.jpg", ""));
        MaskList::addFirst(masks, MaskList::record("b", "B", "", "d"));
        // The active flag is stored as the text "false" or "true", not as a JSON bool.
        QCOMPARE(D(masks[0]), R"({"id":"b","name":"B","avatar":"","desp":"d","isActive":"false"})");
        MaskList::toggleActive(masks, 1);
        // Switching b on turns a off again: one mask is active at a time.
        MaskList::toggleActive(masks, 0);
        QCOMPARE(str(masks[0], "isActive"), "true");
        QCOMPARE(str(masks[1], "isActive"), "false");
        // The new record itself says "false", but the replaced one was active and its flag is
        // carried over, so editing a mask does not switch it off.
        MaskList::replaceAt(masks, 0, MaskList::record("b", "B2", "", ""));
        QCOMPARE(D(masks[0]), R"({"id":"b","name":"B2","avatar":"","desp":"","isActive":"true"})");
        // Toggling the active mask switches it off without choosing another, so activeMask gives
        // null.
        MaskList::toggleActive(masks, 0);
        QVERIFY(MaskList::activeMask(masks).is_null());
        MaskList::toggleActive(masks, 1);
        // Looks up by name, not by id: "A" is the name of mask a, made active one line above. The
        // result is false when no mask has the name.
        QVERIFY(MaskList::deactivateNamed(masks, "A"));
        QVERIFY(MaskList::activeMask(masks).is_null());
        QVERIFY(!MaskList::deactivateNamed(masks, "nobody"));
        // Twenty characters still fit; the twenty-first causes a cut to 20 plus "...". An empty
        // description gives the fallback text.
        QCOMPARE(MaskList::descriptionLine(QString(20, u'x'), "-"), QString(20, u'x'));
        QCOMPARE(MaskList::descriptionLine(QString(21, u'x'), "-"), QString(20, u'x') + "...");
        QCOMPARE(MaskList::descriptionLine("", "No description"), "No description");
    }

    void overrides() {
        const auto &entries = PromptCustomization::entries();
        QCOMPARE(entries.size(), 32);
        QCOMPARE(entries.first().nameEn, "Role Play System Prompt");
        QCOMPARE(entries.last().nameEn, "Notebook Auto-load Prompt");
        QStringList keys;
        for (const auto &e : entries) keys << e.key;
        // The entries must be the first 32 template keys in the same order. The list of keys ends
        // with voicePrompt as its 33rd, which therefore has no entry here.
        QCOMPARE(keys, PromptTemplates::keys().mid(0, 32));
        QVERIFY(!keys.contains("voicePrompt"));
        using PromptCustomization::savedOverride;
        // No value means there is nothing to store: the text equals the default, either typed out
        // or through {{original}}. Otherwise the placeholder is expanded first, so the stored text
        // holds the default as it was at that moment. Empty text is an override of its own.
        QCOMPARE(savedOverride("D", "D"), std::nullopt);
        QCOMPARE(savedOverride("{{original}}", "D"), std::nullopt);
        QCOMPARE(savedOverride("{{original}}\nextra", "D"), std::optional<QString>("D\nextra"));
        QCOMPARE(savedOverride("", "D"), std::optional<QString>(""));
        // A preview exists when there is a placeholder to expand; for plain text it would show
        // nothing new.
        QCOMPARE(PromptCustomization::preview("x", "D"), std::nullopt);
        QCOMPARE(PromptCustomization::preview("{{original}}!", "D"), std::optional<QString>("D!"));
        // Resetting everything asks for the exact word: other case, a trailing space or no text at
        // all is refused.
        for (const char *word : {"Reset", "RESET", "reset ", ""}) QVERIFY(!PromptCustomization::confirmsResetAll(word));
        QVERIFY(PromptCustomization::confirmsResetAll("reset"));
    }

    void chatSettingsFields_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        // An empty field returns the hint handed in by the caller, while an empty error marks a
        // valid entry.
        QTest::newRow("empty") << ""
                               << "HINT";
        QTest::newRow("zero") << "0"
                              << "Please enter a valid number";
        QTest::newRow("one") << "1"
                             << "";
        // The largest signed 64-bit value, 2^63 - 1, is accepted; the next row is one higher and
        // no longer fits.
        QTest::newRow("max") << "9223372036854775807"
                             << "";
        QTest::newRow("too long") << "9223372036854775808"
                                  << "Please enter a valid number";
        QTest::newRow("minus") << "-3"
                               << "Please enter a valid number";
    }
    void chatSettingsFields() {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QCOMPARE(ChatSettingsForm::countError(text, "HINT"), error);
    }
    void temperatureText() {
        QCOMPARE(ChatSettingsForm::temperatureText(1), "1.0");
        QCOMPARE(ChatSettingsForm::temperatureText(0.7), "0.7");
        // Binary rounding noise, as left by 0.1 + 0.2, must not reach the text.
        QCOMPARE(ChatSettingsForm::oneDecimal(0.30000000000000004), "0.3");
        QCOMPARE(ChatSettingsForm::temperatureValue("0.3"), 0.3);
        // Text that is not a number reads as 0.0 and raises no error.
        QCOMPARE(ChatSettingsForm::temperatureValue("x"), 0.0);
    }
};

KOVRA_TEST_MAIN(TestPromptListRules)
#include "tst_prompt_list_rules.moc"
