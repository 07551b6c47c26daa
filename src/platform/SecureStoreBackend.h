#pragma once
// The storage behind SecureStore, one class per kind: KeyringSecureStore, FileSecureStore
// and MemorySecureStore.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

struct SecureStoreResult {
    bool ok = false;              // the backend answered
    std::optional<QString> value; // for reads: the value, or none when the entry is absent
    QString error;                // when not ok
};

class SecureStoreBackend {
public:
    virtual ~SecureStoreBackend() = default;
    virtual QCoro::Task<SecureStoreResult> read(QString name) = 0;
    virtual QCoro::Task<SecureStoreResult> write(QString name, QString value) = 0;
    virtual QCoro::Task<SecureStoreResult> erase(QString name) = 0;
};
