#pragma once
// The Tools tab: a switch per offered built-in tool and per configured MCP server (an
// inactive server's switch disabled), each change handed back at once with its whole map,
// and the entry to the chat's notebook page. The lists load when the screen opens.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>

class ChatSettingsHost;
class ChatToolCatalogue;
class QLabel;
class QPushButton;
class QVBoxLayout;

class ChatToolsTab : public QWidget {
    Q_OBJECT
public:
    ChatToolsTab(ChatSettingsHost *page, QWidget *parent);
    ~ChatToolsTab() override;

    // Not awaited by the screen; rebuilds the tab when done.
    QCoro::Task<> load();
    void refresh();

private:
    void setTool(const QString &name, bool on);
    void setServer(const QString &id, const QString &name, bool on);
    void openNotebook();

    ChatSettingsHost *m_page;
    std::shared_ptr<ChatToolCatalogue> m_catalogue;
    QVBoxLayout *m_toolRows = nullptr;
    QVBoxLayout *m_serverRows = nullptr;
    QPushButton *m_notebook = nullptr;
};
