#pragma once
// File names of browser downloads: from a Content-Disposition header, from the address, and
// the one safe name a download is saved under. Pure; fuzzed by fuzz_browser_input.
#include <QString>
#include <QUrl>
#include <optional>

namespace DownloadNames {

// The file name a Content-Disposition value gives: the first of `filename*=UTF-8'<lang>'<v>`
// (the value runs to ";", a space or the end) and `filename="<v>"`, percent-decoded (the raw
// value when the decoding fails); none for no header, no match or an empty value.
std::optional<QString> extractFilename(const QString &contentDisposition);
// The name an address suggests: its last path segment (percent-decoded), ".json" or ".png"
// appended when the media type names JSON or PNG and the name lacks the ending; "download"
// for an address without a name and no such media type.
QString suggestFilenameFromUrl(const QUrl &url, const QString &mediaType);
// The name a download is saved under: the last component after "/" or "\", control
// characters and / \ : * ? " < > | turned into "_", and "download" for "", "." and "..".
QString safeSaveName(const QString &fileName);
// The first free path for the name in the folder: "x.json", then "x (1).json", "x (2).json".
// Throws SafePathError when no such name can be made.
QString uniquePath(const QString &folder, const QString &safeName);

} // namespace DownloadNames
