// The agent's LivePage tools: listing, details, saving whole records and creation by a model
// (answer tags, templates, the configuration, pictures and the token budget).

#include "LanguageSwitch.h"
#include "LivePageTestSupport.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/livepage/LivePageTools.h"
#include "services/storage/StorageService.h"
#include "services/tools/ToolService.h"

using namespace LivePageTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

// Runs the tools as coroutines against stored preferences and a local HTTP server that plays the
// model, then compares whole JSON answers as text. Before a test, init() gives it an empty home,
// the English language and a started server. Tests that need a model call saveConfig() first,
// because it writes the server's address into the configuration, then register a route and call
// createByPrompt. They then check up to three things: the tool's own answer, the page a
// LivePageManager reads back, and the request the server received, through lastBody(). Error texts
// follow the current language, so the expected ones hold for English unless a test switches.
Json e(const char *text) { return Json{{"error", text}, {"success", false}}; }

// Wraps the text as the only choice of a chat completion. Building it as Json lets dump() escape
// the quotes and line breaks of the answer, which a hand-written string would need escaped by
// hand.
QByteArray openAiReply(const QString &text) {
    Json body = Json{
        {"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", fromQString(text)}}}}})}};
    return QByteArray::fromStdString(body.dump());
}

// Two slug tags, a switch in capitals and a code fence around everything. There is no note tag and
// no definition tag, so the saved page can show what an absent tag leaves behind. The text is
// UTF-8 and has to be read with fromUtf8().
const char *kAnswer = "```xml\n<KovraLivePageName>Status</KovraLivePageName>\n<KovraLivePageSlug>first</KovraLivePageSlug>\n"
                      "<KovraLivePageSlug>status-panel</KovraLivePageSlug>\n<KovraLivePageIcon>📊</KovraLivePageIcon>\n"
                      "<KovraLivePageShowIcon>TRUE</KovraLivePageShowIcon>\n"
                      "<KovraLivePageHtmlCode><html></html></KovraLivePageHtmlCode>\n"
                      "<KovraLivePageDataDemo>{\"hp\":1}</KovraLivePageDataDemo>\n```";

} // namespace

// The server lives from init() to cleanup(), so routes and recorded requests of one test do not
// reach the next.
class TestLivePageTools : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> m_server;

    Json run(QCoro::Task<Json> task) { return wait(std::move(task)); }
    // Saves one configuration as the whole list. Entries in changes replace the defaults key by
    // key: {"apiSpec": "claude"} swaps only the provider kind and keeps address, key and model.
    // The server must be running, since its address goes into apiBaseUrl.
    void saveConfig(const Json &changes = Json::object()) {
        Json config = Json{{"id", "c"},
                           {"name", "n"},
                           {"apiSpec", "openai"},
                           {"apiBaseUrl", fromQString(m_server->url(QStringLiteral("/v1")).toString())},
                           {"apiKey", "sk-test-1234"},
                           {"chatModel", "gen-m"},
                           {"isActive", "true"}};
        for (const auto &item : changes.items()) config[item.key()] = item.value();
        StorageService storage(Preferences::instance());
        wait(storage.apiConfigs().saveApiConfigs(Json::array({config})));
    }
    // Use it only after a tool call that reached the server; it parses the body of the latest
    // request.
    Json lastBody() const { return Json::parse(m_server->lastRequest().body.toStdString()); }

