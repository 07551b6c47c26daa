// Stories arriving from outside: the reader of the document and the save step.
#include "services/stories/StoryImport.h"

#include "core/OutsideJson.h"
#include "core/SafePath.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/storage/StorageFiles.h"
#include "services/storage/StorageService.h"
#include "services/stories/StoryDocument.h"
#include "services/stories/StorySaveQueue.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <stdexcept>

using D = StoryDocument;

namespace StoryImport {

namespace {

// Reads story documents from outside and stores them as entries. Text passes through
// readDocument(), which accepts only a JSON object; save() then derives an id, settles a clash
// with a stored story, wraps the document with entryFor() and hands the entry to the save queue.
// The readers of id, title and the other fields rest on valueAt(), which treats a missing key and
// a null alike and returns a pointer into the record it was given, so that record must outlive the
// pointer.
const Json *valueAt(const Json &record, const char *key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    return it == record.end() || it->is_null() ? nullptr : &*it;
}

// `meta` as it must be: an object or absent (null counts as absent).
const Json &metaOf(const Json &document) {
    // Static because a reference to it is returned and must stay valid after the call.
    static const Json empty = Json::object();
    const Json *meta = valueAt(document, "meta");
    if (!meta) return empty;
    if (!meta->is_object()) throw std::runtime_error("meta is not an object");
    return *meta;
}

// The first value of meta[metaKey], document[topKey] as text; "" when neither holds one.
QString pick(const Json &document, const char *metaKey, const char *topKey) {
    const Json &meta = metaOf(document);
    // Presence decides, not content: an empty `meta.name` still hides a filled `title`.
    if (const Json *v = valueAt(meta, metaKey)) return D::textOf(*v);
    if (const Json *v = valueAt(document, topKey)) return D::textOf(*v);
    return {};
}

} // namespace

Json readDocument(QByteArrayView utf8) {
    QString error;
    std::optional<Json> parsed = parseOutsideJson(utf8, kMaxBytes, &error);
    if (!parsed) throw std::runtime_error(error.toStdString());
    if (!parsed->is_object()) throw std::runtime_error("the story is not a JSON object");
    return std::move(*parsed);
}

Json readFile(const QString &path) {
    const QFileInfo info(path);
    // Checking the size first avoids loading a huge file into memory. readDocument() applies the
    // same limit again to the bytes actually read.
    if (info.isFile() && info.size() > kMaxBytes) throw std::runtime_error(OutsideJson::tooLargeText().toStdString());
    return readDocument(StorageFiles::readAll(path));
}

std::optional<QString> declaredId(const Json &document) {
    const Json &meta = metaOf(document);
    if (const Json *v = valueAt(meta, "id")) return D::textOf(*v);
    if (const Json *v = valueAt(document, "id")) return D::textOf(*v);
    return std::nullopt;
}

QString titleOf(const Json &document) { return pick(document, "name", "title"); }

Json entryFor(const Json &document, const QString &id) {
    Json entry = Json::object();
    entry["id"] = fromQString(id);
    entry["title"] = fromQString(pick(document, "name", "title"));
    entry["author"] = fromQString(pick(document, "author", "author"));
    entry["description"] = fromQString(pick(document, "detail", "description"));
    // The entry holds the document as compact text, not as a nested object. Invalid UTF-8 is
    // replaced instead of making dump() throw.
    entry["content"] = document.dump(-1, ' ', false, Json::error_handler_t::replace);
    return entry;
}

QString newStoryId() {
    // The upper bound is excluded, so the number is 0 to 9998; 42 becomes "0042".
    const int n = int(QRandomGenerator::global()->bounded(9999));
    return QStringLiteral("%1_%2").arg(Clock::nowMillis()).arg(n, 4, 10, QLatin1Char('0'));
}

QCoro::Task<Outcome> save(Json document, AskDuplicate ask) {
    if (!document.is_object()) throw std::runtime_error("the story is not a JSON object");
    metaOf(document);
    // The time stands in only when neither place holds a value; an id that is present but empty
    // goes on to pathOf() as it is.
    QString id = declaredId(document).value_or(QString::number(Clock::nowMillis()));
    QString path = StoryStore::pathOf(id); // refuses an id that is not one safe name

    // The stored stories as they are now, not as the list last showed them.
    StorageService storage(Preferences::instance());
    const std::vector<StoryStore::Listed> stored = co_await storage.stories().listStories();
    const StoryStore::Listed *same = nullptr;
    for (const StoryStore::Listed &l : stored)
        if (D::textAt(*l.entry, "id") == id) {
            // Points into `stored`, which lives in the coroutine's frame and is not changed, so it
            // stays valid while the question is open.
            same = &l;
            break;
        }

    Outcome outcome = Outcome::Imported;
    if (same) {
        QString storedTitle = D::textAt(*same->entry, "title");
        if (storedTitle.isEmpty()) storedTitle = L("未知故事", "Unknown story");
        QString importedTitle = titleOf(document);
        if (importedTitle.isEmpty()) importedTitle = L("新故事", "New story");
        // Read before the question: the answer may come after another save changed the list.
        const std::optional<Json> storedDoc = parseOutsideJson(D::textAt(*same->entry, "content"),
                                                               OutsideJson::kMaxTextBytes);
        const std::optional<bool> answer = co_await ask(storedTitle, importedTitle);
        if (!answer) co_return Outcome::Cancelled;
        if (*answer) {
            // The id and path stay, so the save replaces the stored file. With a stored position
            // of 12 and an imported one of 3, 12 is saved; when the stored document has none, the
            // imported document keeps its own.
            outcome = Outcome::Overwritten;
            if (storedDoc && storedDoc->is_object())
                if (const Json *position = valueAt(*storedDoc, "last_read_index"))
                    document["last_read_index"] = *position;
        } else {
            outcome = Outcome::ImportedAsNew;
            // A fresh id never names a stored file.
            do {
                // Two calls within one millisecond can draw the same number, so the check for an
                // existing file decides, not the id's form.
                id = newStoryId();
                path = StoryStore::pathOf(id);
            } while (QFileInfo::exists(path));
        }
    } else if (QFileInfo::exists(path)) {
        // The list could not read this file: it is kept aside, not replaced.
        const QString aside = path + QStringLiteral(".corrupt-%1").arg(Clock::nowMillis());
        // A failed move ends the import here, before the save below could replace the file.
        if (!QFile::rename(path, aside))
            throw std::runtime_error(
                L("无法移开无法读取的故事文件", "Cannot move the unreadable story file aside").toStdString());
        qWarning().noquote() << "Story import: the unreadable story file was moved to " + QFileInfo(aside).fileName();
    }

    // The entry carries the id chosen above. After an import as a new story, the content inside it
    // still names the id it came with.
    co_await StorySaveQueue::save(std::make_shared<Json>(entryFor(document, id)));
    co_return outcome;
}

} // namespace StoryImport
