#pragma once
// The outcome of one connection test of the MCP server form: shown in the form's result box,
// never stored.

#include "core/Json.h"

#include <QDateTime>
#include <QString>
#include <optional>

class McpServerTestResult {
public:
    McpServerTestResult(bool success, QString message, QDateTime testedAt, std::optional<Json> availableTools = {},
                        std::optional<Json> responseTime = {});

    bool success() const { return m_success; }
    QString message() const { return m_message; }
    // The names of the listed tools (a list of texts), when the server answered.
    std::optional<Json> availableTools() const { return m_availableTools; }
    // Milliseconds from the first request to the listing, when the server answered.
    std::optional<Json> responseTime() const { return m_responseTime; }
    QDateTime testedAt() const { return m_testedAt; }

    // {"success","message","availableTools","responseTime","testedAt" (epoch ms)}; the two
    // optional members are null when empty.
    Json toJson() const;

private:
    bool m_success;
    QString m_message;
    QDateTime m_testedAt;
    std::optional<Json> m_availableTools;
    std::optional<Json> m_responseTime;
};
