#pragma once
// Turns one API configuration (a flat map of texts) into a model backend. Nothing here keeps
// state or touches the network while building; a returned service belongs to the caller,
// who disposes it.

#include "core/Json.h"
#include "services/ai/AIService.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace AIServiceFactory {

std::unique_ptr<AIService> createChatService(const Json &config);
std::unique_ptr<AIService> createSummaryService(const Json &config);
std::unique_ptr<AIService> createImageService(const Json &config);
// The agent service when `agentMode` is the boolean true, "true" or "1"; else the summary
// service. A failure of the agent builder reaches the caller.
QCoro::Task<std::unique_ptr<AIService>> createSummaryServiceAsync(Json config);
// The provider's model names; the service made for it is disposed before the result or the
// failure is passed on.
QCoro::Task<QStringList> getModelList(Json config);
// "max_tokens=4096&role.name=x" as nested maps of texts; std::nullopt when it cannot be parsed.
std::optional<Json> parseNestedQueryString(const QString &text);

// The agent entry point. The agent layer registers its builder; until then agent mode fails
// with "agent mode not available yet". An empty builder restores that.
using AgentBuilder = std::function<QCoro::Task<std::unique_ptr<AIService>>(Json config)>;
void registerAgentBuilder(AgentBuilder builder);
bool agentModeOn(const Json &config);

// The steps the builders share.
QString configValue(const Json &config, std::initializer_list<const char *> keys, const QString &fallback = {});
AIApiSpec parseApiSpec(const QString &text);
QString normalizeBaseUrl(QString url);
QString defaultBaseUrl(AIApiSpec spec);
// The default model of the summary and image services.
QString defaultModel(AIApiSpec spec);
std::unique_ptr<AIService> createServiceInstance(AIApiSpec spec, const QString &apiKey, const QString &baseUrl,
                                                 std::optional<Json> extraParams, std::optional<QString> model);
// Tests replace the last step with doubles; an empty function restores the real services.
using InstanceBuilder =
    std::function<std::unique_ptr<AIService>(AIApiSpec spec, const QString &apiKey, const QString &baseUrl,
                                             std::optional<Json> extraParams, std::optional<QString> model)>;
void replaceInstanceBuilder(InstanceBuilder builder);

} // namespace AIServiceFactory

// The vision configuration: a copy in which `chatModel` is `visionModel` and `apiSpec`,
// `apiBaseUrl` and `apiKey` are replaced by the vision keys that are not empty ("default" in
// `visionApiSpec` counts as empty). std::nullopt when `visionModel` is empty.
std::optional<Json> visionConfig(const Json &config);

// A bare OpenAI-compatible client for image creation.
struct OpenAIImageClient {
    QString apiKey;
    QString baseUrl;
    std::unique_ptr<AIService> service() const;
};

namespace OpenAIClientFactory {
// Key: `imageApiKey`, else `apiKey`, else empty; address: `imageApiUrl`, else `apiBaseUrl`,
// else OpenAI's public endpoint; trailing slashes removed; "default" is taken as a value.
OpenAIImageClient createImageClient(const Json &config);
} // namespace OpenAIClientFactory
