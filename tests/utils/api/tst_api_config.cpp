/*
 * Checks the preset API providers and the functions that open, save and list API configuration
 * records. A stored record, or null for a new one, is opened into a full set of text values; an
 * EditorSession turns edited values back into a record, and the list functions insert, replace or
 * remove it while looking after isActive. Flags are stored as the strings "true" and "false", not
 * as JSON booleans. The presets are shared by all tests and keep the language they were built in
 * until resetForTests(), so a language switch has to come before the reset to have an effect.
 */
#include "core/Uuid.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "utils/api/ApiConfigRecord.h"
#include "utils/api/ApiProvider.h"

#include "LanguageSwitch.h"
#include "TestKit.h"

#include <QRegularExpression>

using namespace ApiConfigRecord;

namespace {
// Parses a literal; malformed text throws, so broken JSON meant as test input has to sit inside a
// string value.
Json J(const char *text) { return Json::parse(text); }
// Comparing the dumped text gives readable failures and keeps types apart: the string "true" is
// dumped with quotes, the boolean without.
QString D(const Json &value) { return dumpJson(value); }
void useLocale(const char *code) {
    QVERIFY(TestKit::switchLanguage(QString::fromLatin1(code)));
    // Lets events queued by the switch be delivered before the test goes on to read the presets.
    QCoreApplication::processEvents();
}
QStringList shortNames() {
    QStringList out;
    for (const Json &p : ApiProvider::shortList()) out << toQString(p["name"].get<std::string>());
    return out;
}
} // namespace

