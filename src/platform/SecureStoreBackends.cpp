/*
 * Implements the storage kinds behind one asynchronous interface: a hash in memory, a JSON file
 * and the desktop keyring. The file store keeps no values between calls: each call loads the whole
 * file, and a change writes it back whole through save(). The keyring store makes one job per
 * call, which run() starts and awaits and release() disposes of. In each of them an absent entry
 * is a success without a value, while ok = false means that the storage itself failed. The
 * functions at the end are the way in from outside.
 */
#include "core/Json.h"
#include "platform/SecureStoreBackend.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QVariant>
#include <qt6keychain/keychain.h>

#include <chrono>

namespace {

const QString kService = QStringLiteral("Kovra");

class MemoryStore : public SecureStoreBackend {
public:
    QCoro::Task<SecureStoreResult> read(QString name) override {
        SecureStoreResult r{true, {}, {}};
        // Tested apart from the value, so that a stored empty string stays distinct from an absent
        // entry.
        if (m_values.contains(name)) r.value = m_values.value(name);
        co_return r;
    }
    QCoro::Task<SecureStoreResult> write(QString name, QString value) override {
        m_values.insert(name, value);
        co_return SecureStoreResult{true, {}, {}};
    }
    QCoro::Task<SecureStoreResult> erase(QString name) override {
        m_values.remove(name);
        co_return SecureStoreResult{true, {}, {}};
    }

private:
    QHash<QString, QString> m_values;
};

QString storeFile(const QString &folder) { return folder + QStringLiteral("/secure-store.json"); }

// The file's entries; std::nullopt when the file exists but cannot be read as an object
// (it is then left alone, so a write never replaces the other secrets with one).
std::optional<Json> loadFile(const QString &folder) {
    QFile file(storeFile(folder));
    // A missing file is an empty store: a read finds nothing, and the first write creates the
    // file.
    if (!file.exists()) return Json::object();
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    auto parsed = parseJson(file.readAll().toStdString());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

const QString kUnreadable = QStringLiteral("the secure-store file cannot be read");

class FileStore : public SecureStoreBackend {
public:
    explicit FileStore(QString folder) : m_folder(std::move(folder)) {}

    QCoro::Task<SecureStoreResult> read(QString name) override {
        const auto values = loadFile(m_folder);
        if (!values) co_return SecureStoreResult{false, {}, kUnreadable};
        SecureStoreResult r{true, {}, {}};
        const auto it = values->find(name.toStdString());
        // An entry that is not a JSON string reads as absent, not as a failure.
        if (it != values->end() && it->is_string()) r.value = toQString(it->get<std::string>());
        co_return r;
    }
    QCoro::Task<SecureStoreResult> write(QString name, QString value) override {
        // Load, change and save run without a suspension between them, so two calls on the same
        // event loop cannot interleave and lose each other's entry.
        auto values = loadFile(m_folder);
        if (!values) co_return SecureStoreResult{false, {}, kUnreadable};
        (*values)[name.toStdString()] = value.toStdString();
        co_return save(*values);
    }
    QCoro::Task<SecureStoreResult> erase(QString name) override {
        auto loaded = loadFile(m_folder);
        if (!loaded) co_return SecureStoreResult{false, {}, kUnreadable};
        Json &values = *loaded;
        // erase() returns the number of entries removed; with 0 the file is already as wanted and
        // is not rewritten.
        if (values.erase(name.toStdString()) == 0) co_return SecureStoreResult{true, {}, {}};
        if (values.empty()) {
            QFile::remove(storeFile(m_folder));
            co_return SecureStoreResult{true, {}, {}};
        }
        co_return save(values);
    }

private:
    SecureStoreResult save(const Json &values) {
        // QSaveFile writes to a temporary file and commit() renames it over the old one, so a
        // failure on the way leaves the earlier secrets intact.
        QSaveFile file(storeFile(m_folder));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return {false, {}, file.errorString()};
        // Narrowed before the first byte is written, so that the temporary file does not hold
        // secrets under wider permissions.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const std::string text = values.dump();
        if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
            file.cancelWriting();
            return {false, {}, file.errorString()};
        }
        if (!file.commit()) return {false, {}, file.errorString()};
        QFile::setPermissions(storeFile(m_folder), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return {true, {}, {}};
    }

    QString m_folder;
};

class KeyringStore : public SecureStoreBackend {
public:
    explicit KeyringStore(int timeoutMs) : m_timeout(timeoutMs) {}

    QCoro::Task<SecureStoreResult> read(QString name) override {
        auto *job = new QKeychain::ReadPasswordJob(kService);
        job->setKey(name);
        const auto outcome = co_await run(job);
        SecureStoreResult r = outcome;
        // run() reports a missing entry as ok too, so the job's own error decides whether there is
        // a value; without this check an absent entry would read as an empty string.
        if (r.ok && job->error() == QKeychain::NoError) r.value = job->textData();
        // Last use of the job: its error and text have to be read before it is handed over for
        // deletion.
        release(job);
        co_return r;
    }
    QCoro::Task<SecureStoreResult> write(QString name, QString value) override {
        auto *job = new QKeychain::WritePasswordJob(kService);
        job->setKey(name);
        job->setTextData(value);
        const auto r = co_await run(job);
        release(job);
        co_return r;
    }
    QCoro::Task<SecureStoreResult> erase(QString name) override {
        auto *job = new QKeychain::DeletePasswordJob(kService);
        job->setKey(name);
        const auto r = co_await run(job);
        release(job);
        co_return r;
    }

private:
    // Starts the job and waits for it; a job that does not finish in time is left to delete
    // itself when it finally does.
    QCoro::Task<SecureStoreResult> run(QKeychain::Job *job) {
        // With automatic deletion the job could be gone before the caller has read its error and
        // text.
        job->setAutoDelete(false);
        // Keeps QtKeychain from storing in plain text by itself when there is no keyring; the job
        // then fails, and SecureStore's probe can turn to the file store.
        job->setInsecureFallback(false);
        // Connected ahead of the wait: slots run in the order of connection, so the property is
        // set before the coroutine resumes and release() looks at it.
        QObject::connect(job, &QKeychain::Job::finished, job, [job] { job->setProperty("kovraFinished", true); });
        job->start();
        // Empty when the time runs out first; the job is then still running and must not be
        // deleted by the caller.
        const auto finished = co_await qCoro(job, &QKeychain::Job::finished, std::chrono::milliseconds(m_timeout));
        if (!finished) co_return SecureStoreResult{false, {}, QStringLiteral("no answer from the keyring")};
        switch (job->error()) {
        case QKeychain::NoError:
        // Not found is an answer, so the probe for a keyring succeeds on an entry that does not
        // exist, and erasing an absent name is no error.
        case QKeychain::EntryNotFound: co_return SecureStoreResult{true, {}, {}};
        default: co_return SecureStoreResult{false, {}, job->errorString()};
        }
    }

    static void release(QKeychain::Job *job) {
        if (job->property("kovraFinished").toBool()) {
            job->deleteLater();
        } else {
            // The late job is its own receiver, so the deletion needs neither this store nor the
            // finished call to be alive still.
            QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        }
    }

    int m_timeout;
};

} // namespace

std::unique_ptr<SecureStoreBackend> makeMemorySecureStore() { return std::make_unique<MemoryStore>(); }

std::unique_ptr<SecureStoreBackend> makeFileSecureStore(const QString &folder) {
    return std::make_unique<FileStore>(folder);
}

std::unique_ptr<SecureStoreBackend> makeKeyringSecureStore(int timeoutMs) {
    return std::make_unique<KeyringStore>(timeoutMs);
}

// Gives the names only, without the values. An unreadable file gives the same empty list as a
// missing one, so an empty result does not prove that the file holds nothing.
QStringList fileSecureStoreNames(const QString &folder) {
    QStringList names;
    const auto values = loadFile(folder);
    if (!values) return names;
    for (auto it = values->begin(); it != values->end(); ++it) names << toQString(it.key());
    return names;
}
