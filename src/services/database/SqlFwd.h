#pragma once
// The names of the SQLite layer that headers pass around without using: a header that only
// hands a connection on includes this, and the sources that run statements include Sqlite.h.

#include <memory>

class SqlConnection;
using SqlConnectionPtr = std::shared_ptr<SqlConnection>;
