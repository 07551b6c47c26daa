/*
 * Turns a memory into JSON and back, strictly checking the type of each field on the way in, and
 * makes changed copies.
 */
#include "services/memory/MemoryItem.h"

#include <stdexcept>

Json MemoryItem::toJson() const {
    Json j = Json::object();
    j["content"] = fromQString(content);
    j["enabled"] = enabled;
    j["order"] = order;
    return j;
}

MemoryItem MemoryItem::fromJson(const Json &json) {
    if (!json.is_object()) throw std::invalid_argument("memory is not an object");
    if (!json.contains("content") || !json["content"].is_string())
        throw std::invalid_argument("memory content is not text");
    // An integer is required: 1.0 is refused, not rounded.
    if (!json.contains("order") || !json["order"].is_number_integer())
        throw std::invalid_argument("memory order is not an integer");
    MemoryItem item;
    item.content = toQString(json["content"].get<std::string>());
    item.order = json["order"].get<qint64>();
    // When absent or null, the member keeps its default of true.
    if (json.contains("enabled") && !json["enabled"].is_null()) {
        if (!json["enabled"].is_boolean()) throw std::invalid_argument("memory enabled is not a boolean");
        item.enabled = json["enabled"].get<bool>();
    }
    return item;
}

// An argument left out keeps the current value; an empty string is a value and does replace the
// text.
MemoryItem MemoryItem::copyWith(std::optional<QString> newContent, std::optional<bool> newEnabled,
                                std::optional<qint64> newOrder) const {
    return MemoryItem{newContent.value_or(content), newEnabled.value_or(enabled), newOrder.value_or(order)};
}
