#pragma once
// One running application per data folder: a lock file in the documents root (QLockFile: the
// holder's process id, name and host, and on Unix a lock on the open file while it is held),
// taken before anything reads or cleans the folder and held as long as this object lives. A
// live holder's lock is never considered stale, however old. A lock without a live holder is
// taken over: QLockFile removes one whose process is gone; takeOver() removes what QLockFile
// leaves (a file whose holder cannot be read, which a crash or a power cut between creating
// and writing it leaves, or a dead holder's file that QLockFile cannot open for writing). The
// holder listens on a local socket named after the folder (serverName), where a second start
// on the same folder asks it to show its window.

#include <QString>
#include <memory>

class QLockFile;

class DataFolderLock {
public:
    enum class State {
        Held,          // this process holds the folder
        HeldElsewhere, // a live process does: its process runs on this host (or the file names
                       // another host), or a process holds the lock on the file
        Unproven,      // the file's holder cannot be read (empty, garbage) and no process holds
                       // the lock on it: a crash's leftover, or a start that has just created the
                       // file and not yet written it
        Abandoned,     // the file names a process of this host that is gone, and QLockFile could
                       // not remove it
        Blocked,       // the path holds what cannot be removed or replaced (blocker())
        NotMade,       // no lock file can be made (a folder that cannot be written): no one holds it
    };
    enum class Blocker {
        None,
        Folder,      // a folder of that name
        NotAFile,    // a link, a pipe, a device
        CannotDelete // deleting the file failed (removeError()): a folder that cannot be written
    };

    // Tries once, without waiting, to take the folder's lock. When it cannot, nothing is
    // created or removed.
    explicit DataFolderLock(const QString &documentsRoot);
    ~DataFolderLock(); // releases the lock (the file goes)
    DataFolderLock(const DataFolderLock &) = delete;
    DataFolderLock &operator=(const DataFolderLock &) = delete;

    State state() const { return m_state; }
    bool isHeld() const { return m_state == State::Held; }
    // A live process holds the folder.
    bool heldElsewhere() const { return m_state == State::HeldElsewhere; }
    QString folder() const { return m_folder; }
    QString path() const;
    // The process that holds the lock when this one could not take it (0 when unknown).
    qint64 holderPid() const { return m_holderPid; }
    Blocker blocker() const { return m_blocker; }
    // The system's words for a failed delete (CannotDelete).
    QString removeError() const { return m_removeError; }
    // Since when the lock file was last written, in milliseconds (0 when in the future or gone).
    qint64 lockFileAgeMs() const;

    // For an Unproven or Abandoned lock: removes the file (under the guard QLockFile takes for
    // the same, so two starts never both remove it, and only while no process holds the lock
    // on it) and takes the lock. Gives the new state: Held, Blocked when the file cannot be
    // deleted, or whatever another start that came first left (HeldElsewhere, or the state
    // unchanged while that start is removing it). Does nothing in the other states.
    State takeOver();

    // <documents root>/.kovra.lock
    static QString lockPath(const QString &documentsRoot);
    // The local socket of the folder's holder: on Unix a path in the user's private temporary
    // folder (<system temp>/kovra-<uid>/instance-<key>), elsewhere a name; the key is 16 hex
    // digits of the SHA-256 of the folder's canonical path, so two spellings of one folder
    // meet. Empty when there is no private folder to hold it; creates nothing.
    static QString serverName(const QString &documentsRoot);

private:
    // Takes the lock if it can; otherwise finds out who holds it.
    void tryTake();
    void inspect();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    State m_state = State::NotMade;
    Blocker m_blocker = Blocker::None;
    QString m_removeError;
    qint64 m_holderPid = 0;
};
