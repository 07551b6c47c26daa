/*
 * Turns the raw bodies of speech endpoints into text. errorDetail() tries the strictest reading
 * first: it checks the UTF-8, then looks for a JSON object with a known key, and falls back to
 * quoting the body. transcriptionText() gives up with std::nullopt at the first mismatch.
 */
#include "services/voice/SpeechAnswers.h"

#include "core/Json.h"
#include "core/OutsideJson.h"
#include "l10n/L.h"

#include <QStringDecoder>

namespace SpeechAnswers {

namespace {

// The length of the UTF-8 sequence that a lead byte starts (0 for a continuation byte).
int sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// A body the HTTP layer cut at its limit may end inside a character; that tail is not the
// server's fault and is dropped before the strict decoding.
QByteArray withoutCutTail(const QByteArray &body) {
    if (body.size() <= kMaxQuoteBytes) return body;
    qsizetype start = body.size() - 1;
    while (start > 0 && body.size() - start < 4 && (static_cast<unsigned char>(body[start]) & 0xC0) == 0x80) --start;
    // A body ending in E4 BD has its lead byte at E4, which needs three bytes and has two, so both
    // go. Stray continuation bytes give 0 and stay, for the strict decoder to report.
    const int need = sequenceLength(static_cast<unsigned char>(body[start]));
    if (need > 1 && body.size() - start < need) return body.left(start);
    return body;
}

QString cut(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= kMaxQuoteBytes) return text;
    // The limit counts UTF-8 bytes, not characters. If a three-byte character fills bytes 4095 to
    // 4097, byte 4096 is a continuation, so end steps back to 4095 and the character is left out
    // whole.
    qsizetype end = kMaxQuoteBytes;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    return QString::fromUtf8(utf8.left(end)) + QStringLiteral("…");
}

QString valueText(const Json &value) {
    if (value.is_string()) return toQString(value.get_ref<const std::string &>());
    return toQString(value.dump());
}

} // namespace

QString errorDetail(int status, const QByteArray &body) {
    QString detail = QStringLiteral("Status Code: ") + QString::number(status);
    if (body.isEmpty()) return detail;
    const QByteArray bytes = withoutCutTail(body);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder runs when its result is converted to QString, so hasError() means something only
    // after this line.
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        detail += QStringLiteral("\nParse Error: ") +
                  L("响应不是有效的 UTF-8 文本", "The response is not valid UTF-8 text");
        return detail;
    }
    const auto json = parseOutsideJson(bytes, OutsideJson::kMaxTextBytes);
    if (json && json->is_object()) {
        for (const char *key : {"error", "message", "detail", "description"}) {
            const auto it = json->find(key);
            // A key that is present wins even with a null value, which is quoted as "null".
            if (it != json->end()) return detail + QStringLiteral("\nError: ") + cut(valueText(*it));
        }
        return detail + QStringLiteral("\nResponse: ") + cut(toQString(json->dump()));
    }
    return detail + QStringLiteral("\nResponse: ") + cut(text);
}

std::optional<QString> transcriptionText(const QByteArray &body) {
    const auto json = parseOutsideJson(body, OutsideJson::kMaxTextBytes);
    if (!json || !json->is_object()) return std::nullopt;
    const auto it = json->find("text");
    if (it == json->end() || !it->is_string()) return std::nullopt;
    return toQString(it->get_ref<const std::string &>());
}

} // namespace SpeechAnswers
