/*
 * Exchanges chats and messages with the cloud server, encrypting contents before they leave and
 * decrypting what comes back. init() has to run first: it loads the address, the key and the
 * encryption data, and the sync methods do nothing until isConfigured() holds. They go through
 * request() to send(), which runs the network call and throws on failure; the callers turn that
 * into an empty, false or zero result and a log line. fetchUserInfo() and clearAllMessages() need
 * no init(), since they receive address and key as arguments and call send() directly.
 */
#include "services/sync/CloudSyncService.h"

#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/http/HttpClient.h"
#include "services/sync/CloudAddress.h"
#include "services/sync/EnvelopeCipher.h"

#include <QCoro/QCoroNetworkReply>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

// Milliseconds, shared by all instances. send() reads it when a request starts, so a change does
// not touch requests already running.
int g_timeoutMs = 30000;

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const {
        // deleteLater() rather than delete, because the coroutine may be resumed from within a
        // signal of this same reply.
        if (reply) reply->deleteLater();
    }
};

// Exception texts can carry server or key text, so they pass through redaction before they reach
// the log.
QString what(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

void logFailure(const char *operation, const QString &detail) {
    qWarning().noquote() << QStringLiteral("CloudSync.%1 failed: %2").arg(QString::fromLatin1(operation), detail);
}

const char *verdictName(CloudAddress::Verdict verdict) {
    switch (verdict) {
    case CloudAddress::Verdict::Allowed: return "allowed";
    case CloudAddress::Verdict::Empty: return "empty";
    case CloudAddress::Verdict::NotHttps: return "not https";
    case CloudAddress::Verdict::Refused: return "refused";
    case CloudAddress::Verdict::Untrusted: return "outside the allowed domains";
    }
    return "refused";
}

// Used by accountHttp() only; the settings built in init() keep 0 and so have no separate connect
// limit.
constexpr int kConnectTimeoutMs = 10000;

// A chat id as one path segment: "/", "?" and "#" cannot change the request.
QByteArray segment(const QString &id) { return QUrl::toPercentEncoding(id); }

// A value turned into text: texts as they are, other values as their JSON text; null none.
Json asText(const Json &value) {
    if (value.is_null()) return Json();
    if (value.is_string()) return value;
    return value.dump();
}

// A missing key and a null both give the fallback, while an empty text stays empty. Other values
// become JSON text, so the number 12 gives "12".
std::string textOr(const Json &entry, const char *key, const std::string &fallback) {
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return fallback;
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// A missing key reads as null, so callers need one test for both cases.
Json valueOf(const Json &entry, const char *key) {
    const auto it = entry.find(key);
    return it == entry.end() ? Json() : *it;
}

} // namespace

struct CloudSyncService::Http {
    QString baseUrl;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Time allowed until the request is on the wire; 0: only the inactivity limit.
    int connectTimeoutMs = 0;
};

CloudSyncService::CloudSyncService() : m_store(SecureStore::instance()) {}

// Defined here, where Http is a complete type, because destroying `m_http` needs its full
// definition.
CloudSyncService::~CloudSyncService() = default;

void CloudSyncService::setRequestTimeoutMs(int ms) { g_timeoutMs = ms > 0 ? ms : 30000; }

int CloudSyncService::requestTimeoutMs() { return g_timeoutMs; }

// Everything is cleared before the first wait, so the client counts as not configured while
// loading and keeps nothing old when a step throws. A missing or empty stored value is no error
// and just leaves its part unset; a value that is there but cannot be decoded throws.
QCoro::Task<> CloudSyncService::init() {
    m_http.reset();
    m_cipher.reset();
    m_e2eeParams.reset();
    m_baseUrl = Preferences::instance().readString(QStringLiteral("cloud_api_base_url")).value;
    m_cloudKey = co_await m_store.get(QStringLiteral("cloud_key"));

    const std::optional<QString> params = co_await m_store.get(QStringLiteral("e2ee_params"));
    if (params && !params->isEmpty()) {
        const std::optional<Json> decoded = parseOutsideJson(*params, OutsideJson::kMaxTextBytes);
        if (!decoded || !decoded->is_object()) throw std::runtime_error("E2EE parameters are not a JSON object");
        m_e2eeParams = *decoded;
    }

    const std::optional<QString> keyText = co_await m_store.get(QStringLiteral("e2ee_key"));
    if (keyText && !keyText->isEmpty()) {
        std::optional<QByteArray> key = EnvelopeCipher::decodeBase64Strict(keyText->toLatin1());
        if (!key) throw std::runtime_error("E2EE key is not valid Base64");
        m_cipher = std::make_unique<EnvelopeCipher>(std::move(*key));
    }

    if (m_baseUrl && m_cloudKey) {
        // The stored address is checked on each init, since the allowed domains or the trusted
        // host may have changed after it was saved.
        const CloudAddress::Check address = CloudAddress::check(*m_baseUrl);
        if (address.allowed()) {
            m_http = std::make_unique<Http>();
            m_http->baseUrl = address.url;
            m_http->headers = {{"Authorization", "Bearer " + m_cloudKey->toUtf8()}, {"Content-Type", "application/json"}};
        } else {
            // A disallowed address does not throw. Only `m_http` stays unset, so encryptData() and
            // decryptData() can still work while the sync methods stay off.
            qWarning().noquote() << "CloudSync - the stored server address is not allowed"
                                 << QStringLiteral("(%1); cloud sync stays off").arg(verdictName(address.verdict));
        }
    }
}

// The texts on screen are only a gate. The answer comes from the stored values, loaded into a
// temporary client, so what is typed but not yet saved does not make it true.
QCoro::Task<bool> CloudSyncService::readyToSync(QString addressOnScreen, QString keyOnScreen) {
    const QString address = addressOnScreen.trimmed();
    if (address.isEmpty() || keyOnScreen.trimmed().isEmpty()) co_return false;
    if (!CloudAddress::check(address).allowed()) co_return false;
    bool ready = false;
    try {
        const std::optional<QString> params = co_await SecureStore::instance().get(QStringLiteral("e2ee_params"));
        if (params && !params->isEmpty()) {
            CloudSyncService client;
            co_await client.init();
            ready = client.isConfigured();
        }
    } catch (const std::exception &e) {
        // Stored encryption data that init() cannot decode ends here, and the answer stays false.
        logFailure("readyToSync", what(e));
    }
    co_return ready;
}

// The cloud key needs no test of its own, because init() creates `m_http` only when a key is
// present.
bool CloudSyncService::isConfigured() const { return m_http && m_cipher && m_e2eeParams; }

QByteArray CloudSyncService::_generateNonce() { return EnvelopeCipher::randomBytes(EnvelopeCipher::kNonceBytes); }

Json CloudSyncService::encryptData(const QString &text) const {
    if (!m_cipher || !m_e2eeParams) throw std::runtime_error("E2EE not configured");
    // Each call takes a new nonce, so equal texts give different envelopes. It travels beside the
    // cipher text because decryptData() needs the same bytes again. Both are Base64, as JSON
    // cannot hold raw bytes.
    const QByteArray nonce = _generateNonce();
    const QByteArray cipher = m_cipher->encrypt(text.toUtf8(), nonce);
    Json envelope = Json::object();
    envelope["cipher"] = cipher.toBase64().toStdString();
    envelope["nonce"] = nonce.toBase64().toStdString();
    envelope["alg"] = kAlgorithm;
    return envelope;
}

QString CloudSyncService::decryptData(const QString &cipher, const QString &nonce, const QString &alg) const {
    if (!m_cipher) throw std::runtime_error("E2EE not configured");
    // Tested before any decoding, so a record made with another algorithm gives a clear error
    // instead of a failed decryption.
    if (alg != QLatin1String(kAlgorithm))
        throw std::runtime_error(("Unsupported encryption algorithm: " + alg).toStdString());
    const auto nonceBytes = EnvelopeCipher::decodeBase64Strict(nonce.toLatin1());
    const auto cipherBytes = EnvelopeCipher::decodeBase64Strict(cipher.toLatin1());
    if (!nonceBytes || !cipherBytes) throw std::runtime_error("E2EE data is not valid Base64");
    return QString::fromUtf8(m_cipher->decrypt(*cipherBytes, *nonceBytes));
}

// Dereferences `m_http` without a test, so callers must have seen isConfigured() return true.
QCoro::Task<CloudSyncService::Reply> CloudSyncService::request(const char *method, QByteArray encodedPath,
                                                               std::optional<Json> body) {
    if (onRawRequest) {
        // The query is cut off before the path is decoded, so an encoded "?" inside a chat id is
        // not taken for its start. The hook sees "/api/messages/a b/updated" for
        // "/api/messages/a%20b/updated?since=5".
        const qsizetype query = encodedPath.indexOf('?');
        onRawRequest(QUrl::fromPercentEncoding(query < 0 ? encodedPath : encodedPath.left(query)), body);
    }
    Reply reply = co_await send(*m_http, method, std::move(encodedPath), std::move(body));
    co_return reply;
}

// `http` is held by reference across the wait, so the caller must keep it alive until the task
// ends. Any status outside 200 to 299 throws, so a returned Reply always has a success status.
QCoro::Task<CloudSyncService::Reply> CloudSyncService::send(const Http &http, const char *method,
                                                            QByteArray encodedPath, std::optional<Json> body) {
    QByteArray address = http.baseUrl.toUtf8();
    if (address.endsWith('/') && encodedPath.startsWith('/')) address.chop(1);
    address += encodedPath;
    // The path is already percent-encoded, and fromEncoded() takes it as such instead of encoding
    // it again.
    const QUrl url = QUrl::fromEncoded(address, QUrl::StrictMode);
    if (!url.isValid()) throw std::runtime_error("the request address is not valid");

    QNetworkRequest req(url);
    for (const auto &[name, value] : http.headers) req.setRawHeader(name, value);
    // Redirects are not followed, so the key in the headers is not carried to another address. A
    // 302 ends below as the error "HTTP 302".
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setTransferTimeout(g_timeoutMs);
    const QByteArray payload = body ? QByteArray::fromStdString(body->dump()) : QByteArray();

    // The leading "::" is needed because inside this class Http names the nested struct.
    QNetworkAccessManager *nam = ::Http::manager();
    QNetworkReply *started = nullptr;
    // Only POST sends the payload; a method other than POST and DELETE goes out as GET.
    if (qstrcmp(method, "POST") == 0) started = nam->post(req, payload);
    else if (qstrcmp(method, "DELETE") == 0) started = nam->deleteResource(req);
    else started = nam->get(req);
    // Owned from here on, so each throw below still releases the reply.
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(started);
    bool tooLarge = false;
    bool connectTimedOut = false;
    QNetworkReply *raw = reply.get();
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, &tooLarge](qint64 received, qint64) {
        // Checked while data arrives, so an oversized body is stopped on the way rather than after
        // it has been received. abort() ends the wait below, and the flag keeps the reason, which
        // the reply itself would show only as a cancelled transfer.
        if (received > CloudSyncService::kMaxBodyBytes && !tooLarge) {
            tooLarge = true;
            raw->abort();
        }
    });
    // The connect limit: the request must be on its way (or answered) within the time.
    QTimer connectTimer;
    if (http.connectTimeoutMs > 0) {
        connectTimer.setSingleShot(true);
        QObject::connect(&connectTimer, &QTimer::timeout, raw, [raw, &connectTimedOut] {
            connectTimedOut = true;
            raw->abort();
        });
        // Whichever of these signals comes first shows that the server was reached and stops the
        // timer; from then on only the inactivity limit applies.
        for (auto signal : {&QNetworkReply::requestSent, &QNetworkReply::metaDataChanged, &QNetworkReply::encrypted})
            QObject::connect(raw, signal, &connectTimer, &QTimer::stop);
        // The connect limit is never longer than the general one: with a time-out of 5000 it is
        // 5000, not 10000.
        connectTimer.start(std::min(http.connectTimeoutMs, g_timeoutMs));
    }
    // No overall deadline is set here, so a slow transfer may go on as long as data keeps moving.
    co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));
    connectTimer.stop();

    // Both flags come before the status, because an aborted reply may already hold a 200 from its
    // headers.
    if (tooLarge) throw std::runtime_error("the reply is larger than the limit");
    if (connectTimedOut) throw std::runtime_error("no connection within the connect time-out");
    // Without an HTTP answer the attribute is missing and converts to 0, which marks a transport
    // error below.
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        if (status == 0)
            throw std::runtime_error(("transport error: " + redactSecrets(raw->errorString())).toStdString());
        throw std::runtime_error("HTTP " + std::to_string(status));
    }
    Reply out;
    out.status = status;
    const QByteArray data = raw->readAll();
    // An empty body leaves `out.body` unset, so callers test it before use even after a success
    // status.
    if (!data.isEmpty()) out.body = parseOutsideJson(data, HttpSettings::maxBodyBytes());
    co_return out;
}

