#pragma once
// The provider objects through which the agent layer reaches the user's own model: family,
// key, base address and model names. The agent layer makes the chat model (with its tools)
// from the settings that chatModelSettings() resolves.

#include "core/Json.h"

#include <QMap>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <stdexcept>

// What a chat model of the provider is made from.
struct ProviderChatSettings {
    QString apiKey;
    QUrl baseUrl; // empty: the framework's own default address (OpenAI-compatible only)
    QString model;
};

class CustomProvider {
public:
    virtual ~CustomProvider() = default;

    QString providerName() const { return m_providerName; }
    QString displayName() const { return m_displayName; }
    QString apiKeyName() const { return m_keyName; }
    QString apiKey() const { return m_apiKey; }
    std::optional<QUrl> baseUrl() const { return m_baseUrl; }
    QString chatModel() const { return m_chatModel; }
    // Default model names by kind ("chat", "embeddings").
    QMap<QString, QString> defaultModelNames() const { return m_defaultModels; }
    QMap<QString, QString> headers() const { return {}; }

    // Key, address (the provider's own, else its class default) and model for a chat model.
    // Throws std::invalid_argument "<key name> is required for <display name> provider" for an
    // empty key.
    virtual ProviderChatSettings chatModelSettings() const;

protected:
    CustomProvider(QString providerName, QString displayName, QString keyName, QString apiKey,
                   std::optional<QUrl> baseUrl, QString chatModel);
    virtual std::optional<QUrl> classDefaultBaseUrl() const { return std::nullopt; }
    void requireKey() const;

    QString m_providerName;
    QString m_displayName;
    QString m_keyName;
    QString m_apiKey;
    std::optional<QUrl> m_baseUrl;
    QString m_chatModel;
    QMap<QString, QString> m_defaultModels;
};

// OpenAI-compatible endpoints, Ollama and every protocol the factory does not know. An empty
// key is accepted for a server on this machine or a private network.
class CustomOpenAIProvider : public CustomProvider {
public:
    CustomOpenAIProvider(QString apiKey, std::optional<QUrl> baseUrl, QString chatModel);
    ProviderChatSettings chatModelSettings() const override;
    // OpenAI's public endpoint, used when the provider has no address.
    static QUrl frameworkDefaultBaseUrl();
};

class CustomAnthropicProvider : public CustomProvider {
public:
    CustomAnthropicProvider(QString apiKey, std::optional<QUrl> baseUrl, QString chatModel);
    static QUrl defaultBaseUrl();

protected:
    std::optional<QUrl> classDefaultBaseUrl() const override { return defaultBaseUrl(); }
};

class CustomGoogleProvider : public CustomProvider {
public:
    CustomGoogleProvider(QString apiKey, std::optional<QUrl> baseUrl, QString chatModel);
    static QUrl defaultBaseUrl();

protected:
    std::optional<QUrl> classDefaultBaseUrl() const override { return defaultBaseUrl(); }
};

namespace CustomProviderFactory {
// Reads `apiSpec` (absent: "openai"), `apiKey` (absent: empty), `apiBaseUrl` and `chatModel`
// (absent: none); present values are passed on unchanged.
std::unique_ptr<CustomProvider> createFromConfig(const Json &config);
// Throws std::invalid_argument for a base address that is no URI.
std::unique_ptr<CustomProvider> createProvider(const QString &protocol, const QString &apiKey,
                                               const std::optional<QString> &baseUrl,
                                               const std::optional<QString> &model);
QString getDefaultModel(const QString &protocol);
// The address of an Ollama server on this machine.
QUrl localOllamaUrl();
} // namespace CustomProviderFactory
