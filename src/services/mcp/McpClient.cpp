/*
 * Speaks JSON-RPC with one MCP server over HTTP, where an answer comes as a plain JSON body or as
 * an event stream. listTools and callTool first call connect, which runs the handshake unless
 * connected, and then go through request. request and handshake both send through post, which
 * finds the message with the matching id. The session id and protocol version from the handshake
 * are shared state that requestHeaders adds to later requests. When the session has expired,
 * request forgets them, connects anew and sends once more. A shared_ptr has to own the client,
 * since its coroutines call shared_from_this.
 */
#include "services/mcp/McpClient.h"

#include "core/FireAndForget.h"
#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "services/http/SseReader.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

namespace {

// A 404 inside a session: the server has forgotten it.
class SessionExpired : public std::runtime_error {
public:
    SessionExpired() : std::runtime_error("MCP session expired") {}
};

// HTTP header names ignore case, so "content-type" matches "Content-Type". The first match wins,
// and a missing header gives an empty array.
QByteArray headerOf(const HttpHeaderList &headers, const QByteArray &name) {
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

// Integers are compared by value, whether they are stored signed or unsigned. The text "1" is not
// the id 1.
bool sameId(const Json &a, const Json &b) {
    if (a.is_number_integer() && b.is_number_integer()) return a.get<qint64>() == b.get<qint64>();
    return a == b;
}

// A plain int, so exchanges have to start and end on one thread.
int g_exchangesInFlight = 0;

// Counts an exchange for as long as it lives, so the count also falls when a coroutine ends with
// an exception. A copy would lower the count without having raised it, hence no copying.
struct ExchangeInFlight {
    ExchangeInFlight() { ++g_exchangesInFlight; }
    ~ExchangeInFlight() { --g_exchangesInFlight; }
    ExchangeInFlight(const ExchangeInFlight &) = delete;
    ExchangeInFlight &operator=(const ExchangeInFlight &) = delete;
};

QString invalidAnswer(const QString &reason = {}) {
    const QString text = QStringLiteral("MCP server sent an invalid answer");
    return reason.isEmpty() ? text : text + QStringLiteral(": ") + reason;
}

// What the data handler of a call gathers and post reads after the call has finished. A plain
// answer fills body; an event stream runs through reader, with pending holding a message that is
// not complete yet.
struct PostState {
    QByteArray body;
    bool decided = false;
    bool stream = false;
    SseReader reader{HttpSettings::maxLineBytes()};
    QByteArray pending;
    std::optional<Json> answer;
    bool tooLarge = false;
};

// Nobody waits for this send, so a failure ends in the log. The shared pointer keeps the client
// alive until then, as its name is needed for the message.
QCoro::Task<> sendQuietly(std::shared_ptr<McpClient> client, HttpRequest request) {
    try {
        (void)co_await Http::send(std::move(request));
    } catch (const std::exception &e) {
        qDebug().noquote() << "[MCP]" << client->serverName()
                           << "answer to a server request failed:" << redactSecrets(QString::fromUtf8(e.what()));
    }
}

} // namespace

// Every header value is registered as a secret, since a custom header may carry a key.
McpClient::McpClient(QString serverName, QUrl url, QMap<QString, QString> headers)
    : m_serverName(std::move(serverName)), m_url(std::move(url)), m_headers(std::move(headers)) {
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it) {
        registerSecret(it.value());
        // "Bearer <token>": the token alone is a secret too.
        const qsizetype space = it.value().lastIndexOf(QLatin1Char(' '));
        // For "Bearer abc" the last space is at 6, so "abc" is registered as well. A value that
        // merely starts with a space has no second part.
        if (space > 0) registerSecret(it.value().mid(space + 1));
    }
}

