/*
 * Offers LivePages to a chat model as four tools: list the pages, read one by slug, save one from
 * given fields, and have a model write or change one from a prompt. registerCreators binds each
 * tool name to a create function, which builds the definition and hooks its handler to the
 * matching coroutine. The coroutines share no state: each builds its own manager over Preferences,
 * and pages are looked up by slug. Both writing paths look the slug up first to choose between
 * creating and updating. Results are JSON objects with a success flag, and a std::exception
 * becomes such an answer instead of reaching the caller.
 */
#include "services/livepage/LivePageTools.h"

#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/ai_factory/ChatService.h"
#include "services/livepage/LivePageManager.h"
#include "services/storage/StorageService.h"
#include "services/tools/ToolArgs.h"
#include "services/tools/ToolSchema.h"
#include "services/tools/ToolService.h"
#include "utils/prompts/LivePagePrompts.h"
#include "utils/prompts/PromptOverrides.h"
#include "utils/prompts/PromptTemplates.h"

#include <exception>
#include <stdexcept>

namespace {

// Counterpart of saved(): callers tell the two apart by success, and error holds text meant to be
// read, not a code.
Json failure(const QString &error) {
    Json out = Json::object();
    out["error"] = fromQString(error);
    out["success"] = false;
    return out;
}

QString invalidSlug() { return L("无效的 slug 格式", "Invalid slug format"); }
QString saveFailed() { return L("保存 LivePage 失败", "Failed to save LivePage"); }
QString slugDescription() { return L("LivePage 的唯一标识符 (slug)", "The unique identifier (slug) of the LivePage"); }

// Keeps the key in the answer with null when the page has no value, so a reader need not tell a
// missing key from an unset field.
Json orNull(const std::optional<QString> &text) { return text ? Json(fromQString(*text)) : Json(nullptr); }

// Entries that are not strings are skipped, and anything but an object gives an empty map, so
// damaged custom prompts leave the built-in templates in use instead of failing the request.
PromptOverrideMap overridesOf(const Json &prompts) {
    PromptOverrideMap map;
    if (!prompts.is_object()) return map;
    for (auto it = prompts.begin(); it != prompts.end(); ++it)
        if (it.value().is_string()) map.insert(toQString(it.key()), toQString(it.value().get<std::string>()));
    return map;
}

// The page a modifier request starts from: the eight fields, the data texts decoded where
// they are JSON.
QString currentConfigOf(const LivePageConfig &page) {
    // All eight keys are written even when a value is unset, so the model sees the full shape of a
    // page. A data text such as {"n":1} goes in as a nested object, not as a quoted string full of
    // escapes.
    Json config = Json::object();
    config["name"] = fromQString(page.name());
    config["slug"] = fromQString(page.slug());
    config["icon"] = orNull(page.icon());
    config["showIcon"] = page.showIcon();
    config["htmlCode"] = fromQString(page.htmlCode());
    config["dataDefine"] = page.dataDefine() ? ToolService::tryDecode(*page.dataDefine()) : Json(nullptr);
    config["dataDemo"] = page.dataDemo() ? ToolService::tryDecode(*page.dataDemo()) : Json(nullptr);
    config["note"] = orNull(page.note());
    return dumpJson(config);
}

// Reference pictures the model may see: web addresses and inline pictures only, never a
// local file a model named.
bool isSendableImage(const QString &url) {
    const QString lower = url.trimmed().toLower();
    return lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")) ||
           lower.startsWith(QLatin1String("data:image/"));
}

// The answer of a stored page.
Json saved(const QString &message, const QString &slug) {
    // The slug goes back with the message because in createByPrompt the model picks it, and the
    // caller needs it to find the page again.
    Json out = Json::object();
    out["message"] = fromQString(message);
    out["slug"] = fromQString(slug);
    out["success"] = true;
    return out;
}

// Turns the empty text of a field the reply left blank into no value, so a new page stores the
// field as unset rather than as an empty text.
std::optional<QString> nonEmpty(const QString &text) {
    if (text.isEmpty()) return std::nullopt;
    return text;
}

} // namespace

// The name registered here is repeated in the tool's name and in the creator entry of its binding;
// change all three together. The creators ignore their text argument, so a tool's definition does
// not depend on it.
void LivePageTools::registerCreators() {
    auto &tools = ToolService::instance();
    tools.registerCreator(QStringLiteral("get_livepage_list"),
                          [](const QString &) { return createGetLivePageListTool(); });
    tools.registerCreator(QStringLiteral("get_livepage_detail"),
                          [](const QString &) { return createGetLivePageDetailTool(); });
    tools.registerCreator(QStringLiteral("save_livepage"), [](const QString &) { return createUpsertLivePageTool(); });
    tools.registerCreator(QStringLiteral("create_livepage_by_prompt"),
                          [](const QString &) { return createLivePageByPromptTool(); });
}

