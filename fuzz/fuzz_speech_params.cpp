// What the voice services read from outside: a parameter query (steps of nesting and types),
// a single value's type, the detail of a refused synthesis and a transcription answer. Any
// bytes; a typed value must keep the text's meaning, and a detail stays bounded.

#include "services/voice/SpeechAnswers.h"
#include "services/voice/SpeechParams.h"

#include <QByteArray>
#include <QRegularExpression>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);

    if (const auto typed = SpeechParams::convertToAppropriateType(text)) {
        static const QRegularExpression integer(QStringLiteral("^-?[0-9]+$"));
        static const QRegularExpression real(QStringLiteral("^-?[0-9]+\\.[0-9]+$"));
        if (typed->is_number_integer() && !integer.match(text).hasMatch()) std::abort();
        if (typed->is_number_float() && !real.match(text).hasMatch()) std::abort();
        if (typed->is_string() && toQString(typed->get<std::string>()) != text) std::abort();
    } else if (!QRegularExpression(QStringLiteral("^-?[0-9]+$")).match(text).hasMatch()) {
        std::abort(); // only an integer out of range fails
    }
    if (const auto params = SpeechParams::typedParams(text)) {
        (void)params->dump();
        (void)SpeechParams::sortedKeys(*params).dump();
    }

    const int status = size > 0 ? 100 + data[0] * 2 : 500;
    const QString detail = SpeechAnswers::errorDetail(status, bytes);
    if (!detail.startsWith(QStringLiteral("Status Code: "))) std::abort();
    if (detail.toUtf8().size() > SpeechAnswers::kMaxQuoteBytes + 200) std::abort();
    (void)SpeechAnswers::transcriptionText(bytes);
    return 0;
}
