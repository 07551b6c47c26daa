#pragma once
// Character cards in the Roles tab and the role editor: the add sheet's "import" and
// "scan_qr" entries, the tab's address import, and the editor's "import", "export_json",
// "export_png" and "export_avatar_png" entries.
namespace CardFeature {
void registerFeature();
}
