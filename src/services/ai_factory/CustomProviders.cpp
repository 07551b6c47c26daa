/*
 * Describes a provider as key, address and chat model, and turns that into settings on request.
 * createFromConfig reads the configuration and createProvider chooses the class from the protocol
 * name. A malformed address is rejected while the provider is built, but a missing key only when
 * chatModelSettings is called, so a provider without a key can exist. An absent address and an
 * empty one are kept apart all the way through: only the absent one is replaced by a default.
 */
#include "services/ai_factory/CustomProviders.h"

#include "core/Redact.h"
#include "services/ai_factory/ProviderEndpoints.h"
#include "services/app/ApiKeyCheck.h"

namespace {
// Gives any JSON value a text form instead of failing: 42 becomes "42", true becomes "true" and
// null becomes the text "null".
QString textOf(const Json &value) {
    if (value.is_string()) return toQString(value.get_ref<const std::string &>());
    if (value.is_null()) return QStringLiteral("null");
    return dumpJson(value);
}

// std::nullopt means that the key is absent. A key that is present always yields a text, possibly
// an empty one, and createProvider relies on that difference for the address and the model.
std::optional<QString> optionalText(const Json &config, const char *key) {
    if (!config.is_object() || !config.contains(key)) return std::nullopt;
    return textOf(config[key]);
}
} // namespace

CustomProvider::CustomProvider(QString providerName, QString displayName, QString keyName, QString apiKey,
                               std::optional<QUrl> baseUrl, QString chatModel)
    : m_providerName(std::move(providerName)), m_displayName(std::move(displayName)), m_keyName(std::move(keyName)),
      m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_chatModel(std::move(chatModel)) {
    // The "chat" entry repeats the model given to the constructor; a subclass may add further
    // kinds in its own constructor.
    m_defaultModels.insert(QStringLiteral("chat"), m_chatModel);
}

// The message names both the key and the provider, for example "ANTHROPIC_API_KEY is required for
// Custom Anthropic provider".
void CustomProvider::requireKey() const {
    if (m_apiKey.isEmpty())
        throw std::invalid_argument(
            (m_keyName + QStringLiteral(" is required for ") + m_displayName + QStringLiteral(" provider")).toStdString());
}

ProviderChatSettings CustomProvider::chatModelSettings() const {
    requireKey();
    ProviderChatSettings settings;
    settings.apiKey = m_apiKey;
    // A given address wins even when it is an empty QUrl. The class default is asked for only when
    // none was given, and an empty QUrl stands in when the class has no default either.
    settings.baseUrl = m_baseUrl ? *m_baseUrl : classDefaultBaseUrl().value_or(QUrl());
    settings.model = m_chatModel;
    return settings;
}

CustomOpenAIProvider::CustomOpenAIProvider(QString apiKey, std::optional<QUrl> baseUrl, QString chatModel)
    : CustomProvider(QStringLiteral("openai"), QStringLiteral("OpenAI"), QStringLiteral("OPENAI_API_KEY"),
                     std::move(apiKey), std::move(baseUrl), std::move(chatModel)) {}

QUrl CustomOpenAIProvider::frameworkDefaultBaseUrl() { return QUrl(ProviderEndpoints::address("openai_host", "/v1")); }

ProviderChatSettings CustomOpenAIProvider::chatModelSettings() const {
    // The address is settled before the key check because the check depends on its host. An empty
    // key is accepted only if isLocalHost accepts that host; otherwise requireKey throws. This is
    // what lets the keyless Ollama provider made by createProvider deliver settings.
    const QUrl address = m_baseUrl ? *m_baseUrl : frameworkDefaultBaseUrl();
    // A keyless server on this machine or a private network needs no key.
    if (!m_apiKey.isEmpty() || !ApiKeyCheck::isLocalHost(address.host())) requireKey();
    ProviderChatSettings settings;
    settings.apiKey = m_apiKey;
    settings.baseUrl = address;
    settings.model = m_chatModel;
    return settings;
}

CustomAnthropicProvider::CustomAnthropicProvider(QString apiKey, std::optional<QUrl> baseUrl, QString chatModel)
    : CustomProvider(QStringLiteral("custom_anthropic"), QStringLiteral("Custom Anthropic"),
                     QStringLiteral("ANTHROPIC_API_KEY"), std::move(apiKey), std::move(baseUrl), std::move(chatModel)) {}

