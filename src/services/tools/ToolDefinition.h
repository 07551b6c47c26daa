#pragma once
// One tool offered to a model: its name, description, argument schema and the handler that
// answers a call. The handler always completes with a result map holding `success` and, on
// failure, `error` (or `message`); it never throws.
//
// Between services a tool travels as its record: {"name", "description", "argumentSchema",
// "binding"}. The binding names what the handler is bound to ({"creator", "chatId"} for a
// built-in tool, {"mcpServerId"} for a remote one) and never holds a secret; the agent binds a
// record back to its handler when it is built.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

struct ToolDefinition {
    using Handler = std::function<QCoro::Task<Json>(Json arguments)>;

    QString name;
    QString description;
    Json argumentSchema = Json::object();
    Json binding = Json::object();
    Handler handler;

    Json toRecord() const;
};
