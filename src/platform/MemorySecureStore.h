#pragma once
// A secure-store backend that keeps its entries in memory only (tests).

#include "platform/SecureStoreBackend.h"

#include <QHash>

class MemorySecureStore : public SecureStoreBackend {
public:
    QCoro::Task<SecureStoreResult> read(QString name) override;
    QCoro::Task<SecureStoreResult> write(QString name, QString value) override;
    QCoro::Task<SecureStoreResult> erase(QString name) override;

private:
    QHash<QString, QString> m_values;
};
