/*
 * Stores each opener in a static slot chosen by its type; setters overwrite it and getters expose
 * it, empty until registered.
 */
#include "widgets/navigation/FeatureOpeners.h"

namespace FeatureOpeners {

namespace {
// One value per type, not per name: two openers with the same std::function signature would share
// a slot.
template <class T>
T &slot() {
    static T value;
    return value;
}
} // namespace

void setApiEditor(ApiEditor editor) { slot<ApiEditor>() = std::move(editor); }
const ApiEditor &apiEditor() { return slot<ApiEditor>(); }
void setRoleEditor(RoleEditor editor) { slot<RoleEditor>() = std::move(editor); }
const RoleEditor &roleEditor() { return slot<RoleEditor>(); }
void setQrScanner(QrScanner scanner) { slot<QrScanner>() = std::move(scanner); }
const QrScanner &qrScanner() { return slot<QrScanner>(); }
void setConversationSettings(ConversationSettings opener) { slot<ConversationSettings>() = std::move(opener); }
const ConversationSettings &conversationSettings() { return slot<ConversationSettings>(); }

} // namespace FeatureOpeners
