// The built-in tools against the npm references the build pins: every catalogue schema
// compiles under ajv (strict), and the HTML converter agrees with turndown on fixture pages.

#include "ToolTestSupport.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/tools/HtmlToMarkdown.h"
#include "services/tools/ToolService.h"

#include <QProcess>

using namespace ToolTest;

namespace {
// Runs a node script with JSON on standard input; its standard output parsed as JSON.
Json runNode(const char *script, const Json &input) {
    QProcess node;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets require() find the packages in that folder. The rest of the environment is copied from
    // the test process.
    env.insert(QStringLiteral("NODE_PATH"), QStringLiteral(KOVRA_NPM_DIR));
    node.setProcessEnvironment(env);
    node.start(QStringLiteral(KOVRA_NODE), {QStringLiteral("-e"), QString::fromUtf8(script)});
    // A node that does not start, or that runs past 30 seconds, gives a null value. The callers'
    // is_array() check turns that into a test failure.
    if (!node.waitForStarted(10000)) return Json();
    node.write(QByteArray::fromStdString(input.dump()));
    // The scripts do their work on the "end" event of standard input, so without this close node
    // would wait until the time limit.
    node.closeWriteChannel();
    if (!node.waitForFinished(30000)) return Json();
    // Parsing without exceptions gives a discarded value for broken output, which fails the
    // callers' is_array() check as well.
    return Json::parse(node.readAllStandardOutput().toStdString(), nullptr, false);
}

// Answers with one string per schema in input order: empty when it compiles, otherwise the tool's
// name and the message. The try sits inside the loop so that one bad schema does not hide the
// others.
const char *kAjv = R"JS(
const Ajv = require('ajv');
let text = '';
process.stdin.on('data', d => text += d).on('end', () => {
  const ajv = new Ajv({strict: true, validateFormats: false});
  const out = [];
  for (const s of JSON.parse(text)) {
    try { ajv.compile(s.schema); out.push(''); } catch (e) { out.push(s.name + ': ' + e.message); }
  }
  process.stdout.write(JSON.stringify(out));
});
)JS";

// Answers with a pair per page, in input order. The first converter's options must stay in step
// with HtmlToMarkdown::extractStyle(); the second uses turndown's defaults and is compared with
// defaultStyle().
const char *kTurndown = R"JS(
const T = require('turndown');
const extract = new T({headingStyle: 'atx', bulletListMarker: '-', codeBlockStyle: 'fenced', emDelimiter: '*', strongDelimiter: '**'});
const plain = new T();
let text = '';
process.stdin.on('data', d => text += d).on('end', () => {
  process.stdout.write(JSON.stringify(JSON.parse(text).map(h => [extract.turndown(h), plain.turndown(h)])));
});
)JS";
} // namespace

// Both tests send all their cases to a single node process and match the answers by position. They
// therefore check the size of the answer before looking at its entries.
class TestToolConformance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() { TestKit::freshHome(); }

    void schemasCompile() {
        Json input = Json::array();
        for (const ToolDefinition &tool : TestKit::wait(ToolService::instance().getChatBasicTools("c1")))
            input.push_back(Json{{"name", fromQString(tool.name)}, {"schema", tool.argumentSchema}});
        // The full-text search tool is created through a method of its own, so it is added by hand
        // to get the same check as the catalogue.
        input.push_back(Json{{"name", "search_chat_history"},
                             {"schema", ToolService::instance().createFullTextSearchTool("c1").argumentSchema}});
        const Json out = runNode(kAjv, input);
        QVERIFY2(out.is_array() && out.size() == input.size(), qPrintable(dump(out)));
        for (const Json &error : out) QVERIFY2(error == "", qPrintable(QString::fromStdString(error.dump())));
    }

    // Each fixture is converted in both styles, since headings, bullets, code blocks and emphasis
    // are written differently in them. Expected texts come from turndown at run time, so none are
    // stored here.
    void converterAgreesWithTurndown() {
        const QStringList fixtures = {
            "<h1>Title</h1><h2>Sub</h2><h3>Small</h3><p>text</p>",
            "<ul><li>a</li><li>b</li></ul><ol><li>one</li><li>two</li></ol>",
            "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>",
            "<pre><code>int x = 1;\nreturn x;</code></pre><p>after</p>",
            "<p>See <a href=\"https://example.org/a\">the page</a> and <em>more</em> <strong>here</strong>.</p>",
        };
        Json input = Json::array();
        for (const QString &html : fixtures) input.push_back(fromQString(html));
        const Json out = runNode(kTurndown, input);
        QVERIFY2(out.is_array() && out.size() == input.size(), qPrintable(dump(out)));
        for (qsizetype i = 0; i < fixtures.size(); ++i) {
            // Index 0 of the pair is the extraction style and index 1 the default one, in the
            // order the script builds them.
            QCOMPARE(HtmlToMarkdown::convert(fixtures[i], HtmlToMarkdown::extractStyle()),
                     toQString(out[size_t(i)][0].get<std::string>()));
            QCOMPARE(HtmlToMarkdown::convert(fixtures[i], HtmlToMarkdown::defaultStyle()),
                     toQString(out[size_t(i)][1].get<std::string>()));
        }
    }
};

KOVRA_TEST_MAIN(TestToolConformance)
#include "tst_tool_conformance.moc"
