/*
 * Turns what the user types or pastes into checked form values, a table row or a connection test
 * result. The functions are static and share no state here, so the caller carries values from one
 * to the next: import or headerRowsOf fills the header rows, headersMap reduces them to an object,
 * and that object goes to row for saving or to testConnection for a trial. Bad input comes back as
 * a message to show, and exception texts pass through redactSecrets before they become part of
 * one. Importing does not run the field validators.
 */
#include "services/mcp/McpServerForm.h"

#include "core/NumberText.h"
#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "core/TimeText.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/mcp/McpServerService.h"

#include <QElapsedTimer>
#include <QUrl>
#include <stdexcept>

namespace {

constexpr qint64 kMaxImportBytes = 1024 * 1024;

// A value of the wrong kind in a pasted configuration.
class ImportError : public std::runtime_error {
public:
    explicit ImportError(const char *what) : std::runtime_error(what) {}
};

// Values that are not texts are turned into text instead of being refused: true becomes "true",
// null becomes the word "null", and an array or object becomes its compact JSON.
QString headerText(const Json &value) {
    if (value.is_string()) return toQString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_null()) return QStringLiteral("null");
    if (value.is_number_integer()) return numberText(qint64(value.get<qint64>()));
    if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
    if (value.is_number_float()) return numberText(value.get<double>());
    return toQString(value.dump());
}

QString failedText() { return L("连接测试失败: ", "Connection test failed: "); }

} // namespace

std::optional<QString> McpServerForm::validateName(const QString &name) {
    if (name.trimmed().isEmpty()) return L("请输入服务器名称", "Please enter server name");
    return std::nullopt;
}

// Expects text without surrounding blanks; both callers here trim first. The host is tested
// separately because a URL can parse correctly and still have none.
bool McpServerForm::isValidUrl(const QString &trimmedUrl) {
    const QUrl url(trimmedUrl, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    return !url.host().isEmpty();
}

// Blank input is tested before the format so that an untouched field gets its own message and not
// the one about a malformed URL.
std::optional<QString> McpServerForm::validateUrl(const QString &url) {
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty()) return L("请先输入服务器 URL", "Please enter MCP server URL");
    if (!isValidUrl(trimmed)) return L("请输入有效的 URL 格式", "Please enter valid URL");
    return std::nullopt;
}

std::optional<Json> McpServerForm::headersMap(const QList<HeaderRow> &rows) {
    Json map = Json::object();
    // Rows ("A", "1"), ("", "x"), ("A", "2") give {"A": "2"}: the row without a key is dropped and
    // the later value overwrites the first. Nothing is trimmed, so a key of one blank counts as
    // filled.
    for (const auto &[key, value] : rows)
        if (!key.isEmpty() && !value.isEmpty()) map[fromQString(key)] = fromQString(value);
    if (map.empty()) return std::nullopt;
    return map;
}

// More lenient than McpServerConfig::fromRow: a header value of true gives a row with "true" here
// but makes fromRow throw. An unreadable column gives no rows, so such a record can still be
// shown.
QList<McpServerForm::HeaderRow> McpServerForm::headerRowsOf(const Json &row) {
    QList<HeaderRow> rows;
    if (!row.is_object()) return rows;
    const auto it = row.find("headers");
    if (it == row.end() || !it->is_string()) return rows;
    const auto decoded = parseOutsideJson(it->get_ref<const std::string &>(), OutsideJson::kMaxTextBytes);
    if (!decoded || !decoded->is_object()) return rows;
    for (const auto &item : decoded->items()) rows.append({toQString(item.key()), headerText(item.value())});
    return rows;
}

Json McpServerForm::row(const QString &id, const QString &name, const QString &url, const std::optional<Json> &headers,
                        bool isActive, const QDateTime &createdAt, const QDateTime &updatedAt) {
    Json out = Json::object();
    out["id"] = fromQString(id);
    out["name"] = fromQString(name.trimmed());
    out["url"] = fromQString(url.trimmed());
    // dump() makes the object a text, and wrapping it in Json stores that text as one string
    // value, the form headerRowsOf and McpServerConfig::fromRow expect. A default Json is null.
    out["headers"] = headers ? Json(headers->dump()) : Json();
    out["is_active"] = isActive ? 1 : 0;
    out["created_at"] = fromQString(TimeText::fromDateTime(createdAt));
    out["updated_at"] = fromQString(TimeText::fromDateTime(updatedAt));
    return out;
}

