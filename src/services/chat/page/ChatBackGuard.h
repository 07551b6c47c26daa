#pragma once
// The chat page's guard against leaving by accident: the first back press (a key, the mouse's
// back button) arms it, a second one within ten seconds (by the application clock) leaves; a
// click of the page's own back button is deliberate and leaves at once. A running request
// blocks leaving either way.

#include <QObject>
#include <QTimer>

class ChatBackGuard : public QObject {
    Q_OBJECT
public:
    static constexpr int kWindowMs = 10000;

    enum class Outcome {
        Leave, // armed and nothing runs: the page may close
        Armed, // first press: "Press again to exit chat"
        Busy   // a request runs: "Processing request, please wait…", no arming
    };

    explicit ChatBackGuard(QObject *parent = nullptr);

    // One back press; `requesting` is whether a model request of the page runs.
    Outcome press(bool requesting);
    // One click of the on-screen back button: Leave unless a request runs (Busy).
    Outcome click(bool requesting);
    bool isArmed() const;
    void disarm();

signals:
    void armedChanged(bool armed);

private:
    void arm();

    qint64 m_armedAtMs = -1;
    QTimer m_timer;
};
