#pragma once
// The chat page's guard against leaving by accident: the first back press arms it, a second
// one within ten seconds (by the application clock) leaves; a running request blocks leaving.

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
    bool isArmed() const;
    void disarm();

signals:
    void armedChanged(bool armed);

private:
    void arm();

    qint64 m_armedAtMs = -1;
    QTimer m_timer;
};