McpServerForm::ImportResult McpServerForm::importFromJson(const QString &text) {
    ImportResult result;
    try {
        QString parseError;
        const auto parsed = parseOutsideJson(text, kMaxImportBytes, &parseError);
        // Thrown rather than returned so that syntax errors and wrong kinds share the prefix added
        // in the catch block below.
        if (!parsed) throw std::runtime_error(parseError.toStdString());
        if (!parsed->is_object()) throw ImportError("the JSON is not an object");
        // Points into parsed, either at the whole document or at its "mcpServers" member, so
        // parsed must stay alive and unchanged while servers is used.
        const Json *servers = &*parsed;
        const auto wrapped = parsed->find("mcpServers");
        if (wrapped != parsed->end()) {
            if (!wrapped->is_object()) throw ImportError("\"mcpServers\" is not an object");
            servers = &*wrapped;
        }
        if (servers->empty()) {
            result.error = L("JSON 中未找到服务器配置", "No server configuration found in the JSON");
            return result;
        }
        // Safe to dereference only because the empty case has returned above. Further servers in
        // the text are ignored.
        const auto first = servers->begin();
        const QString name = toQString(first.key());
        const Json &entry = first.value();
        if (!entry.is_object()) throw ImportError("the server entry is not an object");
        const auto url = entry.find("url");
        if (url == entry.end()) {
            result.error = L("服务器 \"", "Server \"") + name + L("\" 缺少 url 字段", "\" has no url field");
            return result;
        }
        if (!url->is_string()) throw ImportError("\"url\" is not a text");
        Imported imported;
        imported.name = name;
        imported.url = toQString(url->get<std::string>());
        const auto headers = entry.find("headers");
        if (headers != entry.end() && !headers->is_null()) {
            if (!headers->is_object()) throw ImportError("\"headers\" is not an object");
            for (const auto &item : headers->items())
                imported.headers.append({toQString(item.key()), headerText(item.value())});
        }
        // Set last, so a failure in any header leaves server empty instead of half filled.
        result.server = std::move(imported);
    } catch (const std::exception &e) {
        result.error = L("JSON 解析失败: ", "JSON parse failed: ") + redactSecrets(QString::fromUtf8(e.what()));
    }
    return result;
}

QString McpServerForm::resultDetail(const McpServerTestResult &result) {
    // A success lacking the tool list or the time also gives an empty text. With three names and
    // 120 as the time the English result is "3 tools · 120 ms".
    if (!result.success() || !result.availableTools() || !result.responseTime()) return {};
    const qsizetype tools = result.availableTools()->is_array() ? qsizetype(result.availableTools()->size()) : 0;
    const qint64 ms = result.responseTime()->is_number_integer() ? result.responseTime()->get<qint64>() : 0;
    return QString::number(tools) + L(" 个工具 · ", " tools · ") + QString::number(ms) + L(" 毫秒", " ms");
}

// The parameters are taken by value because the coroutine may outlive the caller's own strings
// while it is suspended.
QCoro::Task<McpServerTestResult> McpServerForm::testConnection(QString url, std::optional<Json> headers) {
    const QString trimmed = url.trimmed();
    if (!isValidUrl(trimmed))
        co_return McpServerTestResult(false, failedText() + QStringLiteral("Invalid URL: ") + trimmed, Clock::now());
    Json headerMap = headers.value_or(Json::object());
    // Done before the request so that an error text quoting a header value can already be redacted
    // in the catch block.
    for (const auto &item : headerMap.items())
        if (item.value().is_string()) registerSecret(toQString(item.value().get<std::string>()));
    try {
        QElapsedTimer clock;
        clock.start();
        const std::optional<Json> records = co_await McpServerService::listOnce(
            QString(), QStringLiteral("test"), trimmed, headerMap, McpServerService::listTimeoutMs());
        const qint64 elapsed = clock.elapsed();
        // No records means the time limit passed; other failures arrive as exceptions. The
        // division drops fractions, so a limit of 1500 ms would read as 1 second.
        if (!records)
            co_return McpServerTestResult(false,
                                          failedText() + L("服务器在 ", "The server did not answer within ") +
                                              QString::number(McpServerService::listTimeoutMs() / 1000) +
                                              L(" 秒内没有响应", " seconds"),
                                          Clock::now());
        Json names = Json::array();
        // A record without a name still adds an empty text, which keeps the count in resultDetail
        // equal to the number of records.
        for (const Json &record : *records) names.push_back(record.value("name", Json("")));
        co_return McpServerTestResult(true, L("连接测试成功！", "Connection test successful!"), Clock::now(), names,
                                      Json(elapsed));
    } catch (const std::exception &e) {
        co_return McpServerTestResult(false, failedText() + redactSecrets(QString::fromUtf8(e.what())), Clock::now());
    }
}
