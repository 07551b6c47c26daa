#pragma once
// One long-term memory of a chat: its text, whether it goes into the prompt, and its order.

#include "core/Json.h"

#include <QString>
#include <optional>

struct MemoryItem {
    QString content;
    bool enabled = true;
    qint64 order = 0;

    // {"content", "enabled", "order"} in that order.
    Json toJson() const;
    // "content" a string and "order" an integer; "enabled" a boolean, or absent or null
    // (enabled). Throws std::invalid_argument otherwise.
    static MemoryItem fromJson(const Json &json);
    MemoryItem copyWith(std::optional<QString> content = std::nullopt, std::optional<bool> enabled = std::nullopt,
                        std::optional<qint64> order = std::nullopt) const;

    bool operator==(const MemoryItem &other) const = default;
};
