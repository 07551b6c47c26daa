// The selective restore's merge rules over a (current, archived) pair: the input is two JSON
// texts split at the first NUL byte (the second taken as the first when there is none).
// Each rule is fed both as whole values and as their "events" / "id" members, and the file
// name rule takes the first text as a file name.

#include "services/storage/BackupRestoreMerge.h"

#include <cstdint>
#include <cstdlib>

using namespace BackupRestoreMerge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype cut = bytes.indexOf('\0');
    const QByteArray first = cut < 0 ? bytes : bytes.left(cut);
    const QByteArray second = cut < 0 ? bytes : bytes.mid(cut + 1);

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
