/*
 * Answers the calls a LivePage makes to the application and keeps the page's state: HTML, data,
 * environment and errors. prepare builds the environment and the injected HTML. Each call goes
 * through dispatch, which picks a handler by name and turns an exception into that handler's
 * neutral answer; call then redacts the result. Handlers work on a CallContext copied at the
 * start; js_error and livepage_go also reach the session, through a QPointer tested right before
 * use. livepage_go ends in switchTo, which swaps the page but keeps the environment.
 */
#include "services/livepage/LivePageSession.h"

#include "core/NumberText.h"
#include "core/Redact.h"
#include "platform/Preferences.h"
#include "services/ai/AIService.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/ai_factory/ChatService.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/database/DbService.h"
#include "services/livepage/LivePageFetch.h"
#include "services/livepage/LivePageManager.h"
#include "services/livepage/LivePagePreparation.h"
#include "services/storage/StorageService.h"

#include <QDebug>
#include <QPointer>
#include <algorithm>
#include <exception>
#include <stdexcept>

namespace {

// The same word the SDK fills in for a missing category, so both ways of leaving it out reach the
// same entries.
const QString kDefaultCategory = QStringLiteral("livepage");

Json errorAnswer(const QString &text) {
    Json out = Json::object();
    out["error"] = fromQString(text);
    return out;
}

// A failure whose text the page receives as {"error": text}.
class HandlerFailure : public std::runtime_error {
public:
    // The text travels as UTF-8 in what(), and failureText reads it back as UTF-8. A throw is also
    // logged by dispatch, while returning errorAnswer gives the page the same shape with no log
    // line.
    explicit HandlerFailure(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// The text of a value: texts as they are, numbers and booleans as literals, null as "null",
// lists and objects as compact JSON.
QString textOf(const Json &value) {
    if (value.is_string()) return toQString(value.get<std::string>());
    if (value.is_null()) return QStringLiteral("null");
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    // Must come before the integer test, which is true for unsigned numbers too:
    // 18446744073709551615 read as qint64 would turn into -1.
    if (value.is_number_unsigned()) return QString::number(value.get<std::uint64_t>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_float()) return numberText(value.get<double>());
    return dumpJson(value);
}

// Argument i; null when absent (an absent argument counts as null).
Json arg(const Json &args, size_t i) { return i < args.size() ? args[i] : Json(); }
// An explicit null counts as not given, since the SDK sends null where the page left a value
// undefined.
bool given(const Json &args, size_t i) { return i < args.size() && !args[i].is_null(); }

QString categoryOf(const Json &args, size_t i) { return given(args, i) ? textOf(args[i]) : kDefaultCategory; }

QString configText(const Json &config, const char *key) {
    const auto it = config.find(key);
    if (it == config.end() || it->is_null()) return {};
    return textOf(*it);
}

// Goes through the text form, so both 12 and "12" give 12; absent, null, "x" or a number beyond 64
// bits gives none.
std::optional<qint64> integerOf(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    bool ok = false;
    const qint64 n = textOf(*it).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

// Every text of an answer with the configured secrets removed.
Json redacted(const Json &value) {
    // Rebuilds lists and objects recursively, so texts at any depth go through redactSecrets;
    // object keys, numbers, booleans and null are copied as they are.
    if (value.is_string()) return fromQString(redactSecrets(toQString(value.get<std::string>())));
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json &item : value) out.push_back(redacted(item));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto &item : value.items()) out[item.key()] = redacted(item.value());
        return out;
    }
    return value;
}

void logFailure(const QString &handler, const std::exception &e) {
    qWarning().noquote() << QStringLiteral("[LivePage] %1 error: ").arg(handler) +
                                redactSecrets(QString::fromUtf8(e.what()));
}

// An exception with an empty text would otherwise give the page an empty error.
QString failureText(const std::exception &e) {
    const QString text = QString::fromUtf8(e.what());
    return text.isEmpty() ? QStringLiteral("Unknown error") : text;
}

// What a handler needs of its session, copied before anything is awaited (the session may be
// gone when the call resumes).
struct CallContext {
    // "0" when the page belongs to no chat (pageChatId), so such pages share one set of key-value
    // entries per category.
    QString chatId;
    // The configuration as it was when the call began; handlers change only their own copies of
    // it.
    std::optional<Json> apiConfig;
};

// No arguments, no row and a null value all answer null, so the page cannot tell them apart. A
// found value comes back as text, whatever type the page had set.
QCoro::Task<Json> kvdataGet(CallContext ctx, Json args) {
    if (args.empty()) co_return Json();
    const QString key = textOf(arg(args, 0));
    const QString category = categoryOf(args, 1);
    DbService db;
    const auto row = co_await db.notebook().getKvDataByKey(ctx.chatId, category, key);
    if (!row) co_return Json();
    const auto value = row->find("value");
    if (value == row->end() || value->is_null()) co_return Json();
    co_return Json(fromQString(textOf(*value)));
}

// The value is turned into text before it is stored: set('n', 5) stores "5", {a: 1} is stored as
// its compact JSON text, and null as the text "null". A page that wants its object back has to
// parse what get returns.
QCoro::Task<Json> kvdataSet(CallContext ctx, Json args) {
    if (args.size() < 2) co_return Json(false);
    const QString key = textOf(arg(args, 0));
    const QString value = textOf(arg(args, 1));
    const QString category = categoryOf(args, 2);
    DbService db;
    co_await db.notebook().setKvData(ctx.chatId, category, key, value);
    co_return Json(true);
}

QCoro::Task<Json> kvdataDelete(CallContext ctx, Json args) {
    if (args.empty()) co_return Json(false);
    const QString key = textOf(arg(args, 0));
    const QString category = categoryOf(args, 1);
    DbService db;
    co_return Json(co_await db.notebook().deleteKvDataByKey(ctx.chatId, category, key));
}

QCoro::Task<Json> kvdataList(CallContext ctx, Json args) {
    const QString category = categoryOf(args, 0);
    DbService db;
    std::vector<Json> rows = co_await db.notebook().getKvDataByCategory(ctx.chatId, category);
    // The answer is ordered by key whatever order the rows arrive in; rows with equal keys keep
    // their order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Json &a, const Json &b) { return str(a, "key") < str(b, "key"); });
    Json out = Json::array();
    for (const Json &row : rows) {
        Json item = Json::object();
        // Only these four columns go to the page; one the row lacks is sent as null, so each item
        // has the same shape.
        for (const char *key : {"key", "value", "created_at", "updated_at"}) {
            const auto it = row.find(key);
            item[key] = it == row.end() ? Json() : *it;
        }
        out.push_back(std::move(item));
    }
    co_return out;
}

// Brings each list item to {role, content} with text values. An object without a role gets "user"
// and without content ""; an item such as "Hi" becomes {"role": "user", "content": "Hi"}. A
// content that is a list is sent as its JSON text.
Json messagesOf(const Json &list) {
    Json messages = Json::array();
    for (const Json &item : list) {
        Json message = Json::object();
        if (item.is_object()) {
            message["role"] = item.contains("role") && !item["role"].is_null() ? fromQString(textOf(item["role"]))
                                                                               : std::string("user");
            message["content"] = item.contains("content") && !item["content"].is_null()
                                     ? fromQString(textOf(item["content"]))
                                     : std::string();
        } else {
            message["role"] = "user";
            message["content"] = fromQString(textOf(item));
        }
        messages.push_back(std::move(message));
    }
    return messages;
}

QCoro::Task<Json> aiChat(CallContext ctx, Json args) {
    if (args.empty()) co_return errorAnswer(QStringLiteral("messages parameter is required"));
    // Thrown, so dispatch logs it and answers {"error": ...} through neutralAnswer.
    if (!arg(args, 0).is_array()) throw HandlerFailure(QStringLiteral("messages must be a list"));
    const QString modelType = given(args, 1) ? textOf(args[1]) : QStringLiteral("chat");
    if (!ctx.apiConfig || !ctx.apiConfig->is_object())
        co_return errorAnswer(QStringLiteral("API configuration not available"));
    Json config = *ctx.apiConfig;
    QString model;
    const QString type = modelType.toLower();
    // The type is compared in lower case and then serves as the key prefix: "Vision" reads
    // visionModel, visionApiUrl, visionApiKey and visionApiSpec. Each non-empty connection value
    // replaces the general one in the local copy, and an empty one leaves it. Any other type uses
    // the chat settings.
    if (type == QLatin1String("summary") || type == QLatin1String("vision")) {
        const std::string prefix = type.toStdString();
        model = configText(config, (prefix + "Model").c_str());
        const QString url = configText(config, (prefix + "ApiUrl").c_str());
        const QString key = configText(config, (prefix + "ApiKey").c_str());
        const QString spec = configText(config, (prefix + "ApiSpec").c_str());
        if (!url.isEmpty()) config["apiBaseUrl"] = fromQString(url);
        if (!key.isEmpty()) config["apiKey"] = fromQString(key);
        if (!spec.isEmpty()) config["apiSpec"] = fromQString(spec);
    } else {
        model = configText(config, "chatModel");
    }
    // Covers a summary or vision type with no model of its own; in the plain chat case it reads
    // the same key again.
    if (model.isEmpty()) model = configText(config, "chatModel");
    if (model.isEmpty()) co_return errorAnswer(QStringLiteral("No model available in API configuration"));
    // The chosen model is handed to sendMessage under chatModel, whichever key it was read from.
    config["chatModel"] = fromQString(model);
    ChatService chat;
    const QString reply = co_await chat.sendMessage(config, messagesOf(args[0]));
    Json out = Json::object();
    out["response"] = fromQString(reply);
    co_return out;
}

QCoro::Task<Json> aiImage(CallContext ctx, Json args) {
    if (!ctx.apiConfig || !ctx.apiConfig->is_object())
        co_return errorAnswer(QStringLiteral("API configuration not available"));
    if (args.empty() || !args[0].is_object()) co_return errorAnswer(QStringLiteral("payload required"));
    // Refers into `args`, which this coroutine owns by value, so the reference holds across the
    // wait below.
    const Json &payload = args[0];
    const QString prompt = payload.contains("prompt") && !payload["prompt"].is_null()
                               ? textOf(payload["prompt"]).trimmed()
                               : QString();
    if (prompt.isEmpty()) co_return errorAnswer(QStringLiteral("prompt is empty"));
    const Json options = payload.contains("options") && payload["options"].is_object() ? payload["options"]
                                                                                       : Json::object();
    std::shared_ptr<AIService> service(AIServiceFactory::createImageService(*ctx.apiConfig));
    if (!service) throw HandlerFailure(QStringLiteral("Image service not available"));
    // Calls dispose on every way out, after createImage has finished or thrown. The coroutine
    // keeps this object in its frame while it waits, so the service is not disposed of in the
    // middle of a request.
    struct Disposer {
        std::shared_ptr<AIService> service;
        ~Disposer() { service->dispose(); }
    } disposer{service};
    co_return co_await service->createImage(prompt, options);
}

QCoro::Task<Json> aiAudio(CallContext ctx, Json args) {
    if (!ctx.apiConfig || !ctx.apiConfig->is_object())
        co_return errorAnswer(QStringLiteral("API configuration not available"));
    if (args.empty() || !args[0].is_object()) co_return errorAnswer(QStringLiteral("payload required"));
    const Json &payload = args[0];
    const QString text = payload.contains("text") && !payload["text"].is_null() ? textOf(payload["text"]).trimmed()
                                                                                : QString();
    if (text.isEmpty()) co_return errorAnswer(QStringLiteral("text is empty"));
    // The SDK sends null here when the page has no role; that and any other non-object become an
    // empty object.
    const Json role = payload.contains("roleConfig") && payload["roleConfig"].is_object() ? payload["roleConfig"]
                                                                                          : Json::object();
    const Json options = payload.contains("options") && payload["options"].is_object() ? payload["options"]
                                                                                       : Json::object();
    Json config = *ctx.apiConfig;
    QString model = configText(config, "speechModel");
    const QString url = configText(config, "speechApiUrl");
    const QString key = configText(config, "speechApiKey");
    // Speech settings take the place of the general address and key when they are set. speechModel
    // falls back to chatModel, and the result is written back so that the synthesis gets a
    // non-empty model.
    if (!url.isEmpty()) config["apiBaseUrl"] = fromQString(url);
    if (!key.isEmpty()) config["apiKey"] = fromQString(key);
    if (model.isEmpty()) model = configText(config, "chatModel");
    if (model.isEmpty()) co_return errorAnswer(QStringLiteral("No model available in API configuration"));
    config["speechModel"] = fromQString(model);
    // The filter is on unless the option says otherwise. The value is compared as lower-case text,
    // so true, "true" and "TRUE" keep it on, while false, "no" and 1 turn it off.
    const bool filter = (options.contains("enableSpeechFilter") && !options["enableSpeechFilter"].is_null()
                             ? textOf(options["enableSpeechFilter"])
                             : QStringLiteral("true"))
                            .toLower() == QLatin1String("true");
    // Fetched anew for each call and tested, as there may be no synthesis function to call.
    const auto synthesis = ChatPageMedia::speechSynthesis();
    if (!synthesis) co_return errorAnswer(QStringLiteral("Speech service not available"));
    const QByteArray mp3 = co_await synthesis(text, config, role, filter);
    Json out = Json::object();
    // JSON cannot carry raw bytes, so the audio goes as base64 text next to its media type.
    out["base64"] = mp3.toBase64().toStdString();
    out["mime"] = "audio/mpeg";
    co_return out;
}

Json goFailure(const QString &text) {
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = fromQString(text);
    return out;
}

} // namespace

