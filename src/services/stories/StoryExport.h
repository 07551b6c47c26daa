#pragma once
// Sharing a story as a file: the reader's document, pretty-printed with two spaces, in a file
// of the private temporary folder named after the story ("<name>_<epoch ms>.json", the
// characters < > : / \ | ? * " and control characters made "_", cut to a 200-byte name).
// The reader's share action shows it in the file manager, offers it through the share
// facility and has it deleted 5 s after the share has returned.
//
// The document goes out whole: role pictures stay as the story holds them (inline data, a
// relative path, an address), so the shared file keeps them and names no local file.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace StoryExport {

inline constexpr int kCleanupDelayMs = 5000;
inline constexpr int kMaxNameBytes = 200;

// The entry's document; none when it is empty (no content, or an object without keys).
// Throws when the content does not parse to an object.
std::optional<Json> documentOf(const Json &entry);
// `meta.name`, else `meta.title`, else "Unnamed Story" / "未命名故事".
QString displayName(const Json &document);
// The export file's name for that display name at that time.
QString fileName(const QString &displayName, qint64 epochMs);

struct Written {
    QString name; // the display name
    QString file; // the file's name
    QString path;
};
// Writes the document into the temporary folder under fileName(). Throws a failure to write.
Written write(const Json &document);
// The share's text and subject: "Story <name> JSON data file", "Story export - <name>" and
// their Chinese forms.
QString shareText(const QString &name);
QString shareSubject(const QString &name);
// Deletes the file after the cleanup delay (also when sharing failed).
void scheduleCleanup(const QString &path);

// The delay before the deletion (tests shorten it); negative restores it.
void setCleanupDelayMsForTests(int ms);

} // namespace StoryExport
