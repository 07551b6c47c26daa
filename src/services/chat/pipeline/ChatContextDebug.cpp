/*
 * Defines the single context list that the whole process shares.
 */
#include "services/chat/pipeline/ChatContextDebug.h"

std::vector<Json> ChatContextDebug::lastContextMessages;
