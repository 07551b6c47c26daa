#pragma once
// The process-wide moments data service that the feed page and the scheduler initialise before
// they start work. It holds nothing yet: its initialisation completes at once.

#include <QCoro/QCoroTask>

class StorageService;

class MomentsDataService {
public:
    static MomentsDataService &instance();
    QCoro::Task<> initialize(StorageService &storage);

private:
    MomentsDataService() = default;
};
