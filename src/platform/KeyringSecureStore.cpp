/*
 * Each operation makes a QtKeychain job, hands it to run, which starts it and waits up to the
 * time-out, then passes it to release. The job outlives the wait, so a read can still take its
 * text, and a property set on finishing tells release whether to delete it now or later.
 */
#include "platform/KeyringSecureStore.h"

#include <QCoro/QCoroSignal>
#include <QVariant>
#include <qt6keychain/keychain.h>

#include <chrono>

namespace {
const QString kService = QStringLiteral("Kovra");
} // namespace

KeyringSecureStore::KeyringSecureStore(int timeoutMs) : m_timeout(timeoutMs) {}

QCoro::Task<SecureStoreResult> KeyringSecureStore::read(QString name) {
    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(name);
    const auto outcome = co_await run(job);
    SecureStoreResult r = outcome;
    // A missing entry also comes back as ok, so the job's own error decides whether there is text
    // to take.
    if (r.ok && job->error() == QKeychain::NoError) r.value = job->textData();
    release(job);
    co_return r;
}

QCoro::Task<SecureStoreResult> KeyringSecureStore::write(QString name, QString value) {
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setKey(name);
    job->setTextData(value);
    const auto r = co_await run(job);
    release(job);
    co_return r;
}

QCoro::Task<SecureStoreResult> KeyringSecureStore::erase(QString name) {
    auto *job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(name);
    const auto r = co_await run(job);
    release(job);
    co_return r;
}

// A job that does not finish in time is left to delete itself when it finally does.
QCoro::Task<SecureStoreResult> KeyringSecureStore::run(QKeychain::Job *job) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // Connected before the wait below, so the mark is already set when the coroutine resumes and
    // release reads it.
    QObject::connect(job, &QKeychain::Job::finished, job, [job] { job->setProperty("kovraFinished", true); });
    job->start();
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, std::chrono::milliseconds(m_timeout));
    if (!finished) co_return SecureStoreResult{false, {}, QStringLiteral("no answer from the keyring")};
    switch (job->error()) {
    case QKeychain::NoError:
    // Erasing or reading an absent entry counts as success.
    case QKeychain::EntryNotFound: co_return SecureStoreResult{true, {}, {}};
    default: co_return SecureStoreResult{false, {}, job->errorString()};
    }
}

void KeyringSecureStore::release(QKeychain::Job *job) {
    if (job->property("kovraFinished").toBool()) {
        job->deleteLater();
    } else {
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
    }
}