ToolDefinition LivePageTools::createGetLivePageListTool() {
    ToolDefinition tool;
    tool.name = QStringLiteral("get_livepage_list");
    tool.description = L("获取可用 LivePage 列表", "Get list of available LivePages");
    tool.argumentSchema = ToolSchema::object(Json::object());
    tool.binding = Json{{"creator", "get_livepage_list"}, {"chatId", ""}};
    // The lambda is no coroutine itself; it only moves the arguments into one and hands back its
    // task, so nothing here has to outlive the call.
    tool.handler = [](Json args) { return list(std::move(args)); };
    return tool;
}

ToolDefinition LivePageTools::createGetLivePageDetailTool() {
    ToolDefinition tool;
    tool.name = QStringLiteral("get_livepage_detail");
    tool.description = L("根据 slug 获取 LivePage 详情", "Get details of a LivePage by slug");
    Json props = Json::object();
    props["slug"] = ToolSchema::property("string", slugDescription());
    tool.argumentSchema = ToolSchema::object(std::move(props), {QStringLiteral("slug")});
    tool.binding = Json{{"creator", "get_livepage_detail"}, {"chatId", ""}};
    tool.handler = [](Json args) { return detail(std::move(args)); };
    return tool;
}

ToolDefinition LivePageTools::createUpsertLivePageTool() {
    using ToolSchema::property;
    ToolDefinition tool;
    tool.name = QStringLiteral("save_livepage");
    tool.description = L("创建或更新 LivePage", "Create or update a LivePage");
    Json props = Json::object();
    props["slug"] = property("string", slugDescription());
    props["name"] = property("string", L("LivePage 的名称", "The name of the LivePage"));
    props["html_code"] = property("string", L("LivePage 的 HTML 代码", "The HTML code of the LivePage"));
    props["icon"] = property("string", L("LivePage 的图标（可选）", "The icon of the LivePage (optional)"));
    props["data_define"] = property("string",
                                    L("LivePage 的数据定义（可选）", "The data definition of the LivePage (optional)"));
    props["data_demo"] = property("string", L("LivePage 的演示数据（可选）", "The demo data of the LivePage (optional)"));
    props["note"] = property("string", L("LivePage 的备注（可选）", "Note for the LivePage (optional)"));
    // Only these three are required. The other fields may be left out, and on an existing page
    // save() then keeps what is stored.
    tool.argumentSchema = ToolSchema::object(
        std::move(props), {QStringLiteral("slug"), QStringLiteral("name"), QStringLiteral("html_code")});
    tool.binding = Json{{"creator", "save_livepage"}, {"chatId", ""}};
    tool.handler = [](Json args) { return save(std::move(args)); };
    return tool;
}

ToolDefinition LivePageTools::createLivePageByPromptTool() {
    using ToolSchema::property;
    ToolDefinition tool;
    tool.name = QStringLiteral("create_livepage_by_prompt");
    tool.description = L("使用自然语言描述创建或修改 LivePage",
                         "Create or modify a LivePage using natural language prompt");
    Json props = Json::object();
    props["prompt"] = property(
        "string", L("要创建或修改的 LivePage 的描述", "The description of the LivePage to create or modify"));
    props["base_slug"] = property(
        "string", L("要修改的现有 LivePage 的 slug（可选）", "The slug of the existing LivePage to modify (optional)"));
    // Asks for strings, but a model need not obey the schema, so createByPrompt checks the list
    // and each item again.
    props["image_urls"] = property("array", L("参考图片 URL 列表（可选）", "List of reference image URLs (optional)"),
                                   Json{{"items", Json{{"type", "string"}}}});
    tool.argumentSchema = ToolSchema::object(std::move(props), {QStringLiteral("prompt")});
    tool.binding = Json{{"creator", "create_livepage_by_prompt"}, {"chatId", ""}};
    tool.handler = [](Json args) { return createByPrompt(std::move(args)); };
    return tool;
}

QCoro::Task<Json> LivePageTools::list(Json) {
    try {
        // A local of the coroutine lives in its frame, so the manager outlasts the wait below.
        LivePageManager manager(Preferences::instance());
        const QList<LivePageConfig> pages = co_await manager.getAllLivePages();
        Json items = Json::array();
        for (const LivePageConfig &page : pages) {
            Json item = Json::object();
            item["slug"] = fromQString(page.slug());
            item["name"] = fromQString(page.name());
            // The page's note serves as its description. The HTML and data stay out of the list to
            // keep it short; detail() gives the full record.
            item["description"] = orNull(page.note());
            items.push_back(std::move(item));
        }
        Json out = Json::object();
        out["livepages"] = std::move(items);
        out["count"] = pages.size();
        out["success"] = true;
        co_return out;
    } catch (const std::exception &e) {
        co_return failure(ToolArgs::failureText(e));
    }
}

