#pragma once
// A secure-store backend in the desktop keyring through QtKeychain, service "Kovra". A job
// that gets no answer within the time-out counts as no keyring; it deletes itself when it
// finally finishes.

#include "platform/SecureStoreBackend.h"

namespace QKeychain {
class Job;
}

class KeyringSecureStore : public SecureStoreBackend {
public:
    explicit KeyringSecureStore(int timeoutMs);

    QCoro::Task<SecureStoreResult> read(QString name) override;
    QCoro::Task<SecureStoreResult> write(QString name, QString value) override;
    QCoro::Task<SecureStoreResult> erase(QString name) override;

private:
    // Starts the job and waits for it, at most the time-out.
    QCoro::Task<SecureStoreResult> run(QKeychain::Job *job);
    // Deletes a finished job now, an unfinished one when it finishes.
    static void release(QKeychain::Job *job);

    int m_timeout;
};
