#pragma once
// The preferences store: one JSON object in <data root>/preferences.json whose JSON kinds
// are the value types (bool, integer, real written with ".0", text, list of texts). The
// record lists that grow large (roles, masks, prompts, common texts) each have their own
// file, <data root>/preferences/<key>.json holding the value as JSON, so a change of any
// other setting never rewrites them; an older file that still holds them is read once and
// they are moved out.
// Reads never touch the disk; writes are coalesced (about 200 ms) and written atomically
// off the event loop (one write at a time, over a copy taken when it starts), and are
// flushed when the application quits. An unreadable file is moved aside (never
// overwritten) and the store starts empty; a failed write keeps the values in memory, logs
// and is reported once by writeFailed until a write succeeds again.

#include "core/Json.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

enum class PrefKind { Absent, Bool, Int, Real, String, StringList, Other };

// The result of a typed read: the value, or why there is none.
template <class T>
struct PrefRead {
    std::optional<T> value;
    bool wrongType = false; // present, but of another kind; the reader applies its own rule
    bool present() const { return value.has_value(); }
    T valueOr(const T &fallback) const { return value ? *value : fallback; }
};

class QThreadPool;

class Preferences : public QObject {
    Q_OBJECT
public:
    // The process-wide store, loaded from disk on first use.
    static Preferences &instance();
    // Drops the process-wide store after flushing it; the next instance() loads the file
    // again (a restart, for tests).
    static void resetInstance();

    QString filePath() const { return m_path; }

    PrefKind kind(const QString &key) const;
    bool contains(const QString &key) const;
    QStringList keys() const;

    PrefRead<bool> readBool(const QString &key) const;
    PrefRead<qint64> readInt(const QString &key) const;
    PrefRead<double> readReal(const QString &key) const; // a stored integer is not a real
    PrefRead<QString> readString(const QString &key) const;
    PrefRead<QStringList> readStringList(const QString &key) const;

    // Reads with a default for absent or wrong-typed values (a wrong type is logged once).
    bool getBool(const QString &key, bool fallback = false) const;
    qint64 getInt(const QString &key, qint64 fallback = 0) const;
    double getReal(const QString &key, double fallback = 0.0) const;
    QString getString(const QString &key, const QString &fallback = {}) const;
    QStringList getStringList(const QString &key, const QStringList &fallback = {}) const;

    void setBool(const QString &key, bool value);
    void setInt(const QString &key, qint64 value);
    void setReal(const QString &key, double value);
    void setString(const QString &key, const QString &value);
    void setStringList(const QString &key, const QStringList &value);
    void remove(const QString &key);
    void clear();

    // A text value whose text is made later, by `produce` on the writer's thread (or on the
    // first read): for a large list whose owner holds it parsed and would otherwise encode it
    // on the event loop at every change. `produce` must be safe to call on any thread, so it
    // may only read data that nobody changes (an immutable snapshot).
    void setDeferredString(const QString &key, std::function<std::string()> produce);
    // Changes whenever the key's value is set, removed or loaded; never the same for two
    // values within one process, so a holder of a parsed copy knows when it is stale.
    quint64 revision(const QString &key) const;
    // The one thread that writes the preferences and parses their large lists: one thread,
    // kept, so the large texts reuse one heap instead of one per passing pool thread.
    static QThreadPool &listWorker();
    // Whether the key's value has its own file in the preferences folder.
    static bool hasOwnFile(const QString &key);
    // The file of such a key.
    QString ownFilePath(const QString &key) const;

    // Writes pending changes now (after a write in progress); false when a file could not be
    // written.
    bool flush();
    // Whether changes wait to be written (or are being written).
    bool writePending() const;
    // How many times changes were written since this store was loaded.
    int fileWriteCount() const { return m_fileWrites; }
    // Where an unreadable preferences file was moved at load (empty when none was), and
    // whether moving it failed (the file then stays where it was and is not overwritten).
    QString keptAsidePath() const { return m_keptAside; }
    bool unreadableFileStayed() const { return m_unreadableStayed; }
    // The last write failure, empty after a successful write.
    QString lastWriteError() const { return m_lastWriteError; }

signals:
    // Once per run of failed writes (a later success arms it again).
    void writeFailed(const QString &path, const QString &error);

public:
    class LargeValue;
    struct WriteJob;

    // A value held for reading on another thread (a large list parsed off the event loop):
    // immutable whatever is set later; a text still to be made (setDeferredString) is made
    // at its first read, on the reader's thread.
    class Held {
    public:
        const Json &value() const;

    private:
        friend class Preferences;
        explicit Held(std::shared_ptr<const LargeValue> value) : m_value(std::move(value)) {}
        std::shared_ptr<const LargeValue> m_value;
    };
    // The key's value so held, without converting or copying a list with its own file; none
    // when the key is absent.
    std::optional<Held> held(const QString &key) const;

private:
    explicit Preferences(QString path);
    ~Preferences() override;
    void load();
    void loadOwnFiles();
    void set(const QString &key, Json value);
    void setLarge(const std::string &key, std::shared_ptr<LargeValue> value);
    void touch(const std::string &key);
    const Json *valueOf(const QString &key) const;
    void scheduleWrite();
    std::shared_ptr<WriteJob> takeWriteJob();
    void startWrite();
    bool finishWrite(const std::shared_ptr<WriteJob> &job);
    void logWrongType(const QString &key) const;
    bool writeError(const QString &path, const QString &error);

    QString m_path;
    // Every key in order; the keys with their own file hold null here, their value in m_large.
    Json m_values = Json::object();
    std::map<std::string, std::shared_ptr<LargeValue>> m_large;
    std::map<std::string, quint64> m_revisions;
    quint64 m_loadRevision = 0;
    QTimer m_writeTimer;
    bool m_dirty = false;
    std::set<std::string> m_dirtyLarge;
    std::shared_ptr<WriteJob> m_job; // the write in progress on the worker
    QFuture<void> m_jobDone;
    int m_fileWrites = 0;
    QString m_keptAside;
    bool m_unreadableStayed = false;
    QString m_lastWriteError;
};
