/*
 * Keeps named secrets in a backend that is chosen once, at the first call that needs one. get(),
 * set() and remove() go through ensureBackend(), where the first caller probes while later ones
 * wait for backendChosen(), and then work on m_active. m_cache stands in front: it is filled only
 * after the backend has succeeded, and a hit in get() needs no backend at all. A failed call is
 * reported and thrown, and leaves the cache as it was.
 */
#include "platform/SecureStore.h"

#include "core/Redact.h"
#include "platform/DataRoot.h"
#include "platform/FileSecureStore.h"
#include "platform/KeyringSecureStore.h"
#include "platform/MemorySecureStore.h"
#include "platform/PlatformErrors.h"
#include "platform/Preferences.h"

#include <QCoro/QCoroSignal>
#include <QDebug>

namespace {

constexpr int kKeyringTimeoutMs = 10000;
const QString kProbeEntry = QStringLiteral("kovra.keyring-probe");
SecureStore *g_store = nullptr;

} // namespace

SecureStore &SecureStore::instance() {
    if (!g_store) g_store = new SecureStore(Mode::Keyring);
    return *g_store;
}

void SecureStore::resetInstance(Mode mode) {
    // Deletion waits for the event loop, so that a call further up the stack can still return
    // through the old store.
    if (g_store) g_store->deleteLater();
    g_store = new SecureStore(mode);
}

void SecureStore::resetInstanceWithKeyring(std::unique_ptr<SecureStoreBackend> keyring) {
    // The new store already holds a KeyringSecureStore; it is swapped before anything can probe
    // it, as the choice waits for the first get(), set() or remove().
    resetInstance(Mode::Keyring);
    g_store->m_keyring = std::move(keyring);
}

SecureStore::SecureStore(Mode mode) : m_mode(mode) {
    switch (mode) {
    case Mode::Memory: m_keyring = std::make_unique<MemorySecureStore>(); break;
    // m_keyring stays null, which chooseBackend() takes as no keyring and goes straight to the
    // file.
    case Mode::FileOnly: break;
    case Mode::Keyring: m_keyring = std::make_unique<KeyringSecureStore>(kKeyringTimeoutMs); break;
    }
    m_file = std::make_unique<FileSecureStore>(DataRoot::documentsRoot());
}

SecureStore::~SecureStore() = default;

QCoro::Task<> SecureStore::ensureBackend() {
    if (m_active) co_return;
    if (m_probed) {
        // Another call is probing the keyring: wait for its answer.
        co_await qCoro(this, &SecureStore::backendChosen);
        co_return;
    }
    // Set before the first suspension, so that a second call meanwhile waits above instead of
    // probing again. chooseBackend() sets m_active on each path that returns, so the waiters find
    // it when they resume.
    m_probed = true;
    co_await chooseBackend();
    emit backendChosen();
}

namespace {
const QString kFallbackNoticeKey = QStringLiteral("keyring_fallback_notice_shown");
} // namespace

bool SecureStore::fallbackNoticePending() const {
    return m_usingFallback && m_fileHoldsSecrets && !Preferences::instance().getBool(kFallbackNoticeKey);
}

void SecureStore::acknowledgeFallbackNotice() { Preferences::instance().setBool(kFallbackNoticeKey, true); }

QCoro::Task<> SecureStore::chooseBackend() {
    if (m_keyring) {
        if (m_mode == Mode::Memory) {
            m_active = m_keyring.get();
            co_return;
        }
        // One read tells whether a keyring answers at all ("not found" is an answer).
        const SecureStoreResult probe = co_await m_keyring->read(kProbeEntry);
        if (probe.ok) {
            // m_active is set only after the move: until then other calls wait, so none takes a
            // secret for absent that is still in the file.
            co_await migrateFileIntoKeyring();
            m_active = m_keyring.get();
            co_return;
        }
        qWarning().noquote() << "SecureStore - no keyring available (" << probe.error
                             << "); secrets are kept in a file readable only by this user";
    }
    m_active = m_file.get();
    m_usingFallback = true;
    m_fileHoldsSecrets = !FileSecureStore::entryNames(DataRoot::documentsRoot()).isEmpty();
    emit fallbackActivated();
    if (fallbackNoticePending()) emit fallbackNoticeDue();
}

// Copies each entry first and erases it from the file only once the keyring has taken it. One that
// fails stays in the file and is tried again when a later store finds a keyring.
QCoro::Task<> SecureStore::migrateFileIntoKeyring() {
    const QString folder = DataRoot::documentsRoot();
    const QStringList names = FileSecureStore::entryNames(folder);
    for (const QString &name : names) {
        const SecureStoreResult value = co_await m_file->read(name);
        if (!value.ok || !value.value) continue;
        const SecureStoreResult written = co_await m_keyring->write(name, *value.value);
        if (written.ok) co_await m_file->erase(name);
    }
}

QCoro::Task<std::optional<QString>> SecureStore::get(const QString &name) {
    // A cached std::nullopt is a hit as well: a name known to be absent is not looked up again.
    if (const auto it = m_cache.constFind(name); it != m_cache.constEnd()) co_return *it;
    co_await ensureBackend();
    const SecureStoreResult r = co_await m_active->read(name);
    if (!r.ok) {
        // A failed read is no "absent": callers would write a keyless record back over the key.
        PlatformErrors::report(QStringLiteral("SecureStore.get"), QStringLiteral("cannot read ") + name + ": " + r.error);
        throw std::runtime_error(("Cannot read secret " + name + ": " + r.error).toStdString());
    }
    if (r.value) registerSecret(*r.value);
    m_cache.insert(name, r.value);
    co_return r.value;
}

QCoro::Task<> SecureStore::set(const QString &name, const QString &value) {
    // Done before the first wait, so that redaction knows the value even when the write fails.
    registerSecret(value);
    co_await ensureBackend();
    const SecureStoreResult r = co_await m_active->write(name, value);
    if (!r.ok) {
        PlatformErrors::report(QStringLiteral("SecureStore.set"),
                               QStringLiteral("cannot write ") + name + ": " + r.error);
        throw std::runtime_error(("Cannot store secret " + name + ": " + r.error).toStdString());
    }
    m_cache.insert(name, value);
    // An empty value does not count as a secret, so it brings no notice by itself.
    if (m_active == m_file.get() && !value.isEmpty()) {
        m_fileHoldsSecrets = true;
        if (fallbackNoticePending()) emit fallbackNoticeDue();
    }
}

QCoro::Task<> SecureStore::remove(const QString &name) {
    co_await ensureBackend();
    const SecureStoreResult r = co_await m_active->erase(name);
    if (!r.ok) {
        PlatformErrors::report(QStringLiteral("SecureStore.remove"),
                               QStringLiteral("cannot remove ") + name + ": " + r.error);
        throw std::runtime_error(("Cannot remove secret " + name + ": " + r.error).toStdString());
    }
    // The absence is cached rather than the entry dropped, so the next get() answers none without
    // asking the backend.
    m_cache.insert(name, std::nullopt);
}
