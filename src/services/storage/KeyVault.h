#pragma once
// Where the storage layer keeps API keys: entries of the secure store. Reads fail loudly (a
// keyless list saved back would erase keys); tests replace the vault with a failing one.
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class KeyVault {
public:
    virtual ~KeyVault() = default;
    // The entry, or none when absent; throws when the store cannot be read.
    virtual QCoro::Task<std::optional<QString>> read(QString name) = 0;
    virtual QCoro::Task<> write(QString name, QString value) = 0; // throws on failure
    virtual QCoro::Task<> erase(QString name) = 0;

    static KeyVault &instance();
    static void replace(std::unique_ptr<KeyVault> vault); // nullptr restores the secure store
};
