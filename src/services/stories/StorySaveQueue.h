#pragma once
// Writes story entries to their files, one write per story at a time. A save asked for while
// that story's write is in flight joins the one write that follows it, which stores the
// entry's `content` as it stands when that write begins (the newest document wins), so quick
// saves cost at most one write more.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

class StorySaveQueue {
public:
    StorySaveQueue() = delete;

    // Stores the entry (StoryStore::addStoryConfig). Completes when the write that carries the
    // entry's document has ended and throws that write's failure. An entry without `id` is
    // not written.
    static QCoro::Task<> save(std::shared_ptr<Json> entry);

    // Writes in flight and waiting, for every story.
    static int pendingWrites();

    // Replaces the write of one entry (tests hold and fail writes); empty restores it.
    using Writer = std::function<QCoro::Task<>(Json entry)>;
    static void setWriterForTests(Writer writer);
};