// Dates written as year-month-day sort as text in the order of time, so plain comparison gives the
// range, both ends included: "2025-03-26" passes, "2024-11-04" does not. The pattern comes first
// because the comparison means nothing for other text.
bool McpClient::acceptsVersion(const QString &version) {
    static const QRegularExpression date(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return date.match(version).hasMatch() && version >= QLatin1String("2024-11-05") &&
           version <= QLatin1String("2025-11-25");
}

// Before the handshake has finished there is no session id or version to send, so initialize goes
// out without them. A server that gives no session id gets none back later either.
HttpHeaderList McpClient::requestHeaders() const {
    HttpHeaderList headers;
    headers.emplaceBack("Accept", "application/json, text/event-stream");
    if (m_sessionId) headers.emplaceBack("Mcp-Session-Id", m_sessionId->toUtf8());
    if (!m_protocolVersion.isEmpty()) headers.emplaceBack("MCP-Protocol-Version", m_protocolVersion.toUtf8());
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it)
        headers.emplaceBack(it.key().toUtf8(), it.value().toUtf8());
    return headers;
}

// After this the next connect shakes hands again. The request ids go on counting, so a late answer
// to an old request cannot match a new one.
void McpClient::forget() {
    m_connected = false;
    m_sessionId.reset();
    m_protocolVersion.clear();
}

// The message needs an "id", which the caller has checked, because the const lookup below does not
// allow for a missing key. A ping gets an empty result; any other method is refused with the
// JSON-RPC code for an unknown method.
void McpClient::answerServerRequest(const Json &message) {
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = message["id"];
    if (message.value("method", std::string()) == "ping") {
        reply["result"] = Json::object();
    } else {
        reply["error"] = Json{{"code", -32601}, {"message", "Method not found"}};
    }
    fireAndForget(sendQuietly(shared_from_this(), HttpRequest::postJson(m_url, reply, requestHeaders())));
}

