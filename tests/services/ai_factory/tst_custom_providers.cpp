/*
 * Checks how an API configuration turns into a provider object and how that object then yields its
 * chat model settings. CustomProviderFactory picks the class from the protocol name and fills in
 * key, address and model. A malformed address throws at that first step, while a missing key is
 * reported only by the second, chatModelSettings(). The hosts behind the default addresses are
 * overridden once before the tests, and the expected addresses build on them.
 */
#include "TestKit.h"
#include "core/Json.h"
#include "services/ai_factory/CustomProviders.h"
#include "services/ai_factory/ProviderEndpoints.h"

namespace {
// Meant for valid JSON only, as the parse result is dereferenced directly.
Json cfg(const QString &text) { return *parseJson(text); }

// Names the concrete class behind the base reference. No row expects "?", so a provider of another
// class fails the comparison. The casts are tried in order and the first match wins.
QString kindOf(const CustomProvider &p) {
    if (dynamic_cast<const CustomAnthropicProvider *>(&p)) return QStringLiteral("anthropic");
    if (dynamic_cast<const CustomGoogleProvider *>(&p)) return QStringLiteral("google");
    if (dynamic_cast<const CustomOpenAIProvider *>(&p)) return QStringLiteral("openai");
    return QStringLiteral("?");
}
} // namespace

class TestCustomProviders : public QObject {
    Q_OBJECT
private slots:
    // Must run before a default address is asked for. The overrides give the host alone; the
    // providers add their own path, such as "/v1" or "/v1beta". They are not undone, so they hold
    // for all tests of this class.
    void initTestCase() {
        ProviderEndpoints::overrideHost("anthropic_host", QStringLiteral("https://anthropic.test"));
        ProviderEndpoints::overrideHost("gemini_host", QStringLiteral("https://gemini.test"));
        ProviderEndpoints::overrideHost("openai_host", QStringLiteral("https://openai.test"));
    }

    void fromConfig_data();
    void fromConfig();
    void defaultModels_data();
    void defaultModels();
    void invalidBaseUrl();
    void chatModelStep_data();
    void chatModelStep();
    void namesAndDefaults();
};

void TestCustomProviders::fromConfig_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("base"); // "none" when absent
    QTest::addColumn<QString>("model");
    // Without an apiSpec the OpenAI class is used.
    QTest::newRow("no apiSpec") << R"({"apiKey":"k1","chatModel":"gpt-x"})"
                                << "openai"
                                << "k1"
                                << "none"
                                << "gpt-x";
    // The protocol name is matched without regard to case, and a missing chatModel gets the
    // default of that protocol.
    QTest::newRow("Anthropic") << R"({"apiSpec":"Anthropic","apiKey":"k"})"
                               << "anthropic"
                               << "k"
                               << "none"
                               << "claude-3-haiku-20240307";
    QTest::newRow("GOOGLE") << R"({"apiSpec":"GOOGLE","apiKey":"k"})"
                            << "google"
                            << "k"
                            << "none"
                            << "gemini-1.5-pro";
    // An unknown protocol is no error: it is handled as OpenAI, with the configured model kept.
    QTest::newRow("coze") << R"({"apiSpec":"coze","apiKey":"k","chatModel":"bot"})"
                          << "openai"
                          << "k"
                          << "none"
                          << "bot";
    // A missing key becomes an empty string at this step; chatModelStep() covers the refusal that
    // comes later.
    QTest::newRow("claude no model") << R"({"apiSpec":"claude"})"
                                     << "anthropic"
                                     << ""
                                     << "none"
                                     << "claude-3-haiku-20240307";
    // Only an absent model is replaced by the default. An empty one counts as given and stays
    // empty.
    QTest::newRow("claude empty model") << R"({"apiSpec":"claude","chatModel":""})"
                                        << "anthropic"
                                        << ""
                                        << "none"
                                        << "";
    // "default" is a model name like others here and is not swapped for the protocol's default.
    QTest::newRow("claude default model") << R"({"apiSpec":"claude","chatModel":"default"})"
                                          << "anthropic"
                                          << ""
                                          << "none"
                                          << "default";
    // Ollama shares the OpenAI class but drops the configured key and gets a local address of its
    // own when none is given.
    QTest::newRow("ollama") << R"({"apiSpec":"ollama","apiKey":"ignored"})"
                            << "openai"
                            << ""
                            << "http://localhost:11434"
                            << "llama2";
    // An empty address is present but empty, which differs from the "none" of an absent one.
    QTest::newRow("claude empty base") << R"({"apiSpec":"claude","apiBaseUrl":""})"
                                       << "anthropic"
                                       << ""
                                       << ""
                                       << "claude-3-haiku-20240307";
    // The address is stored as written, with no trimming of trailing slashes.
    QTest::newRow("slashes kept") << R"({"apiBaseUrl":"http://h/v1//"})"
                                  << "openai"
                                  << ""
                                  << "http://h/v1//"
                                  << "gpt-4o-mini";
}

