// MCP server and LivePage rows.

#include "DbTestUtil.h"
#include "Fakes.h"
#include "TestKit.h"
#include "services/database/DbMcpLivePages.h"
#include "services/database/DbSchema.h"
#include "services/database/DbService.h"

using namespace DbTest;

namespace {
// JSON texts are written with single quotes here (q turns them into double quotes), which
// keeps them readable and out of the way of moc.
QString q(const char *text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"')); }

// One timestamp fills both times, so a single argument decides where the row stands in the list.
// The values are in stored form: is_active is 1, not true, and headers is null.
Json server(const char *id, const char *name, const char *created) {
    Json s = Json::object();
    s["id"] = id;
    s["name"] = name;
    s["url"] = "http://127.0.0.1:9/mcp";
    s["headers"] = nullptr;
    s["is_active"] = 1;
    s["created_at"] = created;
    s["updated_at"] = created;
    return s;
}

// created_at is the same for every page and only updated_at varies, so an order that the tests see
// among pages comes from the update time.
Json page(const char *id, const char *slug, qint64 updated) {
    Json p = Json::object();
    p["id"] = id;
    p["name"] = std::string("Page ") + id;
    p["slug"] = slug;
    p["icon"] = nullptr;
    p["show_icon"] = 1;
    p["html_code"] = "<p>hi</p>";
    p["data_define"] = nullptr;
    p["data_demo"] = nullptr;
    p["note"] = nullptr;
    p["created_at"] = 1;
    p["updated_at"] = updated;
    return p;
}

// Keeps the order of the rows, so a comparison with a list of ids checks the sorting as well as
// which rows are there.
QStringList idsOf(const std::vector<Json> &rows) {
    QStringList out;
    for (const Json &r : rows) out << text(r.at("id"));
    return out;
}

} // namespace

class TestDbMcpLivePages : public QObject {
    Q_OBJECT

    DbService *m_service = nullptr;
    DbService &service() { return *m_service; }

private slots:
    // The connection is shared between schemas, so the shared one is closed before the home
    // changes; otherwise a test could go on working on the previous test's file.
    void init() {
        closeShared();
        TestKit::freshHome();
        m_service = new DbService;
    }
    // Qt Test runs this after a failed test too, so the next init always starts without a service.
    void cleanup() {
        delete m_service;
        m_service = nullptr;
        closeShared();
    }

    void mcpServers() {
        wait(service().mcpLivePages().insertMcpServer(server("a", "A", "2024-01-01T00:00:00.000")));
        wait(service().mcpLivePages().insertMcpServer(server("b", "B", "2024-02-01T00:00:00.000")));
        // The newest server comes first: b is from February, a from January.
        QCOMPARE(idsOf(wait(service().mcpLivePages().getAllMcpServers())), (QStringList{"b", "a"}));

        // Has the id of an existing server and leaves out headers and is_active. Inserting it must
        // replace the row as a whole rather than fail or merge.
        Json replacement = Json::object();
        replacement["id"] = "a";
        replacement["name"] = "A2";
        replacement["url"] = "http://127.0.0.1:9/other";
        replacement["created_at"] = "2024-03-01T00:00:00.000";
        replacement["updated_at"] = "2024-03-01T00:00:00.000";
        wait(service().mcpLivePages().insertMcpServer(replacement));
        const auto all = wait(service().mcpLivePages().getAllMcpServers());
        // The replacement brought its own created_at, March, so a now stands before b.
        QCOMPARE(idsOf(all), (QStringList{"a", "b"}));
        // is_active was 1 in the first row and is 0 here, so a column left out gets its default
        // and does not keep the old value. Comparing the whole text also fixes the order of the
        // keys.
        QCOMPARE(
            dumpOf(all[0]),
            q("{'id':'a','name':'A2','url':'http://127.0.0.1:9/other','headers':null,'is_active':0,'created_at':'2024-03-01T00:00:00.000','updated_at':'2024-03-01T00:00:00.000'}"));

        // Only the columns named here are to change. The headers go in as a JSON object and are
        // read back as its text.
        Json change = Json::object();
        change["is_active"] = 1;
        change["headers"] = Json::parse(q("{'X':'y'}").toStdString());
        wait(service().mcpLivePages().updateMcpServer("b", change));
        // Index 1 is b, because a was moved to the front by its March date.
        const Json b = wait(service().mcpLivePages().getAllMcpServers())[1];
        QCOMPARE(text(b["headers"]), q("{'X':'y'}"));
        QCOMPARE(b["is_active"].get<qint64>(), 1);

        // An unknown id is no error for an update or a delete: both calls finish normally and
        // together leave two log lines. The capture starts here so that only these calls are
        // counted.
        LogCapture log;
        wait(service().mcpLivePages().updateMcpServer("none", change));
        wait(service().mcpLivePages().deleteMcpServer("none"));
        QCOMPARE(log.count("no server"), 2);
        wait(service().mcpLivePages().deleteMcpServer("a"));
        QCOMPARE(idsOf(wait(service().mcpLivePages().getAllMcpServers())), QStringList{"b"});
    }

