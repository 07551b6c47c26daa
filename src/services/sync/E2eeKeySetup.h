#pragma once
// The end-to-end key of the cloud sync: derived from the user's password with
// PBKDF2-HMAC-SHA-256 and kept in the secure store as `e2ee_key` (Base64 of the 32 key bytes)
// beside `e2ee_params` (how it was derived), which CloudSyncService reads.
//
// With a stored cloud key the salt comes from the logged-in user id and the public label
// "#duzar-k7vb-w3", so the same password gives the same key on every device of the account;
// without one it is random. The password itself is never stored or logged.

#include "core/Json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class E2eeKeySetup {
public:
    static constexpr const char *kSaltLabel = "#duzar-k7vb-w3";
    static constexpr int kIterations = 200000;
    static constexpr int kKeyBytes = 32;
    static constexpr int kSaltBytes = 16;
    static constexpr int kPasswordLength = 24;
    // The 76 characters a generated password is drawn from.
    static constexpr const char *kPasswordAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_+=";

    // PBKDF2 (RFC 8018) with HMAC-SHA-256 and a 32-byte output. Throws std::runtime_error when
    // the library fails. Pure; safe on a worker thread.
    static QByteArray pbkdf2HmacSha256(const QByteArray &password, const QByteArray &salt, int iterations = kIterations);
    // The first 16 bytes of SHA-256 over the user id followed by the salt label.
    static QByteArray userIdSalt(const QString &userId);
    // 16 lower-case hexadecimal digits from the secure random source.
    static QString randomId();
    // 24 characters, each drawn uniformly from kPasswordAlphabet with the secure random source.
    static QString generatePassword();

    struct Records {
        QString key; // Base64 of the 32 key bytes (`e2ee_key`)
        Json params; // `e2ee_params`, its members in their stored order
    };
    // Derives the key from the password as typed (not trimmed). A user id gives the account
    // salt, none a random one. `createdAt` comes from the clock.
    static Records derive(const QString &password, const std::optional<QString> &userId);

    enum class SaveOutcome { Saved, NoPassword, NotLoggedIn };
    // Reads `cloud_key` (the salt follows the user id only when one is stored), derives the key
    // on a worker thread, then writes `e2ee_params` and `e2ee_key`. A store that fails to write
    // the key takes the parameters back out (best effort) and the failure is thrown.
    static QCoro::Task<SaveOutcome> save(QString password, std::optional<QString> userId);

    // Deletes `e2ee_params`, then `e2ee_key`.
    static QCoro::Task<> reset();

    enum class StoredState {
        NotConfigured, // absent, empty, or not a JSON object (left as it is)
        Configured,
        LegacyRemoved, // parameters of the old cloud-key salt: both records were deleted
    };
    // What the settings page shows on opening; removes parameters of the old kind.
    static QCoro::Task<StoredState> load();
};
