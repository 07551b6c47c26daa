#pragma once
// The page cache of every connection to the application's database: the shared one at each
// open, the database worker's and a bulk writer's beside it.

class SqlConnection;

class DbPageCache {
public:
    DbPageCache() = delete;

    static void apply(SqlConnection &db);
};