private slots:
    // Runs once before the first init(), which already switches the language.
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() { m_server.reset(); }

    void theFourToolsJoinTheCatalogue() {
        LivePageTools::registerCreators();
        const auto tools = wait(ToolService::instance().getChatBasicTools(QStringLiteral("c1")));
        QStringList names;
        for (const auto &tool : tools) names << tool.name;
        // Checks presence only, so the catalogue may hold other tools and any order.
        for (const char *name :
             {"get_livepage_list", "get_livepage_detail", "save_livepage", "create_livepage_by_prompt"})
            QVERIFY2(names.contains(QLatin1String(name)), name);
        // The service is one instance for the whole process, so its state is reset for whatever
        // runs after this test.
        ToolService::instance().resetForTests();
    }

    void emptyList() {
        QCOMPARE(dump(run(LivePageTools::list(Json::object()))),
                 dump(Json{{"livepages", Json::array()}, {"count", 0}, {"success", true}}));
    }

    void saveChecksTheSlugThenCreatesAndUpdates() {
        // The slug has capitals and a blank, so the save is refused.
        const Json page = Json{{"slug", "My Page"}, {"name", "N"}, {"html_code", "<p>"}};
        QCOMPARE(dump(run(LivePageTools::save(page))), dump(e("Invalid slug format")));
        // The same record again in Chinese: the error text is chosen when the tool runs. English
        // must be back before the comparisons below.
        QVERIFY(TestKit::switchLanguage("zh"));
        QCOMPARE(dump(run(LivePageTools::save(page))), dump(e("无效的 slug 格式")));
        QVERIFY(TestKit::switchLanguage("en"));

        Json good = Json{{"slug", "my-page"}, {"name", "N"}, {"html_code", "<p>"}, {"icon", "⭐"}, {"note", "n"}};
        QCOMPARE(dump(run(LivePageTools::save(good))),
                 dump(Json{{"message", "LivePage created"}, {"slug", "my-page"}, {"success", true}}));
        // Tells an absent field from an empty one. The icon is left out and keeps its stored star,
        // while the note is sent as "" and replaces "n".
        good.erase("icon");
        good["note"] = "";
        good["name"] = "M";
        // The slug is the key: saving "my-page" again updates the record, and the list below still
        // has one entry.
        QCOMPARE(dump(run(LivePageTools::save(good))),
                 dump(Json{{"message", "LivePage updated"}, {"slug", "my-page"}, {"success", true}}));
        const Json detail = run(LivePageTools::detail(Json{{"slug", "my-page"}}));
        QCOMPARE(dump(detail["success"]), QStringLiteral("true"));
        // dump() gives JSON text, so a string is compared with its quotes.
        QCOMPARE(dump(detail["livepage"]["icon"]), QStringLiteral("\"⭐\""));
        QCOMPARE(dump(detail["livepage"]["note"]), QStringLiteral("\"\""));
        QCOMPARE(dump(detail["livepage"]["name"]), QStringLiteral("\"M\""));

        const Json list = run(LivePageTools::list(Json::object()));
        // The description was not given in either save and is listed as an empty string, not as
        // null.
        QCOMPARE(dump(list["livepages"]),
                 dump(Json::array({Json{{"slug", "my-page"}, {"name", "M"}, {"description", ""}}})));
        QCOMPARE(dump(run(LivePageTools::detail(Json{{"slug", "none"}}))), dump(e("LivePage not found")));
        // A slug of the wrong type must come back as an error answer and not escape as an
        // exception. The wording is left open.
        QVERIFY(run(LivePageTools::save(Json{{"slug", 3}, {"name", "N"}, {"html_code", "h"}})).contains("error"));
    }

    void createByPromptUsesTheLastSlugOfTheAnswer() {
        saveConfig();
        m_server->on("POST", QStringLiteral("/v1/chat/completions"),
                     Response::json(openAiReply(QString::fromUtf8(kAnswer))));
        const Json result = run(LivePageTools::createByPrompt(Json{{"prompt", "a status panel"}}));
        QCOMPARE(dump(result),
                 dump(Json{{"message", "LivePage created successfully"}, {"slug", "status-panel"}, {"success", true}}));
        LivePageManager manager(Preferences::instance());
        const auto page = wait(manager.getLivePageBySlug(QStringLiteral("status-panel")));
        QVERIFY(page);
        QCOMPARE(page->icon(), std::optional<QString>(QStringLiteral("📊")));
        QCOMPARE(page->dataDemo(), std::optional<QString>(QStringLiteral("{\"hp\":1}")));
        // The answer had no note tag, so a new page has no note at all, which differs from an
        // empty one.
        QCOMPARE(page->note(), std::nullopt);
        const Json body = lastBody();
        QCOMPARE(dump(body["model"]), QStringLiteral("\"gen-m\""));
        // Message 0 is the system template, message 1 the user's prompt.
        QCOMPARE(dump(body["messages"][1]["content"]), QStringLiteral("\"a status panel\""));
        // The earlier slug tag must leave no page of its own.
        QVERIFY(!wait(manager.getLivePageBySlug(QStringLiteral("first"))));
    }

    void anAnswerWithoutTagsIsAnError() {
        saveConfig();
        // Plain text without tags: the tool hands the model's words back under ai_response, and
        // the check below shows that nothing was stored.
        m_server->on("POST", QStringLiteral("/v1/chat/completions"), Response::json(openAiReply("Sorry, no.")));
        QCOMPARE(dump(run(LivePageTools::createByPrompt(Json{{"prompt", "x"}}))),
                 dump(Json{{"error", "Failed to generate LivePage from AI response"},
                           {"ai_response", "Sorry, no."},
                           {"success", false}}));
        LivePageManager manager(Preferences::instance());
        QVERIFY(wait(manager.getAllLivePages()).isEmpty());
    }

    void withoutConfigurationTheErrorSaysSo() {
        StorageService storage(Preferences::instance());
        wait(storage.apiConfigs().saveApiConfigs(Json::array()));
        const Json result = run(LivePageTools::createByPrompt(Json{{"prompt", "x"}}));
        QCOMPARE(dump(result["success"]), QStringLiteral("false"));
        // Only a part of the message is compared; the whole answer is printed on failure.
        QVERIFY2(str(result, "error").contains(QLatin1String("No API configs")), qPrintable(dump(result)));
    }

    void anExistingBaseSlugChoosesTheModifier() {
        saveConfig();
        store(QStringLiteral("base"), QStringLiteral("Base"), QStringLiteral("<b>"), QStringLiteral("{\"a\":1}"));
        StorageService storage(Preferences::instance());
        // Two short templates make the choice visible: the system message starts with MOD for the
        // modifier and is GEN for the generator.
        wait(storage.lists().saveCustomPrompts(
            Json{{"livePageModifierPrompt", "MOD {{current_config}}"}, {"livePageGeneratorPrompt", "GEN"}}));
        // The name tag is empty and there is no HTML tag. Neither may wipe the stored page, so
        // "Base" and "<b>" are expected below.
        m_server->on("POST", QStringLiteral("/v1/chat/completions"),
                     Response::json(openAiReply("<KovraLivePageSlug>base</KovraLivePageSlug>"
                                                "<KovraLivePageName></KovraLivePageName>")));
        const Json result = run(LivePageTools::createByPrompt(Json{{"prompt", "x"}, {"base_slug", "base"}}));
        QCOMPARE(dump(result["message"]), QStringLiteral("\"LivePage updated successfully\""));
        // The record replaces the placeholder. The stored sample text appears as a nested object,
        // fields without a value as null, and the key order counts because the message is compared
        // as one string.
        QCOMPARE(dump(lastBody()["messages"][0]["content"]),
                 dump(Json("MOD {\"name\":\"Base\",\"slug\":\"base\",\"icon\":null,\"showIcon\":true,\"htmlCode\":"
                           "\"<b>\",\"dataDefine\":null,\"dataDemo\":{\"a\":1},\"note\":null}")));
        LivePageManager manager(Preferences::instance());
        const auto page = wait(manager.getLivePageBySlug(QStringLiteral("base")));
        QCOMPARE(page->name(), QStringLiteral("Base"));
        QCOMPARE(page->htmlCode(), QStringLiteral("<b>"));
        // The icon was null before, and the update leaves it present but empty, unlike the note of
        // a newly created page.
        QCOMPARE(page->icon(), std::optional<QString>(QString()));

        // A base slug without a page is no error; the request falls back to the generator
        // template.
        run(LivePageTools::createByPrompt(Json{{"prompt", "x"}, {"base_slug", "missing"}}));
        QCOMPARE(dump(lastBody()["messages"][0]["content"]), QStringLiteral("\"GEN\""));
    }

    void onlyWebAndInlinePicturesAreSent() {
        saveConfig(Json{{"visionModel", "eye-m"}});
        // The reply has no tags, so no page results; only the request matters here.
        m_server->on("POST", QStringLiteral("/v1/chat/completions"), Response::json(openAiReply("none")));
        // One web address, one local path and one inline picture. The local path must not appear
        // anywhere in the messages, and the other two must.
        run(LivePageTools::createByPrompt(
            Json{{"prompt", "x"},
                 {"image_urls", Json::array({"https://h/a.png", "file:///etc/passwd", "data:image/png;base64,AAAA"})}}));
        const Json body = lastBody();
        // Pictures move the request from chatModel to visionModel.
        QCOMPARE(dump(body["model"]), QStringLiteral("\"eye-m\""));
        const QString text = dump(body["messages"]);
        QVERIFY2(text.contains(QLatin1String("https://h/a.png")), qPrintable(text));
        QVERIFY(text.contains(QLatin1String("data:image/png;base64,AAAA")));
        QVERIFY(!text.contains(QLatin1String("passwd")));
    }

    void withoutMaxTokensThePageGetsRoom() {
        // This provider kind uses another path and another reply shape, hence the route on
        // /v1/messages.
        saveConfig(Json{{"apiSpec", "claude"}});
        m_server->on("POST", QStringLiteral("/v1/messages"),
                     Response::json(R"({"content":[{"type":"text","text":"none"}]})"));
        run(LivePageTools::createByPrompt(Json{{"prompt", "x"}}));
        QCOMPARE(dump(lastBody()["max_tokens"]), QStringLiteral("4096"));
        // The limit is stored as the text "2000" but must be sent as a number, so the expected
        // dump has no quotes. Without a limit the request above carries 4096.
        saveConfig(Json{{"apiSpec", "claude"}, {"maxTokens", "2000"}});
        run(LivePageTools::createByPrompt(Json{{"prompt", "x"}}));
        QCOMPARE(dump(lastBody()["max_tokens"]), QStringLiteral("2000"));
    }
};

KOVRA_TEST_MAIN(TestLivePageTools)
#include "tst_livepage_tools.moc"