// The handlers that change the session (js_error, livepage_go) reach it through this.
struct LivePageSessionAccess {
    // Answers true whether or not anything was recorded, so a page's error reporter has no failure
    // to report in turn. An object fills the fields by key; any other value becomes the message as
    // text.
    static Json jsError(LivePageSession &session, const Json &args) {
        if (args.empty()) return Json(true);
        LivePageError error;
        const Json &report = args[0];
        if (report.is_object()) {
            // Keeps an absent or null field apart from an empty one: source stays none when
            // missing, while kind and message fall back to "".
            const auto textAt = [&](const char *key) -> std::optional<QString> {
                const auto it = report.find(key);
                if (it == report.end() || it->is_null()) return std::nullopt;
                return textOf(*it);
            };
            error.kind = textAt("type").value_or(QString()).trimmed();
            error.message = textAt("message").value_or(QString()).trimmed();
            error.source = textAt("source");
            error.line = integerOf(report, "line");
            error.column = integerOf(report, "column");
        } else {
            error.message = textOf(report);
        }
        // A report without a message is dropped, even when it names a source or line.
        if (error.message.isEmpty()) return Json(true);
        if (error.kind.isEmpty()) error.kind = QStringLiteral("js");
        session.recordError(std::move(error));
        return Json(true);
    }

