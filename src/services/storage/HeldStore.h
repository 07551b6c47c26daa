#pragma once
// One store of a facade (the storage facade, the database service), held as its own shared
// pointer that keeps the whole facade alive: a store lives as long as its facade, and the
// facade must outlive the tasks its stores hand out. For callers that are built with the
// stores they read and hold them across waits.

#include <memory>

template <class Facade, class Store>
std::shared_ptr<Store> heldStore(const std::shared_ptr<Facade> &facade, Store &(Facade::*store)()) {
    return std::shared_ptr<Store>(facade, &((*facade).*store)());
}
