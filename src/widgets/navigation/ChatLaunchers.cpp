/*
 * Holds one process-wide launcher per entry, each in a function-local static that starts empty. A
 * setter replaces the launcher, and a getter returns the slot itself, so callers must test it
 * before calling.
 */
#include "widgets/navigation/ChatLaunchers.h"

namespace ChatLaunchers {

namespace {
OpenChat &openSlot() {
    static OpenChat f;
    return f;
}
OpenGroupChat &groupSlot() {
    static OpenGroupChat f;
    return f;
}
NewChat &newSlot() {
    static NewChat f;
    return f;
}
} // namespace

void setOpenChat(OpenChat launcher) { openSlot() = std::move(launcher); }
void setOpenGroupChat(OpenGroupChat launcher) { groupSlot() = std::move(launcher); }
void setNewChat(NewChat launcher) { newSlot() = std::move(launcher); }
const OpenChat &openChat() { return openSlot(); }
const OpenGroupChat &openGroupChat() { return groupSlot(); }
const NewChat &newChat() { return newSlot(); }

} // namespace ChatLaunchers