void TestCustomProviders::fromConfig() {
    QFETCH(QString, config);
    QFETCH(QString, kind);
    QFETCH(QString, key);
    QFETCH(QString, base);
    QFETCH(QString, model);
    const auto provider = CustomProviderFactory::createFromConfig(cfg(config));
    QCOMPARE(kindOf(*provider), kind);
    QCOMPARE(provider->apiKey(), key);
    // Keeps the two cases apart: an absent address reads "none", an empty URL reads "".
    QCOMPARE(provider->baseUrl() ? provider->baseUrl()->toString() : QStringLiteral("none"), base);
    QCOMPARE(provider->chatModel(), model);
    // The chosen model has to appear under "chat" too, so both ways of asking for it agree.
    QCOMPARE(provider->defaultModelNames().value(QStringLiteral("chat")), model);
    QVERIFY(provider->headers().isEmpty());
}

// Pairs of names share a default: "claude" with "anthropic", and "gemini" with "google". Mixed
// case such as "OpenAI" or "Gemini" must work as well.
void TestCustomProviders::defaultModels_data() {
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("model");
    QTest::newRow("openai") << "OpenAI"
                            << "gpt-4o-mini";
    QTest::newRow("claude") << "claude"
                            << "claude-3-haiku-20240307";
    QTest::newRow("anthropic") << "anthropic"
                               << "claude-3-haiku-20240307";
    QTest::newRow("gemini") << "Gemini"
                            << "gemini-1.5-pro";
    QTest::newRow("google") << "google"
                            << "gemini-1.5-pro";
    QTest::newRow("ollama") << "ollama"
                            << "llama2";
    // Unknown and empty names both fall back to the OpenAI model.
    QTest::newRow("other") << "coze"
                           << "gpt-4o-mini";
    QTest::newRow("empty") << ""
                           << "gpt-4o-mini";
}

void TestCustomProviders::defaultModels() {
    QFETCH(QString, protocol);
    QFETCH(QString, model);
    QCOMPARE(CustomProviderFactory::getDefaultModel(protocol), model);
}

void TestCustomProviders::invalidBaseUrl() {
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, CustomProviderFactory::createFromConfig(cfg(QStringLiteral(
                                                        "{\"apiSpec\":\"claude\",\"apiBaseUrl\":\"http://[::1\"}"))));
}

