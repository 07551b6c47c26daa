#pragma once
// The Topic tab: leads to the archived topics of the conversation. When the history page
// reports that a topic was loaded into the conversation, the settings screen closes with
// the result true and hands nothing back; any other answer leaves it as it was.

#include <QCoro/QCoroTask>
#include <QWidget>

class ChatSettingsHost;
class QLabel;
class QPushButton;

class ChatTopicTab : public QWidget {
    Q_OBJECT
public:
    ChatTopicTab(ChatSettingsHost *page, QWidget *parent);
    void refresh();
    QCoro::Task<> openHistory();

protected:
    void changeEvent(QEvent *event) override;

private:
    ChatSettingsHost *m_page;
    QLabel *m_text = nullptr;
    QPushButton *m_button = nullptr;
};
