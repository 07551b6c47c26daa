#pragma once
// The step in which creator mode's screens open the preferences store: one zero-delay turn
// of the event loop (the store itself opens synchronously), so the screens are first shown
// without their storage. Tests may hold the step back to see the screens before it.

#include <QCoro/QCoroTask>
#include <QObject>

class CreatorPrefsStep : public QObject {
    Q_OBJECT
public:
    // Resumes once the store may be used.
    static QCoro::Task<> opened();

    static void setHeldForTests(bool held);

signals:
    void released();

private:
    static CreatorPrefsStep &instance();
    bool m_held = false;
};
