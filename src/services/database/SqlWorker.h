#pragma once
// The database worker: one thread beside the event loop for bulk work (storing an imported
// or merged chat, re-filing many notebook entries, index slices, searches beyond one page).
// Tasks run one after another in the order they were given, each on the worker's own
// connection to its file (SqlConnection::openBeside), and the awaiting coroutine resumes on
// its own thread with the task's value or exception. A task gets immutable inputs by value
// and never touches a QObject of the UI thread; WAL lets the UI thread's connection read
// meanwhile, and its writes wait (busy handler) until the worker's transaction ends.
//
// Closing the shared connection of a file (SqlConnection::close) stops the file's tasks
// first: the running one is interrupted and rolls back, the queued ones fail with "database
// is closed", and the worker's connection closes. Quitting the application stops them all.

#include "services/database/SqlFwd.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class SqlWorker {
public:
    // What a running task may ask: whether its file is being closed (or the application
    // quits). Statements of a stopped task are interrupted by SQLite itself; a loop between
    // statements calls throwIfStopped.
    class Job {
    public:
        explicit Job(std::shared_ptr<const std::atomic<bool>> stop) : m_stop(std::move(stop)) {}
        bool stopRequested() const { return m_stop && m_stop->load(std::memory_order_relaxed); }
        // Throws SqlError "database is closed" once a stop is asked.
        void throwIfStopped() const;

    private:
        std::shared_ptr<const std::atomic<bool>> m_stop;
    };

    template <class R>
    using Body = std::function<R(SqlConnection &, const Job &)>;
    // Called once on each new worker connection (page cache and the like).
    using Setup = std::function<void(SqlConnection &)>;

    // Runs body on the worker against its connection to the file at path (which the
    // registry must hold open: the shared connection made the schema).
    template <class R>
    static QCoro::Task<R> run(QString path, Setup setup, Body<R> body) {
        auto outcome = std::make_shared<Outcome<R>>();
        co_await submit(
            std::move(path), std::move(setup),
            [outcome, body = std::move(body)](SqlConnection &db, const Job &job) {
                if constexpr (std::is_void_v<R>) body(db, job);
                else outcome->value.emplace(body(db, job));
            },
            outcome->error);
        if (*outcome->error) std::rethrow_exception(*outcome->error);
        if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
    }

    // Stops the file's tasks and closes the worker's connection to it; waits for that (the
    // running task's rollback). The next task opens a new connection.
    static void closeFile(const QString &path);
    // Stops every task and closes every worker connection (the application quits); runs by
    // itself when the application object goes. The worker starts again on the next task.
    static void shutdown();
    // Queues a passive checkpoint of the file on the worker's connection when the worker
    // has one (at most one queued per file); false when it has none (checkpoint it here).
    static bool checkpointOnWorker(const QString &path);
    // For tests: run tasks at once on the calling thread, on the registry's shared
    // connection (the path the database took before the worker); false restores the worker.
    static void setInlineForTests(bool inlineTasks);

private:
    template <class R>
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<R>, int, R>> value;
        std::shared_ptr<std::exception_ptr> error = std::make_shared<std::exception_ptr>();
    };
    static QFuture<void> submit(QString path, Setup setup, std::function<void(SqlConnection &, const Job &)> body,
                                std::shared_ptr<std::exception_ptr> error);
};
