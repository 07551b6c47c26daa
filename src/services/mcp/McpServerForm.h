#pragma once
// The logic of the MCP server form: field validation, the header map to store, the table
// row written for a save, the JSON import of a pasted server configuration, and the
// connection test. No window: the form page only wires these to its fields.

#include "core/Json.h"
#include "services/mcp/McpServerTestResult.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

class McpServerForm {
public:
    McpServerForm() = delete;

    using HeaderRow = std::pair<QString, QString>; // key, value as typed

    // The message under the field, or none when the input is accepted.
    static std::optional<QString> validateName(const QString &name);
    static std::optional<QString> validateUrl(const QString &url);
    // An http or https URI with a host (the scheme in any case).
    static bool isValidUrl(const QString &trimmedUrl);

    // The rows whose key and value are both non-empty, in order; a repeated key keeps the
    // position of its first row and the value of its last. None when no row is kept.
    static std::optional<Json> headersMap(const QList<HeaderRow> &rows);
    // The header rows of a stored row's `headers` text, in their stored order (none when
    // absent or unreadable).
    static QList<HeaderRow> headerRowsOf(const Json &row);

    // The row of table mcp_servers: id, name and url trimmed, headers as compact JSON text or
    // null, is_active 1 or 0, the two times in the stored ISO-8601 form.
    static Json row(const QString &id, const QString &name, const QString &url, const std::optional<Json> &headers,
                    bool isActive, const QDateTime &createdAt, const QDateTime &updatedAt);

    // A pasted configuration read into the form's values, or the error to show.
    struct Imported {
        QString name;
        QString url;
        QList<HeaderRow> headers;
    };
    struct ImportResult {
        std::optional<Imported> server;
        QString error; // the whole toast text when server is none
    };
    // {"mcpServers": {name: entry}} or {name: entry}; the first server in document order.
    static ImportResult importFromJson(const QString &text);

    // Contacts the server at the trimmed URL with the header map through the MCP client:
    // initialize and tools/list within the time limit, then the session is closed (also when
    // the caller is gone). Header values are registered as secrets first. Never throws.
    static QCoro::Task<McpServerTestResult> testConnection(QString url, std::optional<Json> headers);
    // "N tools · M ms" of a successful result (empty otherwise).
    static QString resultDetail(const McpServerTestResult &result);
};
