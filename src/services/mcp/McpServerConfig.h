#pragma once
// One remote MCP server as the user keeps it: a row of table mcp_servers. Immutable; two
// records are equal when their ids are.

#include "core/Json.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <optional>

class McpServerConfig {
public:
    using Headers = QMap<QString, QString>;

    McpServerConfig(QString id, QString name, QString url, std::optional<Headers> headers, bool isActive,
                    QDateTime createdAt, QDateTime updatedAt);

    QString id() const { return m_id; }
    QString name() const { return m_name; }
    QString url() const { return m_url; }
    std::optional<Headers> headers() const { return m_headers; }
    bool isActive() const { return m_isActive; }
    QDateTime createdAt() const { return m_createdAt; }
    QDateTime updatedAt() const { return m_updatedAt; }

    bool operator==(const McpServerConfig &other) const { return m_id == other.m_id; }

    // "McpServerConfig(id: …, name: …, url: …, isActive: true|false)"
    QString toString() const;
    // Headers cannot be removed this way; id and createdAt stay.
    McpServerConfig copyWith(bool isActive, QDateTime updatedAt, std::optional<QString> name = std::nullopt,
                             std::optional<QString> url = std::nullopt,
                             std::optional<Headers> headers = std::nullopt) const;
    // {"id","name","url","headers" (object or null),"isActive","createdAt","updatedAt" (epoch ms)}
    Json toJson() const;

    // From a stored row; throws std::invalid_argument for any value of the wrong form
    // (headers not a JSON object of texts, is_active not an integer, times not ISO-8601).
    static McpServerConfig fromRow(const Json &row);
    Json toRow() const;

private:
    QString m_id;
    QString m_name;
    QString m_url;
    std::optional<Headers> m_headers;
    bool m_isActive;
    QDateTime m_createdAt;
    QDateTime m_updatedAt;
};
