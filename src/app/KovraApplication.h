#pragma once
// The application object: its event delivery is guarded by the framework error hook, and
// item lists get mouse-drag scrolling when they are first polished.

#include <QApplication>

class KovraApplication : public QApplication {
    Q_OBJECT
public:
    KovraApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Gives a list view mouse-drag scrolling (lists without drag and drop only).
void enableDragScrolling(QObject *widget);