// Takes the arguments by value so that the coroutine frame owns them; a reference could dangle
// once the handler lambda has returned.
QCoro::Task<Json> LivePageTools::detail(Json args) {
    try {
        const QString slug = ToolArgs::requiredText(args, "slug");
        LivePageManager manager(Preferences::instance());
        const auto page = co_await manager.getLivePageBySlug(slug);
        // An unknown slug is an ordinary answer with success false, not an exception.
        if (!page) co_return failure(L("未找到 LivePage", "LivePage not found"));
        Json out = Json::object();
        out["livepage"] = page->toJson();
        out["success"] = true;
        co_return out;
    } catch (const std::exception &e) {
        co_return failure(ToolArgs::failureText(e));
    }
}

QCoro::Task<Json> LivePageTools::save(Json args) {
    try {
        const QString slug = ToolArgs::requiredText(args, "slug");
        const QString name = ToolArgs::requiredText(args, "name");
        const QString html = ToolArgs::requiredText(args, "html_code");
        const auto icon = ToolArgs::text(args, "icon");
        const auto dataDefine = ToolArgs::text(args, "data_define");
        const auto dataDemo = ToolArgs::text(args, "data_demo");
        const auto note = ToolArgs::text(args, "note");
        // Checked before any storage access, so a malformed slug neither reads nor writes
        // anything.
        if (!LivePageManager::isValidSlug(slug)) co_return failure(invalidSlug());
        LivePageManager manager(Preferences::instance());
        // The slug alone decides between creating and updating. A page therefore cannot be renamed
        // to another slug here: a new slug makes a second page and leaves the first as it was.
        const auto existing = co_await manager.getLivePageBySlug(slug);
        bool stored = false;
        QString message;
        if (!existing) {
            stored = co_await manager.createLivePage(name, slug, html, icon, dataDefine, dataDemo, note);
            message = QStringLiteral("LivePage created");
        } else {
            // A whole record: a given empty text clears the field, an absent one keeps it.
            const LivePageConfig page = existing->replaced(
                name, slug, icon ? icon : existing->icon(), existing->showIcon(), html,
                dataDefine ? dataDefine : existing->dataDefine(), dataDemo ? dataDemo : existing->dataDemo(),
                note ? note : existing->note(), existing->updatedAt());
            stored = co_await manager.updateLivePage(page);
            message = QStringLiteral("LivePage updated");
        }
        // A false result from the manager gets the general error text; an exception takes the
        // catch below and carries its own.
        co_return stored ? saved(message, slug) : failure(saveFailed());
    } catch (const std::exception &e) {
        co_return failure(ToolArgs::failureText(e));
    }
}

