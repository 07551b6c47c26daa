#pragma once
// The templates the user may override on the prompt settings screen, with their display
// texts, and the rule by which the editor's text becomes an override of `custom_prompts`.

#include <QList>
#include <QString>
#include <optional>

namespace PromptCustomization {

struct Entry {
    QString key;
    QString emoji;
    QString nameZh, nameEn;
    QString descriptionZh, descriptionEn;
};

// The 32 overridable templates in display order (voicePrompt is not offered).
const QList<Entry> &entries();

// What the editor's Save hands back: nothing to remove the override, else the text to store.
// The text with every "{{original}}" replaced by the built-in text; equal to the built-in
// text (before or after the expansion) it removes the override.
std::optional<QString> savedOverride(const QString &text, const QString &builtIn);
// The preview of a text that holds "{{original}}"; nothing when it holds none.
std::optional<QString> preview(const QString &text, const QString &builtIn);

// The reset-all word: exactly "reset".
bool confirmsResetAll(const QString &typed);

} // namespace PromptCustomization
