#pragma once
// The appearance values that the chat page hands to its share page and its search page,
// read from the chat record as a map keyed like the record. A colour is handed only when its
// switch is exactly true: the stored ARGB integer, else the slot's default.

#include "core/Json.h"

class ChatEntryAppearance {
public:
    ChatEntryAppearance() = delete;
    // The ten bubble, text and quote slots; every switch as a boolean (absent: false).
    static Json forShare(const Json &chatRecord);
    // The twelve slots with the two nickname ones; switches and the four opacities as stored
    // (absent ones left out).
    static Json forSearch(const Json &chatRecord);
};
