// The notebook rows (kvdata): setting, reading, deleting and the JSON search.

#include "DbTestUtil.h"
#include "Fakes.h"
#include "TestKit.h"
#include "services/database/DbNotebook.h"
#include "services/database/DbSchema.h"
#include "services/database/DbService.h"

#include <atomic>
#include <memory>

using namespace DbTest;

namespace {

// Keeps the order of the rows, so a comparison with a list checks the sorting as well as the
// content.
QStringList valuesOf(const std::vector<Json> &rows) {
    QStringList out;
    for (const Json &row : rows) out << text(row.at("value"));
    return out;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function, and around each data row of
// search(). No test therefore sees the rows, the clock or the statement hook of another.
class TestDbNotebook : public QObject {
    Q_OBJECT

    DbService *m_service = nullptr;
    // Usable only between init() and cleanup(); outside them the pointer is null.
    DbService &service() { return *m_service; }

    // Values set one after the other, each a millisecond later than the one before.
    void setAll(const QString &chat, const QString &category, const QStringList &values) {
        // The keys run k0, k1, k2 within one call, so equal values still get rows of their own. A
        // second call for the same chat and category would start at k0 again and replace rows.
        int n = 0;
        for (const QString &v : values) {
            // The search expectations are newest first. Without a step between the writes the
            // times would tie and the order would not be settled by them.
            TestKit::clock().advanceMs(1);
            wait(service().notebook().setKvData(chat, category, QStringLiteral("k%1").arg(n++), v));
        }
    }

private slots:
    void init() {
        // The shared connection belongs to the home of the test before, so it is closed before
        // freshHome() changes the home and before a new service asks for a database.
        closeShared();
        SqlConnection::setStatementHook({});
        TestKit::freshHome();
        TestKit::clock().setLocal(QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0, 250)));
        m_service = new DbService;
    }
    void cleanup() {
        // A failed QCOMPARE leaves the test function at once, perhaps with a throwing hook still
        // set. The hook is set on the class SqlConnection, not on one service, so it is cleared
        // here whatever the outcome.
        SqlConnection::setStatementHook({});
        delete m_service;
        m_service = nullptr;
        closeShared();
    }

    void settingAgainReplacesTheRow() {
        wait(service().notebook().setKvData("c1", "character", "mood", "\"calm\""));
        const Json first = *wait(service().notebook().getKvDataByKey("c1", "character", "mood"));
        // The step makes the two writes differ in time. Without it the check of created_at below
        // would also pass if the first row's time had been kept.
        TestKit::clock().advanceMs(5);
        wait(service().notebook().setKvData("c1", "character", "mood", "\"angry\""));
        const auto all = wait(service().notebook().getAllKvData("c1"));
        QCOMPARE(all.size(), size_t(1));
        const Json &row = all.front();
        // A new id and a created_at equal to updated_at show that the old row is replaced by a new
        // one, not changed in place.
        QVERIFY(text(row.at("id")) != text(first.at("id")));
        QCOMPARE(text(row.at("value")), QStringLiteral("\"angry\""));
        QCOMPARE(text(row.at("created_at")), Clock::nowText());
        QCOMPARE(text(row.at("created_at")), text(row.at("updated_at")));
        // The expected list is not alphabetical, so this also fixes that a row gives its columns
        // in table order.
        QStringList keys;
        for (const auto &item : row.items()) keys << QString::fromStdString(item.key());
        QCOMPARE(keys, (QStringList{"id", "chat_id", "category", "key", "value", "created_at", "updated_at"}));
    }

