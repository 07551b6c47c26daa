#pragma once
// The bookmarks the browser starts with, and the set an empty bookmark manager imports. Their
// hosts are deployment settings (config/deployment.json, `browser_bookmark_host_<site>`); a
// site whose host the deployment leaves empty is left out, so no bookmark points nowhere.

#include "core/Json.h"

namespace BrowserBookmarkDefaults {

// The ten bookmarks of a first opening, each stamped `now`.
Json firstRun(qint64 now);
// The eight bookmarks the manager's "Import" offers, each stamped `now`.
Json builtIn(qint64 now);

} // namespace BrowserBookmarkDefaults
