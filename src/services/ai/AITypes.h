#pragma once
// The provider-neutral value types that carry a conversation to an AIService and back.

#include "core/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

// Who speaks a turn.
enum class AIMessageRole { system, user, assistant };
// "AIMessageRole.system" etc., for diagnostic lines.
QString toString(AIMessageRole role);

// The provider dialect of a service.
enum class AIApiSpec { openai, gemini, claude, coze };
// "AIApiSpec.openai" etc., for diagnostic lines and the reasoning log.
QString toString(AIApiSpec spec);

// A failure reported by an AI service (composed by the service, or a provider's error text).
// The message passes redactSecrets; what() is its UTF-8 form.
class AIError : public std::runtime_error {
public:
    explicit AIError(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// One turn of a conversation.
struct AIMessage {
    AIMessageRole role = AIMessageRole::user;
    QString content;
    // Images of the turn, in order: data URLs ("data:image/<type>;base64,<data>") or network
    // URLs. Absent and empty are different in the map form.
    std::optional<QStringList> imageUrls;

    // {"role": "system"|"user"|"assistant", "content": text[, "imageUrls": [...]]}
    Json toMap() const;
    // "system" and "user" are those roles; any other role, or none, is an assistant turn.
    // "content" must be text; "imageUrls", when present and not null, a list of texts.
    // Throws AIError otherwise.
    static AIMessage fromMap(const Json &map);
};

// One request to a model.
struct AIChatRequest {
    QString model;
    QList<AIMessage> messages;
    std::optional<double> temperature;
    // Further per-request parameters, read by key by the services ("max_tokens", "topP", ...).
    std::optional<Json> extras;
};

// The whole reply of a one-shot completion.
struct AIChatResponse {
    QString content;
};

// One item of a streamed completion: the text it adds (often empty) and whether it marks
// the end of the reply.
struct AIStreamChatResponse {
    QString content;
    bool isDone = false;
};