    void readsAndDeletes() {
        wait(service().notebook().setKvData("c1", "b", "z", "1"));
        wait(service().notebook().setKvData("c1", "b", "a", "2"));
        // "B" and "b" count as two categories, and the expected list puts the capital first. "b"
        // holds two rows but is listed once.
        wait(service().notebook().setKvData("c1", "B", "x", "3"));
        // Same category and key as a row of c1. It must outlive the deletes below, which name c1
        // only.
        wait(service().notebook().setKvData("c2", "b", "a", "4"));
        QCOMPARE(wait(service().notebook().getKvDataCategories("c1")), (QStringList{"B", "b"}));
        // Key order, not write order: "a" holds 2 and comes before "z", which holds 1 and was
        // written first.
        QCOMPARE(valuesOf(wait(service().notebook().getKvDataByCategory("c1", "b"))), (QStringList{"2", "1"}));
        QCOMPARE(valuesOf(wait(service().notebook().getAllKvData("c1"))), (QStringList{"3", "2", "1"}));
        QVERIFY(!wait(service().notebook().getKvDataByKey("c1", "b", "missing")).has_value());

        // A missing row is no error: the delete by key answers false, the delete by category
        // answers 0.
        QCOMPARE(wait(service().notebook().deleteKvDataByKey("c1", "b", "missing")), false);
        QCOMPARE(wait(service().notebook().deleteKvDataByCategory("c1", "none")), 0);
        QCOMPARE(wait(service().notebook().deleteKvDataByKey("c1", "b", "z")), true);
        // The count is 1 because "z" went in the line before and only "a" is left in the category.
        QCOMPARE(wait(service().notebook().deleteKvDataByCategory("c1", "b")), 1);
        QCOMPARE(valuesOf(wait(service().notebook().getAllKvData("c1"))), (QStringList{"3"}));
        QCOMPARE(valuesOf(wait(service().notebook().getAllKvData("c2"))), (QStringList{"4"}));
    }

    void search_data() {
        QTest::addColumn<QString>("category");  // "<null>" for none
        QTest::addColumn<QString>("queryText"); // JSON text, "" for null
        QTest::addColumn<QStringList>("expected");
        // The JSON values of the category in reverse of the order search() writes them, since the
        // newest row comes first.
        const QStringList allJson{"{\"score\":5.0}",        "{\"level\":33}",       "{\"level\":3}",
                                  "{\"mood\":\"unhappy\"}", "{\"mood\":\"happy\"}", "{\"age\":17}",
                                  "{\"age\":\"19\"}",       "{\"age\":20}"};
        // The text "18" is compared as a number: the stored text "19" and the number 20 pass, 17
        // does not.
        QTest::newRow("numeric text") << "character" << QString(R"(["age", ">=", "18"])")
                                      << QStringList{"{\"age\":\"19\"}", "{\"age\":20}"};
        // An operator that is not known falls back to equality, so 5 finds 5.0. The path may be
        // given with its leading "$.".
        QTest::newRow("unknown operator")
            << "character" << QString(R"(["$.score", "between", 5])") << QStringList{"{\"score\":5.0}"};
        // The pattern matches anywhere in the value, as "happ" is found inside "unhappy" too.
        QTest::newRow("like contains") << "character" << QString(R"(["mood", "LIKE", "happ"])")
                                       << QStringList{"{\"mood\":\"unhappy\"}", "{\"mood\":\"happy\"}"};
        // On a numeric value LIKE does not search for a part: "3" finds 3 but leaves out 33.
        QTest::newRow("like on a number")
            << "character" << QString(R"(["level", "like", "3"])") << QStringList{"{\"level\":3}"};
        // Treated as equality like other unknown operators, so only age 20 is found. Were the text
        // put into the SQL, its OR would match the other rows as well.
        QTest::newRow("injected operator")
            << "character" << QString(R"(["age", "= 1 OR 1=1 --", 20])") << QStringList{"{\"age\":20}"};
        QTest::newRow("double equals") << "character" << QString(R"(["age", "==", 17])") << QStringList{"{\"age\":17}"};
        QTest::newRow("null operator") << "character" << QString(R"(["mood", null, "happy"])")
                                       << QStringList{"{\"mood\":\"happy\"}"};
        // A query of two elements sets no condition, so the whole category comes back, still
        // without the row that is not JSON.
        QTest::newRow("two elements") << "character" << QString(R"(["age", ">"])") << allJson;
        // A category of spaces only counts as none, so the row of "event" joins the result, in
        // front because it was written last.
        QTest::newRow("blank category") << "   " << QString() << (QStringList{"{\"x\":1}"} + allJson);
        QTest::newRow("no category") << "<null>" << QString() << (QStringList{"{\"x\":1}"} + allJson);
        // Only a fully blank category is dropped. Any other is compared as it stands, and the
        // leading space makes it match nothing.
        QTest::newRow("untrimmed category") << " character" << QString() << QStringList{};
        QTest::newRow("path injection is a bound value")
            << "character" << QString(R"(["age OR 1=1", "=", "x"])") << QStringList{};
    }
    void search() {
        QFETCH(QString, category);
        QFETCH(QString, queryText);
        // An empty queryText stands for a null Json, which means a search without a condition.
        const Json query = queryText.isEmpty() ? Json() : Json::parse(queryText.toStdString());
        QFETCH(QStringList, expected);
        // "hello" is not JSON. The search has to pass over it without failing, and the last check
        // shows that the row was there all along.
        setAll("c1", "character",
               {"{\"age\":20}", "{\"age\":\"19\"}", "{\"age\":17}", "{\"mood\":\"happy\"}", "{\"mood\":\"unhappy\"}",
                "{\"level\":3}", "{\"level\":33}", "{\"score\":5.0}", "hello"});
        setAll("c1", "event", {"{\"x\":1}"});
        // The same value in another chat: a search that forgot the chat would return age 20 twice.
        setAll("c2", "character", {"{\"age\":20}"});
        std::optional<QString> cat;
        if (category != "<null>") cat = category;
        QCOMPARE(valuesOf(wait(service().notebook().searchKvData("c1", cat, query))), expected);
        QVERIFY(valuesOf(wait(service().notebook().getAllKvData("c1"))).contains("hello"));
    }

