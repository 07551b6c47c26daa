#pragma once
// The AIService of agent mode: every request runs through a tool-calling agent over the
// configuration's own model (OpenAI-compatible, Anthropic or Gemini), with the tools it was
// built with. The request's model, temperature and extras are not applied.

#include "core/Json.h"
#include "services/ai/AIService.h"
#include "services/tools/ToolDefinition.h"

#include <QList>
#include <memory>

class AgentMcpBinder;
class AgentRunner;
class McpServerService;

class AgentService : public AIService {
public:
    AgentService(std::shared_ptr<AgentRunner> runner, QString apiSpecText, std::shared_ptr<AgentMcpBinder> mcp);
    ~AgentService() override;

    // No tools.
    static QCoro::Task<std::unique_ptr<AIService>> fromConfig(Json config);
    // The tools of chatConfig["tools"] (tool records, bound back to their handlers: built-in
    // ones by their creator, MCP ones through one client per server); with a server service,
    // the tools of its active servers are appended (its failures ignored).
    static QCoro::Task<std::unique_ptr<AIService>>
    fromConfigWithChat(Json config, Json chatConfig, std::shared_ptr<McpServerService> mcpServers = nullptr);
    // The service over an already bound tool list (the tool test page, tests).
    static std::unique_ptr<AgentService> create(const Json &config, QList<ToolDefinition> tools,
                                                std::shared_ptr<AgentMcpBinder> mcp = nullptr);

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    AIStream createChatCompletionStream(AIChatRequest request) override;
    // [the configured model]
    QCoro::Task<QStringList> getModelList() override;
    // Fails: "Image generation is not supported by Agent service".
    QCoro::Task<Json> createImage(QString prompt, std::optional<Json> options = std::nullopt) override;
    // Closes the sessions of the MCP servers this agent called.
    void dispose() override;
    AIApiSpec apiSpec() const override;

    QStringList toolNames() const;

private:
    std::shared_ptr<AgentRunner> m_runner;
    QString m_apiSpecText;
    std::shared_ptr<AgentMcpBinder> m_mcp;
};
