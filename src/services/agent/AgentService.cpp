/*
 * Builds an agent from a stored configuration and offers it as an ordinary AI service. The
 * configuration picks the dialect, the chat's records and the active MCP servers supply the tools,
 * and create() puts both into an AgentRunner. Chat requests are then turned into an AgentInput and
 * handed to that runner. The MCP binder is kept beside the runner so that dispose() can close the
 * sessions its tools opened.
 */
#include "services/agent/AgentService.h"

#include "core/Redact.h"
#include "services/agent/AgentMcpBinder.h"
#include "services/agent/AgentRunner.h"
#include "services/agent/ClaudeAgentDialect.h"
#include "services/agent/GeminiAgentDialect.h"
#include "services/agent/OpenAIAgentDialect.h"
#include "services/ai_factory/CustomProviders.h"
#include "services/mcp/McpServerService.h"
#include "services/tools/ToolService.h"

#include <QDebug>

namespace {

// A missing or non-string "apiSpec" counts as "openai".
QString specText(const Json &config) {
    const auto it = config.find("apiSpec");
    if (it != config.end() && it->is_string()) return toQString(it->get<std::string>());
    return QStringLiteral("openai");
}

// The provider is created just to read its settings and learn its family from its class; it is
// gone when this returns. A configuration it rejects with std::invalid_argument surfaces as an
// AIError.
std::shared_ptr<AgentDialect> dialectFor(const Json &config) {
    std::unique_ptr<CustomProvider> provider;
    ProviderChatSettings settings;
    try {
        provider = CustomProviderFactory::createFromConfig(config);
        settings = provider->chatModelSettings();
    } catch (const std::invalid_argument &e) {
        throw AIError(redactSecrets(QString::fromUtf8(e.what())));
    }
    // Registered before a request is made with the key, so that redactSecrets() can know it when
    // later errors are logged or shown.
    registerSecret(settings.apiKey);
    const QString base = settings.baseUrl.toString();
    if (dynamic_cast<CustomAnthropicProvider *>(provider.get()))
        return std::make_shared<ClaudeAgentDialect>(settings.apiKey, base, settings.model);
    if (dynamic_cast<CustomGoogleProvider *>(provider.get()))
        return std::make_shared<GeminiAgentDialect>(settings.apiKey, base, settings.model);
    // Any other provider class is spoken to in the OpenAI form.
    return std::make_shared<OpenAIAgentDialect>(settings.apiKey, base, settings.model);
}

} // namespace

AgentService::AgentService(std::shared_ptr<AgentRunner> runner, QString apiSpecText, std::shared_ptr<AgentMcpBinder> mcp)
    : m_runner(std::move(runner)), m_apiSpecText(std::move(apiSpecText)), m_mcp(std::move(mcp)) {}

AgentService::~AgentService() = default;

std::unique_ptr<AgentService> AgentService::create(const Json &config, QList<ToolDefinition> tools,
                                                   std::shared_ptr<AgentMcpBinder> mcp) {
    const QString spec = specText(config);
    auto runner = std::make_shared<AgentRunner>(dialectFor(config), AgentToolSet(tools), spec);
    return std::make_unique<AgentService>(std::move(runner), spec, std::move(mcp));
}

// create() runs inside the coroutine, so a bad configuration is thrown to whoever awaits the task.
QCoro::Task<std::unique_ptr<AIService>> AgentService::fromConfig(Json config) { co_return create(config, {}); }

QCoro::Task<std::unique_ptr<AIService>> AgentService::fromConfigWithChat(Json config, Json chatConfig,
                                                                         std::shared_ptr<McpServerService> mcpServers) {
    // Made even if no record needs it; it opens nothing until one of its tools is called.
    auto mcp = std::make_shared<AgentMcpBinder>();
    QList<ToolDefinition> tools;
    const Json records = chatConfig.is_object() ? chatConfig.value("tools", Json::array()) : Json::array();
    if (records.is_array()) {
        for (const Json &record : records) {
            // One bad record does not spoil the rest: entries that are not objects or have no name
            // are skipped.
            if (!record.is_object() || str(record, "name").isEmpty()) continue;
            const Json binding = record.value("binding", Json::object());
            // A string "mcpServerId" marks a remote tool. Other records go to ToolService, and
            // those it cannot bind are left out.
            if (binding.is_object() && binding.contains("mcpServerId") && binding["mcpServerId"].is_string()) {
                tools.append(mcp->bind(record));
                continue;
            }
            if (auto tool = ToolService::instance().bind(record)) tools.append(std::move(*tool));
            else
                qDebug().noquote() << "[Agent] tool record without a known binding left out:"
                                   << str(record, "name").left(64);
        }
    }
    if (mcpServers) {
        try {
            // Appended after the chat's records, so on equal names the server's tool wins, as
            // AgentToolSet keeps the last one.
            tools += co_await mcpServers->getActiveTools();
        } catch (const std::exception &e) {
            qDebug().noquote() << "[Agent] MCP tools left out:" << redactSecrets(QString::fromUtf8(e.what()));
        }
    }
    co_return create(config, std::move(tools), std::move(mcp));
}

QCoro::Task<AIChatResponse> AgentService::createChatCompletion(AIChatRequest request) {
    // The coroutine holds its own reference to the runner, so the run does not depend on the
    // service staying alive.
    const std::shared_ptr<AgentRunner> runner = m_runner;
    const AgentInput input = AgentInput::fromRequest(request);
    AIChatResponse response;
    response.content = co_await runner->run(input);
    co_return response;
}

AIStream AgentService::createChatCompletionStream(AIChatRequest request) {
    // Errors while the request is being prepared come back as a failed stream, so callers handle
    // them like errors during streaming.
    try {
        return m_runner->runStreamed(AgentInput::fromRequest(request));
    } catch (const std::exception &e) {
        return AIStream::failed(redactSecrets(QString::fromUtf8(e.what())));
    }
}

QCoro::Task<QStringList> AgentService::getModelList() { co_return QStringList{m_runner->dialect().model()}; }

QCoro::Task<Json> AgentService::createImage(QString prompt, std::optional<Json> options) {
    (void)prompt;
    (void)options;
    throw AIError(QStringLiteral("Image generation is not supported by Agent service"));
    // Not reached, but a co_return is what makes this function a coroutine, so the error is
    // delivered through the task.
    co_return Json();
}

void AgentService::dispose() {
    // A service built without a binder has nothing to close.
    if (m_mcp) m_mcp->dispose();
}

// Maps the configured text without regard to case: "Anthropic" gives claude, and unknown text
// gives openai. The dialect does not depend on this, as it follows the provider's class.
AIApiSpec AgentService::apiSpec() const {
    const QString spec = m_apiSpecText.toLower();
    if (spec == QLatin1String("claude") || spec == QLatin1String("anthropic")) return AIApiSpec::claude;
    if (spec == QLatin1String("gemini") || spec == QLatin1String("google")) return AIApiSpec::gemini;
    return AIApiSpec::openai;
}

QStringList AgentService::toolNames() const { return m_runner->tools().names(); }
