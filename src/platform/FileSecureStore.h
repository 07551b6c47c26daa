#pragma once
// A secure-store backend in one file, <folder>/secure-store.json, readable only by the user
// (mode 0600) and written atomically. A file that exists but cannot be read as a JSON object
// is left alone: reads and writes then fail instead of replacing the other secrets.

#include "platform/SecureStoreBackend.h"

#include <QStringList>

class FileSecureStore : public SecureStoreBackend {
public:
    explicit FileSecureStore(QString folder);

    QCoro::Task<SecureStoreResult> read(QString name) override;
    QCoro::Task<SecureStoreResult> write(QString name, QString value) override;
    QCoro::Task<SecureStoreResult> erase(QString name) override;

    // All entry names of the file in `folder` (none when it is absent or unreadable), for
    // moving them into the keyring.
    static QStringList entryNames(const QString &folder);

private:
    QString m_folder;
};
