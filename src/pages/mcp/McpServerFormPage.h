#pragma once
// The form that adds an MCP server or edits one: name, URL, HTTP headers and the active
// switch, a real connection test, and (when adding) an import from a pasted JSON server
// configuration. A page on its opener's navigator: a successful save calls `onSaved` and
// closes it; the back button (Esc) leaves without saving. Ctrl+S saves.

#include "services/mcp/McpServerConfig.h"
#include "services/mcp/McpServerForm.h"
#include "services/mcp/McpServerTestResult.h"

#include "widgets/layout/FormScreen.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class Spinner;

class McpServerFormPage : public FormScreen {
    Q_OBJECT
public:
    // No server: add mode. `headers` are the server's header rows in their stored order.
    McpServerFormPage(std::optional<McpServerConfig> server, QList<McpServerForm::HeaderRow> headers,
                      std::function<void()> onSaved, QWidget *parent = nullptr);

    bool isEditing() const { return m_server.has_value(); }
    bool isSaving() const { return m_saving; }
    bool isTesting() const { return m_testing; }
    QList<McpServerForm::HeaderRow> headerRows() const { return m_headers; }
    std::optional<McpServerTestResult> testResult() const { return m_result; }

    QCoro::Task<> saveServer();
    QCoro::Task<> testConnection();
    QCoro::Task<> showJsonImportDialog();
    void importFromJson(const QString &text);
    void addHeader();
    void removeHeader(int index);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuildHeaders();
    void updateStates();
    void showResult();
    QWidget *card(const QString &title, QWidget *parent, QVBoxLayout **body, QToolButton *action = nullptr);

    std::optional<McpServerConfig> m_server;
    QList<McpServerForm::HeaderRow> m_headers;
    std::function<void()> m_onSaved;
    bool m_saving = false;
    bool m_testing = false;
    std::optional<McpServerTestResult> m_result;

    QToolButton *m_import = nullptr;
    QPushButton *m_save = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_nameError = nullptr;
    QLineEdit *m_url = nullptr;
    QLabel *m_urlError = nullptr;
    QCheckBox *m_active = nullptr;
    QVBoxLayout *m_headerList = nullptr;
    QWidget *m_headersEmpty = nullptr;
    QPushButton *m_test = nullptr;
    Spinner *m_testSpinner = nullptr;
    QFrame *m_resultBox = nullptr;
    QLabel *m_resultIcon = nullptr;
    QLabel *m_resultMessage = nullptr;
    QLabel *m_resultDetail = nullptr;
    QPushButton *m_submit = nullptr;
};
