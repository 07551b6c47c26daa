// The prompt template engine: the first line of the input is a JSON object of values (read
// through the bounded parse; anything else gives no values), the rest is the template.

#include "core/OutsideJson.h"
#include "utils/prompts/PromptTemplates.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype newline = input.indexOf('\n');
    const QByteArrayView head = newline < 0 ? QByteArrayView() : input.first(newline);
    const QString templ = QString::fromUtf8(newline < 0 ? input : input.sliced(newline + 1));
    std::optional<Json> values = parseOutsideJson(head, 1 << 16);
    if (!values || !values->is_object()) values = Json::object();

    (void)PromptTemplates::evalWithConditions(templ, *values);
    PromptValues plain;
    for (auto it = values->begin(); it != values->end(); ++it)
        plain.set(toQString(it.key()), PromptTemplates::textForm(it.value()));
    (void)PromptTemplates::eval(templ, plain);
    return 0;
}
