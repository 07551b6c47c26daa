/*
 * Holds the settings in memory as one JSON object and saves them in the background. A setter
 * changes the value, gives the key a new revision, marks it dirty and starts a timer; when that
 * fires, takeWriteJob copies the pending state, one worker thread writes it, and finishWrite runs
 * back on the event loop to record the outcome. The large lists sit in shared LargeValue objects,
 * which are replaced and not changed, so the worker and Held readers can use them without a lock
 * on the store. flush does the same work on the calling thread.
 */
#include "platform/Preferences.h"

#include "platform/DataRoot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <mutex>

namespace {

constexpr int kWriteDelayMs = 200;
Preferences *g_instance = nullptr;
// Shared by all stores of the process, so a store loaded again after resetInstance does not reuse
// a number that a holder of a parsed copy still remembers.
std::atomic<quint64> g_revisions{0};

quint64 nextRevision() { return ++g_revisions; }

// The record lists that grow with the library; each lives in its own file.
const char *const kOwnFileKeys[] = {"role_configs", "mask_configs", "common_texts", "custom_prompts", "injected_prompts"};

bool ownFileKey(const std::string &key) {
    for (const char *k : kOwnFileKeys)
        if (key == k) return true;
    return false;
}

// The time goes down to milliseconds, so files set aside at different moments keep separate names.
QString asideName(const QString &path) {
    return path + QStringLiteral(".unreadable-") +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

// Writes the whole text or leaves the old file as it was; the error, or "" on success.
QString writeWhole(const QString &path, const std::string &text) {
    // Drops the last path section: for /a/preferences.json the folder is /a.
    DataRoot::ensurePrivateFolder(path.section(QLatin1Char('/'), 0, -2));
    QSaveFile file(path);
    // Unbuffered, so a full disk shows up in the count that write returns.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return file.errorString();
    // Set before any text is written, so the temporary file is limited to its owner from the first
    // byte.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write (disk full, size limit) must not replace the old file with half a file.
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error.isEmpty() ? QStringLiteral("short write") : error;
    }
    if (!file.commit()) return file.errorString().isEmpty() ? QStringLiteral("cannot commit") : file.errorString();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return {};
}

} // namespace

// A value with its own file: given, or made once by its producer on whichever thread asks
// first (the writer, or a reader on the event loop).
class Preferences::LargeValue {
public:
    explicit LargeValue(Json value) : m_value(std::move(value)), m_ready(true) {}
    explicit LargeValue(std::function<std::string()> produce) : m_produce(std::move(produce)) {}
    const Json &value() const {
        // Two threads asking at once run the producer a single time; the second waits here and
        // then sees the finished value.
        std::call_once(m_once, [this] {
            if (m_ready) return;
            m_value = Json(m_produce());
            // Frees whatever the producer captured, such as a snapshot of the whole list.
            m_produce = nullptr;
            // Set last, so deferred() turns false only once m_value is complete.
            m_ready = true;
        });
        return m_value;
    }
    bool deferred() const { return !m_ready.load(); }

private:
    mutable std::once_flag m_once;
    mutable std::function<std::string()> m_produce;
    mutable Json m_value;
    mutable std::atomic<bool> m_ready{false};
};

// One write: what was pending when it started, written in the order that keeps every state
// readable (the lists' own files first, then the main file, which no longer holds them).
struct Preferences::WriteJob {
    struct Own {
        std::string key;
        QString path;
        std::shared_ptr<const LargeValue> value; // null: the key was removed
    };
    QString mainPath;
    std::optional<std::string> mainText;
    bool mainRefused = false; // an unreadable file stays where it is
    std::vector<Own> own;

    // Results.
    bool mainFailed = false;
    std::vector<std::string> ownFailed;
    QString errorPath;
    QString error;

    void fail(const QString &path, const QString &why) {
        // Keeps the first failure only, so the path and the text reported belong together;
        // ownFailed still collects every list that has to be tried again.
        if (error.isEmpty()) {
            errorPath = path;
            error = why.isEmpty() ? QStringLiteral("unknown error") : why;
        }
    }
    bool failed() const { return mainFailed || !ownFailed.empty(); }

