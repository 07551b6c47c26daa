/*
 * Hands the service factory and the chat pipeline lambdas that forward to the agent, tool and MCP
 * services, so no agent is built and no tool listed until one of them is called.
 */
#include "services/agent/AgentWiring.h"

#include "services/agent/AgentService.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/mcp/McpServerService.h"
#include "services/tools/ToolService.h"

void registerAgentServices() {
    AIServiceFactory::registerAgentBuilder([](Json config) { return AgentService::fromConfig(std::move(config)); });

    ChatPipelineLinks::ToolSource source;
    // The lambda captures nothing and takes the id by value, so the coroutine frame holds what it
    // needs across the co_await.
    source.getChatBasicTools = [](QString chatId) -> QCoro::Task<Json> {
        co_return ToolService::toRecords(co_await ToolService::instance().getChatBasicTools(std::move(chatId)));
    };
    source.isFullTextSearchAvailable = [](QString chatId) {
        return ToolService::instance().isFullTextSearchAvailable(std::move(chatId));
    };
    source.createFullTextSearchTool = [](QString chatId) {
        return ToolService::instance().createFullTextSearchTool(chatId).toRecord();
    };
    // The source is moved away here, so its three callbacks must be set before this call.
    ChatPipelineLinks::registerToolSource(std::move(source));

    ChatPipelineLinks::registerMcpToolLister([](ChatPipelineLinks::McpServerEntry server, int timeoutMs) {
        return McpServerService::listOnce(server.id, server.name, server.url, server.headers, timeoutMs);
    });

    // The pipeline lists the switched-on MCP servers itself, so the agent adds none.
    ChatPipelineLinks::registerAgentFactory([](Json config, Json options) {
        return AgentService::fromConfigWithChat(std::move(config), std::move(options));
    });
}
