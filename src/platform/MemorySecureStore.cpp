/*
 * Keeps entries in a hash and answers without waiting. Reading an unknown name succeeds with no
 * value set, and erasing one succeeds too.
 */
#include "platform/MemorySecureStore.h"

QCoro::Task<SecureStoreResult> MemorySecureStore::read(QString name) {
    SecureStoreResult r{true, {}, {}};
    if (m_values.contains(name)) r.value = m_values.value(name);
    co_return r;
}

QCoro::Task<SecureStoreResult> MemorySecureStore::write(QString name, QString value) {
    m_values.insert(name, value);
    co_return SecureStoreResult{true, {}, {}};
}

QCoro::Task<SecureStoreResult> MemorySecureStore::erase(QString name) {
    m_values.remove(name);
    co_return SecureStoreResult{true, {}, {}};
}
