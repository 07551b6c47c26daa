#pragma once
// A Model Context Protocol client over streamable HTTP: JSON-RPC 2.0 messages POSTed to one
// endpoint, each answered by a JSON body or by an event stream that carries the answer.
//
// - initialize announces protocol "2025-06-18" with no capabilities and accepts a server
//   version from 2024-11-05 to 2025-11-25; then notifications/initialized is sent once.
// - The session id the server gives (Mcp-Session-Id) and the agreed MCP-Protocol-Version go
//   on every later request; a 404 inside a session opens a new one and repeats the request
//   once. close() sends DELETE in a session (405 ignored).
// - In an event stream, notifications are skipped, a server "ping" is answered {} and other
//   server requests are refused (-32601).
// - Everything the server sends is checked before use: answers must be JSON-RPC objects with
//   our id; tools need a text name; a JSON-RPC error fails with "MCP error <code>: <message>".
// - Header values are secrets: registered for redaction, never logged.

#include "core/Json.h"
#include "services/http/HttpClient.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <stdexcept>

class McpError : public std::runtime_error {
public:
    explicit McpError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

class McpClient : public std::enable_shared_from_this<McpClient> {
public:
    static constexpr const char *kProtocolVersion = "2025-06-18";

    // One listed tool as the server describes it (name checked, schema an object).
    struct Tool {
        QString name;
        QString description;
        Json inputSchema;
    };

    McpClient(QString serverName, QUrl url, QMap<QString, QString> headers);

    QString serverName() const { return m_serverName; }
    QUrl url() const { return m_url; }
    bool isConnected() const { return m_connected; }
    std::optional<QString> sessionId() const { return m_sessionId; }

    // Runs the handshake unless connected.
    QCoro::Task<> connect();
    // Every tool, following nextCursor (connects first).
    QCoro::Task<QList<Tool>> listTools();
    // The call's result object (connects first).
    QCoro::Task<Json> callTool(QString name, Json arguments);
    // Ends the session (DELETE when there is one) and forgets the connection. Never throws.
    QCoro::Task<> close();
    // Forgets the connection without telling the server.
    void forget();
    // Requests (closes included) still waiting for a server's answer, in the whole process.
    static int exchangesInFlight();

    // {"result": the joined texts of the text items} or {} when they are empty.
    static Json toolAnswer(const Json &callResult);
    static bool acceptsVersion(const QString &version);

private:
    struct Answer {
        Json message; // the JSON-RPC answer to our request (null for notifications)
        HttpHeaderList headers;
    };
    QCoro::Task<Json> request(QString method, Json params);
    QCoro::Task<Answer> post(Json message, bool expectAnswer);
    QCoro::Task<> handshake();
    HttpHeaderList requestHeaders() const;
    void answerServerRequest(const Json &message);

    QString m_serverName;
    QUrl m_url;
    QMap<QString, QString> m_headers;
    std::optional<QString> m_sessionId;
    QString m_protocolVersion;
    bool m_connected = false;
    qint64 m_nextId = 1;
};
