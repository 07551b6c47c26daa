#include "services/coze/CozeService.h"

#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "core/Uuid.h"
#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/ai/AIDiagnostics.h"
#include "services/coze/CozeCall.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <vector>

namespace {

const QString kRequestFailed = QStringLiteral("Coze请求失败: ");
const QString kStreamFailed = QStringLiteral("Coze流式请求失败: ");

struct CallDeleter {
    void operator()(CozeCall *call) const {
        if (call) call->deleteLater();
    }
};
using CallPtr = std::unique_ptr<CozeCall, CallDeleter>;

// A wait that ends when its time is up or when the service is disposed.
class Wake : public QObject {
    Q_OBJECT
public:
    void fire() { emit woke(); }
signals:
    void woke();
};

QString disposedText() { return L("Coze 服务已关闭", "The Coze service has been disposed"); }

QString textOf(const Json &value) {
    if (value.is_string()) return toQString(value.get_ref<const std::string &>());
    if (value.is_null()) return {};
    return dumpJson(value);
}

[[noreturn]] void failWith(const QString &message) { throw AIError(message); }

} // namespace

struct CozeService::State {
    QString apiKey;
    QString baseUrl;
    QString botId;
    CozeTimings timings;
    bool disposed = false;
    std::vector<QPointer<CozeCall>> calls;
    std::vector<QPointer<Wake>> waits;

    HttpHeaderList headers() const {
        return {{"Authorization", "Bearer " + apiKey.toUtf8()}, {"Content-Type", "application/json"}};
    }
    QUrl url(const QString &path, const QString &conversationId = {}, const QString &chatId = {}) const {
        QUrl u(baseUrl + path);
        if (!conversationId.isNull()) {
            QUrlQuery q;
            q.addQueryItem(QStringLiteral("conversation_id"), conversationId);
            q.addQueryItem(QStringLiteral("chat_id"), chatId);
            u.setQuery(q);
        }
        return u;
    }
    CallPtr makeCall(HttpRequest request) {
        CallPtr call(new CozeCall(std::move(request), timings.connectTimeoutMs, timings.receiveTimeoutMs));
        std::erase_if(calls, [](const QPointer<CozeCall> &c) { return c.isNull(); });
        calls.emplace_back(call.get());
        return call;
    }
};

