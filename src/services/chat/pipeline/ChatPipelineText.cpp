#include "services/chat/pipeline/ChatPipelineText.h"

#include "core/NumberText.h"
#include "core/Redact.h"
#include "utils/filters/TextChars.h"

#include <stdexcept>

namespace ChatText {

QString trimmed(const QString &text) { return trimText(text); }

bool isBlank(const QString &text) { return trimText(text).isEmpty(); }

QString textOf(const Json &value) {
    if (value.is_string()) return toQString(value.get<std::string>());
    if (value.is_null()) return {};
    if (value.is_number_float()) return numberText(value.get<double>());
    if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
    if (value.is_number_integer()) return numberText(qint64(value.get<qint64>()));
    return dumpJson(value);
}

QString field(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it == record.end() ? QString() : textOf(*it);
}

QString refilledInput(const QString &givenBack, const QString &typed) {
    // The same text again (the stored draft is what was typed) is not put above itself.
    if (typed.isEmpty() || typed == givenBack) return givenBack;
    return givenBack + QStringLiteral("\n---\n") + typed;
}

QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

QString contentOf(const Json &row) {
    if (!row.is_object()) return {};
    const auto it = row.find("content");
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return toQString(it->get<std::string>());
    throw std::runtime_error("message content is not text");
}

} // namespace ChatText