    // Takes the session as a QPointer because the page can be closed during the lookup. The slug
    // comes either as the first argument with the data second, or inside an object {slug, data};
    // data that is not an object is ignored.
    static QCoro::Task<Json> livePageGo(QPointer<LivePageSession> session, Json args) {
        if (args.empty()) co_return goFailure(QStringLiteral("slug required"));
        QString slug;
        Json given = Json::object();
        if (args[0].is_object()) {
            const Json &o = args[0];
            slug = o.contains("slug") && !o["slug"].is_null() ? textOf(o["slug"]).trimmed() : QString();
            if (o.contains("data") && o["data"].is_object()) given = o["data"];
        } else {
            slug = args[0].is_null() ? QString() : textOf(args[0]).trimmed();
            if (args.size() > 1 && args[1].is_object()) given = args[1];
        }
        if (slug.isEmpty()) co_return goFailure(QStringLiteral("slug required"));
        LivePageManager manager(Preferences::instance());
        const auto target = co_await manager.getLivePageBySlug(slug);
        // The manager answers none for a missing page and for a failed lookup alike, so both end
        // here, and the current page stays.
        if (!target) co_return goFailure(QStringLiteral("LivePage not found"));
        Json data = Json::object();
        // The target's demo data is the base; demo text that does not parse to an object counts as
        // empty.
        if (const auto demo = target->dataDemo(); demo && !demo->trimmed().isEmpty()) {
            const auto decoded = parseJson(*demo);
            if (decoded && decoded->is_object()) data = *decoded;
        }
        // Passed values win key by key: demo {"a": 1, "b": 2} with {"b": 3} gives {"a": 1, "b":
        // 3}. Nested objects are replaced whole.
        for (const auto &item : given.items()) data[item.key()] = item.value();
        // Tested after the last wait; nothing suspends between here and switchTo, so the pointer
        // cannot go stale in between.
        if (!session) co_return goFailure(QStringLiteral("LivePage closed"));
        session->switchTo(target->slug(), target->name(), target->htmlCode(), data);
        // Built from `target` alone, so the answer does not depend on what the slots of
        // pageSwitched did to the session.
        Json out = Json::object();
        out["ok"] = true;
        out["slug"] = fromQString(target->slug());
        out["name"] = fromQString(target->name());
        co_return out;
    }

