#pragma once
// The reasoning log of story generation and rewriting: a window-filling dark page that lists
// every line of the log, oldest first, in monospace cards whose text can be selected, with
// the number of lines, a copy action (all lines joined by "\n") and a clear action (after a
// question). It shows the log as it was when last drawn.
//
// Object names: "StoryThinkingLogDialog", "StoryThinkingLogClose", "StoryThinkingLogCopy",
// "StoryThinkingLogClear", "StoryThinkingLogCount", "StoryThinkingLogEmpty", the cards
// "StoryThinkingLogLine"; the question "StoryThinkingLogClearDialog" (buttons "…No", "…Yes").

#include <QCoro/QCoroTask>
#include <QDialog>

class QLabel;
class QVBoxLayout;

class StoryThinkingLogDialog : public QDialog {
    Q_OBJECT
public:
    // Opens the dialog over the window of the context; it deletes itself when closed.
    static StoryThinkingLogDialog *openFor(QWidget *context);

    explicit StoryThinkingLogDialog(QWidget *parent = nullptr);

    // Reads the log again and draws it.
    void redraw();
    void copyAll();
    QCoro::Task<> clearAll();

private:
    QLabel *m_count = nullptr;
    QWidget *m_lines = nullptr;
    QVBoxLayout *m_linesColumn = nullptr;
};
