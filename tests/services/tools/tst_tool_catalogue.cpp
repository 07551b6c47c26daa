// The catalogue of a chat: order, the creators of later entries, the image-search key, the
// full-text search test and binding tool records back to their handlers.

#include "FakeMemoryIndex.h"
#include "StorageTestUtil.h"
#include "ToolTestSupport.h"
#include "core/LogHandler.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "services/tools/ToolService.h"

using namespace ToolTest;
using TestKit::wait;

namespace {
// Keeps the order of the tools, so the comparisons below check position as well as presence.
QStringList namesOf(const QList<ToolDefinition> &tools) {
    QStringList out;
    for (const ToolDefinition &t : tools) out << t.name;
    return out;
}

ToolDefinition doubleTool(const QString &name) {
    ToolDefinition t;
    t.name = name;
    t.description = QStringLiteral("double");
    t.binding = Json{{"creator", fromQString(name)}};
    t.handler = [](Json) -> QCoro::Task<Json> { co_return Json{{"success", true}}; };
    return t;
}

// The ten names the chat catalogue gives when no creator is registered. Other tests pick entries
// by position, such as [6] for character_notebook and [9] for custom_notebook, so a change of
// order here means changing those indexes too.
const QStringList kBase = {"calculator",     "scrape_webpage",      "read_calendar_events", "add_calendar_event",
                           "list_calendars", "query_chat_messages", "character_notebook",   "scene_notebook",
                           "item_notebook",  "custom_notebook"};
// These join the list after kBase, in this order, once creators are registered for them. Image
// search is kept apart because it needs a stored key as well as a creator.
const QStringList kLater = {"generate_image", "get_livepage_list", "get_livepage_detail", "save_livepage",
                            "create_livepage_by_prompt"};
} // namespace

// Works on the one shared ToolService, so creators, the memory index factory and any state built
// from them would carry over from test to test. init() and cleanup() therefore both reset the
// service and the factory, and each test registers what it needs.
class TestToolCatalogue : public QObject {
    Q_OBJECT

    ToolService &tools() { return ToolService::instance(); }
    // Captures the name by value because the service keeps the creator after the loop variable is
    // gone. The creator's own argument is ignored.
    void registerDoubles() {
        for (const QString &name : kLater + QStringList{"search_unsplash_images"})
            tools().registerCreator(name, [name](const QString &) { return doubleTool(name); });
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        // schemaText() compares English descriptions, so the language is set before a test builds
        // tools.
        QVERIFY(TestKit::switchLanguage("en"));
        tools().resetForTests();
        PersistentMemoryIndex::setFactory({});
    }
    void cleanup() {
        tools().resetForTests();
        PersistentMemoryIndex::setFactory({});
    }

    // Asks twice for the same chat with no reset between. The first list has 15 names; after the
    // key is saved the second has 16, with image search last, so the key has to be looked up again
    // on the second call.
    void orderWithLaterCreators() {
        registerDoubles();
        QCOMPARE(namesOf(wait(tools().getChatBasicTools("c1"))), kBase + kLater);
        StorageService storage(Preferences::instance());
        wait(storage.moments().saveMomentsUnsplashAccessKey(QStringLiteral("k")));
        QCOMPARE(namesOf(wait(tools().getChatBasicTools("c1"))), kBase + kLater + QStringList{"search_unsplash_images"});
    }

    // A vault that cannot be read must cost the catalogue just the image search: the other entries
    // stay in place and the failure goes to the log.
    void unreadableMomentsSettingsLeaveImageSearchOut() {
        registerDoubles();
        auto vault = std::make_unique<StorageTest::MemoryVault>();
        // Set before the move, which hands the vault over and leaves this pointer empty.
        vault->failReads = true;
        KeyVault::replace(std::move(vault));
        QStringList log;
        setLogCapture([&log](const QString &line) { log << line; });
        const QStringList names = namesOf(wait(tools().getChatBasicTools("c1")));
        // Capture and vault are global, and the capture refers to a local list. Both are put back
        // before the checks, because a failing QCOMPARE returns at once and would leave them in
        // place for later tests.
        setLogCapture({});
        KeyVault::replace(nullptr);
        QCOMPARE(names, kBase + kLater);
        QVERIFY2(log.join('\n').contains(QStringLiteral("🔧 [工具服务] 获取朋友圈配置失败: secure store unavailable")),
                 qPrintable(log.join('\n')));
    }

    // The counterpart of orderWithLaterCreators(): a stored key alone adds nothing when no creator
    // is registered.
    void laterEntriesAbsentWithoutCreators() {
        StorageService storage(Preferences::instance());
        wait(storage.moments().saveMomentsUnsplashAccessKey(QStringLiteral("k")));
        QCOMPARE(namesOf(wait(tools().getChatBasicTools("c1"))), kBase);
    }

