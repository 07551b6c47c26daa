// One write per story at a time; saves made meanwhile share the next write.
#include "services/stories/StorySaveQueue.h"

#include "core/FireAndForget.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "services/stories/StoryDocument.h"
#include "services/stories/StoryWriteBatch.h"

#include <QHash>

namespace {

struct Slot {
    int running = 0; // 1 while a write of the story is in flight
    std::shared_ptr<StoryWriteBatch> next;
};

QHash<QString, Slot> &writeSlots() {
    static QHash<QString, Slot> value;
    return value;
}

StorySaveQueue::Writer &testWriter() {
    static StorySaveQueue::Writer value;
    return value;
}

QCoro::Task<> write(Json entry) {
    if (testWriter()) {
        co_await testWriter()(std::move(entry));
        co_return;
    }
    StorageService storage(Preferences::instance());
    co_await storage.stories().addStoryConfig(std::move(entry));
}

// Writes the batch and then each batch that joined meanwhile; never throws.
QCoro::Task<> drive(QString id, std::shared_ptr<StoryWriteBatch> batch) {
    while (batch) {
        std::exception_ptr failure;
        try {
            // The entry's text as it stands now: later saves changed it in place.
            co_await write(Json(*batch->entry));
        } catch (...) {
            failure = std::current_exception();
        }
        batch->finish(failure);
        Slot &slot = writeSlots()[id];
        batch = std::move(slot.next);
        slot.next.reset();
        if (!batch) writeSlots().remove(id);
    }
}

} // namespace

QCoro::Task<> StorySaveQueue::save(std::shared_ptr<Json> entry) {
    if (!entry || !StoryDocument::has(*entry, "id")) co_return;
    const QString id = StoryDocument::textAt(*entry, "id");
    Slot &slot = writeSlots()[id];
    std::shared_ptr<StoryWriteBatch> batch;
    if (slot.running) {
        if (!slot.next) slot.next = std::make_shared<StoryWriteBatch>();
        batch = slot.next;
        batch->entry = entry;
    } else {
        slot.running = 1;
        batch = std::make_shared<StoryWriteBatch>();
        batch->entry = entry;
        fireAndForget(drive(id, batch));
    }
    co_await batch->result();
}

int StorySaveQueue::pendingWrites() {
    int n = 0;
    for (const Slot &slot : std::as_const(writeSlots())) n += slot.running + (slot.next ? 1 : 0);
    return n;
}

void StorySaveQueue::setWriterForTests(Writer writer) { testWriter() = std::move(writer); }
