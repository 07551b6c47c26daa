/*
 * Routes key reads, writes and erasures to the secure store through one process-wide vault held in
 * a static slot. The slot is filled on first use or by replace(), which destroys the vault it
 * held, so references taken earlier end with it.
 */
#include "services/storage/KeyVault.h"

#include "platform/SecureStore.h"

namespace {

class SecureStoreVault : public KeyVault {
public:
    QCoro::Task<std::optional<QString>> read(QString name) override {
        auto value = co_await SecureStore::instance().get(name);
        co_return value;
    }
    QCoro::Task<> write(QString name, QString value) override { co_await SecureStore::instance().set(name, value); }
    QCoro::Task<> erase(QString name) override { co_await SecureStore::instance().remove(name); }
};

std::unique_ptr<KeyVault> &slot() {
    static std::unique_ptr<KeyVault> vault;
    return vault;
}

} // namespace

KeyVault &KeyVault::instance() {
    auto &s = slot();
    if (!s) s = std::make_unique<SecureStoreVault>();
    return *s;
}

void KeyVault::replace(std::unique_ptr<KeyVault> vault) { slot() = std::move(vault); }
