#pragma once
// What the MCP page tests share: a window with a navigator and toast host, the current
// toast, dialogs by name, stored rows and a database trigger that refuses a kind of write.

#include "TaskWait.h"
#include "TestKit.h"
#include "core/Json.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/StorageService.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QVBoxLayout>
#include <memory>
#include <vector>

namespace McpTest {

inline QString toast() {
    return ToastUtils::host() && ToastUtils::host()->current() ? ToastUtils::host()->current()->message() : QString();
}

inline QDialog *dialog(const QString &name) {
    QDialog *found = nullptr;
    TestKit::waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == name && d->isVisible()) found = d;
        return found != nullptr;
    });
    return found;
}

inline bool dialogOpen(const QString &name) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == name && d->isVisible()) return true;
    return false;
}

inline bool click(QWidget *root, const QString &name) {
    auto *b = root ? root->findChild<QAbstractButton *>(name) : nullptr;
    if (!b || !b->isEnabled()) return false;
    b->click();
    return true;
}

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

// A window with a toast host and a navigator filling it.
class Host {
public:
    Host() {
        window = std::make_unique<QWidget>();
        window->resize(720, 900);
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        nav = new AppNavigator(window.get());
        column->addWidget(nav);
        ToastUtils::mount(new ToastHost(window.get()));
        window->show();
    }
    ~Host() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w)) w->deleteLater();
        ToastUtils::clearSnackBars();
        ToastUtils::mount(nullptr);
        window.reset();
    }
    std::unique_ptr<QWidget> window;
    AppNavigator *nav = nullptr;
};

} // namespace McpTest
