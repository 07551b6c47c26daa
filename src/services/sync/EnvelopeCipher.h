#pragma once
// AES-256-GCM envelopes of the cloud sync: a fresh 12-byte nonce per encryption, the
// 16-byte tag appended to the ciphertext, no associated data. Failures throw
// std::runtime_error; no message ever holds the key or a plaintext.

#include <QByteArray>
#include <optional>

class EnvelopeCipher {
public:
    static constexpr int kKeyBytes = 32;
    static constexpr int kNonceBytes = 12;
    static constexpr int kTagBytes = 16;

    // The key must be exactly 32 bytes.
    explicit EnvelopeCipher(QByteArray key);
    ~EnvelopeCipher();
    EnvelopeCipher(const EnvelopeCipher &) = delete;
    EnvelopeCipher &operator=(const EnvelopeCipher &) = delete;

    // Ciphertext followed by the tag.
    QByteArray encrypt(const QByteArray &plaintext, const QByteArray &nonce) const;
    // Fails when the tag does not verify or the input is too short.
    QByteArray decrypt(const QByteArray &cipherAndTag, const QByteArray &nonce) const;

    // Bytes from the platform's cryptographically secure source.
    static QByteArray randomBytes(int count);
    // Standard Base64 with padding, nothing else accepted; none when the text is not that.
    static std::optional<QByteArray> decodeBase64Strict(const QByteArray &text);

private:
    QByteArray m_key;
};
