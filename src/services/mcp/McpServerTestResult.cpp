/*
 * Carries the outcome of one connection test as a value without setters and writes it as a Json
 * object with a fixed set of keys.
 */
#include "services/mcp/McpServerTestResult.h"

McpServerTestResult::McpServerTestResult(bool success, QString message, QDateTime testedAt,
                                         std::optional<Json> availableTools, std::optional<Json> responseTime)
    : m_success(success), m_message(std::move(message)), m_testedAt(std::move(testedAt)),
      m_availableTools(std::move(availableTools)), m_responseTime(std::move(responseTime)) {}

Json McpServerTestResult::toJson() const {
    Json out = Json::object();
    out["success"] = m_success;
    out["message"] = fromQString(m_message);
    // The key is written even without a value, so readers can tell "no answer" (null) from an
    // empty tool list.
    out["availableTools"] = m_availableTools ? *m_availableTools : Json();
    out["responseTime"] = m_responseTime ? *m_responseTime : Json();
    out["testedAt"] = m_testedAt.toMSecsSinceEpoch();
    return out;
}
