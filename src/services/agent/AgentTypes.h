#pragma once
// The values an agent run passes between its loop, its provider dialect and its tools.

#include "core/Json.h"
#include "services/ai/AITypes.h"

#include <QByteArray>
#include <QList>
#include <QString>

// An image sent with the new user turn.
struct AgentAttachment {
    QString mimeType;
    QByteArray data;
    QString name;
};

// One turn of the history, text only.
struct AgentHistoryMessage {
    enum class Role { system, user, model };
    Role role = Role::user;
    QString text;
};

// What one run sends: the history, then the new user turn (prompt and attachments).
struct AgentInput {
    QString prompt;
    QList<AgentAttachment> attachments;
    QList<AgentHistoryMessage> history;

    // The last user message becomes the prompt (its data-URL images the attachments, other
    // images skipped) and leaves the history; otherwise the history keeps every message and
    // the last message's text is also the prompt. Throws AIError for a data URL without ",".
    static AgentInput fromRequest(const AIChatRequest &request);
};

// A tool call the model asked for, with its arguments checked.
struct AgentToolCall {
    QString id;     // the provider's call id (Gemini gives none)
    QString name;   // the declared name, as the model wrote it
    Json arguments; // an object when argumentsValid
    bool argumentsValid = true;
    QString argumentsError;
};

// One model turn: its text, its tool calls and the turn itself as the provider gave it, to be
// sent back unchanged in the next request.
struct AgentTurn {
    QString text;
    QList<AgentToolCall> calls;
    Json raw;
};

// A tool as declared to the model.
struct AgentDeclaration {
    QString name;
    QString description;
    Json schema;
};