// Sends one message and waits for the call to end. With expectAnswer a missing answer is an error;
// without it, as for a notification, the returned message may stay null. Throws SessionExpired for
// a 404 within a session and McpError for other failures of the call.
QCoro::Task<McpClient::Answer> McpClient::post(Json message, bool expectAnswer) {
    auto self = shared_from_this();
    const ExchangeInFlight inFlight;
    const Json id = message.value("id", Json());
    // Noted before the first wait, because another coroutine may change the session while this one
    // is suspended.
    const bool inSession = m_sessionId.has_value();
    auto state = std::make_shared<PostState>();
    HttpCallPtr call(new HttpCall(HttpRequest::postJson(m_url, message, requestHeaders())));
    // The handler is stored in the call itself, so it refers to the call by a guarded pointer that
    // does not own it.
    QPointer<HttpCall> guard(call.get());
    std::weak_ptr<McpClient> weak = self;

    // Handles one message from the stream; false tells the reader to stop. Requests from the
    // server can come in between and are answered at once, without holding up the wait for our own
    // answer.
    const auto onMessage = [state, guard, id, weak](const Json &m) {
        if (!m.is_object()) return true;
        if (m.contains("method")) {
            if (m.contains("id"))
                if (auto client = weak.lock()) client->answerServerRequest(m);
            return true; // notifications (progress, logs) are skipped
        }
        if (!m.contains("id") || !sameId(m["id"], id)) return true;
        state->answer = m;
        // Our answer is in: the rest of the stream is not needed.
        QTimer::singleShot(0, guard, [guard] {
            if (guard) guard->fail(QStringLiteral("answered"));
        });
        return false;
    };

    call->setDataHandler([state, guard, onMessage](QByteArrayView bytes) {
        // Bytes that still arrive after the answer are dropped.
        if (!guard || state->answer) return;
        if (!state->decided) {
            state->decided = true;
            // The headers are in by the first bytes, and the kind of answer is settled once for
            // the whole call.
            state->stream = headerOf(guard->headers(), "Content-Type").toLower().contains("text/event-stream");
        }
        if (!state->stream) {
            // Checked before appending, so the body does not grow past the limit even by one
            // piece.
            if (state->body.size() + bytes.size() > HttpSettings::maxBodyBytes()) {
                state->tooLarge = true;
                guard->fail(HttpText::tooLarge(HttpSettings::maxBodyBytes()));
                return;
            }
            state->body.append(bytes.data(), bytes.size());
            return;
        }
        state->reader.feed(bytes, [&](QByteArrayView, QByteArrayView data) {
            // Each data line is tried as a whole message, joined to what is pending. With the
            // lines {"id":3, and "result":{}} the first does not parse and waits; joined by a line
            // break they do.
            QByteArray text = state->pending.isEmpty() ? data.toByteArray() : state->pending + '\n' + data.toByteArray();
            QString parseError;
            auto parsed = parseOutsideJson(text, HttpSettings::maxBodyBytes(), &parseError);
            if (!parsed && OutsideJson::isLimitError(parseError)) {
                // More lines cannot make a too deep or too large message usable.
                guard->fail(invalidAnswer(parseError));
                return false;
            }
            if (!parsed) {
                // A message may span several data lines; an endless one is cut off.
                state->pending = text.size() < HttpSettings::maxBodyBytes() ? text : QByteArray();
                return true;
            }
            state->pending.clear();
            if (parsed->is_array()) {
                // A batch: its messages are handled in order, up to our answer.
                for (const Json &m : *parsed)
                    if (!onMessage(m)) return false;
                return true;
            }
            return onMessage(*parsed);
        });
    });
    call->start();
    // A call that has already finished would not emit the signal again, and waiting for it would
    // not end.
    if (!call->isFinished()) co_await qCoro(call.get(), &HttpCall::finished);

    Answer answer;
    answer.headers = call->headers();
    // Looked at before the error, because ending the call early has left the text "answered" there
    // as an error.
    if (state->answer) {
        answer.message = *state->answer;
        co_return answer;
    }
    if (const auto error = call->error()) {
        // Outside a session a 404 just means a wrong address, and a new handshake would not help.
        if (call->errorStatus() == 404 && inSession) throw SessionExpired();
        throw McpError(*error);
    }
    // In a stream the handler has already looked at each message, so there is nothing left to
    // search.
    if (state->stream) {
        if (expectAnswer) throw McpError(QStringLiteral("MCP server ended the stream without an answer"));
        co_return answer;
    }
    // An empty body is the usual reply to a notification.
    if (state->body.trimmed().isEmpty()) {
        if (expectAnswer) throw McpError(invalidAnswer());
        co_return answer;
    }
    QString parseError;
    const auto parsed = parseOutsideJson(state->body, HttpSettings::maxBodyBytes(), &parseError);
    // The parser's reason is passed on only when a limit was hit; otherwise the general text has
    // to do.
    if (!parsed) throw McpError(invalidAnswer(OutsideJson::isLimitError(parseError) ? parseError : QString()));
    const QList<Json> messages = parsed->is_array() ? QList<Json>(parsed->begin(), parsed->end()) : QList<Json>{*parsed};
    for (const Json &m : messages) {
        // Notifications and requests of the server have a "method" and are passed over, as are
        // answers to other ids.
        if (!m.is_object() || m.contains("method") || !m.contains("id") || !sameId(m["id"], id)) continue;
        answer.message = m;
        co_return answer;
    }
    if (expectAnswer) throw McpError(invalidAnswer());
    co_return answer;
}