// Returns null for an address that is not allowed. The headers are left to the caller, so a key is
// only attached once the address has passed.
std::unique_ptr<CloudSyncService::Http> CloudSyncService::accountHttp(const QString &baseUrl) {
    const CloudAddress::Check address = CloudAddress::check(baseUrl);
    if (!address.allowed()) return nullptr;
    auto http = std::make_unique<Http>();
    http->baseUrl = address.url;
    http->connectTimeoutMs = kConnectTimeoutMs;
    return http;
}

// A refused address, a blank key, a failed request and a reply that is no JSON object with status
// 200 all give the same empty result; only a failed request is logged.
QCoro::Task<std::optional<Json>> CloudSyncService::fetchUserInfo(QString baseUrl, QString cloudKey) {
    std::optional<Json> out;
    const std::unique_ptr<Http> http = accountHttp(baseUrl);
    const QString key = cloudKey.trimmed();
    if (!http || key.isEmpty()) co_return out;
    registerSecret(key); // typed on screen, perhaps never stored
    http->headers = {{"Authorization", "Bearer " + key.toUtf8()}, {"Content-Type", "application/json"}};
    try {
        const std::optional<Json> none;
        const Reply reply = co_await send(*http, "GET", QByteArray("/api/me"), none);
        if (reply.status == 200 && reply.body && reply.body->is_object()) out = *reply.body;
    } catch (const std::exception &e) {
        logFailure("fetchUserInfo", what(e));
    }
    co_return out;
}

