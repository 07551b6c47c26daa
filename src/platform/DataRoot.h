#pragma once
// Where the application keeps its data: the documents root (the data folders of the layout,
// preferences.json, the secure-store fallback file) and the private temporary root.

#include <QString>

namespace DataRoot {

// KOVRA_HOME when set; on Windows the user's Documents folder; elsewhere
// $XDG_DATA_HOME/Kovra (usually ~/.local/share/Kovra). Created with mode 0700.
QString documentsRoot();

// The temporary work of this data folder: <system temp>/kovra-<uid>/<data folder key>, both
// mode 0700, so that instances with different documents roots never share working folders.
// The key is "data-" and 16 hex digits of the SHA-256 of the documents root's path. When
// kovra-<uid> is a symlink, not a folder, not ours or not 0700, a fresh private folder is made
// in its place (and logged) and holds the data folder's one. Empty when nothing can be made.
QString temporaryRoot();
// <system temp>/kovra-<uid> as earlier versions used it for every data folder (their leftovers
// are removed at start); empty where there was none (Windows) or it is not ours.
QString sharedTemporaryRoot();

// Creates a folder (and its parents) readable only by the user; false on failure.
bool ensurePrivateFolder(const QString &path);

} // namespace DataRoot
