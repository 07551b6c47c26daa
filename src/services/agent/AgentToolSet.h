#pragma once
// The tools of one agent as the model sees them. Of tools sharing a name only the last is
// declared and run; a name the providers would refuse (outside [a-zA-Z_][a-zA-Z0-9_-]{0,63})
// is declared under a unique valid name and mapped back when the model calls it.

#include "core/Json.h"
#include "services/agent/AgentTypes.h"
#include "services/tools/ToolDefinition.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

class AgentDialect;

class AgentToolSet {
public:
    AgentToolSet() = default;
    explicit AgentToolSet(const QList<ToolDefinition> &tools);

    bool isEmpty() const { return m_entries.isEmpty(); }
    QList<AgentDeclaration> declarations(const AgentDialect &dialect) const;
    QStringList names() const;
    // The tool's result map; a failing handler, arguments that are no object or an unknown
    // name answer {"success": false, "error": …}. Never throws.
    QCoro::Task<Json> run(AgentToolCall call) const;

    static bool isValidName(const QString &name);

private:
    struct Entry {
        QString declared;
        ToolDefinition tool;
    };
    QList<Entry> m_entries;
};