QCoro::Task<bool> CloudSyncService::clearAllMessages(QString baseUrl, QString cloudKey) {
    const std::unique_ptr<Http> http = accountHttp(baseUrl);
    if (!http) co_return false;
    // Registered before the request, so that redaction already knows the key when a failure is
    // logged.
    registerSecret(cloudKey.trimmed());
    http->headers = {{"X-Cloud-Key", cloudKey.trimmed().toUtf8()}};
    bool cleared = false;
    try {
        const std::optional<Json> none;
        // send() throws for a status outside the 2xx range, so reaching the next line means the
        // server accepted; a 204 without a body counts too.
        co_await send(*http, "DELETE", QByteArray("/api/messages/clear-all"), none);
        cleared = true;
    } catch (const std::exception &e) {
        logFailure("clearAllMessages", what(e));
    }
    co_return cleared;
}

// Two levels of failure: a bad entry is logged and skipped while the rest go on, whereas a failure
// outside the loop gives an empty list.
QCoro::Task<std::vector<Json>> CloudSyncService::listChats() {
    std::vector<Json> out;
    if (!isConfigured()) co_return out;
    try {
        const QByteArray path = "/api/chats";
        const std::optional<Json> none;
        const Reply reply = co_await request("GET", path, none);
        if (reply.status != 200 || !reply.body || !reply.body->is_object()) co_return out;
        const Json chats = valueOf(*reply.body, "chats");
        if (!chats.is_array()) co_return out;
        for (const Json &entry : chats) {
            try {
                if (!entry.is_object()) throw std::runtime_error("an entry is not an object");
                const std::string cipher = textOr(entry, "dataCipher", "");
                const std::string nonce = textOr(entry, "nonce", "");
                const std::string alg = textOr(entry, "alg", "");
                Json record;
                // An entry lacking one of the three envelope parts is still listed, with a null
                // `record`. One whose parts are there but do not decrypt to an object is skipped.
                if (!cipher.empty() && !nonce.empty() && !alg.empty()) {
                    const QString plain = decryptData(toQString(cipher), toQString(nonce), toQString(alg));
                    std::optional<Json> decoded = parseOutsideJson(plain, OutsideJson::kMaxTextBytes);
                    if (!decoded || !decoded->is_object()) throw std::runtime_error("the record is not an object");
                    record = std::move(*decoded);
                }
                Json chat = Json::object();
                chat["id"] = textOr(entry, "id", "");
                chat["title"] = textOr(entry, "title", "New Chat");
                chat["updatedAt"] = asText(valueOf(entry, "updatedAt"));
                chat["createdAt"] = asText(valueOf(entry, "createdAt"));
                chat["record"] = std::move(record);
                out.push_back(std::move(chat));
            } catch (const std::exception &e) {
                logFailure("listChats", QStringLiteral("an entry was skipped (%1)").arg(what(e)));
            }
        }
    } catch (const std::exception &e) {
        logFailure("listChats", what(e));
        out.clear();
    }
    co_return out;
}