// Returns the "result" object of the answer. An error from the server, or a result that is no
// object, becomes an McpError.
QCoro::Task<Json> McpClient::request(QString method, Json params) {
    auto self = shared_from_this();
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = m_nextId++;
    message["method"] = fromQString(method);
    message["params"] = std::move(params);
    Answer answer;
    // The flag carries the case out of the handler, because C++ does not allow co_await inside a
    // catch block.
    bool expired = false;
    try {
        answer = co_await post(message, true);
    } catch (const SessionExpired &) {
        expired = true;
    }
    if (expired) {
        forget();
        co_await connect();
        // The repeated message is a new request and gets a new id. There is one repeat only: a
        // second expiry is reported, so a server that keeps forgetting sessions cannot cause a
        // loop.
        message["id"] = m_nextId++;
        try {
            answer = co_await post(message, true);
        } catch (const SessionExpired &) {
            throw McpError(QStringLiteral("MCP session expired"));
        }
    }
    const Json &m = answer.message;
    if (m.contains("error")) {
        const Json &error = m["error"];
        // A code that is missing or no integer shows as "?", giving for example "MCP error ?: no
        // such tool".
        const QString code = error.is_object() && error.contains("code") && error["code"].is_number_integer()
                                 ? QString::number(error["code"].get<qint64>())
                                 : QStringLiteral("?");
        const QString text = error.is_object() ? str(error, "message") : QString();
        // The server wrote this text, so secrets are taken out before it becomes an exception
        // message.
        throw McpError(redactSecrets(QStringLiteral("MCP error %1: %2").arg(code, text)));
    }
    const auto result = m.find("result");
    if (result == m.end() || !result->is_object()) throw McpError(invalidAnswer());
    co_return *result;
}

QCoro::Task<> McpClient::handshake() {
    auto self = shared_from_this();
    // Clears the old session first, so that initialize does not carry its id and a 404 counts as a
    // plain error.
    forget();
    Json params = Json::object();
    params["protocolVersion"] = kProtocolVersion;
    params["capabilities"] = Json::object();
    params["clientInfo"] = Json{{"name", "Kovra"}, {"version", "1.0.0"}};
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = m_nextId++;
    message["method"] = "initialize";
    message["params"] = params;
    const Answer answer = co_await post(message, true);
    const Json &m = answer.message;
    if (m.contains("error")) {
        const Json &error = m["error"];
        throw McpError(redactSecrets(QStringLiteral("MCP error %1: %2")
                                         .arg(error.is_object() && error.contains("code") && error["code"].is_number()
                                                  ? QString::number(error["code"].get<qint64>())
                                                  : QStringLiteral("?"),
                                              error.is_object() ? str(error, "message") : QString())));
    }
    const auto result = m.find("result");
    if (result == m.end() || !result->is_object()) throw McpError(invalidAnswer());
    const QString version = str(*result, "protocolVersion");
    // The server may choose another version than the one offered. At most 40 characters of its
    // text go into the message.
    if (!acceptsVersion(version))
        throw McpError(QStringLiteral("MCP server speaks an unsupported protocol version: %1").arg(version.left(40)));
    const QByteArray session = headerOf(answer.headers, "Mcp-Session-Id");
    static const QRegularExpression visible(QStringLiteral("^[\\x21-\\x7E]{1,256}$"));
    if (!session.isEmpty()) {
        // The id goes back as a header value in later requests, so only 1 to 256 visible ASCII
        // characters are taken; spaces and line breaks would not be fit for that.
        if (!visible.match(QString::fromLatin1(session)).hasMatch())
            throw McpError(QStringLiteral("MCP server sent an invalid session id"));
        m_sessionId = QString::fromLatin1(session);
    }
    // Set before the notification below, which has to carry the session id and version already.
    m_protocolVersion = version;
    Json initialized = Json::object();
    initialized["jsonrpc"] = "2.0";
    initialized["method"] = "notifications/initialized";
    (void)co_await post(initialized, false);
    // Set last, so after a failure in any step the next connect starts the handshake again.
    m_connected = true;
}

QCoro::Task<> McpClient::connect() {
    if (m_connected) co_return;
    co_await handshake();
}

