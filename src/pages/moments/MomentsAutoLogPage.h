#pragma once
// The background log page of the moments scheduler (route "/moments_auto_log", no
// arguments): a full page with a back arrow, the title and a Clear action; its body shows
// the newest lines of MomentsAutoLog (at most 100, oldest at the top) as selectable text
// under their count, or "No background logs". Clear empties the log at once, without asking.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

class MomentsAutoLogPage : public QWidget {
    Q_OBJECT
public:
    static const QString kRoute;

    explicit MomentsAutoLogPage(QWidget *parent = nullptr);

    static void registerRoute();
    // Opens the page on the navigator that holds the context; resumes once it is closed.
    static QCoro::Task<> show(QWidget *context);

    // Builds the body again from the log's newest lines.
    void rebuild();
    // The Clear action: empties the log, rebuilds and confirms with a toast.
    void clearLog();

    QToolButton *clearButton() const { return m_clear; }
    // The count above the lines ("100 logs"), empty while there is none.
    QString countText() const;
    // The lines the page shows, top to bottom.
    QStringList shownLines() const;

private:
    void fillLines(QVBoxLayout *column, const QStringList &lines);

    QToolButton *m_clear = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QWidget *m_content = nullptr;
    QLabel *m_count = nullptr;
};
