#pragma once
// The built-in prompt templates in English and Chinese, and the functions that fill them:
// placeholders "{{key}}", the six time variables and conditional sections
// "{{#key}}…{{/key}}" (kept when the value is set) and "{{^key}}…{{/key}}" (kept when not).

#include "core/Json.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <utility>

// Every template key: the 32 keys that can be overridden, in the order of the prompt
// settings list, then voicePrompt.
// clang-format off
#define KOVRA_PROMPT_KEYS(X) \
    X(rolePlaySystem) \
    X(roleSettings) \
    X(personalityPrompt) \
    X(scenarioPrompt) \
    X(eventDescriptionPrompt) \
    X(eventCompletePrompt) \
    X(messageExamplePrompt) \
    X(postHistoryInstructionsPrompt) \
    X(maskSettings) \
    X(memoryExtractorPrompt) \
    X(characterInfoExtractorPrompt) \
    X(memoryPrompt) \
    X(suggestedRepliesPrompt) \
    X(titlePrompt) \
    X(knowledgeBasePrompt) \
    X(historySummaryPrompt) \
    X(groupChatSystem) \
    X(translatePrompt) \
    X(persistentMemoryPrompt) \
    X(momentsGeneratorPrompt) \
    X(momentsCommentReplyPrompt) \
    X(storyContinuationPrompt) \
    X(storySingleRewritePrompt) \
    X(storySubsequentRewritePrompt) \
    X(storyEndingPrompt) \
    X(chatRewritePrompt) \
    X(imageContextSummaryPrompt) \
    X(imageToCharacterPrompt) \
    X(roleUpdateAISystemPrompt) \
    X(livePageGeneratorPrompt) \
    X(livePageModifierPrompt) \
    X(notebookAutoLoadPrompt) \
    X(voicePrompt)
// clang-format on

// One language's template set; the texts are read once from the compiled-in resources.
class PromptTemplatesBase {
public:
    virtual ~PromptTemplatesBase() = default;
    // "en" or "zh".
    QString language() const { return m_language; }
    // The text of a key, or "" for an unknown key.
    QString text(const QString &key) const { return m_texts.value(key); }

#define KOVRA_PROMPT_GETTER(key)                                                                                       \
    QString key() const { return text(QStringLiteral(#key)); }
    KOVRA_PROMPT_KEYS(KOVRA_PROMPT_GETTER)
#undef KOVRA_PROMPT_GETTER

protected:
    explicit PromptTemplatesBase(const QString &language);

private:
    QString m_language;
    QHash<QString, QString> m_texts;
};

class PromptTemplatesEn final : public PromptTemplatesBase {
public:
    PromptTemplatesEn() : PromptTemplatesBase(QStringLiteral("en")) {}
};

class PromptTemplatesZh final : public PromptTemplatesBase {
public:
    PromptTemplatesZh() : PromptTemplatesBase(QStringLiteral("zh")) {}
};

// An insertion-ordered map of text values. Setting a key that is present replaces its
// value and keeps its position.
class PromptValues {
public:
    PromptValues() = default;
    PromptValues(std::initializer_list<std::pair<QString, QString>> entries);
    void set(const QString &key, const QString &value);
    const QList<std::pair<QString, QString>> &entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }
    QString value(const QString &key) const;

private:
    QList<std::pair<QString, QString>> m_entries;
};

class PromptTemplates {
public:
    PromptTemplates() = delete;

    // All 33 keys in catalogue order.
    static QStringList keys();
    // The text of a key in the current language ("" for an unknown key).
    static QString text(const QString &key);

#define KOVRA_PROMPT_STATIC(key)                                                                                       \
    static QString key() { return current().key(); }
    KOVRA_PROMPT_KEYS(KOVRA_PROMPT_STATIC)
#undef KOVRA_PROMPT_STATIC

    // The current template set: English when the chosen language (or, with none chosen,
    // the system language) is exactly "en", else Chinese. Made on first use and kept until
    // the language is set again.
    static const PromptTemplatesBase &current();
    // Drops the current set (run by LocaleService::setLocale).
    static void resetInstance();

    // Replaces every "{{key}}" of each entry, in map order, literally by its value.
    static QString eval(const QString &templ, const PromptValues &values);
    // year, month, day, hour, minute, second of the local time now, without leading zeros.
    static PromptValues getTimeVariables();
    static QString evalWithTime(const QString &templ, const PromptValues &values = {});
    // `values` is an ordered JSON object of any values. Positive sections, then inverse
    // sections, then substitution of the text form of every value.
    static QString evalWithConditions(const QString &templ, const Json &values);
    static QString evalWithConditionsAndTime(const QString &templ, const Json &values);

    // Whether a value counts as set for a section: present, not null, not false, and with a
    // non-empty text form.
    static bool isSet(const Json &values, const QString &key);
    // The text form of a value: text as is, numbers in decimal, true/false, "null", lists
    // and maps as "[a, b]" and "{k: v}".
    static QString textForm(const Json &value);
};
