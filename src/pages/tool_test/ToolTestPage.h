#pragma once
// The tool test page of one chat in agent mode (route "/tool_test", arguments chatId and
// api): the tabs "Tools" and "MCPs" with their tool lists, one prompt box with the normal and
// the stream test (Ctrl+Enter runs the normal one), and the colour-coded log of every step,
// which follows its end. Initialisation starts when the page is first shown; leaving the
// page cancels what still runs.

#include "core/Json.h"
#include "services/tool_test/ToolTestSession.h"

#include <QString>
#include <QWidget>

class QLabel;
class QListView;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabBar;
class QVariantAnimation;
class Spinner;
class ToolTestLogModel;

class ToolTestPage : public QWidget {
    Q_OBJECT
public:
    ToolTestPage(QString chatId, Json apiConfig,
                 ToolTestSession::Catalogue catalogue = ToolTestSession::Catalogue::toolService(),
                 QWidget *parent = nullptr);
    ~ToolTestPage() override;

    // The route "/tool_test" and the chat page's `tool_test` command.
    static void registerFeature();

    ToolTestSession *session() const { return m_session; }
    ToolTestLogModel *logModel() const { return m_model; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runTest(bool stream);
    void refreshTools();
    void refreshBusy();
    void followEnd();

    QString m_chatId;
    ToolTestSession *m_session = nullptr;
    ToolTestLogModel *m_model = nullptr;
    QTabBar *m_tabs = nullptr;
    QLabel *m_toolsHeading = nullptr;
    QListWidget *m_toolList = nullptr;
    QPlainTextEdit *m_prompt = nullptr;
    QPushButton *m_normal = nullptr;
    QPushButton *m_stream = nullptr;
    Spinner *m_spinner = nullptr;
    QListView *m_log = nullptr;
    QVariantAnimation *m_scroll = nullptr;
    bool m_started = false;
    bool m_followPending = false;
};
