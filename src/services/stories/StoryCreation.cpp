// A new story from the creation page's form.
#include "services/stories/StoryCreation.h"

#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "services/stories/StoryCast.h"

#include <QFileInfo>

namespace StoryCreation {

// Builds a story document from the creation form and the ticked roles, and stores it as a new list
// entry. create picks an unused id, has document assemble the JSON, and puts the serialised result
// into the entry's content beside the trimmed form texts. It then awaits the storage and returns
// the id, so a caller holding an id knows that the storing call completed without throwing.
Json document(const Form &form, const Json &selection, const QString &id, const QString &createdAt) {
    const QString title = form.title.trimmed();
    const QString author = form.author.trimmed();
    const QString description = form.description.trimmed();
    const QString prompt = form.prompt.trimmed();
    Json doc = Json::object();
    Json meta = Json::object();
    meta["title"] = fromQString(title);
    // The same word in every language: it is data, not a label.
    meta["author"] = author.isEmpty() ? std::string("Unknown") : fromQString(author);
    meta["description"] = fromQString(description);
    // The title goes under both keys because StoryDocument::title reads name first and falls back
    // to title.
    meta["name"] = fromQString(title);
    meta["detail"] = fromQString(description);
    meta["id"] = fromQString(id);
    doc["meta"] = std::move(meta);
    Json roles = Json::array();
    // A selection that is no list gives an empty cast. Unlike StoryCast::add, this loop does not
    // look for repeated ids.
    if (selection.is_array())
        for (const Json &role : selection) roles.push_back(StoryCast::entryOf(role, roles.empty()));
    doc["roles"] = std::move(roles);
    doc["talks"] = Json::array();
    // The readers in StoryDocument treat null like a missing key.
    doc["system_prompt"] = prompt.isEmpty() ? Json() : Json(fromQString(prompt));
    doc["created_at"] = fromQString(createdAt);
    doc["last_read_index"] = 0;
    return doc;
}

QCoro::Task<QString> create(Form form, Json selection) {
    // Two stories made within one millisecond never share a file.
    qint64 ms = Clock::nowMillis();
    while (QFileInfo::exists(StoryStore::pathOf(QString::number(ms)))) ++ms;
    // If files exist for 1000 and 1001, a clock reading of 1000 ends up as id 1002.
    const QString id = QString::number(ms);
    const Json doc = document(form, selection, id, Clock::nowText());
    Json entry = Json::object();
    entry["id"] = fromQString(id);
    entry["title"] = fromQString(form.title.trimmed());
    entry["author"] = fromQString(form.author.trimmed());
    entry["description"] = fromQString(form.description.trimmed());
    // Stored as text, not as a nested object, because StoryDocument::contentOf throws on a content
    // that is not a string.
    entry["content"] = dumpJson(doc).toStdString();
    StorageService storage(Preferences::instance());
    co_await storage.stories().addStoryConfig(std::move(entry));
    co_return id;
}

} // namespace StoryCreation
