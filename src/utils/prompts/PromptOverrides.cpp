/*
 * Supplies the user's override map and applies it to a single template. load takes the map from an
 * installed provider or else parses the preference, and the caller hands that map to one of the
 * resolve functions. Nothing is cached here, so each load asks its source again.
 */
#include "PromptOverrides.h"

#include "core/Json.h"
#include "platform/Preferences.h"

#include <QDebug>
#include <stdexcept>

namespace {

// A static inside the function is created on first use, so setProvider can be called even while
// other global objects are being initialised.
std::function<PromptOverrideMap()> &providerSlot() {
    static std::function<PromptOverrideMap()> provider;
    return provider;
}

} // namespace

namespace PromptOverrides {

QString resolveExpanding(const PromptOverrideMap &overrides, const QString &key, const QString &builtIn) {
    const auto it = overrides.constFind(key);
    // Only a missing entry falls back: an override stored as empty text gives an empty template.
    if (it == overrides.constEnd()) return builtIn;
    QString text = it.value();
    return text.replace(QLatin1String("{{original}}"), builtIn);
}

QString resolvePlain(const PromptOverrideMap &overrides, const QString &key, const QString &builtIn) {
    const auto it = overrides.constFind(key);
    return it == overrides.constEnd() ? builtIn : it.value();
}

PromptOverrideMap parse(const QString &jsonText) {
    PromptOverrideMap map;
    if (jsonText.isEmpty()) return map;
    QString error;
    const std::optional<Json> value = parseJson(jsonText, &error);
    if (!value) throw std::runtime_error("custom_prompts is not valid JSON: " + error.toStdString());
    if (!value->is_object()) throw std::runtime_error("custom_prompts is not a JSON object");
    for (auto it = value->begin(); it != value->end(); ++it) {
        // One value that is not text rejects the whole map, not just its entry.
        if (!it.value().is_string()) throw std::runtime_error("custom_prompts value of " + it.key() + " is not a text");
        map.insert(toQString(it.key()), toQString(it.value().get<std::string>()));
    }
    return map;
}

PromptOverrideMap load() {
    // An installed provider replaces the preference completely; the two maps are not merged.
    if (providerSlot()) return providerSlot()();
    return parse(Preferences::instance().getString(QStringLiteral("custom_prompts")));
}

PromptOverrideMap loadOrEmpty() {
    try {
        return load();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Failed to load custom prompts: " << e.what();
        return {};
    }
}

void setProvider(std::function<PromptOverrideMap()> provider) { providerSlot() = std::move(provider); }

} // namespace PromptOverrides
