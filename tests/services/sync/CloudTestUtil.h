/*
 * Gives sync tests a known cloud setup and encrypted data to match it. store() writes the address
 * to Preferences and the secrets to SecureStore, waiting for each secret so that a client started
 * afterwards finds it. seal() and open() default to the same key bytes that store() saves in
 * Base64 as e2ee_key, so texts sealed by a test fit the stored key.
 */
#pragma once
// The stored cloud configuration of the sync tests and envelopes made with a chosen key.
#include "TaskWait.h"
#include "TestKit.h"
#include "core/Json.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/sync/EnvelopeCipher.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// Compares dumped text, so a failure prints both JSON values.
#define JCOMPARE(actual, expected) QCOMPARE(dumpJson(Json(actual)), dumpJson(Json(expected)))

namespace CloudTest {

using TestKit::wait;

// Counts up from first: keyBytes(1) holds 0x01 to 0x20, a different key of the same 32 bytes.
inline QByteArray keyBytes(char first = 0) {
    QByteArray key;
    for (int i = 0; i < 32; ++i) key.append(char(first + i));
    return key;
}

// "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=": the bytes 0x00..0x1f.
inline QString keyText() { return QString::fromLatin1(keyBytes().toBase64()); }

inline QString cloudKey() { return TestKit::markerSecret(1); }

// Tests fill this by position, so the order of the fields matters.
struct Config {
    bool address = true;
    bool key = true;
    bool params = true;
    bool e2eeKey = true;
};

// A false flag skips the write but removes nothing stored earlier.
inline void store(const QUrl &base, Config c = {}) {
    if (c.address) Preferences::instance().setString(QStringLiteral("cloud_api_base_url"), base.toString());
    if (c.key) wait(SecureStore::instance().set(QStringLiteral("cloud_key"), cloudKey()));
    if (c.params)
        wait(SecureStore::instance().set(QStringLiteral("e2ee_params"),
                                         QStringLiteral("{\"alg\":\"AES-256-GCM\",\"keyLength\":32}")));
    if (c.e2eeKey) wait(SecureStore::instance().set(QStringLiteral("e2ee_key"), keyText()));
}

// {cipher, nonce} of the text under the key.
inline std::pair<std::string, std::string> seal(const QString &text, const QByteArray &key = keyBytes()) {
    EnvelopeCipher cipher(key);
    const QByteArray nonce = EnvelopeCipher::randomBytes(12);
    return {cipher.encrypt(text.toUtf8(), nonce).toBase64().toStdString(), nonce.toBase64().toStdString()};
}

inline QString open(const Json &cipher, const Json &nonce) {
    EnvelopeCipher c(keyBytes());
    return QString::fromUtf8(c.decrypt(QByteArray::fromBase64(QByteArray::fromStdString(cipher.get<std::string>())),
                                       QByteArray::fromBase64(QByteArray::fromStdString(nonce.get<std::string>()))));
}

} // namespace CloudTest
