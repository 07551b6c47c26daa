/*
 * Keeps an agent's tools under names a model provider accepts and runs the calls the model makes.
 * Each entry pairs the declared name with the tool's definition, which keeps its own name.
 * declarations() sends the declared names out, and run() finds the tool by them again, while
 * names() lists the tools' own. Failures in run() become result objects, so the model can read
 * them and carry on.
 */
#include "services/agent/AgentToolSet.h"

#include "core/Redact.h"
#include "services/agent/AgentDialect.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSet>

namespace {
Json failure(const QString &error) {
    Json out = Json::object();
    out["success"] = false;
    out["error"] = fromQString(error);
    return out;
}

// Replaces each character outside the allowed set and makes the start valid: "my tool" becomes
// "my_tool", "2d" becomes "_2d" and "" becomes "_". The cut to 64 comes last, so an added
// underscore counts too.
QString validForm(const QString &name) {
    QString out;
    for (const QChar c : name) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
                        c == QLatin1Char('-');
        out += ok ? c : QLatin1Char('_');
    }
    if (out.isEmpty() || !(out[0].isLetter() || out[0] == QLatin1Char('_'))) out.prepend(QLatin1Char('_'));
    return out.left(64);
}
} // namespace

bool AgentToolSet::isValidName(const QString &name) {
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z_][a-zA-Z0-9_-]{0,63}$"));
    return pattern.match(name).hasMatch();
}

AgentToolSet::AgentToolSet(const QList<ToolDefinition> &tools) {
    // The last tool of each name wins, in the place of that last one.
    QList<ToolDefinition> kept;
    QSet<QString> seen;
    // Walking backwards meets the last tool of a name first: from a, b, a the kept list is b and
    // the second a.
    for (qsizetype i = tools.size() - 1; i >= 0; --i) {
        if (seen.contains(tools[i].name)) continue;
        seen.insert(tools[i].name);
        kept.prepend(tools[i]);
    }
    // Names that are valid already are reserved first, so an adapted name cannot take one of them,
    // even from a tool later in the list.
    QSet<QString> declared;
    for (const ToolDefinition &tool : kept)
        if (isValidName(tool.name)) declared.insert(tool.name);
    for (const ToolDefinition &tool : kept) {
        QString name = tool.name;
        if (!isValidName(name)) {
            const QString base = validForm(name);
            name = base;
            // With "my_tool" taken, "my tool" is declared as "my_tool_2" and "my.tool" after it as
            // "my_tool_3".
            for (int n = 2; declared.contains(name); ++n) {
                const QString suffix = QLatin1Char('_') + QString::number(n);
                // The base is shortened to make room: 64 characters with "_2" keep their first 62,
                // so the limit holds.
                name = base.left(64 - suffix.size()) + suffix;
            }
            declared.insert(name);
        }
        m_entries.append(Entry{name, tool});
    }
}

QList<AgentDeclaration> AgentToolSet::declarations(const AgentDialect &dialect) const {
    QList<AgentDeclaration> out;
    for (const Entry &e : m_entries) {
        // A tool without a usable schema is declared as an object with no properties.
        const Json schema = e.tool.argumentSchema.is_object() ? e.tool.argumentSchema
                                                              : Json{{"type", "object"}, {"properties", Json::object()}};
        out.append(AgentDeclaration{e.declared, e.tool.description, dialect.declaredSchema(schema)});
    }
    return out;
}

QStringList AgentToolSet::names() const {
    QStringList out;
    for (const Entry &e : m_entries) out << e.tool.name;
    return out;
}

QCoro::Task<Json> AgentToolSet::run(AgentToolCall call) const {
    const Entry *entry = nullptr;
    for (const Entry &e : m_entries)
        if (e.declared == call.name) entry = &e;
    if (!entry || !entry->tool.handler) co_return failure(QStringLiteral("Unknown tool: ") + call.name.left(100));
    if (!call.argumentsValid || !call.arguments.is_object())
        co_return failure(
            QStringLiteral("Invalid arguments for ") + call.name + QStringLiteral(": ") +
            (call.argumentsError.isEmpty() ? QStringLiteral("arguments must be a JSON object") : call.argumentsError));
    // The copy lives in this coroutine, so a handler that is itself a coroutine lambda keeps its
    // captures while it is suspended.
    const ToolDefinition tool = entry->tool;
    qDebug().noquote() << "[Agent] tool call" << tool.name;
    try {
        Json result = co_await tool.handler(call.arguments);
        // Results are handed on as objects: a plain 5 becomes {"result": 5}.
        if (!result.is_object()) result = Json{{"result", result}};
        co_return result;
    } catch (const std::exception &e) {
        co_return failure(redactSecrets(QString::fromUtf8(e.what())));
    }
}
