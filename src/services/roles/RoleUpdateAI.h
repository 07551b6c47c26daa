#pragma once
// The AI update of a role: the model rewrites the role's fields as JSON on a plain-words
// request; the answer is compared with the current fields character by character. Every
// request starts from the fields as the editor handed them over; nothing is stored.
#include "core/Json.h"
#include "utils/diff/TextDiff.h"
#include "utils/prompts/PromptOverrides.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <vector>

class RoleUpdateAI {
public:
    RoleUpdateAI() = delete;

    // The user's prompt overrides (preference `custom_prompts`); a failed read is logged
    // ("Failed to load custom prompts: …") and counts as none.
    static QCoro::Task<PromptOverrideMap> loadCustomPrompts();

    // `roleUpdateAISystemPrompt` in its expanding form (an override's "{{original}}" is the
    // built-in text), then every "{{role_data}}" replaced by the base data as compact JSON.
    static QString systemPrompt(const PromptOverrideMap &overrides, const Json &baseData);
    static Json requestMessages(const QString &prompt, const QString &request);

    // The answer as a JSON object, as the model wrote it: reasoning blocks removed and code
    // fences unwrapped first. Throws RoleError ("AI return data format incorrect: …") for
    // anything else.
    static Json parseReply(const QString &reply);

    using Sender = std::function<QCoro::Task<QString>(Json config, Json messages)>;
    // The configuration (first active, else first) from the list; throws RoleError ("No
    // available API config") for an empty list. The request is trimmed. `send` defaults
    // to ChatService::sendMessage.
    static QCoro::Task<Json> requestUpdate(Json configs, Json baseData, QString request, PromptOverrideMap overrides,
                                           Sender send = {});

    // A failure as the toast shows it after its prefix: "Exception: " and the message, redacted.
    static QString errorText(const std::exception &e);

    // The text a side of the comparison shows: two-space indented JSON, keys in their order.
    static QString comparisonText(const Json &data);
    // The comparison of the two sides; large texts are compared on a worker thread while the
    // event loop runs on.
    static QCoro::Task<std::vector<DiffSegment>> compare(Json baseData, Json modifiedData);
};
