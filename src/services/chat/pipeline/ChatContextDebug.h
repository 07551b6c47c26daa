#pragma once
// The last context that a chat page assembled, for the context debug view.

#include "core/Json.h"

#include <vector>

class ChatContextDebug {
public:
    ChatContextDebug() = delete;
    // Empty until the first context is assembled.
    static std::vector<Json> lastContextMessages;
};
