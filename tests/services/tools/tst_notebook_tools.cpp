// The notebook tools: stored forms, answers of every action, language of the texts, and that
// outside input never reaches another chat's rows.

#include "ToolTestSupport.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/database/DbService.h"
#include "services/tools/NotebookTools.h"

using namespace ToolTest;
using TestKit::wait;

// Works against a real database in a fresh home. The custom tool takes its category from the
// arguments, while the character tool always works in the category "character". Both are rebuilt
// for each call, so what carries over between calls is in the database.
class TestNotebookTools : public QObject {
    Q_OBJECT

    ToolDefinition custom() { return NotebookTools::createCustomNotebookTool(QStringLiteral("c1")); }
    ToolDefinition character() { return NotebookTools::createCharacterNotebookTool(QStringLiteral("c1")); }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
    }
    // Closing after each test lets the next one open its own database in a new home.
    void cleanup() { wait(DbService().close()); }

    // The key " hp " is trimmed, and the object is stored as its JSON text. The searches then look
    // inside that text, so the stored form has to stay valid JSON.
    void setStoresJsonAndSearchCompares() {
        const Json set = call(custom(), parse(R"({"action":"set","category":"c","key":" hp ","value":{"hp":10}})"));
        QCOMPARE(
            dump(set),
            QStringLiteral(
                "{\"message\":\"Data set successfully\",\"category\":\"c\",\"key\":\"hp\",\"value\":\"{\\\"hp\\\":10}\",\"success\":true}"));
        // The operand is the text "5", yet the row with 10 is found. The comparison is therefore
        // numeric: as texts, "10" sorts before "5" and the row would be missed.
        const Json found = call(custom(), parse(R"({"action":"search","json_query":["hp",">","5"]})"));
        QCOMPARE(found["count"].get<int>(), 1);
        // The search named no category, and the answer says so with null instead of leaving the
        // key out.
        QCOMPARE(dump(found["category"]), QStringLiteral("null"));
        QCOMPARE(dump(found["json_query"]), QStringLiteral(R"(["hp",">","5"])"));
        // The path may also be written as "$.hp". Since 10 is not below 5, nothing matches, which
        // shows that this spelling is applied and not ignored.
        const Json none = call(custom(), parse(R"({"action":"search","json_query":["$.hp","<",5]})"));
        QCOMPARE(none["count"].get<int>(), 0);
        // A condition given as JSON text is decoded; text that is no JSON is no condition.
        QCOMPARE(call(custom(), parse(R"({"action":"search","json_query":"[\u0022hp\u0022,\u0022<\u0022,5]"})"))["count"]
                     .get<int>(),
                 0);
        // A working filter would drop the row, as 10 is not below 5. The count of 1 shows that the
        // search ran without a condition.
        QCOMPARE(call(custom(), parse(R"({"action":"search","json_query":"hp<5"})"))["count"].get<int>(), 1);
    }

    // The value column holds JSON source, so types reach the tool as a model would send them.
    // Numbers and booleans become text that keeps their form, 2.0 staying "2.0", and the list is
    // stored without the space after its comma.
    void storedForms_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("answer");
        QTest::newRow("integer") << "15"
                                 << R"("value":"15")";
        QTest::newRow("real") << "2.0"
                              << R"("value":"2.0")";
        QTest::newRow("bool") << "true"
                              << R"("value":"true")";
        QTest::newRow("list") << R"([1, "a"])"
                              << "\"value\":\"[1,\\\"a\\\"]\"";
        QTest::newRow("blank") << R"("  ")"
                               << R"({"error":"Value parameter cannot be empty","success":false})";
    }
    void storedForms() {
        QFETCH(QString, value);
        QFETCH(QString, answer);
        Json args = parse(R"({"action":"set","key":"k"})");
        args["value"] = Json::parse(value.toStdString());
        const QString out = dump(call(character(), args));
        QVERIFY2(out.contains(answer), qPrintable(out));
        // An expected answer that opens with a brace is a refusal given in full; the others are
        // fragments of a success. After a refusal the list must be empty, so nothing was stored.
        if (answer.startsWith(QLatin1Char('{')))
            QCOMPARE(dump(call(character(), parse(R"({"action":"list"})"))["count"]), QStringLiteral("0"));
    }

    void answers_data() {
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("answer");
        QTest::newRow("blank category") << R"({"action":"set","category":"  ","key":"k","value":"v"})"
                                        << R"({"error":"Category is required","success":false})";
        // A missing row is reported under "message" by get but under "error" by update, so callers
        // cannot rely on one key for both.
        QTest::newRow("get missing") << R"({"action":"get","category":"c","key":"nope"})"
                                     << R"({"message":"Specified data not found","success":false})";
        QTest::newRow("update missing") << R"({"action":"update","category":"c","key":"nope","value":"x"})"
                                        << R"({"error":"Specified data not found","success":false})";
        // A delete_type the tool does not know is not refused. With no key given, the category's
        // single row is removed and counted.
        QTest::newRow("delete other type")
            << R"({"action":"delete","category":"c","delete_type":"zzz"})"
            << R"({"message":"Data deleted successfully","category":"c","deleted_count":1,"success":true})";
        QTest::newRow("no key") << R"({"action":"get","category":"c","key":" "})"
                                << R"({"error":"Key parameter cannot be empty","success":false})";
        QTest::newRow("unknown action") << R"({"action":"fly","category":"c"})"
                                        << R"({"error":"Operation failed: fly","success":false})";
        QTest::newRow("categories") << R"({"action":"list_categories"})"
                                    << R"({"categories":["c"],"count":1,"success":true})";
    }
    // Stores one row under category c and key a before each case, which is why the delete and
    // category rows expect a count of 1. The whole answer is compared, so key order matters.
    void answers() {
        QFETCH(QString, args);
        QFETCH(QString, answer);
        call(custom(), parse(R"({"action":"set","category":"c","key":"a","value":"1"})"));
        QCOMPARE(dump(call(custom(), Json::parse(args.toStdString()))), answer);
    }

    // The answer carries both values, so the old one has to be read before it is overwritten. The
    // later get confirms the stored value and also trims " Ann ", and the list still has one key,
    // so the update added no second row.
    void updateAnswersOldAndNew() {
        call(character(), parse(R"({"action":"set","key":"Ann","value":"brave"})"));
        QCOMPARE(
            dump(call(character(), parse(R"({"action":"update","key":"Ann","value":"tired"})"))),
            QStringLiteral(
                R"({"message":"Data updated successfully","category":"character","key":"Ann","old_value":"brave","new_value":"tired","success":true})"));
        const Json got = call(character(), parse(R"({"action":"get","key":" Ann "})"));
        QCOMPARE(dump(got["data"]["value"]), QStringLiteral("\"tired\""));
        QCOMPARE(dump(call(character(), parse(R"({"action":"list"})"))),
                 QStringLiteral(R"({"keys":["Ann"],"category":"character","count":1,"success":true})"));
    }

    // The category of this tool is fixed, so it treats list_categories as an unknown action,
    // although the custom tool accepts it.
    void fixedToolRefusesCategoryList() {
        QCOMPARE(dump(call(character(), parse(R"({"action":"list_categories"})"))),
                 QStringLiteral(R"({"error":"Operation failed: list_categories","success":false})"));
    }

    void storageFailureUsesChineseForm() {
        // A database that cannot be opened: its folder is a file.
        wait(DbService().close());
        // The path is worked out before the folder is removed. With the connection closed as well,
        // the next call has to open the database again and meets the obstacle.
        const QString dir = QFileInfo(DbService::getDatabasePath()).absolutePath();
        QDir(dir).removeRecursively();
        QFile blocker(dir);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const Json out = call(character(), parse(R"({"action":"set","key":"k","value":"v"})"));
        QCOMPARE(dump(out["success"]), QStringLiteral("false"));
        // The Chinese prefix is expected even though init chose English. It ends in a plain colon
        // and a space, unlike the full-width colon in chineseTexts.
        QVERIFY2(str(out, "error").startsWith(QStringLiteral("操作失败: ")), qPrintable(dump(out)));
        // Takes the blocking file away, so a folder can be created at that path again.
        QFile::remove(dir);
    }

    // Two chats use the same category, and the inputs carry quotes and SQL fragments in the path,
    // the value and the key. Whatever each call answers, the row of c2 must not show up in it.
    void outsideTextStaysData() {
        const ToolDefinition other = NotebookTools::createCustomNotebookTool(QStringLiteral("c2"));
        call(other, parse(R"({"action":"set","category":"c","key":"secret","value":{"a":1}})"));
        call(custom(), parse(R"({"action":"set","category":"c","key":"mine","value":{"a":2}})"));
        const Json injected = call(custom(),
                                   parse("{\"action\":\"search\",\"json_query\":[\"$.a') OR 1=1 --\",\"=\",\"1\"]}"));
        QVERIFY2(!dump(injected).contains("secret"), qPrintable(dump(injected)));
        const Json byValue = call(custom(),
                                  parse("{\"action\":\"search\",\"json_query\":[\"a\",\"=\",\"x' OR '1'='1\"]}"));
        QVERIFY2(!dump(byValue).contains("secret"), qPrintable(dump(byValue)));
        // The operand is compared as one piece of text. Neither stored value equals it, so the
        // count is 0; had it been read as SQL, the OR part would have matched rows.
        QCOMPARE(byValue["count"].get<int>(), 0);
        // No row has this whole text as its key, so get finds nothing.
        const Json keyed = call(custom(), parse("{\"action\":\"get\",\"category\":\"c\",\"key\":\"secret' OR '1'='1\"}"));
        QCOMPARE(dump(keyed["success"]), QStringLiteral("false"));
    }

    // The tools are created after the switch, so both the error text and the description come out
    // in Chinese.
    void chineseTexts() {
        QVERIFY(TestKit::switchLanguage("zh"));
        QCOMPARE(dump(call(custom(), parse(R"({"action":"fly","category":"c"})"))),
                 QStringLiteral(R"({"error":"操作失败：fly","success":false})"));
        QCOMPARE(custom().description, QStringLiteral("自定义记事本工具 - 用于记录和管理自定义分类的信息"));
    }

    // Closing between two calls must not lose the row or disable the tool: the get has to open the
    // database again by itself and find what was stored before.
    void answersAfterDatabaseClose() {
        call(custom(), parse(R"({"action":"set","category":"c","key":"a","value":"1"})"));
        wait(DbService().close());
        QCOMPARE(dump(call(custom(), parse(R"({"action":"get","category":"c","key":"a"})"))["success"]),
                 QStringLiteral("true"));
    }
};

KOVRA_TEST_MAIN(TestNotebookTools)
#include "tst_notebook_tools.moc"
