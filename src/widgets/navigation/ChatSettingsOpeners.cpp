/*
 * Stores the two openers in function-local statics, empty until set. Getters return references to
 * the slots, so a later registration shows through them.
 */
#include "widgets/navigation/ChatSettingsOpeners.h"

namespace ChatSettingsOpeners {

namespace {
MaskEditor &maskSlot() {
    static MaskEditor f;
    return f;
}
HistoryOpener &historySlot() {
    static HistoryOpener f;
    return f;
}
} // namespace

void setMaskEditor(MaskEditor editor) { maskSlot() = std::move(editor); }
const MaskEditor &maskEditor() { return maskSlot(); }
void setHistoryOpener(HistoryOpener opener) { historySlot() = std::move(opener); }
const HistoryOpener &historyOpener() { return historySlot(); }

} // namespace ChatSettingsOpeners
