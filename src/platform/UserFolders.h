#pragma once
// The user's own folders that exports and saved files go to: Downloads and Pictures, as the
// system names them. Tests point them elsewhere (an empty path restores the system's).
#include <QString>

namespace UserFolders {

QString downloads();
QString pictures();
void setDownloadsForTests(const QString &path);
void setPicturesForTests(const QString &path);

// A path in the folder for the file name that no file holds yet: the name itself, else
// "<base> (1).<ext>", "<base> (2).<ext>" and so on.
QString freePath(const QString &folder, const QString &fileName);

} // namespace UserFolders
