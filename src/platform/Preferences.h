#pragma once
// The preferences store: one JSON object in <data root>/preferences.json whose JSON kinds
// are the value types (bool, integer, real written with ".0", text, list of texts).
// Reads never touch the disk; writes are coalesced (about 200 ms) and written atomically,
// and are flushed when the application quits. An unreadable file is moved aside (never
// overwritten) and the store starts empty; a failed write keeps the values in memory, logs
// and is reported once by writeFailed until a write succeeds again.

#include "core/Json.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <optional>

enum class PrefKind { Absent, Bool, Int, Real, String, StringList, Other };

// The result of a typed read: the value, or why there is none.
template <class T>
struct PrefRead {
    std::optional<T> value;
    bool wrongType = false; // present, but of another kind; the reader applies its own rule
    bool present() const { return value.has_value(); }
    T valueOr(const T &fallback) const { return value ? *value : fallback; }
};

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

    // Writes pending changes now; false when the file could not be written.
    bool flush();
    // How many times the file was written since this store was loaded.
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

private:
    explicit Preferences(QString path);
    ~Preferences() override;
    void load();
    void set(const QString &key, Json value);
    void scheduleWrite();
    void logWrongType(const QString &key) const;
    bool writeError(const QString &error);

    QString m_path;
    Json m_values = Json::object();
    QTimer m_writeTimer;
    bool m_dirty = false;
    int m_fileWrites = 0;
    QString m_keptAside;
    bool m_unreadableStayed = false;
    QString m_lastWriteError;
};
