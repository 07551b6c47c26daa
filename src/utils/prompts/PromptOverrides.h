#pragma once
// The user's template overrides (preference `custom_prompts`: a JSON object from template
// key to text) and the two ways a user of a template applies them.

#include <QHash>
#include <QString>
#include <functional>

using PromptOverrideMap = QHash<QString, QString>;

namespace PromptOverrides {

// Expanding form: the override with every "{{original}}" replaced by the built-in text;
// the built-in text when the map has no entry for the key.
QString resolveExpanding(const PromptOverrideMap &overrides, const QString &key, const QString &builtIn);
// Plain form: the override unchanged, else the built-in text.
QString resolvePlain(const PromptOverrideMap &overrides, const QString &key, const QString &builtIn);

// Decodes the stored text; "" is an empty map. Throws std::runtime_error when the text is
// not a JSON object whose values are all texts.
PromptOverrideMap parse(const QString &jsonText);

// The current map from the provider. The default provider reads the preference
// `custom_prompts`; the storage layer may install its own (an empty function restores
// the default). Throws what the provider throws.
PromptOverrideMap load();
// As load(), with a failed read counted as an empty map (logged).
PromptOverrideMap loadOrEmpty();
void setProvider(std::function<PromptOverrideMap()> provider);

} // namespace PromptOverrides
