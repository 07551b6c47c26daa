/*
 * Defines the one shared list of JSON messages, empty at start.
 */
#include "pages/chat/ChatContextDebug.h"

std::vector<Json> ChatContextDebug::lastContextMessages;
