#pragma once
// WinZip AES-256 as ZIP entries use it: keys from PBKDF2-HMAC-SHA1 (1000 iterations, 66
// bytes: encryption key, authentication key, 2-byte verifier), AES-256 in counter mode with
// a little-endian counter starting at 1, and HMAC-SHA1 over the encrypted bytes, cut to 10.
#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

class ZipAes {
public:
    static constexpr int kSaltBytes = 16;
    static constexpr int kVerifierBytes = 2;
    static constexpr int kMacBytes = 10;
    static constexpr int kDerivedBytes = 66;

    // The 66 derived bytes for a password (as bytes) and a salt.
    static QByteArray deriveKeys(const QByteArray &password, const QByteArray &salt);
    // The bytes the writer derives from: one byte per UTF-16 unit (its low 8 bits) when
    // every unit is below 256, else UTF-8 (the per-unit rule turns many CJK characters into 0).
    static QByteArray writerPasswordBytes(const QString &password);
    // The forms a reader tries, in order: the per-unit low 8 bits, then UTF-8 when it differs.
    static QList<QByteArray> readerPasswordCandidates(const QString &password);
    // A fresh salt from the secure random source; throws when it cannot give one.
    static QByteArray randomSalt();

    // Encrypts or decrypts (the same operation) a stream of bytes in place, and keeps the
    // authentication code of the encrypted bytes it is shown.
    class Stream {
    public:
        // derived: the 66 bytes of deriveKeys.
        explicit Stream(const QByteArray &derived);
        ~Stream();
        Stream(const Stream &) = delete;
        Stream &operator=(const Stream &) = delete;

        // Applies the key stream to the bytes.
        void crypt(char *data, qsizetype size);
        // Adds encrypted bytes to the authentication code.
        void authenticate(const char *data, qsizetype size);
        // The 10-byte code of everything authenticated so far (once).
        QByteArray mac();

    private:
        struct State;
        std::unique_ptr<State> m_state;
    };
};
