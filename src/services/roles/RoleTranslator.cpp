/*
 * Sends the filled text fields of an edited role one by one through a chat model and writes each
 * answer back into the live editor state. A table of keys and labels sets the order, and the field
 * functions turn a key into a member of the state, with the greetings going through their own
 * string form. The run asks its hooks for the state again after each reply, since the editor can
 * close while a request is pending. Cancelling clears a flag that the run reads between its steps.
 */
#include "services/roles/RoleTranslator.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "services/ai_factory/ChatService.h"
#include "services/roles/RoleEditorState.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/prompts/PromptTemplates.h"

#include <array>

namespace {

struct Field {
    const char *key;
    const char *zh;
    const char *en;
};

// Each key here must also be known to textField or be "alternate_greetings"; otherwise fieldText
// answers an empty text and run passes over the field without a message.
constexpr std::array<Field, 9> kFields = {{
    {"name", "角色名称", "Role name"},
    {"desp", "角色设定", "Role settings"},
    {"first_message", "第一条消息", "First message"},
    {"personality", "性格特点", "Personality"},
    {"scenario", "场景设定", "Scenario settings"},
    {"mes_example", "对话示例", "Message example"},
    {"system_prompt", "角色提示词", "Role system prompt"},
    {"post_history_instructions", "历史记录后处理指令", "Post history instructions"},
    {"alternate_greetings", "备选问候语", "Alternate greetings"},
}};

// The text member of a key (const or not with the state), or nullptr for the greetings.
template <class State>
auto textField(State &s, const QString &key) -> decltype(&s.name) {
    // The return type follows the constness of the state, so one chain serves both fieldText,
    // which reads, and setFieldText, which writes. Each member returned here must have the same
    // type as name.
    if (key == QLatin1String("name")) return &s.name;
    if (key == QLatin1String("desp")) return &s.desp;
    if (key == QLatin1String("first_message")) return &s.firstMessage;
    if (key == QLatin1String("personality")) return &s.personality;
    if (key == QLatin1String("scenario")) return &s.scenario;
    if (key == QLatin1String("mes_example")) return &s.mesExample;
    if (key == QLatin1String("system_prompt")) return &s.systemPrompt;
    if (key == QLatin1String("post_history_instructions")) return &s.postHistoryInstructions;
    return nullptr;
}

} // namespace

QStringList RoleTranslator::fieldKeys() {
    QStringList keys;
    for (const Field &f : kFields) keys << QString::fromLatin1(f.key);
    return keys;
}

QString RoleTranslator::fieldLabel(const QString &key) {
    for (const Field &f : kFields)
        if (key == QLatin1String(f.key)) return L(f.zh, f.en);
    return key;
}

QString RoleTranslator::fieldText(const RoleEditorState &state, const QString &key) {
    if (key == QLatin1String("alternate_greetings")) return state.alternateGreetingsAsString();
    const QString *field = textField(state, key);
    return field ? *field : QString();
}

void RoleTranslator::setFieldText(RoleEditorState &state, const QString &key, const QString &text) {
    if (key == QLatin1String("alternate_greetings")) {
        state.setAlternateGreetingsFromString(text);
        return;
    }
    // An unknown key gives nullptr and leaves the state as it was.
    if (QString *field = textField(state, key)) *field = text;
}

QString RoleTranslator::defaultLanguage() { return L("中文", "English"); }

QString RoleTranslator::buildPrompt(const PromptOverrideMap &overrides, const QString &language) {
    const QString templ = PromptOverrides::resolvePlain(overrides, QStringLiteral("translatePrompt"),
                                                        PromptTemplates::translatePrompt());
    return PromptTemplates::evalWithTime(templ, PromptValues{{QStringLiteral("target_language"), language}});
}

Json RoleTranslator::requestMessages(const QString &prompt, const QString &text) {
    Json messages = Json::array();
    messages.push_back(Json{{"role", "system"}, {"content", fromQString(prompt)}});
    messages.push_back(Json{{"role", "user"}, {"content", fromQString(text)}});
    return messages;
}

// The state hook must be set, as it is called untested; the other hooks may be empty. Nothing here
// sets the running flag back to true, so after cancel a further run on the same object ends as
// Canceled at its first check.
QCoro::Task<RoleTranslator::Outcome> RoleTranslator::run(Json config, QString prompt, Hooks hooks) {
    if (!hooks.send)
        hooks.send = [](Json c, Json m) -> QCoro::Task<QString> {
            // The service is a local of this coroutine, so it lives until the reply has arrived.
            ChatService chat;
            co_return co_await chat.sendMessage(std::move(c), std::move(m));
        };
    // Labels in the language current when the run starts.
    QStringList labels;
    for (const QString &key : fieldKeys()) labels << fieldLabel(key);
    const QStringList keys = fieldKeys();
    for (int i = 0; i < keys.size(); ++i) {
        if (!m_running) co_return Outcome::Canceled;
        RoleEditorState *state = hooks.state();
        if (!state) co_return Outcome::Closed;
        const QString text = fieldText(*state, keys[i]);
        if (text.isEmpty()) continue;
        QString error;
        try {
            const QString reply = co_await hooks.send(config, requestMessages(prompt, text));
            if (!m_running) co_return Outcome::Canceled;
            // The pointer from before the request may dangle by now, so it is fetched again before
            // the reply is written.
            state = hooks.state();
            if (!state) co_return Outcome::Closed;
            setFieldText(*state, keys[i], ThinkTagFilter::filter(reply));
            if (hooks.refresh) hooks.refresh();
        } catch (const std::exception &e) {
            error = redactSecrets(QStringLiteral("Exception: ") + QString::fromUtf8(e.what()));
        }
        // The text begins with "Exception: ", so it is non-empty exactly when the try block
        // failed. The loop then goes on: if the second field fails, the third is still sent.
        if (!error.isEmpty()) {
            if (!hooks.state()) co_return Outcome::Closed;
            if (hooks.failed) hooks.failed(labels[i], error);
        }
    }
    // The flag is read once more because a cancel during the last field's failed request reaches
    // no other check. Translated means that the loop came to its end, even if some fields failed.
    co_return m_running ? Outcome::Translated : Outcome::Canceled;
}
