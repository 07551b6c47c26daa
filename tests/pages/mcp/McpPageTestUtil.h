#pragma once
// What the MCP page tests share beside the kit's host and steps (WidgetTest): stored rows and
// a database trigger that refuses a kind of write.

#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/Json.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/StorageService.h"

#include <QApplication>
#include <QDialog>
#include <memory>
#include <vector>

namespace McpTest {

using namespace WidgetTest;
// A window with a toast host and a root navigator filling it.
using Host = WidgetTestHost;

inline std::vector<Json> rows() {
    StorageService storage(Preferences::instance());
    return TestKit::wait(storage.mcpServers().getAllMcpServers());
}

inline void store(const Json &row) {
    StorageService storage(Preferences::instance());
    TestKit::wait(storage.mcpServers().insertMcpServer(row));
}

inline Json row(const QString &id, const QString &name, const QString &url, bool active,
                const QString &created = QStringLiteral("2024-01-01T00:00:00.000"), const Json &headers = Json()) {
    return Json{{"id", fromQString(id)},
                {"name", fromQString(name)},
                {"url", fromQString(url)},
                {"headers", headers},
                {"is_active", active ? 1 : 0},
                {"created_at", fromQString(created)},
                {"updated_at", fromQString(created)}};
}

// Makes the database refuse every INSERT, UPDATE or DELETE of mcp_servers.
inline void refuse(const char *operation) {
    DbService db;
    SqlConnectionPtr connection = TestKit::wait(db.database());
    const std::string op(operation);
    connection->execute("CREATE TRIGGER refuse_" + op + " BEFORE " + op +
                        " ON mcp_servers BEGIN SELECT RAISE(ABORT, 'store refused'); END");
}

} // namespace McpTest
