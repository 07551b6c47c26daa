#pragma once
// The story settings page without a window: what it reads from the story entry, the
// document it saves, the link it may open and the lists it loads.
//
// Save takes the entry's current document and changes only `meta` (name, author, detail,
// link), `system_prompt`, `selectedApiId`, `contextCount` and `roles`; every other key stays.
// The file is written first; only then are the caller's entry's keys replaced by the copy's.

#include "core/Json.h"
#include "services/stories/StoryDocument.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace StorySettings {

inline constexpr int kDefaultContextCount = 50;
inline constexpr int kMinContextCount = 5;
inline constexpr int kMaxContextCount = 500;
inline constexpr int kContextStep = 5;

// The meta field texts ({name, author, detail, link} of `meta`, "" when absent).
QString metaText(const Json &meta, const char *key);
// The document's `system_prompt` as text; "" without content, key, or a content that does
// not parse.
QString promptOf(const Json &entry);
// Copies of the document's `roles` when it is a list, else [].
Json castOf(const Json &entry);

// The generation settings the page shows.
struct Config {
    std::optional<QString> selectedApiId;
    int contextCount = kDefaultContextCount;
};
// Reads `selectedApiId` (a text or null) and `contextCount` (an integer, 50 for null) from
// the entry's document into `config`. Without a selection afterwards it takes `defaultId`
// (the default configuration's id). A value of the wrong type, or a content that does not
// parse, ends the reading with `defaultId` as the selection when there is one.
void readConfig(const Json &entry, const std::optional<QString> &defaultId, Config &config);

struct Fields {
    QString name;
    QString author;
    QString detail;
    QString link;
    QString prompt;
};
// The entry as Save stores it: a copy whose `title`, `author` and `description` are the
// fields as typed and whose `content` is the changed document. Throws when the content does
// not parse or its `meta` is not an object.
Json savedEntry(const Json &entry, const Fields &fields, const Json &cast, const Config &config);
// Writes the copy (through the story save queue), then replaces the entry's keys by the
// copy's. Throws the write's failure, leaving the entry as it was.
QCoro::Task<> save(StoryEntry entry, Json copy);

// Opens an http, https or mailto link with the desktop's handler; false for any other text.
bool openLink(const QString &text);

// The lists the page loads: the API configurations, the default one's id (none when there
// is no configuration) and the role library.
QCoro::Task<Json> apiConfigs();
QCoro::Task<std::optional<QString>> defaultApiId();
QCoro::Task<Json> roleLibrary();
// Replaces the role library's read (tests hold it); empty restores it.
void setRoleLibraryReaderForTests(std::function<QCoro::Task<Json>()> reader);

} // namespace StorySettings