QCoro::Task<Json> LivePageTools::createByPrompt(Json args) {
    try {
        const QString prompt = ToolArgs::requiredText(args, "prompt");
        const auto baseSlug = ToolArgs::text(args, "base_slug");
        QStringList imageUrls;
        const Json images = ToolArgs::value(args, "image_urls");
        if (!images.is_null()) {
            // A wrong type ends the request through the catch below, before the model is called. A
            // missing or null list just means no pictures.
            if (!images.is_array()) throw std::invalid_argument("argument \"image_urls\" must be a list");
            for (const Json &item : images) {
                // An item that is not a string becomes its JSON text, for example 12 or
                // {"url":"x"}. That text has none of the accepted prefixes, so the item is dropped
                // without failing the request.
                const QString url = item.is_string() ? toQString(item.get<std::string>()) : dumpJson(item);
                if (isSendableImage(url)) imageUrls.append(url.trimmed());
            }
        }

        StorageService storage(Preferences::instance());
        LivePageManager manager(Preferences::instance());
        const PromptOverrideMap overrides = overridesOf(co_await storage.lists().getCustomPrompts());
        std::optional<LivePageConfig> base;
        // A base slug that matches no page leaves base empty, and the request goes on as a new
        // page with the generator prompt instead of failing.
        if (baseSlug && !baseSlug->isEmpty()) base = co_await manager.getLivePageBySlug(*baseSlug);
        QString systemPrompt;
        if (base) {
            systemPrompt = PromptOverrides::resolvePlain(overrides, QStringLiteral("livePageModifierPrompt"),
                                                         PromptTemplates::livePageModifierPrompt());
            // Filled in after the override is resolved, so a custom prompt can use the placeholder
            // too. A custom prompt without it sends the model no current page.
            systemPrompt.replace(QLatin1String("{{current_config}}"), currentConfigOf(*base));
        } else {
            systemPrompt = PromptOverrides::resolvePlain(overrides, QStringLiteral("livePageGeneratorPrompt"),
                                                         PromptTemplates::livePageGeneratorPrompt());
        }

        Json config = co_await storage.livePages().getLivePageApiConfig();
        // The LivePage configuration wins; an empty object or a value that is not an object counts
        // as unset and falls back to the default one.
        if (!config.is_object() || config.empty()) config = co_await storage.apiConfigs().getDefaultApiConfig();
        // Looks at the filtered list: if only local paths were given, none is left and the
        // configuration stays. Without a result from visionConfig the chosen configuration is used
        // as it is.
        if (!imageUrls.isEmpty()) {
            if (const auto vision = visionConfig(config)) config = *vision;
        }
        // A page is long; the chat default of 1,000 tokens cuts it.
        if (!config.contains("maxTokens") || config["maxTokens"].is_null() ||
            (config["maxTokens"].is_string() && config["maxTokens"].get<std::string>().empty()))
            config["maxTokens"] = kDefaultMaxTokens;

        Json messages = Json::array();
        messages.push_back(Json{{"role", "system"}, {"content", fromQString(systemPrompt)}});
        Json user = Json{{"role", "user"}, {"content", fromQString(prompt)}};
        // The key is added only when a picture passed the filter, so a plain text request carries
        // no empty list.
        if (!imageUrls.isEmpty()) {
            Json urls = Json::array();
            // as_const keeps the loop from detaching the Qt list, which would copy it if it were
            // shared.
            for (const QString &url : std::as_const(imageUrls)) urls.push_back(fromQString(url));
            user["imageUrls"] = std::move(urls);
        }
        messages.push_back(std::move(user));
        ChatService chat;
        // Nothing has been stored up to here, so a failed model call leaves the pages unchanged.
        const QString reply = co_await chat.sendMessage(config, messages);

        const auto fields = LivePagePrompts::parseAnswer(reply);
        if (!fields) {
            Json out = failure(L("无法从 AI 响应中生成 LivePage", "Failed to generate LivePage from AI response"));
            // Rebuilt so that the raw reply is inserted between error and success; it lets the
            // caller see what the model said instead of a page.
            Json ordered = Json::object();
            ordered["error"] = out["error"];
            ordered["ai_response"] = fromQString(reply);
            ordered["success"] = false;
            co_return ordered;
        }
        const auto field = [&](const char *key) { return str(*fields, key); };
        const QString slug = field("Slug");
        // This slug comes from the model's reply, so it is checked like one from a caller. The
        // rejected text is returned to show what was wrong.
        if (slug.isEmpty() || !LivePageManager::isValidSlug(slug)) {
            Json out = Json::object();
            out["error"] = fromQString(invalidSlug());
            out["slug"] = fromQString(slug);
            out["success"] = false;
            co_return out;
        }
        const QString name = field("Name");
        const QString html = field("HtmlCode");
        const QString icon = field("Icon");
        const QString dataDefine = field("DataDefine");
        const QString dataDemo = field("DataDemo");
        const QString note = field("Note");
        // Three states: "True" and "FALSE" are read in any case, while anything else, such as
        // "yes" or an empty text, stays unset. Unset means shown on a new page and unchanged on an
        // existing one.
        std::optional<bool> showIcon;
        const QString show = field("ShowIcon").toLower();
        if (show == QLatin1String("true")) showIcon = true;
        else if (show == QLatin1String("false")) showIcon = false;

        // Looks up the reply's slug, not base_slug. With base "a" and a reply slug of "b", page
        // "b" is created or updated and "a" stays as it was; without a base, a reply naming a
        // stored slug updates that page.
        const auto existing = co_await manager.getLivePageBySlug(slug);
        bool stored = false;
        QString message;
        if (!existing) {
            stored = co_await manager.createLivePage(name, slug, html, nonEmpty(icon), nonEmpty(dataDefine),
                                                     nonEmpty(dataDemo), nonEmpty(note), showIcon.value_or(true));
            message = L("LivePage 创建成功", "LivePage created successfully");
        } else {
            // An empty name, HTML or data text in the reply keeps the stored value, so the model
            // may leave out what it did not change. The icon and note are taken from the reply as
            // they are, even when empty.
            const LivePageConfig page = existing->replaced(
                name.isEmpty() ? existing->name() : name, slug, icon, showIcon.value_or(existing->showIcon()),
                html.isEmpty() ? existing->htmlCode() : html,
                dataDefine.isEmpty() ? existing->dataDefine() : std::optional<QString>(dataDefine),
                dataDemo.isEmpty() ? existing->dataDemo() : std::optional<QString>(dataDemo), note,
                existing->updatedAt());
            stored = co_await manager.updateLivePage(page);
            message = L("LivePage 更新成功", "LivePage updated successfully");
        }
        co_return stored ? saved(message, slug) : failure(saveFailed());
    } catch (const std::exception &e) {
        co_return failure(ToolArgs::failureText(e));
    }
}
