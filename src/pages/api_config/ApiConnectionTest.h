#pragma once
// The editor's connection test: one short chat request in one piece, then the same one
// streamed, with timings; the version hint when both fail on a base URL without a version
// segment; and the lines of the report.

#include "core/Json.h"
#include "services/ai_factory/ChatService.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

struct ApiTestSection {
    bool success = false;
    qint64 totalMs = 0;
    qint64 firstCharMs = 0;
    qint64 length = 0;
    QString perChar = QStringLiteral("0"); // milliseconds per character, two decimals, or "0"
    QString error;
};

struct ApiTestResult {
    ApiTestSection plain;
    ApiTestSection streamed;
    QString baseUrl; // trimmed
    bool versionHint = false;
};

namespace ApiConnectionTest {

// The request map of the test: the four fields, each trimmed.
Json requestConfig(const Json &fields);
// The user message: epoch milliseconds, a space and the fixed test prompt.
QString testMessage(qint64 epochMs);
// Both failed and the URL does not end in "/v" and digits.
bool needsVersionHint(const ApiTestResult &result);
// Runs both requests one after the other.
QCoro::Task<ApiTestResult> run(Json fields, ChatService::ServiceBuilder builder = {});

// The report's lines for one section, e.g. "Status:: Success", "Total Time:: 0.1230s".
QStringList sectionLines(const ApiTestSection &section, bool streamed);
// "%.4f" of milliseconds / 1000 followed by "s" / "秒".
QString seconds(double ms);

} // namespace ApiConnectionTest
