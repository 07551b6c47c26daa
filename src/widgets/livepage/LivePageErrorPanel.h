#pragma once
// The script errors of an open LivePage as a small panel: the title "JS Errors", Copy (every
// kept error, one a line; "No errors" when there is none) and Clear (empties the list and
// asks to be closed), then the first 50 errors, one red line each.

#include <QFrame>

class LivePageErrors;
class QListWidget;

class LivePageErrorPanel : public QFrame {
    Q_OBJECT
public:
    LivePageErrorPanel(LivePageErrors &errors, QWidget *parent = nullptr);

    // Copies every kept error to the clipboard with the toast "Copied" ("No errors" when empty).
    void copyAll();
    void refresh();

signals:
    void closeRequested();

private:
    LivePageErrors &m_errors;
    QListWidget *m_list = nullptr;
};
