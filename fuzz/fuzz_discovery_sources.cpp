// The stored card hub list over any text (a restored backup writes it as archived): it either
// reads as entries, each an object with a text `url`, or is refused; what is read writes back
// as a list that reads again as the same entries with `order` 0..n-1.

#include "utils/card_hub/HubSourceList.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<std::vector<Json>> entries = HubSourceList::parse(text);
    if (!entries) return 0;
    for (const Json &entry : *entries)
        if (!entry.is_object() || !entry["url"].is_string()) std::abort();
    const std::optional<std::vector<Json>> again = HubSourceList::parse(HubSourceList::write(*entries));
    if (!again || again->size() != entries->size()) std::abort();
    for (std::size_t i = 0; i < again->size(); ++i) {
        if (HubSourceList::orderOf((*again)[i]) != qint64(i)) std::abort();
        if ((*again)[i]["url"] != (*entries)[i]["url"]) std::abort();
    }
    return 0;
}
