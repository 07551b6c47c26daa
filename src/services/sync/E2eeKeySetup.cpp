/*
 * Turns a password into a 32-byte key plus a JSON record of how it was derived, and keeps both in
 * the secure store. save() and derive() share one path: saltFor() picks the salt,
 * pbkdf2HmacSha256() stretches the password and recordsOf() builds the two records. The parameters
 * mark a finished setup: load() judges by them alone, so save() takes them back when the key write
 * fails and reset() deletes them first.
 */
#include "services/sync/E2eeKeySetup.h"

#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "platform/Clock.h"
#include "platform/SecureStore.h"
#include "services/sync/EnvelopeCipher.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdexcept>

namespace {

const QString kParamsKey = QStringLiteral("e2ee_params");
const QString kKeyKey = QStringLiteral("e2ee_key");
const QString kCloudKey = QStringLiteral("cloud_key");

struct Salt {
    QByteArray bytes;
    QString derivedFrom;
};

// A user id gives a repeatable salt. Without one each call draws new bytes, so the same password
// gives another key and only the salt kept in the parameters can reproduce it. The label ends up
// in saltDerivedFrom, which load() inspects.
Salt saltFor(const std::optional<QString> &userId) {
    if (userId) return {E2eeKeySetup::userIdSalt(*userId), QStringLiteral("user_id") + E2eeKeySetup::kSaltLabel};
    return {EnvelopeCipher::randomBytes(E2eeKeySetup::kSaltBytes), QStringLiteral("random")};
}

// keyCheck is a digest of the raw key, so it must be taken, like the Base64 text, before the
// buffer is wiped. The wipe reaches only this buffer, since data() detaches a shared QByteArray
// first; callers therefore move the key in.
E2eeKeySetup::Records recordsOf(QByteArray key, const Salt &salt) {
    E2eeKeySetup::Records out;
    Json p = Json::object();
    p["alg"] = "AES-256-GCM";
    p["kdf"] = "PBKDF2-HMAC-SHA256";
    p["salt"] = salt.bytes.toBase64().toStdString();
    p["iterations"] = E2eeKeySetup::kIterations;
    p["keyLength"] = E2eeKeySetup::kKeyBytes;
    p["nonceSize"] = EnvelopeCipher::kNonceBytes;
    p["createdAt"] = Clock::nowText().toStdString();
    p["keyId"] = E2eeKeySetup::randomId().toStdString();
    p["keyCheck"] = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toBase64().toStdString();
    p["saltDerivedFrom"] = salt.derivedFrom.toStdString();
    out.params = std::move(p);
    out.key = QString::fromLatin1(key.toBase64());
    OPENSSL_cleanse(key.data(), size_t(key.size()));
    registerSecret(out.key);
    return out;
}

} // namespace

QByteArray E2eeKeySetup::pbkdf2HmacSha256(const QByteArray &password, const QByteArray &salt, int iterations) {
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    // The call returns 1 on success; anything else throws, so the uninitialised buffer is never
    // returned as a key.
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()), iterations,
                          EVP_sha256(), kKeyBytes, reinterpret_cast<unsigned char *>(key.data())) != 1)
        throw std::runtime_error("PBKDF2: the key derivation failed");
    return key;
}

QByteArray E2eeKeySetup::userIdSalt(const QString &userId) {
    // For the id 42 the hashed text is 42#duzar-k7vb-w3. Changing the label, the encoding or the
    // cut to 16 bytes would give existing accounts another key for the same password.
    return QCryptographicHash::hash(userId.toUtf8() + kSaltLabel, QCryptographicHash::Sha256).left(kSaltBytes);
}

QString E2eeKeySetup::randomId() { return QString::fromLatin1(EnvelopeCipher::randomBytes(8).toHex()); }