// False also stands for not configured or a failed request, so it does not prove that the chat is
// absent.
QCoro::Task<bool> CloudSyncService::checkChatExists(QString chatId) {
    if (!isConfigured()) co_return false;
    try {
        const QByteArray path = "/api/chats/check/" + segment(chatId);
        const std::optional<Json> none;
        const Reply reply = co_await request("GET", path, none);
        // Only a JSON true counts; 1 or the text "true" gives false.
        co_return reply.status == 200 && reply.body &&reply.body->is_object() &&
            valueOf(*reply.body, "exists") == Json(true);
    } catch (const std::exception &e) {
        logFailure("checkChatExists", what(e));
        co_return false;
    }
}

// Missing or non-text envelope parts give no message, while a failed decryption throws;
// fetchMessages() counts both as skipped.
std::optional<Json> CloudSyncService::messageFromServer(const Json &entry) const {
    if (!entry.is_object()) return std::nullopt;
    const Json cipher = valueOf(entry, "content_cipher");
    const Json nonce = valueOf(entry, "nonce");
    const Json alg = valueOf(entry, "alg");
    if (!cipher.is_string() || !nonce.is_string() || !alg.is_string()) return std::nullopt;
    const QString content = decryptData(toQString(cipher.get<std::string>()), toQString(nonce.get<std::string>()),
                                        toQString(alg.get<std::string>()));
    Json m = Json::object();
    m["id"] = valueOf(entry, "id");
    m["role"] = valueOf(entry, "role");
    m["timestamp"] = valueOf(entry, "timestamp");
    m["updated_at"] = valueOf(entry, "updated_at");
    m["content"] = content.toStdString();
    const Json deleted = valueOf(entry, "is_deleted");
    // A message without the flag counts as not deleted.
    m["is_deleted"] = deleted.is_null() ? Json(0) : deleted;
    return m;
}

