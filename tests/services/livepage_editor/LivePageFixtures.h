#pragma once
// The form the LivePage tests export, import and edit: the export example of the editor.

#include "services/livepage_editor/LivePageForm.h"

namespace LivePageFixtures {

// Name "Status", slug "status-panel", HTML "<p>x</p>", a schema as definition, a sample that
// is no JSON, no icon and no note, the switch on.
inline LivePageFields statusPanel() {
    LivePageFields f;
    f.name = QStringLiteral("Status");
    f.slug = QStringLiteral("status-panel");
    f.htmlCode = QStringLiteral("<p>x</p>");
    f.dataDefine = QStringLiteral("{\"type\":\"object\"}");
    f.dataDemo = QStringLiteral("not json");
    return f;
}

} // namespace LivePageFixtures
