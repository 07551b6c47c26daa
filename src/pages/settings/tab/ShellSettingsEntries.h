#pragma once
// The Settings tab's own rows (registered in SettingsEntries): the user guide, opened at the
// deployment's address, and the privacy policy.

#include <QString>

namespace SettingsEntries {

// The rows this shell provides: the user guide (a deployment address) and the privacy policy.
void registerShellEntries();
// The user guide's address, or "" when the deployment gives none.
QString userGuideUrl();

} // namespace SettingsEntries
