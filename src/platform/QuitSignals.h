#pragma once
// The termination signals (SIGTERM, SIGINT) as a Qt signal on the event loop, so that the
// application ends as its window's close ends it (the folder's lock and socket released, the
// temporary files of its pages removed) instead of dying on the spot. The handler does one
// write(2) of a byte into a socket pair, which is async-signal-safe; a QSocketNotifier on the
// other end emits requested(). It is installed with SA_RESETHAND: a second signal ends the
// process at once, for an end that hangs. A signal that was ignored when the process started
// (a background job's SIGINT) stays ignored. One instance per process; only on Unix.

#include <QObject>

class QSocketNotifier;

class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override; // the signals' default handling again

signals:
    // On the event loop, once for the signals that came since the last time.
    void requested(int signalNumber);

private:
    QSocketNotifier *m_notifier = nullptr;
};
