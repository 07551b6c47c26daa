/*
 * Keeps one process-wide factory in a function-local static, built on first use; create gives null
 * until setFactory has stored a factory.
 */
#include "services/memory/PersistentMemoryIndex.h"

namespace {
PersistentMemoryIndex::Factory &factorySlot() {
    static PersistentMemoryIndex::Factory slot;
    return slot;
}
} // namespace

void PersistentMemoryIndex::setFactory(Factory factory) { factorySlot() = std::move(factory); }

std::shared_ptr<PersistentMemoryIndex> PersistentMemoryIndex::create(std::shared_ptr<DbService> db) {
    const Factory &factory = factorySlot();
    return factory ? factory(std::move(db)) : nullptr;
}
