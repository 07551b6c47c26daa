#pragma once
// The secure store for secrets (API keys, authorisation headers, the cloud key): the desktop
// keyring through QtKeychain (service "Kovra"); when no keyring answers, a file readable only
// by the user (<data root>/secure-store.json, 0600), announced once, when a secret is first
// kept there, through a flag that the Settings tab shows; tests use an in-memory store.
// Values are cached after the first read, and every value read or written is registered for
// redaction.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class SecureStoreBackend;

class SecureStore : public QObject {
    Q_OBJECT
public:
    static SecureStore &instance();
    // Replaces the process-wide store: an in-memory one (tests), or one whose keyring is
    // treated as unreachable (so the fallback file is used).
    enum class Mode { Keyring, Memory, FileOnly };
    static void resetInstance(Mode mode);
    // A store whose keyring is the given backend (tests of a keyring that fails).
    static void resetInstanceWithKeyring(std::unique_ptr<SecureStoreBackend> keyring);

    // An absent entry gives none; a store that cannot be read, written or changed throws
    // std::runtime_error (never mistaken for an absent entry).
    QCoro::Task<std::optional<QString>> get(const QString &name);
    QCoro::Task<> set(const QString &name, const QString &value);
    QCoro::Task<> remove(const QString &name);

    // True once the fallback file is in use because no keyring answered.
    bool usingFallbackFile() const { return m_usingFallback; }
    // The Settings tab shows the fallback notice once per data root, then acknowledges it (kept
    // in the preferences, so a restart does not show it again). It is pending only while the
    // fallback file holds a secret: a store that was only read (a chat without keys) says
    // nothing.
    bool fallbackNoticePending() const;
    void acknowledgeFallbackNotice();

signals:
    void fallbackActivated();
    // A secret is kept in the fallback file and the notice is pending (also at the choice of
    // the file, when it holds secrets of an earlier run whose notice was never shown).
    void fallbackNoticeDue();
    void backendChosen();

private:
    explicit SecureStore(Mode mode);
    ~SecureStore() override;
    QCoro::Task<> ensureBackend();
    QCoro::Task<> chooseBackend();
    QCoro::Task<> migrateFileIntoKeyring();

    Mode m_mode;
    std::unique_ptr<SecureStoreBackend> m_keyring;
    std::unique_ptr<SecureStoreBackend> m_file;
    SecureStoreBackend *m_active = nullptr;
    bool m_probed = false;
    bool m_usingFallback = false;
    bool m_fileHoldsSecrets = false;
    QHash<QString, std::optional<QString>> m_cache;
};