namespace {

struct Reply {
    int status = 0;
    QByteArray body;
};

QCoro::Task<Reply> exchange(std::shared_ptr<CozeService::State> state, HttpRequest request) {
    if (state->disposed) failWith(disposedText());
    CallPtr call = state->makeCall(std::move(request));
    CozeCall *c = call.get();
    c->start();
    co_await qCoro(c, &CozeCall::settled);
    if (const auto error = c->error()) throw HttpError(redactSecrets(*error), c->status() >= 300 ? c->status() : 0);
    Reply reply{c->status(), c->body()};
    co_return reply;
}

template <class T>
struct LaterDeleter {
    void operator()(T *object) const {
        if (object) object->deleteLater();
    }
};

QCoro::Task<> pause(std::shared_ptr<CozeService::State> state, int ms) {
    if (state->disposed) failWith(disposedText());
    std::unique_ptr<Wake, LaterDeleter<Wake>> wake(new Wake);
    Wake *w = wake.get();
    std::erase_if(state->waits, [](const QPointer<Wake> &p) { return p.isNull(); });
    state->waits.emplace_back(w);
    QTimer::singleShot(std::max(ms, 0), w, [w] { w->fire(); });
    co_await qCoro(w, &Wake::woke);
    if (state->disposed) failWith(disposedText());
}

Json parseBody(const QByteArray &body) {
    if (body.trimmed().isEmpty()) failWith(L("API 响应为空", "API response empty"));
    QString error;
    auto json = parseOutsideJson(body, OutsideJson::kMaxTextBytes, &error);
    if (!json) failWith(L("API 响应不是有效的 JSON: %1", "API response is not valid JSON: %1").arg(error));
    return *json;
}

QString statusText(const QString &prefix, const Reply &reply) {
    return prefix + QString::number(reply.status) + QLatin1Char(' ') + QString::fromUtf8(reply.body);
}

QCoro::Task<AIChatResponse> oneShot(std::shared_ptr<CozeService::State> state, Json messages) {
    const QString userId = CozeService::userId();
    Json body = Json::object();
    body["bot_id"] = fromQString(state->botId);
    body["user_id"] = fromQString(userId);
    body["auto_save_history"] = true;
    body["additional_messages"] = std::move(messages);
    const Reply created = co_await exchange(
        state, HttpRequest::postJson(state->url(QStringLiteral("/chat")), body, state->headers()));
    if (created.status != 200) failWith(statusText(L("创建聊天失败: ", "Create chat failed: "), created));
    const Json reply = parseBody(created.body);
    const auto data = reply.is_object() ? reply.find("data") : reply.end();
    if (!reply.is_object() || data == reply.end() || data->is_null())
        failWith(L("API 响应中缺少 data 字段", "API response missing data field"));
    if (!data->is_object() || !data->contains("id") || !data->contains("conversation_id") || (*data)["id"].is_null() ||
        (*data)["conversation_id"].is_null())
        failWith(L("API 响应中缺少必要的 id 或 conversation_id 字段", "API response missing id or conversation id field"));
    const QString chatId = textOf((*data)["id"]);
    const QString conversationId = textOf((*data)["conversation_id"]);

    QElapsedTimer elapsed;
    elapsed.start();
    QString status;
    for (;;) {
        co_await pause(state, state->timings.pollIntervalMs);
        HttpRequest get;
        get.url = state->url(QStringLiteral("/chat/retrieve"), conversationId, chatId);
        get.headers = state->headers();
        const Reply polled = co_await exchange(state, get);
        if (polled.status != 200) failWith(statusText(L("获取聊天状态失败: ", "Get chat status failed: "), polled));
        const Json info = parseBody(polled.body);
        status = info.is_object() && info.contains("data") && info["data"].is_object() && info["data"].contains("status")
                     ? textOf(info["data"]["status"])
                     : QString();
        if (status == QLatin1String("completed") || status == QLatin1String("failed") ||
            status == QLatin1String("requires_action")) {
            if (info.is_object() && info["data"].is_object() && info["data"].contains("usage")) {
                const Json usage = info["data"]["usage"];
                AIDiagnostics::dump([usage] {
                    return QStringLiteral("Coze usage: input %1, output %2, total %3")
                        .arg(textOf(usage.value("input_count", Json())), textOf(usage.value("output_count", Json())),
                             textOf(usage.value("token_count", Json())));
                });
            }
            break;
        }
        if (elapsed.elapsed() >= state->timings.pollCapMs) break;
    }
    if (status != QLatin1String("completed"))
        failWith(L("聊天未完成，状态: ", "Chat not completed, status: ") + status);

    HttpRequest list;
    list.url = state->url(QStringLiteral("/chat/message/list"), conversationId, chatId);
    list.headers = state->headers();
    const Reply listed = co_await exchange(state, list);
    if (listed.status != 200) failWith(statusText(L("获取消息列表失败: ", "Get messages list failed: "), listed));
    const Json entries = parseBody(listed.body);
    if (entries.is_object() && entries.contains("data") && entries["data"].is_array()) {
        for (const Json &entry : entries["data"]) {
            if (!entry.is_object()) continue;
            if (str(entry, "role") == QLatin1String("assistant") && str(entry, "type") == QLatin1String("answer")) {
                AIChatResponse response;
                response.content = textOf(entry.value("content", Json())).trimmed();
                co_return response;
            }
        }
    }
    failWith(L("未找到助手回复消息", "No assistant reply message"));
}

// Reads the event-stream body of a streamed chat line by line.
struct StreamDriver {
    CallPtr call;
    std::shared_ptr<AIStreamSink> sink;
    QByteArray partial;
    QString event;
    bool ended = false;

