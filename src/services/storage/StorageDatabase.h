#pragma once
// The database of one storage facade: a database service of its own, created at its first
// use and opened (created or upgraded) once per facade. The stores that keep rows share it,
// so that one facade opens the file once however many of its stores reach it.
#include <QCoro/QCoroTask>
#include <memory>

class DbService;

class StorageDatabase {
public:
    // `reopens`: a database held for long opens the file again when another holder closed the
    // shared connection meanwhile (a restore does), as a new one would; else such a close
    // fails its next statement.
    explicit StorageDatabase(bool reopens = false);
    ~StorageDatabase();
    StorageDatabase(const StorageDatabase &) = delete;
    StorageDatabase &operator=(const StorageDatabase &) = delete;

    // Opens the database at the first call; a failed open throws and the next call tries again.
    QCoro::Task<> ensureInitialized();
    // The database service (created at the first call; it opens the file at its first use).
    DbService &service();

private:
    std::unique_ptr<DbService> m_service;
    bool m_opened = false;
    bool m_reopens = false;
};
