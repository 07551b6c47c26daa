#pragma once
// The Prompt tab: the conversation's own system prompt, the time prompt switch, the time
// variables, and which injected prompts of the status "manual" take part in this
// conversation, by group. Everything reaches the record on Save.

#include "core/Json.h"

#include <QWidget>

class ChatSettingsHost;
class ChatSwitchRow;
class QHBoxLayout;
class QScrollArea;
class QLabel;
class QVBoxLayout;
class TextareaWithFullScreen;

class ChatPromptTab : public QWidget {
    Q_OBJECT
public:
    ChatPromptTab(ChatSettingsHost *page, QWidget *parent);
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildPrompts();
    void rebuildGroups();
    QWidget *buildCard(const Json &prompt);

    ChatSettingsHost *m_page;
    TextareaWithFullScreen *m_systemPrompt = nullptr;
    ChatSwitchRow *m_timePrompt = nullptr;
    QWidget *m_injection = nullptr;
    QScrollArea *m_groupRow = nullptr;
    QHBoxLayout *m_groupChips = nullptr;
    QVBoxLayout *m_cards = nullptr;
};