    void failuresAreLoggedAndPassedOn() {
        // Created before the call, so that the one line expected below is captured.
        LogCapture log;
        SqlConnection::setStatementHook([](const std::string &sql) {
            if (sql.find("kvdata") != std::string::npos) throw SqlError(QStringLiteral("disk I/O error"));
        });
        const auto error = failureOf(service().notebook().searchKvData("c1", std::nullopt, Json()));
        SqlConnection::setStatementHook({});
        QVERIFY(error.has_value());
        QCOMPARE(log.count("DbService.searchKvData - "), 1);
    }

    // A move replaces a row of the new pair; a failed write keeps the old row.
    void moveIsOneTransaction() {
        wait(service().notebook().setKvData("c1", "A", "k", "a"));
        wait(service().notebook().setKvData("c1", "B", "j", "b"));
        // Both rows are gone afterwards, the source B/j and the old row at the target A/k, and one
        // row with the new value is left.
        wait(service().notebook().moveKvData("c1", "B", "j", "A", "k", "moved"));
        QCOMPARE(valuesOf(wait(service().notebook().getAllKvData("c1"))), QStringList{"moved"});
        // Only statements that begin with INSERT fail, so a delete made by the same move still
        // runs and has to be rolled back for the old row to survive.
        SqlConnection::setStatementHook([](const std::string &sql) {
            if (sql.rfind("INSERT", 0) == 0) throw SqlError(QStringLiteral("disk I/O error"));
        });
        const auto error = failureOf(service().notebook().moveKvData("c1", "A", "k", "C", "n", "new"));
        SqlConnection::setStatementHook({});
        QVERIFY(error.has_value());
        const auto rows = wait(service().notebook().getAllKvData("c1"));
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(text(rows.front().at("category")), QStringLiteral("A"));
        QCOMPARE(text(rows.front().at("value")), QStringLiteral("moved"));
    }

