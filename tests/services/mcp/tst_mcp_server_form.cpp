// The logic of the MCP server form: validation, the header map, the stored row, the JSON
// import and the real connection test against a scripted MCP server.

#include "FakeMcpServer.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/Redact.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/mcp/McpClient.h"
#include "services/mcp/McpServerForm.h"
#include "services/mcp/McpServerService.h"

#include <QTcpServer>

using TestKit::wait;
using HeaderRows = QList<McpServerForm::HeaderRow>;

namespace {
QString dump(const Json &v) { return QString::fromStdString(v.dump()); }

// Puts the rows into one line, such as "Z=1|A=2", so that a single comparison covers keys, values,
// order and repeats.
QString rowsText(const HeaderRows &rows) {
    QStringList out;
    for (const auto &[k, v] : rows) out << k + QLatin1Char('=') + v;
    return out.join(QLatin1Char('|'));
}
} // namespace

class TestMcpServerForm : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first init(), which already switches the language and so needs the
    // service to be ready.
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        // Set again before each test and row, because the tests of the Chinese texts leave the
        // language switched, and the texts expected elsewhere are English.
        QVERIFY(TestKit::switchLanguage("en"));
    }

    // An empty error column means that the field is accepted. Name and URL are both checked in
    // each row, so a row also shows that a fault in one doesn't raise an error for the other.
    void validation_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("nameError");
        QTest::addColumn<QString>("urlError");
        // Blanks alone count as no name.
        QTest::newRow("blank name") << "  "
                                    << "https://h/mcp"
                                    << "Please enter server name"
                                    << "";
        QTest::newRow("empty url") << "n"
                                   << ""
                                   << ""
                                   << "Please enter MCP server URL";
        QTest::newRow("ftp") << "n"
                             << "ftp://h/mcp"
                             << ""
                             << "Please enter valid URL";
        // The third slash starts the path, so the host is empty although the scheme is right.
        QTest::newRow("no host") << "n"
                                 << "https:///mcp"
                                 << ""
                                 << "Please enter valid URL";
        // A blank inside the host makes the URL invalid, unlike blanks around it, which the last
        // row allows.
        QTest::newRow("not a uri") << "n"
                                   << "http://exa mple.com"
                                   << ""
                                   << "Please enter valid URL";
        // The scheme is compared without regard to case.
        QTest::newRow("capital scheme") << "n"
                                        << "HTTPS://h/mcp"
                                        << ""
                                        << "";
        // An address with a port and a query is fine, and the blanks around it, as left by
        // pasting, are no error.
        QTest::newRow("port and query") << "n"
                                        << " http://127.0.0.1:9/x?y=1 "
                                        << ""
                                        << "";
    }
    void validation() {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(QString, nameError);
        QFETCH(QString, urlError);
        // The validators return std::nullopt for a good value, which becomes the empty string of
        // the table.
        QCOMPARE(McpServerForm::validateName(name).value_or(QString()), nameError);
        QCOMPARE(McpServerForm::validateUrl(url).value_or(QString()), urlError);
    }

    void validationInChinese() {
        QVERIFY(TestKit::switchLanguage("zh"));
        // The same checks give Chinese texts after the switch, so the messages must be looked up
        // at the time of the call and not kept from an earlier one.
        QCOMPARE(McpServerForm::validateName(QString()).value_or(QString()), QStringLiteral("请输入服务器名称"));
        QCOMPARE(McpServerForm::validateUrl(QString()).value_or(QString()), QStringLiteral("请先输入服务器 URL"));
        QCOMPARE(McpServerForm::validateUrl(QStringLiteral("ftp://h")).value_or(QString()),
                 QStringLiteral("请输入有效的 URL 格式"));
    }

    void headersMap_data() {
        QTest::addColumn<HeaderRows>("rows");
        QTest::addColumn<QString>("stored");
        // "null" stands for std::nullopt: without a usable row there is no map at all, not an
        // empty one.
        QTest::newRow("none") << HeaderRows{} << "null";
        // A row with only one half filled in is dropped, whichever half it is; here nothing else
        // is left, so the result is none.
        QTest::newRow("empty value") << HeaderRows{{"k", ""}} << "null";
        QTest::newRow("empty key") << HeaderRows{{"", "v"}} << "null";
        // The last value wins but the key keeps its first place: "Authorization" becomes "b" and
        // still comes before "X".
        QTest::newRow("repeated key") << HeaderRows{{"Authorization", "a"}, {"X", "1"}, {"Authorization", "b"}}
                                      << R"({"Authorization":"b","X":"1"})";
        // Only a really empty key or value drops a row. A single blank is a key like any other,
        // and " v " isn't trimmed.
        QTest::newRow("order kept, blanks as typed")
            << HeaderRows{{"Z", "1"}, {" ", " v "}, {"A", "2"}} << R"({"Z":"1"," ":" v ","A":"2"})";
    }
    void headersMap() {
        QFETCH(HeaderRows, rows);
        QFETCH(QString, stored);
        const auto map = McpServerForm::headersMap(rows);
        QCOMPARE(map ? dump(*map) : QStringLiteral("null"), stored);
    }

    void storedRowAndItsHeaderRows() {
        // A time without a zone is local, and the row stores it just so, with milliseconds and no
        // offset.
        const QDateTime created = QDateTime(QDate(2024, 3, 5), QTime(9, 7));
        const QDateTime updated = created.addSecs(60);
        // Name and URL are given with blanks around them, which row() must trim before they are
        // stored.
        const Json row = McpServerForm::row("id1", " n ", " https://h/mcp ", Json{{"Z", "1"}, {"A", "2"}}, false,
                                            created, updated);
        Json expected = Json{{"id", "id1"}, {"name", "n"}, {"url", "https://h/mcp"}};
        // The row keeps the headers as one string of JSON text, not as a nested object, and the
        // active flag as 0 or 1.
        expected["headers"] = Json{{"Z", "1"}, {"A", "2"}}.dump();
        expected["is_active"] = 0;
        expected["created_at"] = "2024-03-05T09:07:00.000";
        expected["updated_at"] = "2024-03-05T09:08:00.000";
        // Compares the whole text, so the members have to come in this order as well.
        QCOMPARE(dump(row), dump(expected));
        // The way back for editing: the stored text is parsed into rows again, in the order they
        // were entered.
        QCOMPARE(rowsText(McpServerForm::headerRowsOf(row)), QStringLiteral("Z=1|A=2"));
        // No headers are stored as JSON null, not as the text "{}", and reading them back gives no
        // rows.
        const Json bare = McpServerForm::row("id1", "n", "u", std::nullopt, true, created, updated);
        QCOMPARE(dump(bare["headers"]), QStringLiteral("null"));
        QCOMPARE(dump(bare["is_active"]), QStringLiteral("1"));
        QVERIFY(McpServerForm::headerRowsOf(bare).isEmpty());
    }

    void import_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("headers");
        // Empty for an import that succeeds. An error that ends in ": " is only the start of the
        // message, with the details of the failure to follow.
        QTest::addColumn<QString>("error");
        QTest::newRow("empty servers") << R"({"mcpServers":{}})"
                                       << ""
                                       << ""
                                       << ""
                                       << "No server configuration found in the JSON";
        // "zeta" is taken because it comes first in the text, although "alpha" sorts before it.
        // Header values that aren't strings turn into their JSON text, so 1.0 stays "1.0" and null
        // becomes "null". The URL keeps its blanks here.
        QTest::newRow("first of two, values as text")
            << R"({"zeta":{"url":" https://z/mcp ","headers":{"n":5,"r":2.5,"f":1.0,"t":true,"x":null}},)"
               R"("alpha":{"url":"https://a/mcp"}})"
            << "zeta"
            << " https://z/mcp "
            << "n=5|r=2.5|f=1.0|t=true|x=null"
            << "";
        // The servers may be inside "mcpServers" or at the top level as in the row before. Once
        // the wrapper is there, its neighbours aren't taken for servers, and null headers count as
        // none.
        QTest::newRow("wrapped, other members ignored")
            << R"({"other":1,"mcpServers":{"w":{"type":"http","url":"https://w/mcp","headers":null}}})"
            << "w"
            << "https://w/mcp"
            << ""
            << "";
        // A server that is started by a command has no address to connect to, so the message names
        // the entry that can't be used.
        QTest::newRow("no url") << R"({"s":{"command":"npx"}})"
                                << ""
                                << ""
                                << ""
                                << "Server \"s\" has no url field";
        QTest::newRow("not json") << "not json"
                                  << ""
                                  << ""
                                  << ""
                                  << "JSON parse failed: ";
        // Valid JSON of the wrong shape is reported the same way as text that isn't JSON; this and
        // the rows below go through the levels from the top to the headers.
        QTest::newRow("list") << "[1]"
                              << ""
                              << ""
                              << ""
                              << "JSON parse failed: ";
        QTest::newRow("servers list") << R"({"mcpServers":[]})"
                                      << ""
                                      << ""
                                      << ""
                                      << "JSON parse failed: ";
        // A `url` of the wrong type is a parse failure, not the missing field of the "no url" row.
        QTest::newRow("url number") << R"({"s":{"url":5}})"
                                    << ""
                                    << ""
                                    << ""
                                    << "JSON parse failed: ";
        QTest::newRow("entry text") << R"({"s":"https://s"})"
                                    << ""
                                    << ""
                                    << ""
                                    << "JSON parse failed: ";
        QTest::newRow("headers list") << R"({"s":{"url":"u","headers":[]}})"
                                      << ""
                                      << ""
                                      << ""
                                      << "JSON parse failed: ";
    }
    void import() {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(QString, headers);
        QFETCH(QString, error);
        const McpServerForm::ImportResult result = McpServerForm::importFromJson(text);
        if (error.isEmpty()) {
            // Checked first, because the lines below read through the optional; on a failure the
            // message shows why the import was refused.
            QVERIFY2(result.server.has_value(), qPrintable(result.error));
            QCOMPARE(result.server->name, name);
            QCOMPARE(result.server->url, url);
            QCOMPARE(rowsText(result.server->headers), headers);
        } else {
            QVERIFY(!result.server);
            // The details may be worded in many ways, so only the beginning is compared, along
            // with the demand that something follows it.
            if (error.endsWith(QLatin1String(": "))) {
                QVERIFY2(result.error.startsWith(error) && result.error.size() > error.size(), qPrintable(result.error));
            } else {
                QCOMPARE(result.error, error);
            }
        }
    }

    void importTextsInChinese() {
        QVERIFY(TestKit::switchLanguage("zh"));
        QCOMPARE(McpServerForm::importFromJson(QStringLiteral(R"({"mcpServers":{}})")).error,
                 QStringLiteral("JSON 中未找到服务器配置"));
        // The server's name is put into the translated text too, so the placeholder has to survive
        // the translation.
        QCOMPARE(McpServerForm::importFromJson(QStringLiteral(R"({"s":{}})")).error,
                 QStringLiteral("服务器 \"s\" 缺少 url 字段"));
        QVERIFY(McpServerForm::importFromJson(QStringLiteral("x")).error.startsWith(QStringLiteral("JSON 解析失败: ")));
    }

    void connectionTestReachesTheServer() {
        FakeMcpServer mcp;
        // With a session the client has something to close, which makes the DELETE checked further
        // down possible.
        mcp.session = QStringLiteral("s-1");
        // The second tool has no description and must still be listed.
        mcp.pages = {Json::array({Json{{"name", "echo"}, {"description", "d"}, {"inputSchema", Json{{"type", "object"}}}},
                                  Json{{"name", "add"}, {"inputSchema", Json{{"type", "object"}}}}})};
        QVERIFY(mcp.start());
        const QString token = TestKit::markerSecret(7);
        // The URL has blanks around it, so it has to be trimmed before the connection is made,
        // just as it is when stored.
        const McpServerTestResult result = wait(
            McpServerForm::testConnection(QStringLiteral("  ") + mcp.url().toString() + QStringLiteral(" "),
                                          Json{{"Authorization", fromQString(token)}}));
        QVERIFY2(result.success(), qPrintable(result.message()));
        QCOMPARE(result.message(), QStringLiteral("Connection test successful!"));
        // The time in the middle differs from run to run, so only the count of tools and the unit
        // are compared.
        QVERIFY(McpServerForm::resultDetail(result).startsWith(QStringLiteral("2 tools · ")));
        QVERIFY(McpServerForm::resultDetail(result).endsWith(QStringLiteral(" ms")));
        bool sawHeader = false;
        for (const auto &r : mcp.http.requests())
            if (r.header("Authorization") == token.toUtf8()) sawHeader = true;
        QVERIFY(sawHeader);
        // The test connection must end its session. The DELETE may arrive after the result is
        // there, hence the wait instead of a plain comparison.
        QVERIFY(TestKit::waitFor([&] { return mcp.deletes == 1; }));
        // Redaction covers the whole token, so no part of it is left readable.
        QCOMPARE(redactSecrets(token), QStringLiteral("[redacted]"));

        const Json json = result.toJson();
        // Collects the keys as they are written, so their order is checked as well as their names.
        QStringList keys;
        for (const auto &item : json.items()) keys << QString::fromStdString(item.key());
        QCOMPARE(keys, (QStringList{"success", "message", "availableTools", "responseTime", "testedAt"}));
        QCOMPARE(dump(json["availableTools"]), QStringLiteral(R"(["echo","add"])"));
        QVERIFY(json["responseTime"].is_number_integer());
        QVERIFY(json["testedAt"].is_number_integer());
        // The JSON holds milliseconds since the epoch, the same moment as the result object.
        QCOMPARE(json["testedAt"].get<qint64>(), result.testedAt().toMSecsSinceEpoch());
    }

    void connectionTestFailures_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("ftp") << "ftp"
                             << "Connection test failed: Invalid URL: ftp://h";
        QTest::newRow("closed port") << "closed"
                                     << "Connection test failed: ";
        // The limit set for this row is 300 ms, which the message gives in whole seconds, hence
        // the 0.
        QTest::newRow("silent") << "silent"
                                << "Connection test failed: The server did not answer within 0 seconds";
    }
    void connectionTestFailures() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QString url = QStringLiteral("ftp://h");
        // Declared outside the branch so that it outlives the late answer, which the wait at the
        // end of the test lets run out. In the other rows it isn't started.
        FakeMcpServer silent;
        if (kind == QLatin1String("closed")) {
            // Listening for a moment gets a free port from the system; once it is closed, nothing
            // is expected to answer there and the connection fails.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            url = QStringLiteral("http://127.0.0.1:%1/mcp").arg(probe.serverPort());
            probe.close();
        } else if (kind == QLatin1String("silent")) {
            // Answers after 1200 ms, well beyond the limit of 300 ms set below, so the very first
            // step of the handshake already runs out of time.
            silent.answerDelayMs = 1200;
            QVERIFY(silent.start());
            url = silent.url().toString();
            McpServerService::setListTimeoutMsForTests(300);
        }
        const McpServerTestResult result = wait(McpServerForm::testConnection(url, std::nullopt));
        // Set back before the first check, since a failing check leaves the function at once and
        // the short limit would then stay on for the tests that follow.
        McpServerService::setListTimeoutMsForTests(0);
        QVERIFY(!result.success());
        if (message.endsWith(QLatin1String(": "))) {
            // The reason for a refused connection comes from the system or the network library, so
            // its wording isn't fixed, only that there is one.
            QVERIFY2(result.message().startsWith(message) && result.message().size() > message.size(),
                     qPrintable(result.message()));
        } else {
            QCOMPARE(result.message(), message);
        }
        // A failed test shows no count and no time, and its list of tools is null, which differs
        // from a server that has no tools.
        QVERIFY(McpServerForm::resultDetail(result).isEmpty());
        QCOMPARE(result.toJson()["availableTools"].is_null(), true);
        // An abandoned listing still ends (the silent server answers late).
        QVERIFY(TestKit::waitFor([] { return McpClient::exchangesInFlight() == 0; }));
    }
};

KOVRA_TEST_MAIN(TestMcpServerForm)
#include "tst_mcp_server_form.moc"