    void run() {
        for (const Own &o : own) {
            QString why;
            if (o.value) {
                // A deferred text is made here, on the writing thread. Invalid UTF-8 is replaced,
                // where the default handling of dump would throw.
                why = writeWhole(o.path, o.value->value().dump(-1, ' ', false, Json::error_handler_t::replace));
            } else if (QFile::exists(o.path) && !QFile::remove(o.path)) {
                why = QStringLiteral("cannot remove the file");
            }
            if (!why.isEmpty()) {
                ownFailed.push_back(o.key);
                fail(o.path, why);
            }
        }
        // Refusing is reported as a failure, so the main part stays dirty and the user hears of
        // it; the lists' own files above are still written.
        if (mainRefused) {
            mainFailed = true;
            fail(mainPath, QStringLiteral("the unreadable preferences file is kept unchanged"));
        } else if (mainText) {
            const QString why = writeWhole(mainPath, *mainText);
            if (!why.isEmpty()) {
                mainFailed = true;
                fail(mainPath, why);
            }
        }
    }
};

Preferences &Preferences::instance() {
    // The file is read here, on the first call, so the data root must be settled before it.
    if (!g_instance) {
        g_instance = new Preferences(DataRoot::documentsRoot() + QStringLiteral("/preferences.json"));
    }
    return *g_instance;
}

void Preferences::resetInstance() {
    delete g_instance; // flushes
    g_instance = nullptr;
}

Preferences::Preferences(QString path) : m_path(std::move(path)) {
    m_loadRevision = nextRevision();
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(kWriteDelayMs);
    connect(&m_writeTimer, &QTimer::timeout, this, [this] { startWrite(); });
    // resetInstance is the only place that deletes the process-wide store, so at a normal exit
    // this signal is what saves changes still waiting for the timer. Without an application object
    // only the destructor flushes.
    if (auto *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
    }
    load();
}

Preferences::~Preferences() { flush(); }

QThreadPool &Preferences::listWorker() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool; // lives as long as the process: a write may run at exit
        // With a single thread, jobs run one after another in the order they were queued.
        p->setMaxThreadCount(1);
        // A negative time-out keeps the idle thread alive, so its heap is used again by the next
        // large text.
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

bool Preferences::hasOwnFile(const QString &key) { return ownFileKey(key.toStdString()); }

QString Preferences::ownFilePath(const QString &key) const {
    // For /a/preferences.json and the key role_configs this gives
    // /a/preferences/role_configs.json.
    return m_path.section(QLatin1Char('/'), 0, -2) + QStringLiteral("/preferences/") + key + QStringLiteral(".json");
}

void Preferences::load() {
    QFile file(m_path);
    if (file.exists()) {
        QString error;
        std::optional<Json> parsed;
        if (file.open(QIODevice::ReadOnly)) {
            parsed = parseJson(file.readAll().toStdString(), &error);
            file.close();
        } else {
            error = file.errorString();
        }
        // Valid JSON that is not an object, such as a list, is treated as unreadable too, since
        // the store needs keys.
        if (parsed && parsed->is_object()) {
            m_values = std::move(*parsed);
        } else {
            // Keep the unreadable file for the user and start empty.
            const QString aside = asideName(m_path);
            const bool moved = QFile::rename(m_path, aside);
            if (moved) m_keptAside = aside;
            else m_unreadableStayed = true;
            qWarning().noquote() << "Preferences.load - unreadable preferences file ("
                                 << (error.isEmpty() ? "not an object" : error) << ")"
                                 << (moved ? "moved aside to " + aside : QStringLiteral("could not be moved aside"));
        }
    }
    // Must follow the main file, since it compares each list's own file with what the main file
    // holds.
    loadOwnFiles();
}

void Preferences::loadOwnFiles() {
    for (const char *k : kOwnFileKeys) {
        const std::string key(k);
        const QString path = ownFilePath(QString::fromLatin1(k));
        const auto inMain = m_values.find(key);
        const bool heldByMain = inMain != m_values.end();
        QFile file(path);
        if (file.exists()) {
            std::optional<Json> parsed;
            QString error;
            if (file.open(QIODevice::ReadOnly)) {
                parsed = parseJson(file.readAll().toStdString(), &error);
                file.close();
            } else {
                error = file.errorString();
            }
            if (parsed) {
                // The own file is the newer place: a copy the main file still holds (a stop
                // between the two writes of a move) goes at the next write.
                if (heldByMain) {
                    *inMain = nullptr;
                    m_dirty = true;
                } else {
                    // The null marks the key as present; valueOf and held look in m_large for the
                    // real value.
                    m_values[key] = nullptr;
                }
                m_large[key] = std::make_shared<LargeValue>(std::move(*parsed));
                continue;
            }
            const QString aside = asideName(path);
            const bool moved = QFile::rename(path, aside);
            // Only the first path is kept, so one from the main file wins over those of the lists.
            if (moved && m_keptAside.isEmpty()) m_keptAside = aside;
            qWarning().noquote() << "Preferences.load - unreadable preferences file (" << error << ")"
                                 << (moved ? "moved aside to " + aside : QStringLiteral("could not be moved aside"));
        }
        // After an unreadable own file, a copy in the main file is still used; with neither, the
        // key is simply absent.
        if (!heldByMain) continue;
        // An older single file: the value moves to its own file at the next write.
        m_large[key] = std::make_shared<LargeValue>(std::move(*inMain));
        *inMain = nullptr;
        m_dirty = true;
        // Both parts are marked: the own file must gain the value and the main file must lose it.
        m_dirtyLarge.insert(key);
    }
    if (m_dirty || !m_dirtyLarge.empty()) scheduleWrite();
}

