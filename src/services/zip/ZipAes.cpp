/*
 * Derives WinZip AES keys from a password and encrypts and authenticates an entry's bytes through
 * OpenSSL. deriveKeys yields one block that Stream splits into cipher key and HMAC key; the
 * verifier at its end is left to the caller. Within a Stream, crypt and authenticate keep separate
 * running state, so data can come in chunks. The code covers the encrypted bytes: encrypting calls
 * crypt first, decrypting calls authenticate first, because crypt overwrites its input.
 */
#include "services/zip/ZipAes.h"

#include "services/zip/ZipError.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>

namespace {

constexpr int kKeyBytes = 32;
constexpr int kIterations = 1000;
// Counter blocks turned into key stream per cipher call.
constexpr int kBlocksPerBatch = 256;

[[noreturn]] void cryptoFailure(const char *what) {
    throw ZipError(ZipError::Code::Io, QStringLiteral("AES: %1 failed").arg(QLatin1String(what)));
}

} // namespace

QByteArray ZipAes::deriveKeys(const QByteArray &password, const QByteArray &salt) {
    QByteArray out(kDerivedBytes, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()), kIterations,
                          EVP_sha1(), kDerivedBytes, reinterpret_cast<unsigned char *>(out.data())) != 1)
        cryptoFailure("key derivation");
    return out;
}

// The result is always among readerPasswordCandidates, so a reader trying them reaches the
// writer's bytes. "é" gives the single byte E9, while "中" (U+4E2D) is above FF and gives UTF-8 E4
// B8 AD.
QByteArray ZipAes::writerPasswordBytes(const QString &password) {
    for (const QChar c : password)
        if (c.unicode() > 0xFF) return password.toUtf8();
    return readerPasswordCandidates(password).front();
}

QList<QByteArray> ZipAes::readerPasswordCandidates(const QString &password) {
    QByteArray lowBytes;
    lowBytes.reserve(password.size());
    for (const QChar c : password) lowBytes.append(char(c.unicode() & 0xFF));
    QList<QByteArray> out{lowBytes};
    const QByteArray utf8 = password.toUtf8();
    // Plain ASCII gives the same bytes both ways and so a single candidate; "é" gives E9 and then
    // C3 A9.
    if (utf8 != lowBytes) out.append(utf8);
    return out;
}

QByteArray ZipAes::randomSalt() {
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), kSaltBytes) != 1) cryptoFailure("random salt");
    return salt;
}

struct ZipAes::Stream::State {
    EVP_CIPHER_CTX *cipher = nullptr;
    EVP_MAC *macType = nullptr;
    EVP_MAC_CTX *mac = nullptr;
    quint64 counter = 0;
    std::array<unsigned char, 16 * kBlocksPerBatch> counters{};
    std::array<unsigned char, 16 * kBlocksPerBatch> stream{};
    int streamUsed = 0;
    int streamSize = 0;

    // Encrypts the next 256 counter blocks into 4096 bytes of key stream. A block holds the
    // counter in its first 8 bytes, least significant first, then zeros: block 1 begins 01 00,
    // block 256 begins 00 01. The counter runs on between batches, since a repeated block would
    // repeat key stream.
    void refill() {
        for (int b = 0; b < kBlocksPerBatch; ++b) {
            ++counter;
            unsigned char *block = counters.data() + 16 * b;
            for (int i = 0; i < 8; ++i) block[i] = static_cast<unsigned char>(counter >> (8 * i));
            std::memset(block + 8, 0, 8);
        }
        int written = 0;
        if (EVP_EncryptUpdate(cipher, stream.data(), &written, counters.data(), int(counters.size())) != 1)
            cryptoFailure("encryption");
        streamSize = written;
        streamUsed = 0;
    }
};

ZipAes::Stream::Stream(const QByteArray &derived) : m_state(std::make_unique<State>()) {
    // Only the first 64 bytes are read below: 0 to 31 for the cipher, 32 to 63 for the HMAC.
    if (derived.size() < 2 * kKeyBytes) cryptoFailure("key setup");
    const auto *bytes = reinterpret_cast<const unsigned char *>(derived.constData());
    m_state->cipher = EVP_CIPHER_CTX_new();
    // ECB serves as the bare block cipher over the counter blocks, because OpenSSL's own CTR mode
    // counts big-endian. Without padding the output is exactly as long as the input.
    if (!m_state->cipher || EVP_EncryptInit_ex(m_state->cipher, EVP_aes_256_ecb(), nullptr, bytes, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(m_state->cipher, 0) != 1)
        cryptoFailure("cipher setup");
    m_state->macType = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!m_state->macType) cryptoFailure("HMAC setup");
    m_state->mac = EVP_MAC_CTX_new(m_state->macType);
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (!m_state->mac || EVP_MAC_init(m_state->mac, bytes + kKeyBytes, kKeyBytes, params) != 1)
        cryptoFailure("HMAC setup");
}

ZipAes::Stream::~Stream() {
    EVP_MAC_CTX_free(m_state->mac);
    EVP_MAC_free(m_state->macType);
    EVP_CIPHER_CTX_free(m_state->cipher);
    OPENSSL_cleanse(m_state->stream.data(), m_state->stream.size());
}

void ZipAes::Stream::crypt(char *data, qsizetype size) {
    State &s = *m_state;
    qsizetype done = 0;
    // Leftover key stream is used up first: an opening call of 5000 bytes takes a full batch of
    // 4096 and 904 bytes of the next, and a later call goes on at offset 904.
    while (done < size) {
        if (s.streamUsed == s.streamSize) s.refill();
        const qsizetype n = std::min<qsizetype>(size - done, s.streamSize - s.streamUsed);
        const unsigned char *key = s.stream.data() + s.streamUsed;
        for (qsizetype i = 0; i < n; ++i) data[done + i] = char(static_cast<unsigned char>(data[done + i]) ^ key[i]);
        s.streamUsed += int(n);
        done += n;
    }
}

void ZipAes::Stream::authenticate(const char *data, qsizetype size) {
    if (size > 0 && EVP_MAC_update(m_state->mac, reinterpret_cast<const unsigned char *>(data), size_t(size)) != 1)
        cryptoFailure("HMAC");
}

QByteArray ZipAes::Stream::mac() {
    unsigned char full[EVP_MAX_MD_SIZE];
    size_t length = 0;
    // HMAC-SHA1 yields 20 bytes, of which the first 10 are returned.
    if (EVP_MAC_final(m_state->mac, full, &length, sizeof full) != 1 || length < size_t(kMacBytes))
        cryptoFailure("HMAC");
    return QByteArray(reinterpret_cast<const char *>(full), kMacBytes);
}
