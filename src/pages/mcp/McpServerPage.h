#pragma once
// The list of the user's MCP servers (route "/creator/mcp"): one card per server with its
// name, address and active switch. A card dragged to the right asks to delete the server
// (the word "delete" typed to confirm), dragged to the left opens the form; the same through
// the card's hover buttons, its context menu, Enter (edit) and Delete. The add button opens
// the form for a new server; a form that saved reloads the list.

#include "core/Json.h"
#include "services/mcp/McpServerConfig.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <optional>

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

class McpServerPage : public QWidget {
    Q_OBJECT
public:
    explicit McpServerPage(QWidget *parent = nullptr);

    // The route "/creator/mcp".
    static void registerFeature();

    bool isLoaded() const { return !m_loading; }
    QList<McpServerConfig> servers() const;

    QCoro::Task<> loadServers();
    QCoro::Task<> toggleServerActive(QString id);
    // True when the server was deleted.
    QCoro::Task<bool> deleteServer(QString id);
    QCoro::Task<> navigateToAddServer();
    QCoro::Task<> navigateToEditServer(QString id);

signals:
    void loaded();

private:
    struct Entry {
        McpServerConfig server;
        Json row; // as stored (the headers in their stored order)
    };
    void rebuild();
    QWidget *buildCard(const Entry &entry);
    void showCardMenu(const QString &id, const QPoint &globalPos);
    const Entry *entryById(const QString &id) const;
    QCoro::Task<> openForm(std::optional<Entry> entry);

    QStackedWidget *m_stack = nullptr;
    QWidget *m_progress = nullptr;
    QWidget *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;

    QList<Entry> m_entries;
    bool m_loading = true;
};
