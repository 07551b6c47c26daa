// The working copy of a conversation's settings: the keys a Save writes and their order,
// load defaults and limits, values of another kind, the copies of role, mask and API, the
// prompt ids, and the checks of the two limit fields.
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/chat_settings/ChatSettingsModel.h"
#include "utils/chat_settings/ChatSettingsKeys.h"

#include <QFile>
#include <QRegularExpression>

namespace {
// Builds a settings model from a JSON record, applies the lists it may choose from, saves it and
// compares the result as dumped text. Because the text is compared, key order and number spelling
// count as much as the values: 16 and 16.0 are different results. Most tests go through that whole
// path in one step, while the limit tests also call the key helpers directly or type into a living
// model.
Json J(const char *text) { return Json::parse(text); }
QString D(const Json &v) { return toQString(v.dump()); }

// Runs the full cycle in the order the model is used: construct from the record, apply the lists,
// then save. With the default empty lists, a role, mask or API named in the record counts as no
// longer listed.
Json saveOf(const Json &record, ChatSettingsLists lists = {}) {
    ChatSettingsModel model(record);
    model.apply(std::move(lists), QStringLiteral("All"));
    return model.save();
}
} // namespace

class TestChatSettingsKeys : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        TestKit::freshHome();
        // The limit messages are compared as English text, so the language has to be set before
        // each test.
        QVERIFY(TestKit::switchLanguage("en"));
    }

    void saveOfAnEmptyRecordMatchesTheGoldenFile() {
        // The golden file pins every default together with its position, so a new or changed
        // default key needs a matching change there.
        QFile golden(QStringLiteral(KOVRA_TEST_SOURCE_DIR "/data/save_minimal.json"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        const Json expected = Json::parse(golden.readAll().toStdString());
        const Json saved = saveOf(J(R"({"id":"c1"})"));
        QCOMPARE(D(saved), D(expected));
        // Nothing is selected, so these keys must be left out altogether, not written as null.
        QVERIFY(!saved.contains("role") && !saved.contains("mask") && !saved.contains("api"));
    }

    void unknownKeysAndPinnedButtonsPassThrough() {
        // The null under "zz" has to survive because the model does not know that key; a known key
        // holding null takes its default instead, as the stream_enabled row below shows.
        const Json saved = saveOf(J(R"({"id":"c1","pinned_buttons":["notebook"],"eventData":{"a":1},"zz":null})"));
        QCOMPARE(D(saved["pinned_buttons"]), QStringLiteral(R"(["notebook"])"));
        QCOMPARE(D(saved["eventData"]), QStringLiteral(R"({"a":1})"));
        QVERIFY(saved.contains("zz"));
        // Passed-through keys keep their places; the edited ones follow.
        QCOMPARE(toQString(saved.begin().key()), QStringLiteral("id"));
        // Sorted keys would put "eventData" first, so this order holds only while the JSON type
        // keeps the order of insertion.
        QCOMPARE(toQString(std::next(saved.begin()).key()), QStringLiteral("pinned_buttons"));
    }

    // Each row gives a stored record, the key to look at and the dumped value expected after a
    // save. The expected text is JSON, so a string carries its quotes.
    void loadAndSaveRules_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("saved");
        // Numbers outside their range are pulled to the nearest end and not replaced by the
        // default: 0 becomes 1 and 5000 becomes 1000.
        QTest::newRow("max memories 0") << R"({"max_memories":0})"
                                        << "max_memories"
                                        << "1";
        QTest::newRow("max memories 5000") << R"({"max_memories":5000})"
                                           << "max_memories"
                                           << "1000";
        // A real number without a fraction is accepted for an integer key and loses its ".0" on
        // saving.
        QTest::newRow("max memories 1000.0") << R"({"max_memories":1000.0})"
                                             << "max_memories"
                                             << "1000";
        // This range starts at 5, not at 1, so 3 becomes 5, and 250 comes down to 100.
        QTest::newRow("context count 3") << R"({"persistent_memory_context_count":3})"
                                         << "persistent_memory_context_count"
                                         << "5";
        QTest::newRow("context count 250") << R"({"persistent_memory_context_count":250})"
                                           << "persistent_memory_context_count"
                                           << "100";
        QTest::newRow("trigger 0") << R"({"memory_extraction_trigger":0})"
                                   << "memory_extraction_trigger"
                                   << "1";
        QTest::newRow("trigger 45") << R"({"memory_extraction_trigger":45})"
                                    << "memory_extraction_trigger"
                                    << "30";
        QTest::newRow("min messages 0") << R"({"memory_extraction_min_messages":0})"
                                        << "memory_extraction_min_messages"
                                        << "1";
        QTest::newRow("min messages 45") << R"({"memory_extraction_min_messages":45})"
                                         << "memory_extraction_min_messages"
                                         << "30";
        // Unlike the numbers above, this one is not clamped on load: 50 lies below the field's
        // minimum of 100 and is still saved as it was stored.
        QTest::newRow("max tokens 50, override off")
            << R"({"conversation_max_tokens":50,"override_global_settings":false})"
            << "conversation_max_tokens"
            << "50";
        // The opposite of the whole real above: a font size is a real number, so a stored integer
        // gains ".0".
        QTest::newRow("font size 16") << R"({"font_size":16})"
                                      << "font_size"
                                      << "16.0";
        // The value is above 2147483647, the largest signed 32-bit integer, so a colour must not
        // pass through a plain int on its way.
        QTest::newRow("colour as a whole real") << R"({"user_text_color":4278190080.0})"
                                                << "user_text_color"
                                                << "4278190080";
        // The saved colour is 4294967295, the highest value 32 bits can hold, so no negative
        // number gets back into the record.
        QTest::newRow("colour out of range") << R"({"user_text_color":-1})"
                                             << "user_text_color"
                                             << "4294967295";
        QTest::newRow("null takes the default") << R"({"stream_enabled":null})"
                                                << "stream_enabled"
                                                << "true";
        // Ids are turned into text first and reduced to distinct ones afterwards: 1, "2", 2 become
        // "1", "2", "2", and the last is dropped. The other key inside config passes through.
        QTest::newRow("prompt ids") << R"({"config":{"x":1,"enabledPromptIds":[1,"2",2]}})"
                                    << "config"
                                    << R"({"x":1,"enabledPromptIds":["1","2"]})";
        // A config that is not an object cannot carry the ids, so it is replaced by an object with
        // an empty list.
        QTest::newRow("config not a map") << R"({"config":[1]})"
                                          << "config"
                                          << R"({"enabledPromptIds":[]})";
        QTest::newRow("tool maps as received") << R"({"enabled_tools":{"calculator":true}})"
                                               << "enabled_tools"
                                               << R"({"calculator":true})";
        QTest::newRow("last sync time kept") << R"({"last_sync_time":"2024-01-01T00:00:00.000"})"
                                             << "last_sync_time"
                                             << R"("2024-01-01T00:00:00.000")";
        // Whatever is stored here, the saved opacity is 1.0.
        QTest::newRow("text opacity always 1.0") << R"({"user_text_opacity":0.3})"
                                                 << "user_text_opacity"
                                                 << "1.0";
        // This copy has no id, so it selects nothing, yet saving must not throw it away.
        QTest::newRow("api kept without selection") << R"({"api":{"name":"x"}})"
                                                    << "api"
                                                    << R"({"name":"x"})";
    }
    void loadAndSaveRules() {
        QFETCH(QString, stored);
        QFETCH(QString, key);
        QFETCH(QString, saved);
        Json record = Json::parse(stored.toStdString());
        record["id"] = "c1";
        // Indexing a temporary that lacks the key would add a null, so a key missing from the save
        // shows up as the text "null" and fails the comparison.
        QCOMPARE(D(saveOf(record)[key.toStdString()]), saved);
    }

    void aValueOfAnotherKindTakesTheDefaultAndIsLoggedOnce() {
        // Has to be set up before the model is built. It swallows one matching warning, and the
        // test fails if that warning does not arrive.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("chat_display_ratio")));
        // The text "60" is not converted to a number, even though it would parse as one; the
        // default of 50.0 takes its place.
        const Json saved = saveOf(J(R"({"id":"c1","chat_display_ratio":"60"})"));
        QCOMPARE(D(saved["chat_display_ratio"]), QStringLiteral("50.0"));
    }

    void aVanishedRoleIsSavedAsItsOwnCopyInText() {
        // No list contains r9, so the record's own copy is saved with each value turned into text:
        // 7 becomes "7", null an empty string, and the array its JSON spelling.
        const Json saved = saveOf(J(R"({"id":"c1","role":{"id":"r9","n":7,"x":null,"y":true,"z":[1]}})"));
        QCOMPARE(D(saved["role"]), QStringLiteral(R"({"id":"r9","n":"7","x":"","y":"true","z":"[1]"})"));
    }

    void aListedRoleIsSavedFromTheList() {
        ChatSettingsLists lists;
        lists.roles = J(R"([{"id":"r1","name":"New"}])");
        // When the id is still listed, the list's entry wins over the older copy in the record, so
        // a role renamed elsewhere is picked up by the next save.
        const Json saved = saveOf(J(R"({"id":"c1","role":{"id":"r1","name":"Old"}})"), lists);
        QCOMPARE(D(saved["role"]), QStringLiteral(R"({"id":"r1","name":"New"})"));
    }

    void aVanishedKnowledgeBookIsClearedOnlyWhenSavingToOne_data() {
        QTest::addColumn<bool>("saveToBook");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("saved");
        QTest::newRow("on, gone") << true << "gone.txt"
                                  << "";
        QTest::newRow("on, listed") << true << "a.txt"
                                    << "a.txt";
        QTest::newRow("off, gone") << false << "gone.txt"
                                   << "gone.txt";
    }
    void aVanishedKnowledgeBookIsClearedOnlyWhenSavingToOne() {
        QFETCH(bool, saveToBook);
        QFETCH(QString, file);
        QFETCH(QString, saved);
        Json record = J(R"({"id":"c1"})");
        record["save_memory_to_kb"] = saveToBook;
        record["memory_kb_file"] = fromQString(file);
        ChatSettingsLists lists;
        // The books are left unset when memory is not saved to one, so the model has no list to
        // check the name against and "gone.txt" is kept. With the list present, a name missing
        // from it is cleared.
        if (saveToBook) lists.knowledgeBooks = QStringList{"a.txt"};
        QCOMPARE(str(saveOf(record, lists), "memory_kb_file"), saved);
    }

    void limitMessages_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("maxTokens");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "" << true << "Please input max tokens number";
        QTest::newRow("letters") << "abc" << true << "Please input valid number";
        QTest::newRow("99") << "99" << true << "Minimum value is 100";
        QTest::newRow("100") << "100" << true << "";
        // Ten to the thirteenth is exactly one above the maximum, the number of thirteen nines.
        QTest::newRow("10^13") << "10000000000000" << true << "Maximum value is 9999999999999";
        // This does not fit a signed 64-bit integer, yet it has to be reported as too large, not
        // as an invalid number.
        QTest::newRow("beyond 64 bits") << "99999999999999999999" << true << "Maximum value is 9999999999999";
        QTest::newRow("max") << "9999999999999" << true << "";
        QTest::newRow("history 0") << "0" << false << "Minimum value is 1";
        QTest::newRow("history empty") << "" << false << "Please input history count number";
        // The same in the other direction: digits after a minus sign that overflow 64 bits count
        // as too small.
        QTest::newRow("negative beyond 64 bits") << "-99999999999999999999" << false << "Minimum value is 1";
    }
    void limitMessages() {
        QFETCH(QString, text);
        QFETCH(bool, maxTokens);
        QFETCH(QString, message);
        // The flag picks the wording for an empty field, and the minimum is passed separately: 100
        // for tokens, 1 for the history count.
        QCOMPARE(ChatSettingsKeys::limitMessage(text, maxTokens ? 100 : 1, maxTokens), message);
    }

    void aTypedLimitEntersOnlyWhenItPasses() {
        // The stored 50 breaks the minimum of 100. It is shown as it is, together with a message,
        // instead of being corrected silently.
        ChatSettingsModel model(J(R"({"id":"c1","override_global_settings":true,"conversation_max_tokens":50})"));
        model.apply({}, QStringLiteral("All"));
        QCOMPARE(model.maxTokensText(), QStringLiteral("50"));
        QVERIFY(!model.maxTokensMessage().isEmpty());
        // Text that fails the check leaves the number alone, so the model still holds 50 after
        // "99" and still 100 after "abc". A save writes the last accepted number, not what stands
        // in the field.
        model.setMaxTokensText(QStringLiteral("99"));
        QCOMPARE(model.integer("conversation_max_tokens"), qint64(50));
        model.setMaxTokensText(QStringLiteral("100"));
        QCOMPARE(model.integer("conversation_max_tokens"), qint64(100));
        model.setMaxTokensText(QStringLiteral("abc"));
        QCOMPARE(model.integer("conversation_max_tokens"), qint64(100));
        QCOMPARE(D(model.save()["conversation_max_tokens"]), QStringLiteral("100"));
    }

    // Only a repeated, non-empty id makes a duplicate. Entries without an id, or with an empty
    // one, are never compared with each other, so 3, 4 and 5 all stay, in their old order.
    void dedupeKeepsTheFirstOfEachIdAndEveryEntryWithoutOne() {
        const Json kept = ChatSettingsKeys::dedupeApiConfigsById(
            J(R"([{"id":"a","n":1},{"id":"a","n":2},{"n":3},{"id":"","n":4},{"n":5}])"));
        QCOMPARE(D(kept), QStringLiteral(R"([{"id":"a","n":1},{"n":3},{"id":"","n":4},{"n":5}])"));
    }

    void theKeyTableCountsItsFlags() {
        // These totals are fixed on purpose of the check: adding or removing a colour or font key
        // has to be matched here.
        QCOMPARE(ChatSettingsKeys::colourKeys().size(), 12);
        QCOMPARE(ChatSettingsKeys::fontKeys().size(), 6);
        // Each colour and font key needs two entries in the table, its own and that of its flag;
        // the message names the key whose pair is incomplete.
        for (const QString &key : ChatSettingsKeys::colourKeys() + ChatSettingsKeys::fontKeys()) {
            QVERIFY2(ChatSettingsKeys::find(key), qPrintable(key));
            QVERIFY2(ChatSettingsKeys::find(ChatSettingsKeys::flagOf(key)), qPrintable(key));
        }
    }
};

KOVRA_TEST_MAIN(TestChatSettingsKeys)
#include "tst_chat_settings_keys.moc"
