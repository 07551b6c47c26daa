// The bounded parse for outside JSON: any bytes, any size limit. A value that parses is
// dumped and parsed again, which must give the same value.

#include "core/OutsideJson.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArrayView text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString error;
    const std::optional<Json> value = parseOutsideJson(text, 1 << 20, &error);
    if (!value) {
        if (error.isEmpty() || error.size() > OutsideJson::kMaxErrorChars + 3) std::abort();
        return 0;
    }
    if (!error.isEmpty()) std::abort();
    const std::string again = value->dump(-1, ' ', false, Json::error_handler_t::replace);
    const std::optional<Json> reparsed = parseOutsideJson(again, 1 << 22);
    if (!reparsed) std::abort();
    // A number read as a real may print in another form; the texts of the two must agree.
    if (reparsed->dump(-1, ' ', false, Json::error_handler_t::replace) != again) std::abort();
    return 0;
}