    // Many moves on the database worker: each as moveKvData, in order; the first failure
    // ends the run with the moves before it kept, and reaches the caller.
    void manyMovesStopAtTheFirstFailure() {
        std::vector<DbNotebook::KvMove> moves;
        for (int i = 0; i < 5; ++i) {
            const QString key = QStringLiteral("k%1").arg(i);
            wait(service().notebook().setKvData("c1", "A", key, QStringLiteral("v%1").arg(i)));
            // Each entry takes a key from A to B under a new value. The entry with index 3 is the
            // one meant to fail; its text "fails" must never be found in the table.
            moves.push_back({"A", key, "B", key, i == 3 ? QStringLiteral("fails") : QStringLiteral("m%1").arg(i)});
        }
        std::vector<DbNotebook::KvMove> firstTwo(moves.begin(), moves.begin() + 2);
        wait(service().notebook().moveKvDataEntries("c1", firstTwo));
        QCOMPARE(valuesOf(wait(service().notebook().getKvDataByCategory("c1", "B"))), (QStringList{"m0", "m1"}));
        // The statement of the fourth move fails (its value is bound, the hook sees the text
        // only, so the fourth INSERT counts).
        auto inserts = std::make_shared<std::atomic<int>>(0);
        // Counting starts after k0 and k1 were moved, so the first INSERT seen is for k2 and the
        // second for k3. fetch_add returns the count before adding, hence 1 on the second. A third
        // would pass, so k4 would turn up in B if the run went on after the failure. The counter
        // is atomic as the hook runs on the database worker, and shared so that it lives as long
        // as the hook.
        SqlConnection::setStatementHook([inserts](const std::string &sql) {
            if (sql.rfind("INSERT", 0) == 0 && inserts->fetch_add(1) == 1)
                throw SqlError(QStringLiteral("disk I/O error"));
        });
        std::vector<DbNotebook::KvMove> rest(moves.begin() + 2, moves.end());
        const auto error = failureOf(service().notebook().moveKvDataEntries("c1", rest));
        SqlConnection::setStatementHook({});
        QVERIFY(error.has_value());
        // k2 was moved before the failure and stays moved; k3 and k4 keep their old values in A.
        QCOMPARE(valuesOf(wait(service().notebook().getKvDataByCategory("c1", "B"))), (QStringList{"m0", "m1", "m2"}));
        QCOMPARE(valuesOf(wait(service().notebook().getKvDataByCategory("c1", "A"))), (QStringList{"v3", "v4"}));
    }

    // The notebook class on a schema of its own works on the file and connection of the
    // service.
    void notebookOnItsOwnSchema() {
        DbSchema schema;
        DbNotebook notebook(schema);
        QCOMPARE(wait(schema.database()).get(), wait(service().database()).get());
        wait(notebook.setKvData("c1", "b", "z", "1"));
        // Makes "2" the newer row, so the search below, which sorts by newest, has a settled
        // order.
        TestKit::clock().advanceMs(1);
        wait(service().notebook().setKvData("c1", "b", "a", "2"));
        QCOMPARE(valuesOf(wait(notebook.getKvDataByCategory("c1", "b"))), (QStringList{"2", "1"}));
        QCOMPARE(valuesOf(wait(service().notebook().getAllKvData("c1"))), (QStringList{"2", "1"}));
        QCOMPARE(wait(notebook.getKvDataCategories("c1")), QStringList{"b"});
        QCOMPARE(valuesOf(wait(notebook.searchKvData("c1", std::nullopt, Json()))), (QStringList{"2", "1"}));
        // Deleted through one notebook and looked up through the other, to show that both work on
        // the same rows.
        QCOMPARE(wait(notebook.deleteKvDataByKey("c1", "b", "z")), true);
        QVERIFY(!wait(service().notebook().getKvDataByKey("c1", "b", "z")).has_value());
        QCOMPARE(wait(notebook.deleteKvDataByCategory("c1", "b")), 1);
        QVERIFY(wait(service().notebook().getAllKvData("c1")).empty());
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
KOVRA_TEST_MAIN(TestDbNotebook)
#include "tst_db_notebook.moc"
