/*
 * Puts together and sends one chat request that has a model write or rewrite a LivePage. generate
 * reads the stored prompt overrides, picks the system prompt by whether the form is filled,
 * converts the pictures, and only then settles the configuration, because the choice of model
 * depends on whether a picture was converted. The helpers work on copies, so the stored
 * configuration is not changed by the switch to the vision model. The reply comes back as plain
 * text; turning it into a form is left to the caller.
 */
#include "services/livepage_editor/LivePageGeneration.h"

#include "platform/Preferences.h"
#include "services/ai_factory/ChatService.h"
#include "services/livepage_editor/LivePageImages.h"
#include "services/storage/StorageService.h"
#include "utils/filters/TextChars.h"
#include "utils/prompts/PromptOverrides.h"
#include "utils/prompts/PromptTemplates.h"

namespace LivePageGeneration {

namespace {

QString text(const Json &config, const char *key) {
    if (!config.is_object()) return {};
    const auto it = config.find(key);
    return it != config.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// Accepts 4096 and "4096", also with spaces around it; 4096.0, "4k" and an empty text are refused,
// and requestConfig then puts in its own limit.
bool hasIntegerText(const Json &value) {
    if (value.is_number_integer()) return true;
    if (!value.is_string()) return false;
    bool ok = false;
    toQString(value.get<std::string>()).trimmed().toLongLong(&ok);
    return ok;
}

// Entries that are not texts are dropped, so a damaged override leaves the built-in template in
// use.
PromptOverrideMap overridesOf(const Json &customPrompts) {
    PromptOverrideMap map;
    if (!customPrompts.is_object()) return map;
    for (const auto &item : customPrompts.items())
        if (item.value().is_string()) map.insert(toQString(item.key()), toQString(item.value().get<std::string>()));
    return map;
}

} // namespace

bool hasVisionModel(const Json &config) { return !text(config, "visionModel").isEmpty(); }

QString systemPrompt(const LivePageFields &form, const Json &customPrompts) {
    const PromptOverrideMap overrides = overridesOf(customPrompts);
    if (!LivePageForm::isFilled(form))
        return PromptOverrides::resolvePlain(overrides, QStringLiteral("livePageGeneratorPrompt"),
                                             PromptTemplates::livePageGeneratorPrompt());
    QString templ = PromptOverrides::resolvePlain(overrides, QStringLiteral("livePageModifierPrompt"),
                                                  PromptTemplates::livePageModifierPrompt());
    // Every occurrence of the placeholder is replaced. An override without the placeholder is sent
    // as it is, and the model then does not see the form.
    return templ.replace(QStringLiteral("{{current_config}}"), dumpJson(LivePageForm::currentConfig(form)));
}

Json requestConfig(const Json &config, bool withPictures) {
    Json copy = config.is_object() ? config : Json::object();
    // Without a vision model the pictures still go along, but to the configured chat model.
    if (withPictures && hasVisionModel(config)) {
        copy["chatModel"] = fromQString(text(config, "visionModel"));
        const std::pair<const char *, const char *> swaps[] = {
            {"visionApiUrl", "apiBaseUrl"}, {"visionApiKey", "apiKey"}, {"visionApiSpec", "apiSpec"}};
        // Each value is replaced on its own: with a vision model and key but no vision address,
        // the request goes to the chat address with the vision key. Values are read from the
        // untouched config, not from the copy.
        for (const auto &[from, to] : swaps)
            if (const QString value = text(config, from); !value.isEmpty()) copy[to] = fromQString(value);
    }
    // Without a limit of its own the request would ask for 1000 tokens, which cuts nearly
    // every page short.
    if (!copy.contains("maxTokens") || !hasIntegerText(copy["maxTokens"])) copy["maxTokens"] = "4096";
    return copy;
}

Json requestMessages(const QString &system, const QString &description, const QStringList &imageUrls) {
    Json messages = Json::array();
    messages.push_back(Json{{"role", "system"}, {"content", fromQString(system)}});
    Json user{{"role", "user"}, {"content", fromQString(trimText(description))}};
    if (!imageUrls.isEmpty()) {
        Json urls = Json::array();
        for (const QString &url : imageUrls) urls.push_back(fromQString(url));
        user["imageUrls"] = std::move(urls);
    }
    messages.push_back(std::move(user));
    return messages;
}

QString copiedPrompt(const QString &system, const QString &description) {
    return QStringLiteral("System:\n") + system + QStringLiteral("\n\nUser:\n") + trimText(description);
}

QCoro::Task<QString> generate(Request request, Send send) {
    Json customPrompts;
    {
        StorageService storage(Preferences::instance());
        customPrompts = co_await storage.lists().getCustomPrompts();
    }
    // The prompt is built from the form as it was when the request was made, since the coroutine
    // owns its own copy.
    const QString system = systemPrompt(request.form, customPrompts);
    QStringList urls;
    if (!request.pictures.isEmpty()) urls = co_await LivePageImages::convertAll(request.pictures);
    // Decided by the converted pictures, not the chosen ones: when every picture fails, the
    // request goes out as text with the chat model.
    Json config = requestConfig(request.config, !urls.isEmpty());
    Json messages = requestMessages(system, request.description, urls);
    if (send) co_return co_await send(std::move(config), std::move(messages));
    ChatService chat;
    // Awaiting here keeps the local chat service alive until the reply is in; returning the inner
    // task unawaited would destroy it first.
    co_return co_await chat.sendMessage(std::move(config), std::move(messages));
}

} // namespace LivePageGeneration
