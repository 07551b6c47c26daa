/*
 * Encrypts a typed text into a JSON envelope and reads such an envelope, or bare cipher text, back
 * with the same stored key. Both directions first check input, key and nonce, each with its own
 * message, and then do the cryptography inside a try block, so exceptions thrown there become a
 * failed Outcome. No state is kept between calls; decrypt() relies on readDecryptInput() to split
 * what was pasted.
 */
#include "services/sync/E2eeTestBench.h"

#include "core/Json.h"
#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "services/sync/EnvelopeCipher.h"

#include <QStringDecoder>
#include <stdexcept>

namespace {

using Outcome = E2eeTestBench::Outcome;
using Tone = E2eeTestBench::Tone;

// Written into each envelope and compared exactly on the way back, so a different spelling such as
// aes-256-gcm is refused.
constexpr const char *kAlgorithm = "AES-256-GCM";
// The longest part of a refused algorithm name that the toast quotes.
constexpr qsizetype kMaxAlgorithmChars = 64;

Outcome failure(Tone tone, const QString &message) { return Outcome{false, {}, tone, message}; }

QString decryptionFailedText() {
    return L("解密失败。请检查加密内容和您的端到端加密密码。",
             "Decryption failed. Please check the encrypted content and your E2EE password.");
}

} // namespace

QString E2eeTestBench::inputMissingText() { return L("输入内容", "Input Content"); }

QString E2eeTestBench::keyMissingText() {
    return L("端到端加密密码未配置。请先在账户设置中设置密码。",
             "E2EE password not configured. Please set it in Account Settings first.");
}

Outcome E2eeTestBench::encrypt(const QString &input, const QString &nonceField, const std::optional<QString> &keyText) {
    // Not trimmed, unlike in decrypt(): a text of spaces is valid plaintext and must come back
    // unchanged.
    if (input.isEmpty()) return failure(Tone::Warning, inputMissingText());
    if (!keyText || keyText->isEmpty()) return failure(Tone::Error, keyMissingText());
    QByteArray nonce;
    const QString typedNonce = nonceField.trimmed();
    if (!typedNonce.isEmpty()) {
        const auto decoded = EnvelopeCipher::decodeBase64Strict(typedNonce.toLatin1());
        if (!decoded) return failure(Tone::Error, QStringLiteral("Invalid nonce format. Must be valid base64."));
        // Twelve bytes are exactly 16 Base64 characters without padding. A typed nonce makes the
        // result repeatable, but GCM loses its protection when one nonce serves two different
        // texts under the same key.
        if (decoded->size() != EnvelopeCipher::kNonceBytes)
            return failure(Tone::Error, QStringLiteral("Nonce must be 12 bytes (16 chars in base64)"));
        nonce = *decoded;
    } else {
        nonce = EnvelopeCipher::randomBytes(EnvelopeCipher::kNonceBytes);
    }
    try {
        const auto key = EnvelopeCipher::decodeBase64Strict(keyText->toLatin1());
        if (!key) throw std::runtime_error("the stored key is not valid Base64");
        const EnvelopeCipher cipher(*key);
        Json envelope = Json::object();
        envelope["cipher"] = cipher.encrypt(input.toUtf8(), nonce).toBase64().toStdString();
        envelope["nonce"] = nonce.toBase64().toStdString();
        envelope["alg"] = kAlgorithm;
        return Outcome{true, dumpJson(envelope), Tone::Info, L("加密成功", "Encryption successful")};
    } catch (const std::exception &e) {
        // The exception text is shown here, so it passes through redactSecrets() first; decrypt()
        // drops its exception text instead.
        return failure(Tone::Error, QStringLiteral("Encryption error: ") + redactSecrets(QString::fromUtf8(e.what())));
    }
}

E2eeTestBench::DecryptInput E2eeTestBench::readDecryptInput(const QString &trimmedInput) {
    DecryptInput whole{trimmedInput, {}, std::nullopt};
    const std::optional<Json> json = parseOutsideJson(trimmedInput, OutsideJson::kMaxTextBytes);
    // Plain Base64 is not a JSON object and takes this way out, as does an array.
    if (!json || !json->is_object()) return whole;
    DecryptInput out;
    for (const char *name : {"cipher", "nonce", "alg"}) {
        const auto it = json->find(name);
        if (it == json->end()) continue;
        // One member of the wrong type rejects the whole reading: {"cipher":"AAAA","nonce":5} is
        // returned entirely as cipher text, not as a cipher with its nonce missing.
        if (!it->is_string()) return whole;
        const QString value = toQString(it->get<std::string>());
        // The first letters c, n and a tell the three names apart; another name in the list would
        // need its own test.
        if (name[0] == 'c') out.cipher = value;
        else if (name[0] == 'n') out.nonce = value;
        else out.alg = value;
    }
    return out;
}

Outcome E2eeTestBench::decrypt(const QString &input, const QString &nonceField, const std::optional<QString> &keyText) {
    const QString text = input.trimmed();
    if (text.isEmpty()) return failure(Tone::Warning, inputMissingText());
    if (!keyText || keyText->isEmpty()) return failure(Tone::Error, keyMissingText());
    const DecryptInput in = readDecryptInput(text);
    // A nonce inside the pasted envelope wins over the field, because it belongs to that cipher
    // text.
    const QString nonce = in.nonce.isEmpty() ? nonceField.trimmed() : in.nonce;
    // Checked before the cipher, so {} with an empty nonce field reports the nonce, and with a
    // filled field the content format.
    if (nonce.isEmpty()) return failure(Tone::Error, QStringLiteral("请输入nonce或粘贴包含nonce的完整JSON"));
    if (in.cipher.isEmpty()) return failure(Tone::Error, L("无效的加密内容格式", "Invalid encrypted content format"));
    // An absent algorithm is accepted as AES-256-GCM, while a present but empty one is refused.
    if (in.alg && *in.alg != QLatin1String(kAlgorithm))
        return failure(Tone::Error, QStringLiteral("Unsupported algorithm: ") + in.alg->left(kMaxAlgorithmChars));
    try {
        const auto key = EnvelopeCipher::decodeBase64Strict(keyText->toLatin1());
        const auto nonceBytes = EnvelopeCipher::decodeBase64Strict(nonce.toLatin1());
        const auto cipherBytes = EnvelopeCipher::decodeBase64Strict(in.cipher.toLatin1());
        if (!key || !nonceBytes || !cipherBytes) throw std::runtime_error("not Base64");
        const EnvelopeCipher cipher(*key);
        const QByteArray plain = cipher.decrypt(*cipherBytes, *nonceBytes);
        // Stateless makes a sequence cut off at the end count as an error instead of being held
        // for a later call. decode() converts lazily, so the result must be stored in a QString
        // before hasError() is asked.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString out = decoder.decode(plain);
        if (decoder.hasError()) throw std::runtime_error("not UTF-8");
        return Outcome{true, out, Tone::Info, L("解密成功", "Decryption successful")};
    } catch (const std::exception &) {
        return failure(Tone::Error, decryptionFailedText());
    }
}
