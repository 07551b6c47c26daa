/*
 * Seals and opens byte strings with one key through OpenSSL's EVP calls, and supplies random bytes
 * and a strict Base64 reader beside them. Each encrypt() or decrypt() call works in a cipher
 * context of its own, so the key is the only state they share. The nonce is not part of the
 * output: the caller keeps it and hands the same one to decrypt().
 */
#include "services/sync/EnvelopeCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The owning pointer frees the context on every way out, including the throws halfway through an
// encryption or decryption.
CtxPtr newContext() {
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw std::runtime_error("AES-GCM: cannot create a cipher context");
    return ctx;
}

const unsigned char *bytes(const QByteArray &data) { return reinterpret_cast<const unsigned char *>(data.constData()); }

} // namespace

EnvelopeCipher::EnvelopeCipher(QByteArray key) : m_key(std::move(key)) {
    if (m_key.size() != kKeyBytes) {
        // A constructor that throws never gets its destructor run, so the wipe has to happen here
        // as well.
        OPENSSL_cleanse(m_key.data(), size_t(m_key.size()));
        throw std::runtime_error("E2EE key must be 32 bytes");
    }
}

EnvelopeCipher::~EnvelopeCipher() { OPENSSL_cleanse(m_key.data(), size_t(m_key.size())); }

// GCM must not see the same nonce twice under one key, and this method cannot notice a repeat: the
// caller has to bring a new one each time.
QByteArray EnvelopeCipher::encrypt(const QByteArray &plaintext, const QByteArray &nonce) const {
    if (nonce.size() != kNonceBytes) throw std::runtime_error("AES-GCM: the nonce must be 12 bytes");
    CtxPtr ctx = newContext();
    // The order is fixed: choose the cipher, set the nonce length, then load key and nonce, which
    // are read by those settings.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(m_key), bytes(nonce)) != 1)
        throw std::runtime_error("AES-GCM: cannot start the encryption");
    QByteArray out(plaintext.size() + kTagBytes, Qt::Uninitialized);
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    // An empty plaintext skips this step, and the result is then the 16-byte tag alone.
    if (!plaintext.isEmpty() && EVP_EncryptUpdate(ctx.get(), dst, &written, bytes(plaintext), int(plaintext.size())) != 1)
        throw std::runtime_error("AES-GCM: encryption failed");
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), dst + written, &tail) != 1)
        throw std::runtime_error("AES-GCM: encryption failed");
    written += tail;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, dst + written) != 1)
        throw std::runtime_error("AES-GCM: cannot read the tag");
    // GCM adds no padding, so 10 bytes of plaintext give 26 bytes here.
    out.resize(written + kTagBytes);
    return out;
}

QByteArray EnvelopeCipher::decrypt(const QByteArray &cipherAndTag, const QByteArray &nonce) const {
    if (nonce.size() != kNonceBytes) throw std::runtime_error("AES-GCM: the nonce must be 12 bytes");
    if (cipherAndTag.size() < kTagBytes) throw std::runtime_error("AES-GCM: the cipher text is shorter than its tag");
    // An input of 20 bytes holds 4 bytes of ciphertext; one of exactly 16 is a valid, empty
    // message.
    const int length = int(cipherAndTag.size()) - kTagBytes;
    CtxPtr ctx = newContext();
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(m_key), bytes(nonce)) != 1)
        throw std::runtime_error("AES-GCM: cannot start the decryption");
    QByteArray out(length, Qt::Uninitialized);
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    if (length > 0 && EVP_DecryptUpdate(ctx.get(), dst, &written, bytes(cipherAndTag), length) != 1)
        throw std::runtime_error("AES-GCM: decryption failed");
    QByteArray tag = cipherAndTag.right(kTagBytes);
    // The expected tag must be in place before the final call, which is where OpenSSL compares it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1)
        throw std::runtime_error("AES-GCM: cannot set the tag");
    int tail = 0;
    // The decrypted bytes already stand in the buffer but are unproven until this call succeeds,
    // so on a mismatch they are wiped and not returned.
    if (EVP_DecryptFinal_ex(ctx.get(), dst + written, &tail) <= 0) {
        OPENSSL_cleanse(out.data(), size_t(out.size()));
        throw std::runtime_error("AES-GCM: the authentication tag does not match");
    }
    out.resize(written + tail);
    return out;
}

QByteArray EnvelopeCipher::randomBytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        throw std::runtime_error("no secure random bytes available");
    return out;
}

std::optional<QByteArray> EnvelopeCipher::decodeBase64Strict(const QByteArray &text) {
    // Padding may not be left out: "QUI=" passes, "QUI" does not. Empty text passes and decodes to
    // an empty array, which differs from none.
    if (text.size() % 4 != 0) return std::nullopt;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '=';
        if (!ok) return std::nullopt;
    }
    const qsizetype pad = text.endsWith("==") ? 2 : text.endsWith('=') ? 1 : 0;
    // A '=' may stand only in the final padding. In "Q=I=" the padding is 1 and the first '=' is
    // at 1, before 4 - 1 = 3, so the text is refused.
    if (text.indexOf('=') != -1 && text.indexOf('=') < text.size() - pad) return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return *result;
}