// Follows the pages of the list until the server names no further cursor. A page that fails ends
// the whole call, so the caller gets a complete list or an exception.
QCoro::Task<QList<McpClient::Tool>> McpClient::listTools() {
    auto self = shared_from_this();
    co_await connect();
    QList<Tool> tools;
    QSet<QString> cursors;
    std::optional<QString> cursor;
    for (;;) {
        Json params = Json::object();
        if (cursor) params["cursor"] = fromQString(*cursor);
        const Json result = co_await request(QStringLiteral("tools/list"), params);
        const auto list = result.find("tools");
        if (list == result.end() || !list->is_array()) throw McpError(invalidAnswer());
        for (const Json &entry : *list) {
            if (!entry.is_object()) continue;
            const auto name = entry.find("name");
            // An entry without a usable name could not be called, so it is skipped and the others
            // are kept.
            if (name == entry.end() || !name->is_string() || name->get<std::string>().empty()) continue;
            Tool tool;
            tool.name = toQString(name->get<std::string>());
            const auto description = entry.find("description");
            if (description != entry.end() && description->is_string())
                tool.description = toQString(description->get<std::string>());
            const auto schema = entry.find("inputSchema");
            // A tool without a usable schema gets one for an object without named properties, so
            // inputSchema is an object in each case.
            tool.inputSchema = schema != entry.end() && schema->is_object()
                                   ? *schema
                                   : Json{{"type", "object"}, {"properties", Json::object()}};
            tools.append(std::move(tool));
        }
        const auto next = result.find("nextCursor");
        // Only an absent or null cursor ends the list; an empty text counts as a cursor like any
        // other.
        if (next == result.end() || next->is_null()) break;
        if (!next->is_string()) throw McpError(invalidAnswer());
        const QString value = toQString(next->get<std::string>());
        // Asking for the same cursor again would bring the same page and never end.
        if (cursors.contains(value)) throw McpError(QStringLiteral("MCP server repeated a list cursor"));
        cursors.insert(value);
        cursor = value;
    }
    co_return tools;
}

QCoro::Task<Json> McpClient::callTool(QString name, Json arguments) {
    auto self = shared_from_this();
    co_await connect();
    Json params = Json::object();
    params["name"] = fromQString(name);
    // Arguments that are no object, null for instance, are sent as {}.
    params["arguments"] = arguments.is_object() ? std::move(arguments) : Json::object();
    co_return co_await request(QStringLiteral("tools/call"), params);
}

// Ends the session locally first and then tells the server. A failure there is only logged, and
// the client can connect again later.
QCoro::Task<> McpClient::close() {
    auto self = shared_from_this();
    const std::optional<QString> session = m_sessionId;
    // Taken before forget(), which clears the session id that the DELETE has to name.
    const HttpHeaderList headers = requestHeaders();
    forget();
    if (!session) co_return;
    const ExchangeInFlight inFlight;
    HttpRequest request;
    request.method = "DELETE";
    request.url = m_url;
    request.headers = headers;
    try {
        (void)co_await Http::send(std::move(request));
    } catch (const HttpError &e) {
        // 405 means that the server does not offer to end sessions on request, which is no failure
        // worth logging.
        if (e.status() != 405)
            qDebug().noquote() << "[MCP]" << m_serverName << "closing the session failed:" << redactSecrets(e.message());
    } catch (const std::exception &e) {
        qDebug().noquote() << "[MCP]" << m_serverName
                           << "closing the session failed:" << redactSecrets(QString::fromUtf8(e.what()));
    }
}

int McpClient::exchangesInFlight() { return g_exchangesInFlight; }

// Joins the text items of a tool result in order, with nothing between them: "a" and "b" give
// {"result": "ab"}. Items of other types are left out, and without any text the answer is {}.
Json McpClient::toolAnswer(const Json &callResult) {
    QString text;
    const auto content = callResult.find("content");
    if (content != callResult.end() && content->is_array())
        for (const Json &item : *content)
            if (item.is_object() && item.value("type", std::string()) == "text" && item.contains("text") &&
                item["text"].is_string())
                text += toQString(item["text"].get<std::string>());
    if (text.isEmpty()) return Json::object();
    return Json{{"result", fromQString(text)}};
}
