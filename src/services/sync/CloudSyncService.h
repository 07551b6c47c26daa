#pragma once
// The client of the cloud chat-sync server. Chat records and message texts leave the
// machine only inside AES-256-GCM envelopes under the end-to-end key; the server sees ids,
// titles, roles, timestamps, deletion flags and the envelopes.
//
// Every caller builds its own client, runs init() and checks isConfigured(). Apart from
// init, encryptData and decryptData, no operation fails: transport failures, time-outs,
// refusals and answers of the wrong shape give the neutral result (empty list, false, 0).
//
// The cloud key travels only to an address that CloudAddress allows (https, or http to a
// loopback host, under an allowed domain or the trusted host); redirects are not followed.
// No debug line holds the cloud key, the end-to-end key or a plaintext.

#include "core/Json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class EnvelopeCipher;
class SecureStore;

class CloudSyncService {
public:
    static constexpr const char *kAlgorithm = "AES-256-GCM";

    CloudSyncService();
    ~CloudSyncService();
    CloudSyncService(const CloudSyncService &) = delete;
    CloudSyncService &operator=(const CloudSyncService &) = delete;

    // Reads the server address (preferences), the cloud key, the end-to-end parameters and
    // key (secure store). Fails when the parameters are not a JSON object, the key is not
    // Base64 of 32 bytes, or a store cannot be read. An address that CloudAddress refuses
    // leaves the client without its HTTP client (logged once).
    QCoro::Task<> init();
    // The HTTP client, the cipher and the end-to-end parameters are all present.
    bool isConfigured() const;
    bool hasHttpClient() const { return m_http != nullptr; }

    // Called before each request with its path and body (none for a read); not awaited.
    std::function<void(const QString &path, const std::optional<Json> &body)> onRawRequest;

    // {id, title, updatedAt, createdAt, record}; entries that do not decrypt are left out.
    QCoro::Task<std::vector<Json>> listChats();
    QCoro::Task<bool> checkChatExists(QString chatId);
    // {id, role, timestamp, updated_at, content, is_deleted} in the server's order.
    QCoro::Task<std::vector<Json>> downloadMessages(QString chatId);
    QCoro::Task<std::vector<Json>> downloadUpdatedMessages(QString chatId, QString since);
    QCoro::Task<bool> syncChatMetadata(Json chatRecord);
    // The server's syncedCount; 0 on anything else.
    QCoro::Task<int> syncMessages(QString chatId, std::vector<Json> messages);

    // The account requests of the settings page, made with the address and key on screen
    // (not the stored ones), under the same rules as the sync requests plus a 10 s connect
    // limit. Neither fails; a refused address sends nothing.
    // GET /api/me with the bearer key: the answer object of a 200 reply, else none.
    static QCoro::Task<std::optional<Json>> fetchUserInfo(QString baseUrl, QString cloudKey);
    // DELETE /api/messages/clear-all with the header X-Cloud-Key (no bearer): true on 2xx.
    static QCoro::Task<bool> clearAllMessages(QString baseUrl, QString cloudKey);

    // Whether chat sync may be switched on: the address and key on screen (trimmed) are not
    // empty, the address is allowed as it stands, `e2ee_params` is stored, and a fresh client
    // built from what is stored is configured (an init that fails counts as not).
    static QCoro::Task<bool> readyToSync(QString addressOnScreen, QString keyOnScreen);

    // {cipher, nonce, alg}; fails "E2EE not configured" without key or parameters.
    Json encryptData(const QString &text) const;
    // Fails "E2EE not configured", "Unsupported encryption algorithm: <alg>" or when the
    // data does not decrypt.
    QString decryptData(const QString &cipher, const QString &nonce, const QString &alg) const;
    static QByteArray _generateNonce();

    // Inactivity limit of a request (connecting and receiving), 30 s; tests shorten it.
    static void setRequestTimeoutMs(int ms);
    static int requestTimeoutMs();
    // Largest reply body accepted.
    static constexpr qint64 kMaxBodyBytes = 64LL * 1024 * 1024;

private:
    struct Http;
    struct Reply {
        int status = 0;
        std::optional<Json> body; // the decoded JSON, when the body is JSON
    };
    // Fails on transport errors, time-outs and statuses outside 200..299.
    QCoro::Task<Reply> request(const char *method, QByteArray encodedPath, std::optional<Json> body);
    static QCoro::Task<Reply> send(const Http &http, const char *method, QByteArray encodedPath,
                                   std::optional<Json> body);
    // The client of an account request, or none when the address is not allowed.
    static std::unique_ptr<Http> accountHttp(const QString &baseUrl);
    std::optional<Json> messageFromServer(const Json &entry) const;
    QCoro::Task<std::vector<Json>> fetchMessages(const char *operation, QByteArray encodedPath);

    SecureStore &m_store;
    std::unique_ptr<Http> m_http;
    std::optional<QString> m_baseUrl;
    std::optional<QString> m_cloudKey;
    std::optional<Json> m_e2eeParams;
    std::unique_ptr<EnvelopeCipher> m_cipher;
};
