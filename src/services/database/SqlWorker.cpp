// The worker thread of the database: a pool of one thread (tasks in order), its connections
// by file, and the stop flags that closing a file or quitting raises.

#include "services/database/SqlWorker.h"
#include "services/database/Sqlite.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPromise>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <future>
#include <sqlite3.h>
#include <unordered_map>

namespace {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Registered with the SQLite layer as its file worker from the first use on.
struct WorkerState : SqlFileWorker {
    WorkerState() {
        pool.setMaxThreadCount(1); // one writer beside the event loop; tasks keep their order
        pool.setExpiryTimeout(-1);
        SqlConnection::setFileWorker(this);
    }
    ~WorkerState() override {
        SqlConnection::setFileWorker(nullptr);
        pool.waitForDone();
    }
    void closeFile(const QString &path) override { SqlWorker::closeFile(path); }
    bool checkpointOnWorker(const QString &path) override { return SqlWorker::checkpointOnWorker(path); }

    QThreadPool pool;
    QMutex mutex;
    QHash<QString, StopFlag> stops; // by file; a closed file's flag is replaced
    QSet<QString> checkpoints;      // files with a checkpoint queued
    bool routineAdded = false;
    bool inlineTasks = false;
    // Only the worker thread touches these (and shutdown once the pool is idle).
    std::unordered_map<std::string, SqlConnectionPtr> connections;
};

WorkerState &state() {
    static WorkerState s;
    return s;
}

QString keyOf(const QString &path) { return QFileInfo(path).absoluteFilePath(); }

StopFlag stopFor(const QString &key) {
    WorkerState &s = state();
    QMutexLocker lock(&s.mutex);
    StopFlag &flag = s.stops[key];
    if (!flag) {
        // Held through a type of our own: the web engine exports the shared-pointer block of a
        // plain atomic<bool> without type information, which the sanitizer's vptr check rejects.
        struct Holder {
            std::atomic<bool> stopped{false};
        };
        const auto holder = std::make_shared<Holder>();
        flag = StopFlag(holder, &holder->stopped);
    }
    return flag;
}

SqlConnection &connectionFor(const QString &key, const SqlWorker::Setup &setup) {
    auto &connections = state().connections;
    const std::string name = key.toStdString();
    auto it = connections.find(name);
    if (it == connections.end() || it->second->isClosed()) {
        SqlConnectionPtr db = SqlConnection::openBeside(key);
        if (setup) setup(*db);
        it = connections.insert_or_assign(name, std::move(db)).first;
    }
    return *it->second;
}

void closeOnWorker(const std::string &name) {
    auto &connections = state().connections;
    if (auto it = connections.find(name); it != connections.end()) {
        it->second->closeBeside();
        connections.erase(it);
    }
}

// Runs a function on the worker and waits for it without ever running it here (a
// QFuture's wait could take the queued task over onto this thread).
void runOnWorkerAndWait(std::function<void()> fn) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    state().pool.start([fn = std::move(fn), &done] {
        fn();
        done.set_value();
    });
    finished.wait();
}

} // namespace

void SqlWorker::Job::throwIfStopped() const {
    if (stopRequested()) throw SqlError(QStringLiteral("database is closed"), SQLITE_MISUSE);
}

QFuture<void> SqlWorker::submit(QString path, Setup setup, std::function<void(SqlConnection &, const Job &)> body,
                                std::shared_ptr<std::exception_ptr> error) {
    WorkerState &s = state();
    const QString key = keyOf(path);
    bool inlineTasks = false;
    {
        QMutexLocker lock(&s.mutex);
        inlineTasks = s.inlineTasks;
        if (!s.routineAdded && QCoreApplication::instance()) {
            // The application object's end stops and closes everything before statics go.
            qAddPostRoutine(&SqlWorker::shutdown);
            s.routineAdded = true;
        }
    }
    if (inlineTasks) {
        try {
            body(*SqlConnection::open(key), Job(nullptr));
        } catch (...) {
            *error = std::current_exception();
        }
        QPromise<void> ready;
        ready.start();
        ready.finish();
        return ready.future();
    }
    StopFlag stop = stopFor(key);
    return QtConcurrent::run(&s.pool, [key, stop, setup = std::move(setup), body = std::move(body), error]() mutable {
        try {
            const Job job(stop);
            job.throwIfStopped();
            SqlConnection &db = connectionFor(key, setup);
            db.setStopFlag(stop.get());
            struct Clear {
                SqlConnection &db;
                ~Clear() { db.setStopFlag(nullptr); }
            } clear{db};
            body(db, job);
        } catch (...) {
            *error = std::current_exception();
        }
        // The inputs go with the task, here on the worker.
        body = nullptr;
        setup = nullptr;
    });
}

void SqlWorker::closeFile(const QString &path) {
    WorkerState &s = state();
    const QString key = keyOf(path);
    StopFlag stop;
    {
        QMutexLocker lock(&s.mutex);
        if (s.inlineTasks) return;
        stop = s.stops.take(key);
    }
    if (!stop) return; // no task ever ran on this file
    stop->store(true);
    const std::string name = key.toStdString();
    runOnWorkerAndWait([name] { closeOnWorker(name); });
}

void SqlWorker::shutdown() {
    WorkerState &s = state();
    {
        QMutexLocker lock(&s.mutex);
        for (const StopFlag &stop : std::as_const(s.stops)) stop->store(true);
        s.stops.clear();
        s.routineAdded = false;
    }
    runOnWorkerAndWait([] {
        auto &connections = state().connections;
        for (auto &entry : connections) entry.second->closeBeside();
        connections.clear();
    });
}

bool SqlWorker::checkpointOnWorker(const QString &path) {
    WorkerState &s = state();
    const QString key = keyOf(path);
    StopFlag stop;
    {
        QMutexLocker lock(&s.mutex);
        if (s.inlineTasks) return false;
        stop = s.stops.value(key); // set once a task ran on the file, until it closes
        if (!stop) return false;
        if (s.checkpoints.contains(key)) return true;
        s.checkpoints.insert(key);
    }
    const std::string name = key.toStdString();
    s.pool.start([key, name, stop] {
        {
            QMutexLocker lock(&state().mutex);
            state().checkpoints.remove(key);
        }
        if (stop->load()) return;
        auto &connections = state().connections;
        auto it = connections.find(name);
        if (it == connections.end() || it->second->isClosed()) return;
        // A commit of the worker within the pause: the checkpoint waits for a pause from now
        // (the shared connection's timer, which may fire a little early, is started again;
        // skipping it alone would lose the checkpoint).
        if (it->second->committedLately()) SqlConnection::restartIdleCheckpointLater(it->second->m_path);
        else it->second->passiveCheckpoint();
    });
    return true;
}

void SqlWorker::setInlineForTests(bool inlineTasks) {
    WorkerState &s = state();
    QMutexLocker lock(&s.mutex);
    s.inlineTasks = inlineTasks;
}
