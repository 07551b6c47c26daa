/*
 * Converts one server record between its stored row, its in-memory form and an outward JSON
 * object. fromRow checks the columns it reads and throws instead of guessing, while the
 * constructor itself checks nothing. A record does not change once built: copyWith returns a new
 * one that keeps the id and creation time. toRow writes the forms that fromRow reads back. toJson
 * uses other key names, a real boolean, nested headers and epoch times, so its output does not fit
 * fromRow.
 */
#include "services/mcp/McpServerConfig.h"
#include "core/OutsideJson.h"

#include "core/TimeText.h"

#include <stdexcept>

namespace {
// A missing column, a null and a value of another kind all fail alike, so a broken row cannot pass
// as one with empty text.
QString textColumn(const Json &row, const char *key) {
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string())
        throw std::invalid_argument(std::string("mcp_servers.") + key + " is not a text");
    return toQString(it->get<std::string>());
}

// A missing or non-text column already throws in textColumn; the second message is for a text that
// TimeText cannot read as a time.
QDateTime timeColumn(const Json &row, const char *key) {
    const auto time = TimeText::toDateTime(textColumn(row, key));
    if (!time) throw std::invalid_argument(std::string("mcp_servers.") + key + " is not an ISO-8601 time");
    return *time;
}
} // namespace

McpServerConfig::McpServerConfig(QString id, QString name, QString url, std::optional<Headers> headers, bool isActive,
                                 QDateTime createdAt, QDateTime updatedAt)
    : m_id(std::move(id)), m_name(std::move(name)), m_url(std::move(url)), m_headers(std::move(headers)),
      m_isActive(isActive), m_createdAt(std::move(createdAt)), m_updatedAt(std::move(updatedAt)) {}

QString McpServerConfig::toString() const {
    return QStringLiteral("McpServerConfig(id: %1, name: %2, url: %3, isActive: %4)")
        .arg(m_id, m_name, m_url, m_isActive ? QStringLiteral("true") : QStringLiteral("false"));
}

// Only nullopt keeps the old value. An empty name replaces the name, and an empty header map
// replaces the headers and is then stored by toRow as the text {} rather than null.
McpServerConfig McpServerConfig::copyWith(bool isActive, QDateTime updatedAt, std::optional<QString> name,
                                          std::optional<QString> url, std::optional<Headers> headers) const {
    return McpServerConfig(m_id, name.value_or(m_name), url.value_or(m_url), headers ? headers : m_headers, isActive,
                           m_createdAt, std::move(updatedAt));
}

Json McpServerConfig::toJson() const {
    Json out = Json::object();
    out["id"] = fromQString(m_id);
    out["name"] = fromQString(m_name);
    out["url"] = fromQString(m_url);
    if (m_headers) {
        Json h = Json::object();
        for (auto it = m_headers->cbegin(); it != m_headers->cend(); ++it)
            h[fromQString(it.key())] = fromQString(it.value());
        out["headers"] = h;
    } else {
        out["headers"] = nullptr;
    }
    out["isActive"] = m_isActive;
    out["createdAt"] = m_createdAt.toMSecsSinceEpoch();
    out["updatedAt"] = m_updatedAt.toMSecsSinceEpoch();
    return out;
}

McpServerConfig McpServerConfig::fromRow(const Json &row) {
    if (!row.is_object()) throw std::invalid_argument("mcp_servers row is not an object");
    std::optional<Headers> headers;
    const auto h = row.find("headers");
    if (h != row.end() && !h->is_null()) {
        if (!h->is_string()) throw std::invalid_argument("mcp_servers.headers is not a text");
        const auto decoded = parseOutsideJson(h->get_ref<const std::string &>(), OutsideJson::kMaxTextBytes);
        if (!decoded || !decoded->is_object()) throw std::invalid_argument("mcp_servers.headers is not a JSON object");
        // QMap sorts by key, so the stored order is not kept: headers stored as B, A come back as
        // A, B.
        Headers map;
        for (auto it = decoded->begin(); it != decoded->end(); ++it) {
            if (!it.value().is_string())
                throw std::invalid_argument("mcp_servers.headers holds a value that is not a text");
            map.insert(toQString(it.key()), toQString(it.value().get<std::string>()));
        }
        headers = map;
    }
    const auto active = row.find("is_active");
    if (active == row.end() || !active->is_number_integer())
        throw std::invalid_argument("mcp_servers.is_active is not an integer");
    // Only 1 loads as active; a stored 2 loads as inactive and toRow then writes 0. When several
    // columns are bad, which one the exception names is not fixed, because C++ leaves the order of
    // argument evaluation open.
    return McpServerConfig(textColumn(row, "id"), textColumn(row, "name"), textColumn(row, "url"), headers,
                           active->get<qint64>() == 1, timeColumn(row, "created_at"), timeColumn(row, "updated_at"));
}

Json McpServerConfig::toRow() const {
    Json row = Json::object();
    row["id"] = fromQString(m_id);
    row["name"] = fromQString(m_name);
    row["url"] = fromQString(m_url);
    if (m_headers) {
        Json h = Json::object();
        for (auto it = m_headers->cbegin(); it != m_headers->cend(); ++it)
            h[fromQString(it.key())] = fromQString(it.value());
        // The headers go in as one JSON text, since fromRow refuses a nested object in this
        // column.
        row["headers"] = h.dump();
    } else {
        row["headers"] = nullptr;
    }
    row["is_active"] = m_isActive ? 1 : 0;
    row["created_at"] = fromQString(TimeText::fromDateTime(m_createdAt));
    row["updated_at"] = fromQString(TimeText::fromDateTime(m_updatedAt));
    return row;
}