QString E2eeKeySetup::generatePassword() {
    const int alphabet = int(std::strlen(kPasswordAlphabet));
    // Bytes at or above the largest multiple of the alphabet's size are drawn again, so every
    // character is equally likely.
    const int limit = 256 - 256 % alphabet;
    QString out;
    // With 76 characters the limit is 256 - 28 = 228: byte 227 maps to index 75, and bytes 228 to
    // 255 are skipped. A batch of 48 bytes usually suffices; the outer loop draws another when too
    // many were skipped.
    while (out.size() < kPasswordLength) {
        const QByteArray bytes = EnvelopeCipher::randomBytes(2 * kPasswordLength);
        for (const char c : bytes) {
            const int value = static_cast<unsigned char>(c);
            if (value >= limit) continue;
            out += QLatin1Char(kPasswordAlphabet[value % alphabet]);
            if (out.size() == kPasswordLength) break;
        }
    }
    registerSecret(out);
    return out;
}

E2eeKeySetup::Records E2eeKeySetup::derive(const QString &password, const std::optional<QString> &userId) {
    const Salt salt = saltFor(userId);
    return recordsOf(pbkdf2HmacSha256(password.toUtf8(), salt.bytes), salt);
}

QCoro::Task<E2eeKeySetup::SaveOutcome> E2eeKeySetup::save(QString password, std::optional<QString> userId) {
    if (password.isEmpty()) co_return SaveOutcome::NoPassword;
    if (!userId) co_return SaveOutcome::NotLoggedIn;
    registerSecret(password);
    // The store is looked up after every wait, never held across one.
    const std::optional<QString> cloudKey = co_await SecureStore::instance().get(kCloudKey);
    // An empty stored cloud key counts as none, which gives a random salt even though a user id is
    // present.
    const bool fromUserId = cloudKey && !cloudKey->isEmpty();
    const Salt salt = saltFor(fromUserId ? userId : std::nullopt);

    // 200000 rounds take longer than a frame: a worker gets copies and hands back the key.
    const QByteArray passwordBytes = password.toUtf8();
    const QByteArray saltBytes = salt.bytes;
    QByteArray key = co_await QtConcurrent::run([passwordBytes, saltBytes] {
        QByteArray derived = pbkdf2HmacSha256(passwordBytes, saltBytes);
        // OpenSSL frees a thread's own state when the thread ends, but not once its exit-time
        // cleanup has run: a pool thread ending while the app quits would leave it behind.
        OPENSSL_thread_stop();
        return derived;
    });
    const Records records = recordsOf(std::move(key), salt);

    co_await SecureStore::instance().set(kParamsKey, dumpJson(records.params));
    // co_await is not allowed inside a catch handler, so this flag carries the failure out to
    // where the parameters can be removed.
    bool keyWritten = false;
    try {
        co_await SecureStore::instance().set(kKeyKey, records.key);
        keyWritten = true;
    } catch (const std::exception &) {
        qWarning() << "E2eeKeySetup.save - the key could not be stored; the parameters are taken back";
    }
    if (!keyWritten) {
        // A failed removal is swallowed so that the caller still gets the error about the key.
        try {
            co_await SecureStore::instance().remove(kParamsKey);
        } catch (const std::exception &) {
        }
        throw std::runtime_error("the end-to-end key could not be stored");
    }
    co_return SaveOutcome::Saved;
}

QCoro::Task<> E2eeKeySetup::reset() {
    co_await SecureStore::instance().remove(kParamsKey);
    co_await SecureStore::instance().remove(kKeyKey);
}

QCoro::Task<E2eeKeySetup::StoredState> E2eeKeySetup::load() {
    const std::optional<QString> text = co_await SecureStore::instance().get(kParamsKey);
    if (!text || text->isEmpty()) co_return StoredState::NotConfigured;
    const std::optional<Json> params = parseOutsideJson(*text, OutsideJson::kMaxTextBytes);
    if (!params || !params->is_object()) co_return StoredState::NotConfigured;
    const auto from = params->find("saltDerivedFrom");
    const std::string legacy = std::string("cloud_key") + kSaltLabel;
    // Only the exact text cloud_key#duzar-k7vb-w3 triggers the deletion; user_id#duzar-k7vb-w3,
    // random or a missing member counts as configured.
    if (from != params->end() && from->is_string() && from->get<std::string>() == legacy) {
        co_await reset();
        co_return StoredState::LegacyRemoved;
    }
    co_return StoredState::Configured;
}
