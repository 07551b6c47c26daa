#pragma once
// One running application per data folder: a lock file in the documents root (QLockFile: the
// holder's process id, name and host), taken before anything reads or cleans the folder and
// held as long as this object lives. A lock whose process is gone (killed, crashed) is taken
// over; a live holder's lock is never considered stale, however old. The holder listens on a
// local socket named after the folder (serverName), where a second start on the same folder
// asks it to show its window.

#include <QString>
#include <memory>

class QLockFile;

class DataFolderLock {
public:
    // Tries once, without waiting, to take the folder's lock. When another live process holds
    // it, nothing is created or removed.
    explicit DataFolderLock(const QString &documentsRoot);
    ~DataFolderLock(); // releases the lock (the file goes)
    DataFolderLock(const DataFolderLock &) = delete;
    DataFolderLock &operator=(const DataFolderLock &) = delete;

    bool isHeld() const { return m_held; }
    // Another live process holds the folder. False also when the lock file cannot be made at
    // all (a folder that cannot be written): then no one holds it, and the caller decides.
    bool heldElsewhere() const { return m_heldElsewhere; }
    QString folder() const { return m_folder; }
    // The process that holds the lock when this one could not take it (0 when unknown).
    qint64 holderPid() const { return m_holderPid; }

    // <documents root>/.kovra.lock
    static QString lockPath(const QString &documentsRoot);
    // The local socket of the folder's holder: on Unix a path in the user's private temporary
    // folder (<system temp>/kovra-<uid>/instance-<key>), elsewhere a name; the key is 16 hex
    // digits of the SHA-256 of the folder's canonical path, so two spellings of one folder
    // meet. Empty when there is no private folder to hold it; creates nothing.
    static QString serverName(const QString &documentsRoot);

private:
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    bool m_held = false;
    bool m_heldElsewhere = false;
    qint64 m_holderPid = 0;
};
