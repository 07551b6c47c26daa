#pragma once
// Where the application keeps its data: the documents root (the data folders of the layout,
// preferences.json, the secure-store fallback file) and the private temporary root.

#include <QString>

namespace DataRoot {

// KOVRA_HOME when set; on Windows the user's Documents folder; elsewhere
// $XDG_DATA_HOME/Kovra (usually ~/.local/share/Kovra). Created with mode 0700.
QString documentsRoot();

// <system temp>/kovra-<uid>, mode 0700. When that name is a symlink, not a folder, not
// ours or not 0700, a fresh private folder is made instead (and logged).
QString temporaryRoot();

// Creates a folder (and its parents) readable only by the user; false on failure.
bool ensurePrivateFolder(const QString &path);

} // namespace DataRoot