    // The names must match those the SDK sends. `ctx` and `args` are this coroutine's own copies,
    // so a handler can go on after the session is gone. co_await inside the try matters: an
    // exception from a handler surfaces there and reaches the catch.
    static QCoro::Task<Json> dispatch(QPointer<LivePageSession> session, CallContext ctx, QString handler, Json args) {
        try {
            if (handler == QLatin1String("kvdata_get")) co_return co_await kvdataGet(ctx, args);
            if (handler == QLatin1String("kvdata_set")) co_return co_await kvdataSet(ctx, args);
            if (handler == QLatin1String("kvdata_delete")) co_return co_await kvdataDelete(ctx, args);
            if (handler == QLatin1String("kvdata_list")) co_return co_await kvdataList(ctx, args);
            if (handler == QLatin1String("js_error")) {
                // With the session gone there is nowhere to record the error, and the page still
                // gets true.
                if (session) co_return jsError(*session, args);
                co_return Json(true);
            }
            if (handler == QLatin1String("aichat")) co_return co_await aiChat(ctx, args);
            if (handler == QLatin1String("aiimage")) co_return co_await aiImage(ctx, args);
            if (handler == QLatin1String("aiaudio")) co_return co_await aiAudio(ctx, args);
            if (handler == QLatin1String("kovra_fetch")) {
                // Stops args[0] from being read on an empty list.
                if (args.empty()) co_return LivePageFetch::failure();
                co_return co_await LivePageFetch::fetch(args[0]);
            }
            if (handler == QLatin1String("livepage_go")) co_return co_await livePageGo(session, args);
            // An unknown name is answered with null and is not logged.
            co_return Json();
        } catch (const std::exception &e) {
            logFailure(handler, e);
            co_return neutralAnswer(handler, failureText(e));
        }
    }

