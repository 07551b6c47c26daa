/*
 * Creates the single instance on first use; its initialisation finishes without waiting.
 */
#include "services/moments/MomentsDataService.h"

MomentsDataService &MomentsDataService::instance() {
    static MomentsDataService service;
    return service;
}

QCoro::Task<> MomentsDataService::initialize(StorageService &) { co_return; }
