/*
 * Reads a flat configuration through configValue, settles protocol, key, address and model, and
 * hands them to createServiceInstance, which picks the concrete backend. The chat, summary and
 * image builders differ mainly in which keys they look up first, and the specific key wins over
 * the general one. Two process-wide hooks sit beside this path: one replaces the construction
 * step, the other supplies the agent service. Model listing builds a short-lived service by the
 * same steps and disposes it itself. The vision copy and the image client at the end use their own
 * lookup rules, so a change to configValue does not reach them.
 */
#include "services/ai_factory/AIServiceFactory.h"

#include "l10n/GlobalLocalizationService.h"
#include "l10n/L.h"
#include "services/ai/ClaudeService.h"
#include "services/ai/GeminiService.h"
#include "services/ai/OpenAIService.h"
#include "services/ai_factory/ProviderEndpoints.h"
#include "services/ai_factory/QueryParams.h"
#include "services/coze/CozeService.h"
#include "utils/prompts/ThinkingLog.h"

namespace AIServiceFactory {

namespace {

// The hook lives in a function-local static, so it is constructed on first use and can be set even
// from another file's static initializer. It starts empty, and createServiceInstance takes an
// empty one as "build the real service".
InstanceBuilder &instanceBuilder() {
    static InstanceBuilder builder;
    return builder;
}

// Same pattern as instanceBuilder; while this one is empty, createSummaryServiceAsync throws for
// agent mode.
AgentBuilder &agentBuilder() {
    static AgentBuilder builder;
    return builder;
}

bool chinese() { return T::current().isChinese(); }

// A missing model is logged as the text "null", which the chat log shows for openai and claude
// because chatModelFor gives them none.
QString modelText(const std::optional<QString> &model) { return model ? *model : QStringLiteral("null"); }

// Shared by the summary and image builders. createChatService writes its own line because it also
// lists the extra parameters. The API key is not a parameter here and so stays out of the line.
void logLine(const char *zhHead, const char *enHead, AIApiSpec spec, const QString &base,
             const std::optional<QString> &model) {
    const bool zh = chinese();
    QString line = QString::fromUtf8(zh ? zhHead : enHead) + toString(spec);
    line += zh ? QStringLiteral("，使用的Base URL: ") : QStringLiteral(", using Base URL: ");
    line += base;
    line += zh ? QStringLiteral("，使用的模型: ") : QStringLiteral(", using model: ");
    line += modelText(model);
    ThinkingLog::log(line);
}

// Gemini and Coze fix their model when built; the others name it in every request.
std::optional<QString> chatModelFor(AIApiSpec spec, const Json &config) {
    if (spec == AIApiSpec::gemini || spec == AIApiSpec::coze)
        return configValue(config, {"chatModel"}, defaultModel(spec));
    return std::nullopt;
}

} // namespace

// Returns the first key, in the given order, that holds a usable text. Missing keys, values that
// are not strings, empty texts and the exact text "default" are passed over. With keys
// {"summaryModel", "chatModel"}, a summaryModel of "default" and a chatModel of "gpt-4o", the
// result is "gpt-4o"; if both are passed over, the fallback is returned. The comparison is
// case-sensitive, so "Default" counts as a value.
QString configValue(const Json &config, std::initializer_list<const char *> keys, const QString &fallback) {
    if (!config.is_object()) return fallback;
    for (const char *key : keys) {
        const auto it = config.find(key);
        if (it == config.end() || !it->is_string()) continue;
        const std::string &value = it->get_ref<const std::string &>();
        if (value.empty() || value == "default") continue;
        return toQString(value);
    }
    return fallback;
}

// Case does not matter. Any text that names none of the three special protocols becomes openai, so
// an unknown provider is treated as an OpenAI-compatible server instead of failing.
AIApiSpec parseApiSpec(const QString &text) {
    const QString lower = text.toLower();
    if (lower == QLatin1String("gemini")) return AIApiSpec::gemini;
    if (lower == QLatin1String("claude")) return AIApiSpec::claude;
    if (lower == QLatin1String("coze")) return AIApiSpec::coze;
    return AIApiSpec::openai;
}

QString normalizeBaseUrl(QString url) {
    while (url.endsWith(QLatin1Char('/'))) url.chop(1);
    return url;
}

QString defaultBaseUrl(AIApiSpec spec) {
    switch (spec) {
    case AIApiSpec::openai: return ProviderEndpoints::address("openai_host", "/v1");
    case AIApiSpec::gemini: return ProviderEndpoints::address("gemini_host", "/v1beta");
    case AIApiSpec::claude: return ProviderEndpoints::address("anthropic_host", "/v1");
    case AIApiSpec::coze: return ProviderEndpoints::address("coze_host", "/v3");
    }
    // Reached only by an enum value that no case names; the caller then gets an empty address.
    return {};
}

// The texts are fallbacks for configValue, used when the configuration names no model. The Gemini
// text is repeated in createServiceInstance for callers that pass no model, so the two should
// change together.
QString defaultModel(AIApiSpec spec) {
    switch (spec) {
    case AIApiSpec::openai: return QStringLiteral("gpt-4o-mini");
    case AIApiSpec::gemini: return QStringLiteral("gemini-1.5-pro");
    case AIApiSpec::claude: return QStringLiteral("claude-3-haiku");
    case AIApiSpec::coze: return QStringLiteral("default-bot-id");
    }
    return {};
}

std::unique_ptr<AIService> createServiceInstance(AIApiSpec spec, const QString &apiKey, const QString &baseUrl,
                                                 std::optional<Json> extraParams, std::optional<QString> model) {
    // A replaced builder takes over for every protocol and receives all five arguments. Moving the
    // optionals here is fine because this path returns at once and the switch below never sees
    // them.
    if (const InstanceBuilder &replaced = instanceBuilder())
        return replaced(spec, apiKey, baseUrl, std::move(extraParams), std::move(model));
    // Only the OpenAI service receives the extra parameters. Claude gets neither them nor a model,
    // while Gemini and Coze take the model at construction. The openai case breaks out to the
    // final return, which also serves any value without a case.
    switch (spec) {
    case AIApiSpec::gemini:
        return std::make_unique<GeminiService>(apiKey, baseUrl, model.value_or(QStringLiteral("gemini-1.5-pro")));
    case AIApiSpec::claude: return std::make_unique<ClaudeService>(apiKey, baseUrl);
    case AIApiSpec::coze: return std::make_unique<CozeService>(apiKey, baseUrl, model.value_or(QString()));
    case AIApiSpec::openai: break;
    }
    return std::make_unique<OpenAIService>(apiKey, baseUrl, std::move(extraParams), std::move(model));
}

void replaceInstanceBuilder(InstanceBuilder builder) { instanceBuilder() = std::move(builder); }

std::optional<Json> parseNestedQueryString(const QString &text) { return QueryParams::parseNested(text); }

// Chat reads only the general keys, with no task-specific variant before them. A failure to build
// the service reaches the caller.
std::unique_ptr<AIService> createChatService(const Json &config) {
    const AIApiSpec spec = parseApiSpec(configValue(config, {"apiSpec"}, QStringLiteral("openai")));
    const QString key = configValue(config, {"apiKey"});
    const QString base = normalizeBaseUrl(configValue(config, {"apiBaseUrl"}, defaultBaseUrl(spec)));
    const std::optional<QString> model = chatModelFor(spec, config);
    const QString paramsText = configValue(config, {"chatModelParams"});
    // No parameters can mean two things here: the text was empty, or parseNestedQueryString could
    // not parse it. Both leave std::nullopt, which is logged as "null", and the service is built
    // without extras.
    std::optional<Json> params;
    if (!paramsText.isEmpty()) params = parseNestedQueryString(paramsText);

    const bool zh = chinese();
    QString line = (zh ? QStringLiteral("初始化聊天模型实例，使用的API规范: ")
                       : QStringLiteral("Init chat model instance, using API specification: ")) +
                   toString(spec);
    line += (zh ? QStringLiteral("，使用的Base URL: ") : QStringLiteral(", using Base URL: ")) + base;
    line += (zh ? QStringLiteral("，使用的模型: ") : QStringLiteral(", using model: ")) + modelText(model);
    line += (zh ? QStringLiteral("，额外参数: ") : QStringLiteral(", extra parameters: ")) +
            (params ? dumpJson(*params) : QStringLiteral("null"));
    ThinkingLog::log(line);
    // The parameters are moved only now, after the log line has dumped them; moving them earlier
    // would log an emptied value.
    return createServiceInstance(spec, key, base, std::move(params), model);
}

// Each setting falls back on its own, so a configuration may set only summaryModel and share key,
// address and protocol with chat. defaultBaseUrl applies only when neither address key gives a
// value.
std::unique_ptr<AIService> createSummaryService(const Json &config) {
    const AIApiSpec spec = parseApiSpec(configValue(config, {"summaryApiSpec", "apiSpec"}, QStringLiteral("openai")));
    const QString key = configValue(config, {"summaryApiKey", "apiKey"});
    const QString base = normalizeBaseUrl(configValue(config, {"summaryApiUrl", "apiBaseUrl"}, defaultBaseUrl(spec)));
    // Unlike chat, the model is always passed on, whatever the protocol; for OpenAI it becomes the
    // service's default model.
    const QString model = configValue(config, {"summaryModel", "chatModel"}, defaultModel(spec));
    logLine("初始化总结模型实例，使用的API规范: ", "Init summary model instance, using API specification: ", spec, base,
            model);
    return createServiceInstance(spec, key, base, std::nullopt, model);
}

// There is no image-specific protocol key: the protocol comes from apiSpec alone, while key,
// address and model try their image variants first.
std::unique_ptr<AIService> createImageService(const Json &config) {
    const AIApiSpec spec = parseApiSpec(configValue(config, {"apiSpec"}, QStringLiteral("openai")));
    const QString key = configValue(config, {"imageApiKey", "apiKey"});
    const QString base = normalizeBaseUrl(configValue(config, {"imageApiUrl", "apiBaseUrl"}, defaultBaseUrl(spec)));
    const QString model = configValue(config, {"imageModel", "chatModel"}, defaultModel(spec));
    logLine("初始化图像生成模型实例，使用的API规范: ", "Init image model instance, using API specification: ", spec,
            base, model);
    return createServiceInstance(spec, key, base, std::nullopt, model);
}

// Only a boolean or a text can turn the mode on. The number 1, the text "TRUE" and a missing key
// all leave it off.
bool agentModeOn(const Json &config) {
    if (!config.is_object()) return false;
    const auto it = config.find("agentMode");
    if (it == config.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (!it->is_string()) return false;
    const std::string &text = it->get_ref<const std::string &>();
    return text == "true" || text == "1";
}

void registerAgentBuilder(AgentBuilder builder) { agentBuilder() = std::move(builder); }

// The configuration is taken by value because the coroutine may still need it after the caller's
// own object is gone.
QCoro::Task<std::unique_ptr<AIService>> createSummaryServiceAsync(Json config) {
    if (!agentModeOn(config)) co_return createSummaryService(config);
    // Works on a copy of the registered function. If registerAgentBuilder replaces the stored one
    // while the await below is suspended, the function being run, with anything it captured, stays
    // alive.
    const AgentBuilder builder = agentBuilder();
    if (!builder) throw AIError(L("智能体模式尚不可用", "agent mode not available yet"));
    std::unique_ptr<AIService> agent = co_await builder(std::move(config));
    co_return agent;
}

QCoro::Task<QStringList> getModelList(Json config) {
    const AIApiSpec spec = parseApiSpec(configValue(config, {"apiSpec"}, QStringLiteral("openai")));
    const QString key = configValue(config, {"apiKey"});
    const QString base = normalizeBaseUrl(configValue(config, {"apiBaseUrl"}, defaultBaseUrl(spec)));
    // Gemini and Coze need a model at construction even to list models, hence chatModelFor.
    std::unique_ptr<AIService> service = createServiceInstance(spec, key, base, std::nullopt, chatModelFor(spec, config));
    QStringList models;
    try {
        models = co_await service->getModelList();
    } catch (...) {
        service->dispose();
        throw;
    }
    service->dispose();
    co_return models;
}

} // namespace AIServiceFactory

std::optional<Json> visionConfig(const Json &config) {
    const QString model = str(config, "visionModel");
    if (model.isEmpty()) return std::nullopt;
    // Starts from a full copy, so keys without a vision variant, such as chatModelParams, carry
    // over unchanged.
    Json copy = config.is_object() ? config : Json::object();
    copy["chatModel"] = fromQString(model);
    const QString spec = str(config, "visionApiSpec");
    if (!spec.isEmpty() && spec != QLatin1String("default")) copy["apiSpec"] = fromQString(spec);
    // Only the protocol is checked for "default" here. A visionApiUrl of "default" therefore
    // replaces apiBaseUrl, and createChatService, whose configValue passes over that text, then
    // uses the protocol's default address.
    const QString url = str(config, "visionApiUrl");
    if (!url.isEmpty()) copy["apiBaseUrl"] = fromQString(url);
    const QString key = str(config, "visionApiKey");
    if (!key.isEmpty()) copy["apiKey"] = fromQString(key);
    return copy;
}

// Builds the OpenAI service directly, so a function set with replaceInstanceBuilder has no effect
// here. Neither extra parameters nor a default model are passed. Each call makes a new service
// owned by the caller.
std::unique_ptr<AIService> OpenAIImageClient::service() const {
    return std::make_unique<OpenAIService>(apiKey, baseUrl);
}

namespace OpenAIClientFactory {

OpenAIImageClient createImageClient(const Json &config) {
    // Tries the two keys in order and passes over missing, non-text and empty values.
    auto pick = [&](const char *first, const char *second, const QString &fallback) {
        for (const char *key : {first, second}) {
            // The contains test must come before the indexing: reading a missing key from a const
            // JSON object with [] is undefined behaviour.
            const QString value = config.is_object() && config.contains(key) && config[key].is_string()
                                      ? toQString(config[key].get_ref<const std::string &>())
                                      : QString();
            if (!value.isEmpty()) return value;
        }
        return fallback;
    };
    OpenAIImageClient client;
    client.apiKey = pick("imageApiKey", "apiKey", QString());
    client.baseUrl = AIServiceFactory::normalizeBaseUrl(
        pick("imageApiUrl", "apiBaseUrl", ProviderEndpoints::address("openai_host", "/v1")));
    return client;
}

} // namespace OpenAIClientFactory