    void unknownColumnsAreRefused() {
        Json bad = server("a", "A", "2024-01-01T00:00:00.000");
        // The keys of the object name the columns, and SQL cannot bind a column name as a
        // parameter. This key would close the column list and go on with SQL of its own, so it has
        // to be refused as an unknown column.
        bad["name) VALUES ('x'); --"] = "y";
        LogCapture log;
        const auto error = failureOf(service().mcpLivePages().insertMcpServer(bad));
        QVERIFY(error.has_value());
        QVERIFY2(error->contains("has no column"), qPrintable(*error));
        QCOMPARE(log.count("DbService.insertMcpServer - "), 1);
        QVERIFY(wait(service().mcpLivePages().getAllMcpServers()).empty());
        Json change = Json::object();
        change["id = id; --"] = 1;
        // There is no server a at this point, but that alone would only be logged, as mcpServers
        // shows. The failure therefore comes from the column name.
        QVERIFY(failureOf(service().mcpLivePages().updateMcpServer("a", change)).has_value());
        Json pageRow = page("p", "s", 1);
        // A plain word is refused as well: what counts is whether the table has the column, not
        // which characters the name holds.
        pageRow["evil"] = 1;
        QVERIFY(failureOf(service().mcpLivePages().saveLivePage(pageRow)).has_value());
    }

    void slugs() {
        wait(service().mcpLivePages().saveLivePage(page("A", "alpha", 1)));
        wait(service().mcpLivePages().saveLivePage(page("B", "beta", 2)));
        // The second argument is the page that asks, and its own slug does not count as taken. A
        // holds alpha, so the answer is false for A and true for B; without an id any holder
        // counts.
        QCOMPARE(wait(service().mcpLivePages().livePageSlugExists("alpha", QString("A"))), false);
        QCOMPARE(wait(service().mcpLivePages().livePageSlugExists("alpha", QString("B"))), true);
        QCOMPARE(wait(service().mcpLivePages().livePageSlugExists("alpha")), true);
        QCOMPARE(wait(service().mcpLivePages().livePageSlugExists("gamma")), false);
        QCOMPARE(text(wait(service().mcpLivePages().getLivePageBySlug("beta"))->at("id")), QStringLiteral("B"));
        // An unknown slug or id gives an empty optional, not a failure.
        QVERIFY(!wait(service().mcpLivePages().getLivePageBySlug("gamma")).has_value());
        QVERIFY(!wait(service().mcpLivePages().getLivePageById("C")).has_value());
    }

    void newPageWithATakenSlugFails() {
        wait(service().mcpLivePages().saveLivePage(page("B", "beta", 2)));
        LogCapture log;
        // C is a new id with the slug of B. Unlike insertMcpServer with a known id, the save must
        // not make room by replacing the row in the way, so B has to be there unchanged
        // afterwards.
        const auto error = failureOf(service().mcpLivePages().saveLivePage(page("C", "beta", 3)));
        QVERIFY(error.has_value());
        QVERIFY2(error->contains("UNIQUE"), qPrintable(*error));
        QCOMPARE(log.count("DbService.saveLivePage - 保存LivePage失败: "), 1);
        QCOMPARE(idsOf(wait(service().mcpLivePages().getLivePages())), QStringList{"B"});
        QCOMPARE(text(wait(service().mcpLivePages().getLivePageById("B"))->at("slug")), QStringLiteral("beta"));
    }

    void savingUpdatesAndOrders() {
        // 999 and 1000 differ in length on purpose: compared as text, 999 would count as the
        // larger and A would come first. B first shows that the times are compared as numbers.
        wait(service().mcpLivePages().saveLivePage(page("A", "alpha", 999)));
        wait(service().mcpLivePages().saveLivePage(page("B", "beta", 1000)));
        QCOMPARE(idsOf(wait(service().mcpLivePages().getLivePages())), (QStringList{"B", "A"}));
        // The id is known, so the save changes the row instead of adding one, and the update time
        // 1001 moves A ahead of B with its 1000.
        Json edit = page("A", "alpha2", 1001);
        edit["data_demo"] = "{}";
        wait(service().mcpLivePages().saveLivePage(edit));
        const auto pages = wait(service().mcpLivePages().getLivePages());
        QCOMPARE(idsOf(pages), (QStringList{"A", "B"}));
        QCOMPARE(text(pages[0]["slug"]), QStringLiteral("alpha2"));
        QCOMPARE(text(pages[0]["data_demo"]), QStringLiteral("{}"));
        QVERIFY(pages[0]["updated_at"].is_number_integer());
        QVERIFY(
            failureOf(service().mcpLivePages().saveLivePage(page("A", "beta", 1002))).has_value()); // update onto B's slug
        wait(service().mcpLivePages().deleteLivePage("A"));
        QCOMPARE(idsOf(wait(service().mcpLivePages().getLivePages())), QStringList{"B"});
    }

    // The MCP and LivePage class on a schema of its own works on the file and connection of
    // the service.
    void mcpLivePagesOnTheirOwnSchema() {
        DbSchema schema;
        DbMcpLivePages tables(schema);
        // Compares the pointers: both schemas hand out the very same connection, not two
        // connections to one file.
        QCOMPARE(wait(schema.database()).get(), wait(service().database()).get());
        wait(tables.insertMcpServer(server("a", "A", "2024-01-01T00:00:00.000")));
        QCOMPARE(idsOf(wait(service().mcpLivePages().getAllMcpServers())), QStringList{"a"});
        wait(service().mcpLivePages().deleteMcpServer("a"));
        QVERIFY(wait(tables.getAllMcpServers()).empty());

        wait(tables.saveLivePage(page("p1", "slug-1", 1)));
        QVERIFY(wait(service().mcpLivePages().livePageSlugExists("slug-1")));
        // p1 itself holds the slug, so with p1 left out of the search it is free.
        QVERIFY(!wait(tables.livePageSlugExists("slug-1", QStringLiteral("p1"))));
        QVERIFY(wait(tables.getLivePageBySlug("slug-1")).has_value());
        wait(tables.deleteLivePage("p1"));
        QVERIFY(!wait(service().mcpLivePages().getLivePageById("p1")).has_value());
    }
};

KOVRA_TEST_MAIN(TestDbMcpLivePages)
#include "tst_db_mcp_live_pages.moc"