// A row with an error text expects a refusal and leaves base unused. With an empty error, base is
// the address expected in the settings, and it may itself be empty.
void TestCustomProviders::chatModelStep_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<QString>("base");
    QTest::newRow("claude no key") << R"({"apiSpec":"claude"})"
                                   << "ANTHROPIC_API_KEY is required for Custom Anthropic provider"
                                   << "";
    QTest::newRow("google no key") << R"({"apiSpec":"gemini"})"
                                   << "GEMINI_API_KEY is required for Custom Google provider"
                                   << "";
    // OpenAI-style providers need a key for a remote address, yet the private address two rows
    // further down is accepted without one.
    QTest::newRow("openai remote no key") << R"({"apiSpec":"openai","apiBaseUrl":"https://api.example.com/v1"})"
                                          << "OPENAI_API_KEY is required for OpenAI provider"
                                          << "";
    // No address means the default host, which counts as remote and so needs a key.
    QTest::newRow("openai default address no key") << R"({"apiSpec":"openai"})"
                                                   << "OPENAI_API_KEY is required for OpenAI provider"
                                                   << "";
    QTest::newRow("openai private no key") << R"({"apiSpec":"openai","apiBaseUrl":"http://192.168.1.5:11434/v1"})"
                                           << ""
                                           << "http://192.168.1.5:11434/v1";
    // Passes without a key because the address filled in for Ollama is on localhost.
    QTest::newRow("ollama") << R"({"apiSpec":"ollama"})"
                            << ""
                            << "http://localhost:11434";
    QTest::newRow("claude keyed default") << R"({"apiSpec":"claude","apiKey":"k"})"
                                          << ""
                                          << "https://anthropic.test/v1";
    // An empty address is passed through as it is; the default steps in only when the address is
    // absent, as in the row above.
    QTest::newRow("claude keyed empty base") << R"({"apiSpec":"claude","apiKey":"k","apiBaseUrl":""})"
                                             << ""
                                             << "";
    QTest::newRow("google keyed default") << R"({"apiSpec":"google","apiKey":"k"})"
                                          << ""
                                          << "https://gemini.test/v1beta";
    QTest::newRow("openai keyed default") << R"({"apiKey":"k"})"
                                          << ""
                                          << "https://openai.test/v1";
}

void TestCustomProviders::chatModelStep() {
    QFETCH(QString, config);
    QFETCH(QString, error);
    QFETCH(QString, base);
    // Stands outside the try block: creation has to succeed for every row, those without a needed
    // key included.
    const auto provider = CustomProviderFactory::createFromConfig(cfg(config));
    try {
        const ProviderChatSettings settings = provider->chatModelSettings();
        // Reached only when nothing was thrown, so a row that expects an error fails here and
        // shows the text it was waiting for.
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(settings.baseUrl.toString(), base);
        // Holds for the rows without a key too, where both sides are empty.
        QCOMPARE(settings.apiKey, provider->apiKey());
        QCOMPARE(settings.model, provider->chatModel());
    } catch (const std::invalid_argument &e) {
        // Covers unexpected errors as well: for an accepted row the expected text is empty, so a
        // thrown message cannot match.
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

void TestCustomProviders::namesAndDefaults() {
    // A chat model of "g" is given, yet the embeddings entry still holds its own default.
    const auto google = CustomProviderFactory::createProvider(QStringLiteral("google"), QStringLiteral("k"),
                                                              std::nullopt, QStringLiteral("g"));
    QCOMPARE(google->defaultModelNames().value(QStringLiteral("embeddings")),
             QStringLiteral("models/text-embedding-004"));
    QCOMPARE(google->providerName(), QStringLiteral("custom_google"));
    QCOMPARE(google->displayName(), QStringLiteral("Custom Google"));
    // Neither an empty key nor an absent model stops creation, so the names can be read from a
    // provider that is not ready for use.
    const auto anthropic = CustomProviderFactory::createProvider(QStringLiteral("claude"), QString(), std::nullopt,
                                                                 std::nullopt);
    QCOMPARE(anthropic->providerName(), QStringLiteral("custom_anthropic"));
    QCOMPARE(anthropic->apiKeyName(), QStringLiteral("ANTHROPIC_API_KEY"));
    // The unknown protocol "x" ends in the OpenAI class, whose name has no "custom_" prefix,
    // unlike the other two.
    const auto openai = CustomProviderFactory::createProvider(QStringLiteral("x"), QString(), std::nullopt, std::nullopt);
    QCOMPARE(openai->providerName(), QStringLiteral("openai"));
    QCOMPARE(openai->displayName(), QStringLiteral("OpenAI"));
    // The static defaults are built from the overridden hosts, so these two checks depend on
    // initTestCase().
    QCOMPARE(CustomAnthropicProvider::defaultBaseUrl().toString(), QStringLiteral("https://anthropic.test/v1"));
    QCOMPARE(CustomGoogleProvider::defaultBaseUrl().toString(), QStringLiteral("https://gemini.test/v1beta"));
}

KOVRA_TEST_MAIN(TestCustomProviders)
#include "tst_custom_providers.moc"