    void fail(const QString &message) {
        if (ended) return;
        ended = true;
        AIDiagnostics::failure(kStreamFailed, message);
        sink->fail(redactSecrets(message));
    }
    void done() {
        if (ended) return;
        ended = true;
        sink->item(AIStreamChatResponse{QString(), true});
        sink->finish();
    }
    void close() {
        if (ended) return;
        ended = true;
        sink->finish();
    }

    // False once the stream has ended.
    bool chunk(QByteArrayView bytes) {
        if (ended) return false;
        if (call->status() != 200) {
            fail(L("流式请求出错: ", "Stream message error: ") + QString::number(call->status()));
            return false;
        }
        qsizetype start = 0;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (bytes[i] != '\n') continue;
            partial.append(bytes.sliced(start, i - start));
            start = i + 1;
            if (!line()) return false;
        }
        partial.append(bytes.sliced(start));
        if (partial.size() > HttpSettings::maxLineBytes()) {
            fail(HttpText::lineTooLong(HttpSettings::maxLineBytes()));
            return false;
        }
        return true;
    }

    bool line() {
        QByteArray raw = std::move(partial);
        partial.clear();
        if (raw.endsWith('\r')) raw.chop(1);
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(raw);
        if (decoder.hasError()) {
            fail(L("流式响应不是有效的 UTF-8", "The stream holds invalid UTF-8"));
            return false;
        }
        if (text.trimmed().isEmpty()) return true;
        if (text.startsWith(QLatin1String("event:"))) {
            event = text.mid(6).trimmed();
            return true;
        }
        if (!text.startsWith(QLatin1String("data:"))) return true;
        const QString payload = text.mid(5).trimmed();
        if (payload.isEmpty()) return true;
        if (payload == QLatin1String("[DONE]")) {
            done();
            return false;
        }
        if (event == QLatin1String("done")) {
            done();
            return false;
        }
        const bool known = event == QLatin1String("conversation.message.delta") ||
                           event == QLatin1String("conversation.chat.completed") || event == QLatin1String("ERROR");
        if (!known) {
            event.clear();
            return true;
        }
        QString error;
        const auto json = parseOutsideJson(payload, OutsideJson::kMaxTextBytes, &error);
        const Json *content = nullptr;
        if (json && json->is_object() && json->contains("content")) content = &(*json)["content"];
        if (!json || (event == QLatin1String("conversation.message.delta") && content && !content->is_string())) {
            AIDiagnostics::failure(QStringLiteral("解析流式数据失败: "),
                                   (json ? QStringLiteral("content is not text") : error) + QStringLiteral(", event: ") +
                                       event + QStringLiteral(", data: ") + AIDiagnostics::truncateForLog(payload));
            return true; // the event name stays
        }
        const QString current = event;
        event.clear();
        if (current == QLatin1String("conversation.message.delta")) {
            if (content && !content->get_ref<const std::string &>().empty())
                sink->item(AIStreamChatResponse{toQString(content->get_ref<const std::string &>()), false});
            return true;
        }
        if (current == QLatin1String("conversation.chat.completed")) {
            done();
            return false;
        }
        // ERROR
        QString message;
        if (json->is_object()) {
            const Json &info = json->value("error_information", Json());
            if (info.is_object() && info.contains("err_msg") && !info["err_msg"].is_null())
                message = textOf(info["err_msg"]);
            else if (json->contains("message") && !(*json)["message"].is_null()) message = textOf((*json)["message"]);
        }
        fail(message.isEmpty() ? QStringLiteral("Unknown error") : message);
        return false;
    }

    void finished() {
        if (ended) return;
        if (const auto error = call->error()) {
            fail(*error);
            return;
        }
        if (call->status() != 200) {
            fail(L("流式请求出错: ", "Stream message error: ") + QString::number(call->status()));
            return;
        }
        if (!partial.isEmpty() && line() == false) return;
        close();
    }
};

} // namespace

