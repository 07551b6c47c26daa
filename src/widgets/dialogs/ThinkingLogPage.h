#pragma once
// The reasoning log as a full page on a nearly black ground: a close button, the title in a
// pill, copy-all and clear; under the bar a strip with the screen's heading and the line
// count; then every line of ThinkingLog as a selectable card in log order (oldest first), or
// "No thinking log, please send message first". It reads the log when built and after a
// clear; lines logged while it is open show at its next rebuild.
//
// Object names: the page "ThinkingLogPage", its buttons "ThinkingLogCopy" and
// "ThinkingLogClear", the count "ThinkingLogCount", the empty text "ThinkingLogEmpty", each
// line "ThinkingLogLine"; the clear question "ThinkingLogClearDialog".

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

class ThinkingLogPage : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString title;   // in the pill
        QString heading; // on the strip's left
    };
    explicit ThinkingLogPage(Texts texts, QWidget *parent = nullptr);

    // Opens the page on the navigator that holds the context; resumes once it is closed.
    static QCoro::Task<> show(QWidget *context, Texts texts);

    void rebuild();
    // Copies the joined lines, or warns that there are none.
    void copyAll();
    // Asks, then empties the log and rebuilds.
    QCoro::Task<> askClear();

    // The same for any screen of the log: copies every line, or warns that there are none.
    static void copyLogs();
    // Asks with the dialog `name`, its question and its yes text (in the error colour); true
    // when the log was emptied (and told).
    static QCoro::Task<bool> clearLogs(QWidget *parent, QString name, QString question, QString yesText);

    QStringList shownLines() const;
    QString countText() const;

private:
    Texts m_texts;
    QLabel *m_count = nullptr;
    QVBoxLayout *m_list = nullptr;
};