bool Preferences::writeError(const QString &path, const QString &error) {
    qWarning().noquote() << "Preferences.flush - cannot write" << path << ":" << error;
    // An empty last error means the previous write succeeded or none has failed yet. Three
    // failures in a row thus log three times but emit writeFailed once.
    const bool first = m_lastWriteError.isEmpty();
    m_lastWriteError = error.isEmpty() ? QStringLiteral("unknown error") : error;
    if (first) emit writeFailed(path, m_lastWriteError);
    return false;
}

std::shared_ptr<Preferences::WriteJob> Preferences::takeWriteJob() {
    auto job = std::make_shared<WriteJob>();
    job->mainPath = m_path;
    if (m_dirty) {
        if (m_unreadableStayed) {
            job->mainRefused = true;
        } else {
            Json main = Json::object();
            // The lists are left out, null placeholders included, so the main file never gains
            // entries for them.
            for (auto it = m_values.begin(); it != m_values.end(); ++it)
                if (!m_large.count(it.key()) && !ownFileKey(it.key())) main[it.key()] = it.value();
            // Turned into text here because the worker may not read m_values while setters change
            // it.
            job->mainText = main.dump(-1, ' ', false, Json::error_handler_t::replace);
        }
    }
    for (const std::string &key : m_dirtyLarge) {
        const auto it = m_large.find(key);
        // Shares the value and does not copy it; setLarge swaps the pointer, so a later change
        // leaves this job's value as it was. A key no longer in m_large gives null, which tells
        // the job to delete the file.
        job->own.push_back({key, ownFilePath(QString::fromStdString(key)),
                            it != m_large.end() ? std::shared_ptr<const LargeValue>(it->second) : nullptr});
    }
    // Cleared when the copy is taken, not when the write ends, so a change made during the write
    // marks itself again and is not lost.
    m_dirty = false;
    m_dirtyLarge.clear();
    m_writeTimer.stop();
    return job;
}

void Preferences::startWrite() {
    if (m_job || !writePending()) return; // the write in progress starts the next one
    auto job = takeWriteJob();
    m_job = job;
    QPointer<Preferences> self(this);
    m_jobDone = QtConcurrent::run(&listWorker(), [job, self] {
        job->run();
#ifdef __GLIBC__
        // The texts of a large list leave free blocks in this thread's heap: give them back.
        malloc_trim(0);
#endif
        // Back on the event loop; a store that waited for the job itself has handled it.
        QMetaObject::invokeMethod(
            self.data(),
            [self, job] {
                // flush may have waited for this job and finished it already. m_job then differs,
                // and handling the result twice would count the write twice.
                if (self && self->m_job == job) self->finishWrite(job);
            },
            Qt::QueuedConnection);
    });
}

bool Preferences::finishWrite(const std::shared_ptr<WriteJob> &job) {
    // Reset first, because writePending below would otherwise still count this job.
    if (m_job == job) m_job.reset();
    bool ok = true;
    if (job->failed()) {
        // The values stay in memory and are written with the next change or flush.
        if (job->mainFailed) m_dirty = true;
        for (const std::string &key : job->ownFailed) m_dirtyLarge.insert(key);
        ok = writeError(job->errorPath, job->error);
    } else {
        m_lastWriteError.clear();
        // Counts jobs, not files: one job that writes the main file and two lists adds 1.
        ++m_fileWrites;
    }
    // Changes made while the job ran.
    if (ok && writePending() && !m_writeTimer.isActive()) m_writeTimer.start();
    return ok;
}

bool Preferences::flush() {
    if (m_job) {
        m_jobDone.waitForFinished();
        // Held in a local pointer because finishWrite resets m_job while still using the job.
        const auto job = m_job;
        finishWrite(job);
    }
    // Checked after the job is finished, so parts that just failed are dirty again and get one
    // more try here.
    if (!m_dirty && m_dirtyLarge.empty()) return true;
    const auto job = takeWriteJob();
    job->run();
    return finishWrite(job);
}