    // What a handler answers when it fails.
    static Json neutralAnswer(const QString &handler, const QString &text) {
        // Keeps the type each handler normally gives, so page code can read a failure like any
        // other answer; a failed list, for example, is []. Only the AI calls and livepage_go carry
        // the error text, and kvdata_get falls through to null.
        if (handler == QLatin1String("kvdata_set") || handler == QLatin1String("kvdata_delete")) return Json(false);
        if (handler == QLatin1String("kvdata_list")) return Json::array();
        if (handler == QLatin1String("js_error")) return Json(true);
        if (handler == QLatin1String("aichat") || handler == QLatin1String("aiimage") ||
            handler == QLatin1String("aiaudio"))
            return errorAnswer(text);
        if (handler == QLatin1String("kovra_fetch")) return LivePageFetch::failure();
        if (handler == QLatin1String("livepage_go")) return goFailure(text);
        return Json();
    }
};

// Data that is not an object becomes {}, so the page finds an object in window.kovraLivePageData.
// The environment is not built here, since reading the history has to wait; prepare does that.
LivePageSession::LivePageSession(Inputs inputs, QObject *parent)
    : QObject(parent), m_slug(std::move(inputs.slug)), m_name(std::move(inputs.name)),
      m_html(std::move(inputs.htmlCode)), m_data(inputs.data.is_object() ? std::move(inputs.data) : Json::object()),
      m_chatId(std::move(inputs.chatId)), m_chatEnvironment(std::move(inputs.chatEnvironment)),
      m_apiConfig(std::move(inputs.apiConfig)), m_seedColor(inputs.seedColor), m_errors(new LivePageErrors(this)),
      m_channel(new LivePageBridgeObject(this, this)) {}