QCoro::Task<std::vector<Json>> CloudSyncService::fetchMessages(const char *operation, QByteArray encodedPath) {
    std::vector<Json> out;
    if (!isConfigured()) co_return out;
    try {
        const std::optional<Json> none;
        const Reply reply = co_await request("GET", encodedPath, none);
        if (reply.status != 200 || !reply.body || !reply.body->is_object()) co_return out;
        const Json messages = valueOf(*reply.body, "messages");
        if (!messages.is_array()) co_return out;
        int skipped = 0;
        for (const Json &entry : messages) {
            try {
                if (auto m = messageFromServer(entry)) out.push_back(std::move(*m));
                else ++skipped;
            } catch (const std::exception &) {
                ++skipped;
            }
        }
        // One line with the total instead of one per message, so a wrong key does not flood the
        // log.
        if (skipped > 0) logFailure(operation, QStringLiteral("%1 message(s) could not be read").arg(skipped));
    } catch (const std::exception &e) {
        logFailure(operation, what(e));
        out.clear();
    }
    co_return out;
}

QCoro::Task<std::vector<Json>> CloudSyncService::downloadMessages(QString chatId) {
    const QByteArray path = "/api/messages/" + segment(chatId);
    auto out = co_await fetchMessages("downloadMessages", path);
    co_return out;
}

