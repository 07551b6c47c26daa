/*
 * Installs an ApiConfigSource that builds a StorageService over the shared Preferences for each
 * request and returns its list of API configurations, replacing the source set before.
 */
#include "services/storage/StorageApiConfigSource.h"

#include "platform/Preferences.h"
#include "services/app/ApiKeyCheck.h"
#include "services/storage/StorageService.h"

namespace {

class StorageApiConfigSource : public ApiConfigSource {
public:
    QCoro::Task<Json> getApiConfigs() override {
        StorageService storage(Preferences::instance());
        Json list = co_await storage.apiConfigs().getApiConfigs();
        co_return list;
    }
};

} // namespace

void registerStorageApiConfigSource() { ApiConfigSource::replace(std::make_unique<StorageApiConfigSource>()); }
