#pragma once
// The Settings tab's own pages: Kovra Lab, the discovery sources, the recycle bin, About and
// the acknowledgements. registerFeatures() registers their routes and fills their rows.
namespace SettingsPages {

// Routes "/settings/lab", "/settings/discovery_sources", "/settings/recycle_bin",
// "/settings/about" and "/settings/acknowledgements" (no arguments, no result), and the rows
// Lab (while `lab_enabled` is true), DiscoverySources, RecycleBin and About.
void registerFeatures();

} // namespace SettingsPages
