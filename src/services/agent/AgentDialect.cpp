/*
 * Holds the two steps the provider dialects can share: reading tool arguments that arrive as text,
 * and flattening history and prompt into alternating turns. Neither keeps state; results go into
 * the call or the `system` string passed in.
 */
#include "services/agent/AgentDialect.h"

#include "core/OutsideJson.h"
#include "services/http/HttpClient.h"

void AgentDialect::readArguments(AgentToolCall &call, const QString &text) {
    if (text.trimmed().isEmpty()) {
        call.arguments = Json::object();
        call.argumentsValid = true;
        return;
    }
    QString error;
    const auto parsed = parseOutsideJson(text, HttpSettings::maxBodyBytes(), &error);
    if (!parsed) {
        // Bad arguments are recorded on the call, not thrown. AgentToolSet::run() then answers the
        // model with this error and the run goes on.
        call.argumentsValid = false;
        call.argumentsError = QStringLiteral("arguments are not valid JSON");
        call.arguments = Json();
        return;
    }
    if (!parsed->is_object()) {
        call.argumentsValid = false;
        call.argumentsError = QStringLiteral("arguments must be a JSON object");
        call.arguments = Json();
        return;
    }
    call.arguments = *parsed;
    call.argumentsValid = true;
}

QList<AgentDialect::JoinedTurn> AgentDialect::joinedTurns(const AgentInput &input, QString &system) {
    QStringList systems;
    QList<JoinedTurn> turns;
    const auto add = [&turns](bool user, const QString &text, const QList<AgentAttachment> &images) {
        // Empty turns are dropped before roles are compared, so user "A", model "", user "B"
        // becomes one user turn "A\n\nB".
        if (text.isEmpty() && images.isEmpty()) return;
        if (!turns.isEmpty() && turns.last().user == user) {
            JoinedTurn &last = turns.last();
            if (!text.isEmpty()) last.text = last.text.isEmpty() ? text : last.text + QStringLiteral("\n\n") + text;
            last.images += images;
            return;
        }
        turns.append(JoinedTurn{user, text, images});
    };
    for (const AgentHistoryMessage &h : input.history) {
        if (h.role == AgentHistoryMessage::Role::system) {
            if (!h.text.isEmpty()) systems << h.text;
            continue;
        }
        add(h.role == AgentHistoryMessage::Role::user, h.text, {});
    }
    // The prompt goes through the same joining: after a history that ends with a user message it
    // extends that turn.
    add(true, input.prompt, input.attachments);
    system = systems.join(QStringLiteral("\n\n"));
    return turns;
}