bool Preferences::writePending() const { return m_job || m_dirty || !m_dirtyLarge.empty(); }

void Preferences::scheduleWrite() {
    // A running timer is not restarted, so changes at 0, 50 and 150 ms all go out at about 200 ms
    // and a steady stream of changes cannot put the write off. During a job no timer is needed, as
    // finishWrite starts it.
    if (!m_writeTimer.isActive() && !m_job) m_writeTimer.start();
}

void Preferences::touch(const std::string &key) { m_revisions[key] = nextRevision(); }

quint64 Preferences::revision(const QString &key) const {
    const auto it = m_revisions.find(key.toStdString());
    // Keys not changed since the load share the load's number.
    return it != m_revisions.end() ? it->second : m_loadRevision;
}

const Json *Preferences::valueOf(const QString &key) const {
    const std::string k = key.toStdString();
    const auto it = m_values.find(k);
    if (it == m_values.end()) return nullptr;
    // May run a deferred producer on the calling thread. The pointer returned is good only until
    // the value is next changed or removed.
    if (const auto large = m_large.find(k); large != m_large.end()) return &large->second->value();
    return &*it;
}

const Json &Preferences::Held::value() const { return m_value->value(); }

std::optional<Preferences::Held> Preferences::held(const QString &key) const {
    const std::string k = key.toStdString();
    const auto it = m_values.find(k);
    if (it == m_values.end()) return std::nullopt;
    // Taking hold does not make a deferred text; that waits for Held::value on the reader's
    // thread.
    if (const auto large = m_large.find(k); large != m_large.end()) return Held(large->second);
    // A small value is copied, so later changes to m_values do not reach the holder.
    return Held(std::make_shared<const LargeValue>(Json(*it)));
}

PrefKind Preferences::kind(const QString &key) const {
    // A text still to be made is a text; asking its kind does not make it.
    if (const auto large = m_large.find(key.toStdString()); large != m_large.end() && large->second->deferred())
        return PrefKind::String;
    const Json *it = valueOf(key);
    if (!it) return PrefKind::Absent;
    if (it->is_boolean()) return PrefKind::Bool;
    if (it->is_number_integer()) return PrefKind::Int;
    if (it->is_number_float()) return PrefKind::Real;
    if (it->is_string()) return PrefKind::String;
    // An empty array passes too, so it counts as a list of texts.
    if (it->is_array() && std::all_of(it->begin(), it->end(), [](const Json &v) { return v.is_string(); }))
        return PrefKind::StringList;
    return PrefKind::Other;
}

bool Preferences::contains(const QString &key) const { return m_values.contains(key.toStdString()); }

QStringList Preferences::keys() const {
    QStringList out;
    for (auto it = m_values.begin(); it != m_values.end(); ++it) out << QString::fromStdString(it.key());
    return out;
}

void Preferences::logWrongType(const QString &key) const {
    // Static, so a key is logged once per process, even across stores.
    static QSet<QString> reported;
    if (reported.contains(key)) return;
    reported.insert(key);
    qWarning().noquote() << "Preferences - value of" << key << "has another type than the reader expects";
}

namespace {
template <class T, class Check, class Get>
PrefRead<T> readAs(const Json *value, Check check, Get get) {
    PrefRead<T> r;
    if (!value) return r;
    if (check(*value)) r.value = get(*value);
    else r.wrongType = true;
    return r;
}
} // namespace

PrefRead<bool> Preferences::readBool(const QString &key) const {
    return readAs<bool>(
        valueOf(key), [](const Json &v) { return v.is_boolean(); }, [](const Json &v) { return v.get<bool>(); });
}

PrefRead<qint64> Preferences::readInt(const QString &key) const {
    return readAs<qint64>(
        valueOf(key), [](const Json &v) { return v.is_number_integer(); }, [](const Json &v) { return v.get<qint64>(); });
}

PrefRead<double> Preferences::readReal(const QString &key) const {
    return readAs<double>(
        valueOf(key), [](const Json &v) { return v.is_number_float(); }, [](const Json &v) { return v.get<double>(); });
}

PrefRead<QString> Preferences::readString(const QString &key) const {
    return readAs<QString>(
        valueOf(key), [](const Json &v) { return v.is_string(); },
        [](const Json &v) { return toQString(v.get_ref<const std::string &>()); });
}

PrefRead<QStringList> Preferences::readStringList(const QString &key) const {
    return readAs<QStringList>(
        valueOf(key),
        [](const Json &v) {
            return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json &i) { return i.is_string(); });
        },
        [](const Json &v) {
            QStringList out;
            for (const auto &item : v) out << toQString(item.get_ref<const std::string &>());
            return out;
        });
}

