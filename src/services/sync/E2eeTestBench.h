#pragma once
// The encrypt and decrypt test bench of the cloud settings page: the envelope the sync
// client sends ({cipher, nonce, alg}, AES-256-GCM under `e2ee_key`), made from a typed text
// and read back. Every outcome carries the toast to show; no message holds the key, the
// input or the plaintext.

#include <QString>
#include <optional>

class E2eeTestBench {
public:
    enum class Tone { Info, Warning, Error };
    struct Outcome {
        bool ok = false;
        QString result; // the envelope (encrypt) or the plaintext (decrypt), when ok
        Tone tone = Tone::Error;
        QString message; // the toast
    };

    // The input as typed (not trimmed), the nonce field (Base64 of 12 bytes, or empty for a
    // fresh nonce) and the stored `e2ee_key` (none when absent).
    static Outcome encrypt(const QString &input, const QString &nonceField, const std::optional<QString> &keyText);

    // What the Decrypt tab reads from its input: an object whose `cipher`, `nonce` and `alg`
    // are texts (or absent) gives them; anything else is the cipher text itself, without a
    // nonce or an algorithm.
    struct DecryptInput {
        QString cipher;
        QString nonce;
        std::optional<QString> alg;
    };
    static DecryptInput readDecryptInput(const QString &trimmedInput);

    // The input (trimmed here), the nonce field (used when the input holds no nonce) and the
    // stored `e2ee_key`.
    static Outcome decrypt(const QString &input, const QString &nonceField, const std::optional<QString> &keyText);

    static QString inputMissingText(); // "Input Content"
    static QString keyMissingText();   // the key is not configured
};
