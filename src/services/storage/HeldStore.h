#pragma once
// One store of a storage facade, held as its own shared pointer that keeps the whole facade
// alive (a store lives as long as its facade, and the facade must outlive the tasks its stores
// hand out). For callers that are built with the stores they read and hold them across waits.

#include "services/storage/StorageService.h"

#include <memory>

template <class Store>
std::shared_ptr<Store> heldStore(const std::shared_ptr<StorageService> &storage, Store &(StorageService::*store)()) {
    return std::shared_ptr<Store>(storage, &((*storage).*store)());
}