LivePageSession::~LivePageSession() = default;

QCoro::Task<> LivePageSession::prepare() {
    // Watches for the session being deleted during the wait. After it, no member may be touched
    // before `self` is tested.
    QPointer<LivePageSession> self(this);
    LivePagePreparation::EnvironmentInput input{m_chatId, m_chatEnvironment, m_seedColor};
    Json environment;
    {
        // The block ends the storage's life as soon as the environment is there; buildEnvironment
        // holds it by reference, so it has to outlive the wait.
        StorageService storage(Preferences::instance());
        environment = co_await LivePagePreparation::buildEnvironment(storage, input);
    }
    if (!self) co_return;
    m_environment = std::move(environment);
    // Uses the page the session holds now, after the wait, and must follow the line that stores
    // the environment it injects.
    m_injectedHtml = LivePagePreparation::injectHtml(m_html, m_data, m_environment);
    m_ready = true;
    // Comes last, so a slot that reads the session finds the HTML and the ready flag already set.
    emit ready();
}

// Gives "0" for both none and an empty id; buildEnvironment treats that same value as a page
// without a chat.
QString LivePageSession::pageChatId() const {
    if (!m_chatId || m_chatId->isEmpty()) return QStringLiteral("0");
    return *m_chatId;
}

void LivePageSession::recordError(LivePageError error) { m_errors->record(std::move(error)); }

QCoro::Task<Json> LivePageSession::call(QString handler, Json arguments) {
    // Copied before the first wait, so a handler does not read members of a session that may be
    // gone.
    CallContext ctx{pageChatId(), m_apiConfig};
    // Handlers read arguments by position, so anything but a list becomes an empty one and gets
    // the handler's no-argument answer.
    const Json args = arguments.is_array() ? std::move(arguments) : Json::array();
    const Json answer = co_await LivePageSessionAccess::dispatch(QPointer<LivePageSession>(this), std::move(ctx),
                                                                 std::move(handler), args);
    // Applies to every handler's result, including fetched bodies, stored values and error texts.
    // It uses only `answer`, so it also works after the session is deleted.
    co_return redacted(answer);
}

// Runs without a wait, so no other call sees the new slug with the old HTML. The chat, the API
// configuration and the recorded errors stay as they were.
void LivePageSession::switchTo(QString slug, QString name, QString html, Json data) {
    m_slug = std::move(slug);
    m_name = std::move(name);
    m_html = std::move(html);
    m_data = std::move(data);
    // Goes up by one with each switch, so two pages shown one after the other differ in it even
    // when their slugs are equal.
    ++m_generation;
    // Reuses the environment from prepare: the history the new page sees is the one read then, not
    // a fresh one.
    m_injectedHtml = LivePagePreparation::injectHtml(m_html, m_data, m_environment);
    emit pageSwitched();
}