class TestApiConfig : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() { TestKit::freshHome(); }

    void presetsKeepTheirFirstLanguage() {
        // Drops presets that an earlier call may have built in another language.
        ApiProvider::resetForTests();
        useLocale("en");
        // The short list is a selection in a fixed order: 6 names out of the 10 providers.
        const QStringList expected{"SiliconFlow", "DeepSeek·Official", "DeepSeek·Volcengine", "Coze",
                                   "Ollama",      "LM Studio"};
        QCOMPARE(shortNames(), expected);
        QCOMPARE(ApiProvider::providers().size(), size_t(10));
        const Json *ollama = ApiProvider::find("ollama");
        QVERIFY(ollama);
        QCOMPARE(ollama->at("apiBaseUrl").get<std::string>(), std::string("http://<YourComputerIP>:11434/v1"));
        // No reset after this switch, so names and the placeholder in the address must stay
        // English.
        useLocale("zh");
        QCOMPARE(shortNames(), expected);
        QCOMPARE(ApiProvider::find("ollama")->at("apiBaseUrl").get<std::string>(),
                 std::string("http://<YourComputerIP>:11434/v1"));
        // Only now are the presets built anew, this time in Chinese. Each value is looked up again
        // instead of through the pointer taken before the reset.
        ApiProvider::resetForTests();
        QCOMPARE(ApiProvider::find("ollama")->at("apiBaseUrl").get<std::string>(),
                 std::string("http://<改成电脑的IP>:11434/v1"));
        QCOMPARE(ApiProvider::find("siliconflow")->at("name").get<std::string>(), std::string("硅基流动"));
        // Puts the shared state back to English for the tests that follow; the reset is needed as
        // well, or the Chinese presets would remain.
        useLocale("en");
        ApiProvider::resetForTests();
    }

    // Each row names a provider and the columns to compare; columns that are not in the row's JSON
    // are not looked at.
    void presetColumns_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("json");
        QTest::newRow("coze") << "coze"
                              << "{\"chatModel\":\"botid\",\"apiSpec\":\"coze\"}";
        QTest::newRow("gemini") << "gemini"
                                << "{\"embeddingModel\":\"\",\"speechModel\":\"\",\"imageModel\":\"imagen-3.0-generate-002\"}";
        QTest::newRow("siliconflow")
            << "siliconflow"
            << "{\"chatModel\":\"deepseek-ai/DeepSeek-V3\",\"embeddingModel\":\"BAAI/bge-m3\",\"area\":\"cn\"}";
    }
    void presetColumns() {
        QFETCH(QString, id);
        QFETCH(QString, json);
        const Json *p = ApiProvider::find(id);
        QVERIFY(p);
        const Json want = J(json.toStdString().c_str());
        // A column the preset lacks is compared as null, so the failure shows the difference
        // instead of at() throwing.
        for (const auto &item : want.items())
            QCOMPARE(D(p->contains(item.key()) ? p->at(item.key()) : Json()), D(item.value()));
        // An absent key and an empty value are different things: coze must not have the column at
        // all, while gemini has it as "".
        if (id == "coze") QVERIFY(!p->contains("embeddingModel"));
    }

    void promptTemplate() {
        QCOMPARE(apiPromptTemplatesEN().size(), size_t(1));
        const auto &t = apiPromptTemplatesEN().front();
        QCOMPARE(t.label, QStringLiteral("DeepSeekFix"));
        // The line break and four spaces at the end belong to the template and must not be
        // trimmed.
        QVERIFY(t.text.endsWith(QStringLiteral("plot.\n    ")));
    }

    void openValues_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no temperature") << "{\"id\":\"a\"}"
                                        << "temperature"
                                        << "0.0";
        // The fallback depends on the record: an existing one without the field opens as
        // "default", a new one (null, next row) as "".
        QTest::newRow("no visionApiSpec") << "{\"id\":\"a\"}"
                                          << "visionApiSpec"
                                          << "default";
        QTest::newRow("new visionApiSpec") << "null"
                                           << "visionApiSpec"
                                           << "";
        QTest::newRow("new chatModel") << "null"
                                       << "chatModel"
                                       << "deepseek-ai/DeepSeek-V3";
        QTest::newRow("agent 1") << "{\"agentMode\":\"1\"}"
                                 << "agentMode"
                                 << "true";
        QTest::newRow("agent bool") << "{\"agentMode\":true}"
                                    << "agentMode"
                                    << "true";
        // Only the exact spelling counts: "1" and a real true open as "true", but upper case
        // "TRUE" is taken as false, here and for regexEnabled.
        QTest::newRow("agent TRUE") << "{\"agentMode\":\"TRUE\"}"
                                    << "agentMode"
                                    << "false";
        QTest::newRow("regex TRUE") << "{\"regexEnabled\":\"TRUE\"}"
                                    << "regexEnabled"
                                    << "false";
        // Rules that cannot be parsed, or are empty, open as the text of an empty list, so the
        // caller still gets valid JSON.
        QTest::newRow("rules broken") << "{\"regexSettings\":\"[oops\"}"
                                      << "regexSettings"
                                      << "[]";
        QTest::newRow("rules empty") << "{\"regexSettings\":\"\"}"
                                     << "regexSettings"
                                     << "[]";
    }
    void openValues() {
        QFETCH(QString, record);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const Json opened = ApiConfigRecord::openValues(J(record.toStdString().c_str()));
        // The set of keys is the same whatever the record holds, even for null.
        QCOMPARE(opened.size(), size_t(36));
        // get<std::string> throws for anything but a string, so this also checks that a boolean
        // such as agentMode true was turned into text.
        QCOMPARE(toQString(opened.at(key.toStdString()).get<std::string>()), expected);
    }

    void unreadableRulesGiveADiagnostic() {
        QString diagnostic;
        QCOMPARE(D(openRegexRules(J("{\"regexSettings\":\"not json\"}"), &diagnostic)), D(Json::array()));
        // Only the fixed start of the message, "parsing the regex settings failed", is compared;
        // the details after it are left open.
        QVERIFY(diagnostic.startsWith(QStringLiteral("解析正则设置失败: ")));
    }

    void newRecordSavedTwiceIsOneRecord() {
        // The session is what ties the two saves together: the id given to the new record at the
        // first save is used again at the second.
        EditorSession session;
        Json fields = ApiConfigRecord::openValues(nullptr);
        fields["name"] = "  x  ";
        fields["apiKey"] = "  x  ";
        fields["unknown"] = "u";
        const Json first = session.save(fields, Json::array());
        const Json second = session.save(fields, Json::array());
        QCOMPARE(first.size(), size_t(36));
        int i = 0;
        // The keys must also come in the order of editorKeys(), not just be complete.
        for (const auto &[k, v] : first.items()) QCOMPARE(toQString(k), editorKeys().at(i++));
        QCOMPARE(D(first["name"]), D(Json("x")));
        // The rules are passed as a JSON array but stored as its text, so the expected value is
        // the string "[]" and not an empty array.
        QCOMPARE(D(first["regexSettings"]), D(Json("[]")));
        QCOMPARE(D(first["visionApiSpec"]), D(Json("")));
        // Fields that the editor does not know are dropped on saving.
        QVERIFY(!first.contains("unknown"));
        QCOMPARE(D(first["id"]), D(second["id"]));
        // A random UUID in lower case: the third group starts with version 4, the fourth with 8,
        // 9, a or b.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(toQString(first["id"].get<std::string>()))
                    .hasMatch());
        Json list = J("[{\"id\":\"old\",\"isActive\":\"true\"}]");
        // The first call appends the record, makes it active and turns "old" off. The second finds
        // the same id and replaces it, so the list has 2 entries and not 3.
        addFromSettings(list, first);
        addFromSettings(list, second);
        QCOMPARE(list.size(), size_t(2));
        QCOMPARE(D(list[0]["isActive"]), D(Json("false")));
        QCOMPARE(D(list[1]["isActive"]), D(Json("true")));
    }

    void deleting() {
        Json list = J("[{\"id\":\"a\",\"isActive\":\"false\"},{\"id\":\"b\",\"isActive\":\"true\"},{\"id\":\"c\"}]");
        // Removing the active record hands the flag to the first one left, here "a".
        QVERIFY(removeFromSettings(list, "b"));
        QCOMPARE(D(list[0]["isActive"]), D(Json("true")));
        QVERIFY(removeFromSettings(list, "a"));
        // The last record cannot be removed: the call returns false and the list keeps its one
        // entry.
        QVERIFY(!removeFromSettings(list, "c"));
        QCOMPARE(list.size(), size_t(1));
    }

    void editingKeepsActive() {
        Json list = J("[{\"id\":\"a\",\"isActive\":\"true\"}]");
        // The edited record carries no isActive, so the "true" in the list has to be taken over
        // from the old one.
        editFromSettings(list, J("{\"id\":\"a\",\"name\":\"n\"}"));
        // An id that is not in the list is appended, as inactive, and "a" stays the active one.
        editFromSettings(list, J("{\"id\":\"z\"}"));
        QCOMPARE(D(list[0]["isActive"]), D(Json("true")));
        QCOMPARE(D(list[1]["isActive"]), D(Json("false")));
        upsertFromConversation(list, J("{\"id\":\"q\"}"), false);
        // Unlike editFromSettings, this path appends a new record without adding the isActive key
        // when the last argument is false.
        QVERIFY(!list[2].contains("isActive"));
    }
};

KOVRA_TEST_MAIN(TestApiConfig)
#include "tst_api_config.moc"