namespace {
template <class T>
T orDefault(const PrefRead<T> &read, const T &fallback, const std::function<void()> &onWrongType) {
    if (read.wrongType) onWrongType();
    return read.valueOr(fallback);
}
} // namespace

bool Preferences::getBool(const QString &key, bool fallback) const {
    return orDefault(readBool(key), fallback, [&] { logWrongType(key); });
}
qint64 Preferences::getInt(const QString &key, qint64 fallback) const {
    return orDefault(readInt(key), fallback, [&] { logWrongType(key); });
}
double Preferences::getReal(const QString &key, double fallback) const {
    return orDefault(readReal(key), fallback, [&] { logWrongType(key); });
}
QString Preferences::getString(const QString &key, const QString &fallback) const {
    return orDefault(readString(key), fallback, [&] { logWrongType(key); });
}
QStringList Preferences::getStringList(const QString &key, const QStringList &fallback) const {
    return orDefault(readStringList(key), fallback, [&] { logWrongType(key); });
}

void Preferences::set(const QString &key, Json value) {
    const std::string k = key.toStdString();
    if (ownFileKey(k)) {
        const auto large = m_large.find(k);
        // A deferred value is not compared, since that would make its text on this thread just to
        // find out whether it changed.
        if (large != m_large.end() && !large->second->deferred() && large->second->value() == value &&
            large->second->value().type() == value.type())
            return;
        setLarge(k, std::make_shared<LargeValue>(std::move(value)));
        return;
    }
    auto it = m_values.find(k);
    // The type is compared as well because the JSON library finds 1 and 1.0 equal; without it,
    // setting the real 1.0 over the integer 1 would be dropped and readReal would go on failing.
    if (it != m_values.end() && *it == value && it->type() == value.type()) return;
    m_values[k] = std::move(value);
    touch(k);
    m_dirty = true;
    scheduleWrite();
}

void Preferences::setLarge(const std::string &key, std::shared_ptr<LargeValue> value) {
    // Keeps contains, keys and valueOf working, as they look for the key in m_values first.
    if (!m_values.contains(key)) m_values[key] = nullptr;
    // Only the pointer changes: a running job or a Held keeps the old value alive until it lets
    // go.
    m_large[key] = std::move(value);
    touch(key);
    m_dirtyLarge.insert(key);
    scheduleWrite();
}

void Preferences::setDeferredString(const QString &key, std::function<std::string()> produce) {
    const std::string k = key.toStdString();
    // A key kept in the main file gains nothing from waiting, so its text is made at once and goes
    // through the usual comparison. A deferred list always counts as a change.
    if (!ownFileKey(k)) {
        set(key, Json(produce()));
        return;
    }
    setLarge(k, std::make_shared<LargeValue>(std::move(produce)));
}

void Preferences::setBool(const QString &key, bool value) { set(key, Json(value)); }
void Preferences::setInt(const QString &key, qint64 value) { set(key, Json(static_cast<std::int64_t>(value))); }
void Preferences::setReal(const QString &key, double value) { set(key, Json(value)); }
void Preferences::setString(const QString &key, const QString &value) { set(key, Json(value.toStdString())); }
void Preferences::setStringList(const QString &key, const QStringList &value) {
    // Starts as an array so that an empty list is stored as [] and not as null.
    Json list = Json::array();
    for (const QString &s : value) list.push_back(s.toStdString());
    set(key, std::move(list));
}

void Preferences::remove(const QString &key) {
    const std::string k = key.toStdString();
    // Removing an absent key changes no revision and causes no write.
    if (m_values.erase(k) == 0) return;
    touch(k);
    // A list is marked in m_dirtyLarge after leaving m_large; takeWriteJob then finds no value and
    // has its file deleted.
    if (m_large.erase(k) > 0 || ownFileKey(k)) m_dirtyLarge.insert(k);
    else m_dirty = true;
    scheduleWrite();
}

void Preferences::clear() {
    if (m_values.empty()) return;
    // The names must be collected before m_large is emptied, or the lists' files would stay on
    // disk and come back at the next load.
    for (const auto &large : m_large) m_dirtyLarge.insert(large.first);
    m_large.clear();
    m_values = Json::object();
    m_revisions.clear();
    // With the single revisions gone, every key now answers this new number, so all parsed copies
    // held elsewhere become stale at once.
    m_loadRevision = nextRevision();
    m_dirty = true;
    scheduleWrite();
}
