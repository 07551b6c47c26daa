#pragma once
// Stories arriving from outside (a picked file, a scanned or handed-over address): the
// document's reader and the one save step. The document is stored as it came; only its file
// name is chosen here:
// - the id is `meta.id`, else the top-level `id`, else the current epoch milliseconds, and
//   must be one safe file name inside the story folder;
// - a stored story of that id makes the caller ask: overwrite (the stored reading position
//   survives), a new story (a fresh id of the form "<epoch ms>_<4 digits>", the document
//   itself unchanged) or nothing;
// - a file of that id that the list cannot read is moved aside to
//   "<id>.json.corrupt-<epoch ms>" rather than overwritten.
// Failures are thrown with their own texts; the screens add their prefixes.

#include "core/Json.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace StoryImport {

// The largest story text read from a file or an address.
inline constexpr qint64 kMaxBytes = 20LL * 1024 * 1024;

// The document of a story text: a JSON object (bounded size and depth); throws the parser's
// message, or "the story is not a JSON object".
Json readDocument(QByteArrayView utf8);
// The same over a file (its size checked before it is read).
Json readFile(const QString &path);

// The id the document names (`meta.id`, else `id`, as text), none when neither holds a value.
// Throws when `meta` is present and not an object.
std::optional<QString> declaredId(const Json &document);
// `meta.name`, else `title`, as text; "" when neither holds a value.
QString titleOf(const Json &document);
// The list's entry of a document: {id, title, author, description, content (compact JSON)}.
Json entryFor(const Json &document, const QString &id);
// "<epoch ms>_<0000..9998>".
QString newStoryId();

enum class Outcome { Imported, Overwritten, ImportedAsNew, Cancelled };

// Asked when a story of the id is stored: true overwrites, false imports as a new story,
// none cancels. Given the stored title ("Unknown story" when it has none) and the imported
// one ("New story" when it has none).
using AskDuplicate = std::function<QCoro::Task<std::optional<bool>>(QString stored, QString imported)>;

// The save step: derives the id, asks about a stored story of that id, writes the file
// (through the story save queue). Nothing is written on failure or when cancelled.
QCoro::Task<Outcome> save(Json document, AskDuplicate ask);

} // namespace StoryImport