    // Compares schemas as dumped text, which pins the order of the keys as well as their values.
    void schemaText() {
        const QList<ToolDefinition> basic = tools().getBasicTools();
        QCOMPARE(
            dump(basic[1].argumentSchema["properties"]["timeout"]),
            QStringLiteral(
                R"J({"type":"integer","description":"Request timeout (in seconds)","minimum":5,"maximum":60,"default":15})J"));
        QCOMPARE(dump(basic[0].argumentSchema["required"]), QStringLiteral(R"(["operation","a"])"));
        // A tool without mandatory arguments leaves the key out rather than giving an empty list.
        QVERIFY(!basic[2].argumentSchema.contains("required"));
        const auto custom = wait(tools().getChatBasicTools("c1"))[9];
        QCOMPARE(
            dump(custom.argumentSchema["properties"]["query_type"]),
            QStringLiteral(
                R"J({"type":"string","enum":["by_key","by_category"],"description":"Query type: by_key (query by key), by_category (query by category)","default":"by_key"})J"));
        // This description is expected in Chinese although init() chose English.
        QCOMPARE(
            dump(custom.argumentSchema["properties"]["json_query"]),
            QStringLiteral(
                "{\"type\":\"array\",\"items\":{\"type\":\"string\"},\"description\":\"JSON查询，如 [\\\"age\\\",\\\">\\\",\\\"15\\\"]，可选\"}"));
    }

    // Texts are fixed when a tool is built. The list made under "zh" keeps its Chinese text after
    // the switch, and a list built afterwards is in English.
    void descriptionsFollowLanguageWhenBuilt() {
        QVERIFY(TestKit::switchLanguage("zh"));
        const QList<ToolDefinition> zh = tools().getBasicTools();
        QCOMPARE(zh[0].description, QStringLiteral("执行基本的数学计算"));
        QVERIFY(TestKit::switchLanguage("en"));
        QCOMPARE(zh[0].description, QStringLiteral("执行基本的数学计算"));
        QCOMPARE(tools().getBasicTools()[0].description, QStringLiteral("Perform basic mathematical calculations"));
    }

    // Walks through no index, an empty index and a filled one. The index is initialized once,
    // while its count is read again on later calls.
    void fullTextSearchAvailability() {
        QCOMPARE(wait(tools().isFullTextSearchAvailable("c1")), false); // no index registered
        auto index = std::make_shared<FakeMemoryIndex>();
        // The test shares ownership of the index, so changing count here changes what the service
        // sees.
        PersistentMemoryIndex::setFactory([index](std::shared_ptr<DbService>) { return index; });
        QCOMPARE(wait(tools().isFullTextSearchAvailable("c1")), false); // retried, empty
        index->count = 2;
        QCOMPARE(wait(tools().isFullTextSearchAvailable("c1")), true);
        QCOMPARE(index->initializations, 1);
    }

    void concurrentFirstCallsShareOneInit() {
        auto index = std::make_shared<FakeMemoryIndex>();
        index->count = 1;
        PersistentMemoryIndex::setFactory([index](std::shared_ptr<DbService>) { return index; });
        bool a = false, b = false;
        int done = 0;
        // Kept in a named variable because a coroutine lambda reaches its captures through the
        // lambda object, which must still exist when the coroutine resumes.
        auto run = [&](bool &out) -> QCoro::Task<> {
            out = co_await tools().isFullTextSearchAvailable("c1");
            ++done;
        };
        // QCoro tasks start at once, so both calls have begun before waitFor() lets the event loop
        // run. Two separate initializations would show in the counter.
        auto first = run(a);
        auto second = run(b);
        QVERIFY(TestKit::waitFor([&] { return done == 2; }));
        QVERIFY(a && b);
        QCOMPARE(index->initializations, 1);
    }

    // Follows a tool to its record and back: the binding names the creator, and bind() uses it to
    // return a tool whose handler really runs, here 1 + 1 = 2.0.
    void recordsBindBack() {
        const Json record = tools().getBasicTools()[0].toRecord();
        QCOMPARE(dump(record["binding"]), QStringLiteral(R"({"creator":"calculator"})"));
        const auto bound = tools().bind(record);
        QVERIFY(bound.has_value());
        QCOMPARE(call(*bound, parse(R"({"operation":"add","a":1,"b":1})"))["result"].get<double>(), 2.0);
        // Tools tied to a chat also keep its id in the binding, so that they can be rebuilt for
        // the same chat.
        const Json notebook = wait(tools().getChatBasicTools("c7"))[6].toRecord();
        QCOMPARE(dump(notebook["binding"]), QStringLiteral(R"({"creator":"character_notebook","chatId":"c7"})"));
        // An unknown creator and a record without a binding both give an empty optional.
        QVERIFY(!tools().bind(Json{{"name", "x"}, {"binding", Json{{"creator", "nope"}}}}).has_value());
        QVERIFY(!tools().bind(Json{{"name", "x"}}).has_value());
    }

    // Text that is not JSON comes back as a JSON string, hence the extra quotes in the second
    // dump.
    void tryDecode() {
        QCOMPARE(dump(ToolService::tryDecode(QStringLiteral("[1,2]"))), QStringLiteral("[1,2]"));
        QCOMPARE(dump(ToolService::tryDecode(QStringLiteral("not json"))), QStringLiteral("\"not json\""));
    }
};

KOVRA_TEST_MAIN(TestToolCatalogue)
#include "tst_tool_catalogue.moc"
