/*
 * Holds the single shared list of context messages, empty at start.
 */
#include "services/chat/ChatContextDebug.h"

std::vector<Json> ChatContextDebug::lastContextMessages;