QCoro::Task<std::vector<Json>> CloudSyncService::downloadUpdatedMessages(QString chatId, QString since) {
    // `since` is encoded as well: the "+" of an offset like "+02:00" becomes "%2B" and cannot be
    // read as a space.
    const QByteArray path = "/api/messages/" + segment(chatId) + "/updated?since=" + QUrl::toPercentEncoding(since);
    auto out = co_await fetchMessages("downloadUpdatedMessages", path);
    co_return out;
}

QCoro::Task<bool> CloudSyncService::syncChatMetadata(Json chatRecord) {
    if (!isConfigured()) co_return false;
    try {
        Json copy = chatRecord;
        // The messages travel separately through syncMessages(), so they are taken out of the copy
        // before it is encrypted.
        if (copy.is_object()) copy.erase("messages");
        const Json envelope = encryptData(dumpJson(copy));
        Json body = Json::object();
        // The id and title are repeated beside the envelope, because listChats() reads both from
        // the entry and not from the decrypted record.
        body["id"] = copy.is_object() ? valueOf(copy, "id") : Json();
        const Json title = copy.is_object() ? valueOf(copy, "title") : Json();
        body["title"] = title.is_string() ? title : Json("New Chat");
        body["data_cipher"] = envelope["cipher"];
        body["nonce"] = envelope["nonce"];
        body["alg"] = envelope["alg"];
        const QByteArray path = "/api/chats/sync";
        const std::optional<Json> payload = std::move(body);
        const Reply reply = co_await request("POST", path, payload);
        co_return reply.status == 200 || reply.status == 201;
    } catch (const std::exception &e) {
        logFailure("syncChatMetadata", what(e));
        co_return false;
    }
}

// The batch goes as a whole: one message that is not an object, or whose content is neither text
// nor null, stops it before anything is sent. The result 0 therefore covers failure as well as
// nothing stored.
QCoro::Task<int> CloudSyncService::syncMessages(QString chatId, std::vector<Json> messages) {
    if (!isConfigured()) co_return 0;
    try {
        Json entries = Json::array();
        for (const Json &m : messages) {
            if (!m.is_object()) throw std::runtime_error("a message is not an object");
            const Json content = valueOf(m, "content");
            if (!content.is_null() && !content.is_string()) throw std::runtime_error("a message content is not text");
            // Null or missing content is encrypted as an empty text, so the entry still carries a
            // full envelope.
            const Json envelope = encryptData(content.is_string() ? toQString(content.get<std::string>()) : QString());
            const Json uuid = valueOf(m, "uuid");
            // An empty or null uuid does not count: with uuid "" and id 7 the entry is sent under
            // 7.
            const bool hasUuid = uuid.is_string() ? !uuid.get<std::string>().empty() : !uuid.is_null();
            const Json deleted = valueOf(m, "is_deleted");
            Json e = Json::object();
            e["id"] = hasUuid ? uuid : valueOf(m, "id");
            e["chat_id"] = chatId.toStdString();
            e["role"] = valueOf(m, "role");
            e["timestamp"] = valueOf(m, "timestamp");
            e["version"] = 1;
            e["content_cipher"] = envelope["cipher"];
            e["nonce"] = envelope["nonce"];
            e["alg"] = envelope["alg"];
            e["is_deleted"] = deleted.is_null() ? Json(0) : deleted;
            entries.push_back(std::move(e));
        }
        Json body = Json::object();
        body["messages"] = std::move(entries);
        const QByteArray path = "/api/messages/sync";
        const std::optional<Json> payload = std::move(body);
        const Reply reply = co_await request("POST", path, payload);
        if (reply.status != 200 || !reply.body || !reply.body->is_object()) co_return 0;
        const Json count = valueOf(*reply.body, "syncedCount");
        if (count.is_null()) co_return 0;
        if (!count.is_number_integer()) throw std::runtime_error("syncedCount is not an integer");
        // Clamped before narrowing to int: -1 gives 0 and 5000000000 gives 2147483647.
        co_return int(std::clamp<qint64>(count.get<qint64>(), 0, std::numeric_limits<int>::max()));
    } catch (const std::exception &e) {
        logFailure("syncMessages", what(e));
        co_return 0;
    }
}
