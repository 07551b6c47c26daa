#pragma once
// The storage behind SecureStore: keyring, private file or memory.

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

// In memory only (tests).
std::unique_ptr<SecureStoreBackend> makeMemorySecureStore();
// <folder>/secure-store.json, mode 0600, written atomically.
std::unique_ptr<SecureStoreBackend> makeFileSecureStore(const QString &folder);
// The desktop keyring through QtKeychain, service "Kovra"; no answer within the time-out
// counts as no keyring.
std::unique_ptr<SecureStoreBackend> makeKeyringSecureStore(int timeoutMs);
// All entry names of a file store, for moving them into the keyring.
QStringList fileSecureStoreNames(const QString &folder);
