/*
 * Keeps the three entries in function-local statics that exist from first use, whatever the order
 * of registration. A getter's reference may hold an empty function, which would throw if called,
 * so test it first.
 */
#include "widgets/navigation/ChatTabEntries.h"

namespace ChatTabEntries {

namespace {
OpenSettings &settingsSlot() {
    static OpenSettings f;
    return f;
}
OpenGroupSettings &groupSlot() {
    static OpenGroupSettings f;
    return f;
}
CloudImport &cloudSlot() {
    static CloudImport f;
    return f;
}
} // namespace

void setOpenSettings(OpenSettings entry) { settingsSlot() = std::move(entry); }
void setOpenGroupSettings(OpenGroupSettings entry) { groupSlot() = std::move(entry); }
void setCloudImport(CloudImport entry) { cloudSlot() = std::move(entry); }
const OpenSettings &openSettings() { return settingsSlot(); }
const OpenGroupSettings &openGroupSettings() { return groupSlot(); }
const CloudImport &cloudImport() { return cloudSlot(); }

} // namespace ChatTabEntries