QUrl CustomAnthropicProvider::defaultBaseUrl() {
    // Looked up once, on the first call; later calls return copies of the same address.
    static const QUrl url(ProviderEndpoints::address("anthropic_host", "/v1"));
    return url;
}

CustomGoogleProvider::CustomGoogleProvider(QString apiKey, std::optional<QUrl> baseUrl, QString chatModel)
    : CustomProvider(QStringLiteral("custom_google"), QStringLiteral("Custom Google"), QStringLiteral("GEMINI_API_KEY"),
                     std::move(apiKey), std::move(baseUrl), std::move(chatModel)) {
    // Comes on top of the "chat" entry, which the base constructor has already inserted.
    m_defaultModels.insert(QStringLiteral("embeddings"), QStringLiteral("models/text-embedding-004"));
}

QUrl CustomGoogleProvider::defaultBaseUrl() {
    static const QUrl url(ProviderEndpoints::address("gemini_host", "/v1beta"));
    return url;
}

namespace CustomProviderFactory {

// Ollama's usual local address, used when an ollama configuration gives none.
QUrl localOllamaUrl() { return QUrl(QStringLiteral("http://localhost:11434")); }

// Matches the same protocol names, in any case, as createProvider, so a name added to one belongs
// in the other. Unknown protocols get the OpenAI model, just as createProvider gives them the
// OpenAI provider.
QString getDefaultModel(const QString &protocol) {
    const QString p = protocol.toLower();
    if (p == QLatin1String("claude") || p == QLatin1String("anthropic"))
        return QStringLiteral("claude-3-haiku-20240307");
    if (p == QLatin1String("gemini") || p == QLatin1String("google")) return QStringLiteral("gemini-1.5-pro");
    if (p == QLatin1String("ollama")) return QStringLiteral("llama2");
    return QStringLiteral("gpt-4o-mini");
}

std::unique_ptr<CustomProvider> createProvider(const QString &protocol, const QString &apiKey,
                                               const std::optional<QString> &baseUrl,
                                               const std::optional<QString> &model) {
    // Only an absent model gets the protocol's default; an empty text is kept as it is.
    const QString chatModel = model ? *model : getDefaultModel(protocol);
    // Three cases follow: no address leaves this unset, so the provider class chooses its default;
    // an empty text becomes an empty QUrl; anything else must parse.
    std::optional<QUrl> address;
    if (baseUrl && baseUrl->isEmpty()) {
        address = QUrl(); // handed on empty: no class default then
    } else if (baseUrl) {
        // Strict mode refuses malformed text, where Qt's default tolerant mode would try to repair
        // it. The rejected address goes through redactSecrets because a URL can carry credentials.
        const QUrl parsed(*baseUrl, QUrl::StrictMode);
        if (!parsed.isValid())
            throw std::invalid_argument(redactSecrets(QStringLiteral("Invalid base URL: ") + *baseUrl).toStdString());
        address = parsed;
    }
    const QString p = protocol.toLower();
    if (p == QLatin1String("claude") || p == QLatin1String("anthropic"))
        return std::make_unique<CustomAnthropicProvider>(apiKey, address, chatModel);
    if (p == QLatin1String("gemini") || p == QLatin1String("google"))
        return std::make_unique<CustomGoogleProvider>(apiKey, address, chatModel);
    // Ollama is served by the OpenAI provider with an empty key, so a key passed by the caller is
    // ignored. The local address is filled in only when none was given; an empty one has already
    // become a set but empty QUrl and is kept.
    if (p == QLatin1String("ollama"))
        return std::make_unique<CustomOpenAIProvider>(QString(), address ? address : localOllamaUrl(), chatModel);
    return std::make_unique<CustomOpenAIProvider>(apiKey, address, chatModel);
}

// Values are taken as written, so "default" has no special meaning here, unlike in
// AIServiceFactory::configValue. An empty object gives an OpenAI provider with an empty key, no
// address and the model "gpt-4o-mini".
std::unique_ptr<CustomProvider> createFromConfig(const Json &config) {
    return createProvider(optionalText(config, "apiSpec").value_or(QStringLiteral("openai")),
                          optionalText(config, "apiKey").value_or(QString()), optionalText(config, "apiBaseUrl"),
                          optionalText(config, "chatModel"));
}

} // namespace CustomProviderFactory