CozeService::CozeService(QString apiKey, QString baseUrl, QString botId, CozeTimings timings)
    : m_state(std::make_shared<State>()) {
    while (baseUrl.endsWith(QLatin1Char('/'))) baseUrl.chop(1);
    m_state->apiKey = std::move(apiKey);
    m_state->baseUrl = std::move(baseUrl);
    m_state->botId = botId.isEmpty() ? QStringLiteral("default-bot-id") : std::move(botId);
    m_state->timings = timings;
}

CozeService::~CozeService() { dispose(); }

QString CozeService::botId() const { return m_state->botId; }
QString CozeService::baseUrl() const { return m_state->baseUrl; }

QString CozeService::userId() {
    Preferences &prefs = Preferences::instance();
    const QString stored = prefs.getString(QStringLiteral("coze_user_id"));
    if (!stored.isEmpty()) return stored;
    const QString made = QStringLiteral("kovra_user_") + uuidV4();
    prefs.setString(QStringLiteral("coze_user_id"), made);
    return made;
}

Json CozeService::convertMessages(const QList<AIMessage> &messages) {
    Json out = Json::array();
    for (const AIMessage &m : messages) {
        Json entry = Json::object();
        entry["role"] = m.role == AIMessageRole::assistant ? "assistant" : "user";
        entry["content"] = fromQString(m.content);
        entry["content_type"] = "text";
        out.push_back(std::move(entry));
    }
    return out;
}

QCoro::Task<AIChatResponse> CozeService::createChatCompletion(AIChatRequest request) {
    std::shared_ptr<State> state = m_state;
    try {
        AIChatResponse response = co_await oneShot(state, convertMessages(request.messages));
        co_return response;
    } catch (const AIError &e) {
        AIDiagnostics::failure(kRequestFailed, e.message());
        throw;
    } catch (const HttpError &e) {
        AIDiagnostics::failure(kRequestFailed, e.message());
        throw;
    }
}

AIStream CozeService::createChatCompletionStream(AIChatRequest request) {
    if (m_state->disposed) return AIStream::failed(disposedText());
    std::shared_ptr<AIStreamSink> sink;
    AIStream stream = AIStream::create(sink);
    Json body = Json::object();
    body["bot_id"] = fromQString(m_state->botId);
    body["user_id"] = fromQString(userId());
    body["auto_save_history"] = false;
    body["stream"] = true;
    body["additional_messages"] = convertMessages(request.messages);
    HttpHeaderList headers = m_state->headers();
    headers.append(std::pair<QByteArray, QByteArray>("Accept", "text/event-stream"));
    auto driver = std::make_shared<StreamDriver>();
    driver->sink = sink;
    driver->call = m_state->makeCall(HttpRequest::postJson(m_state->url(QStringLiteral("/chat")), body, headers));
    StreamDriver *d = driver.get();
    d->call->setChunkHandler([d](QByteArrayView bytes) { return d->chunk(bytes); });
    QObject::connect(d->call.get(), &CozeCall::settled, d->call.get(), [d] {
        if (!d->ended) d->finished();
    });
    sink->setOnCancel([d] {
        d->ended = true;
        d->call->stop();
    });
    sink->keepAlive(driver);
    d->call->start();
    return stream;
}

QCoro::Task<QStringList> CozeService::getModelList() {
    QStringList models{m_state->botId};
    co_return models;
}

QCoro::Task<Json> CozeService::createImage(QString prompt, std::optional<Json> options) {
    (void)prompt;
    (void)options;
    throw AIError(L("Coze 服务不支持图像生成", "Image generation is not supported by Coze service"));
    co_return Json();
}

void CozeService::dispose() {
    if (m_state->disposed) return;
    m_state->disposed = true;
    const auto calls = m_state->calls;
    for (const auto &call : calls)
        if (call) call->stop(disposedText());
    const auto waits = m_state->waits;
    for (const auto &wait : waits)
        if (wait) wait->fire();
}

#include "CozeService.moc"
