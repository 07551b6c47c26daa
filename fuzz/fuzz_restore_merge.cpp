// The selective restore's merge rules over a (current, archived) pair: the input is two JSON
// texts split at the first NUL byte (the second taken as the first when there is none).
// Each rule is fed both as whole values and as their "events" / "id" members, and the file
// name rule takes the first text as a file name. The whole input is also read as a restore
// journal, each of its targets checked as the next start checks it, and the second text is
// read as the archived value of each preference the restore checks by its store's shape.

#include "services/storage/BackupRestoreMerge.h"
#include "services/storage/RestoreJournal.h"

#include <QDir>
#include <cstdint>
#include <cstdlib>

using namespace BackupRestoreMerge;

namespace {

void journal(const QByteArray &bytes) {
    // A folder that does not exist: the link checks find nothing on the way.
    static const QString documents = QDir::tempPath() + QStringLiteral("/kovra-fuzz-no-such-folder");
    const RestoreJournal::State state = RestoreJournal::parse(bytes);
    for (const QString &target : state.targets) {
        if (!RestoreJournal::isSafeTarget(documents, target)) continue;
        // What passes stays below the folder.
        if (target.startsWith(QLatin1Char('/')) || target.contains(QLatin1Char('\\')) ||
            target.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            std::abort();
    }
}

void preferences(const QByteArray &text) {
    for (const char *key : {"api_configs", "role_configs", "mask_configs", "injected_prompts", "home_api_urls",
                            "custom_prompts", "knowledge_books_meta"}) {
        const QString name = QString::fromLatin1(key);
        const Json entry{{"type", "String"}, {"value", text.toStdString()}};
        const ArchivedPreference read = readArchivedPreference(name, entry);
        if (read.value && (holdsList(name) ? !read.value->is_array() : !read.value->is_object())) std::abort();
        if (read.value && read.problem != ArchivedPreference::Problem::None) std::abort();
        if (read.skipped < 0) std::abort();
        preferenceNote(name, read, true);
        preferenceNote(name, read, false);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype cut = bytes.indexOf('\0');
    const QByteArray first = cut < 0 ? bytes : bytes.left(cut);
    const QByteArray second = cut < 0 ? bytes : bytes.mid(cut + 1);
    journal(bytes);
    preferences(second);

    const QString name = QString::fromUtf8(first.left(300));
    const QString id = extractIdFromFileName(name);
    if (id.size() > name.size()) std::abort();
    looksLikeId(id);

    const auto current = parse(first);
    const auto archived = parse(second);
    if (!current || !archived) return 0;
    const Json list = mergeListById(*current, *archived);
    if (!list.is_array()) std::abort();
    const Json object = mergeObject(*current, *archived);
    if (!object.is_object()) std::abort();
    const Json chosen = mergeChosenItems(*current, *archived);
    if (!chosen.is_array()) std::abort();
    if (current->is_array() && archived->is_array() && chosen.size() > current->size() + archived->size()) std::abort();
    mergeEvents(current->is_object() ? current->value("events", Json()) : *current,
                archived->is_object() ? archived->value("events", Json()) : *archived);
    mergeDocuments(*current, *archived, true);
    mergeDocuments(*current, *archived, false);
    chosenIds(*archived);
    narrows(&*archived);
    if (current->is_object() && current->contains("id")) {
        idText(current->at("id"));
        itemKeyOf(*current);
    }
    return 0;
}
