#pragma once
// The start's claim on its data folder, before anything reads or cleans it (preferences, the
// restore's recovery, the database, the temporary folder). The first Kovra of a folder holds
// its lock (DataFolderLock) and listens on the folder's local socket; a later start on the
// same folder asks the holder to show its window and ends. A holder that is still starting
// (it has made the lock and not yet written it, or not yet listening, or not yet answering)
// is waited for, a few seconds at most; only a live holder that still does not answer makes
// the later start say that the folder is in use by another running Kovra. Either way the
// later start creates or removes nothing in the folder or its temporary folder. A lock that
// no live process holds is taken over (a crash's empty or unreadable file once it has stayed
// so a moment and nobody answers on the socket); a lock that cannot be removed or replaced (a
// folder of that name, a file in a folder that cannot be written) is named with its path and
// what to do, and the start ends. What the later start tells goes to stderr, and into a
// message box where a screen can show one, in both languages. Starts on other folders run
// side by side.

#include "platform/DataFolderLock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QWidget;

class InstanceGate : public QObject {
    Q_OBJECT
public:
    explicit InstanceGate(QObject *parent = nullptr);
    ~InstanceGate() override; // releases the folder

    // Takes the documents root for this process, waiting a few seconds at most for a holder
    // that is starting. False when another running Kovra holds it (its window was asked to the
    // front, or the user was told) or its lock cannot be replaced (the user was told); end with
    // exitCode() then.
    bool claim();
    // 0 when the holder showed its window, kInUseExitCode when it did not answer,
    // kBlockedExitCode when the lock cannot be removed or replaced.
    int exitCode() const { return m_exitCode; }
    static constexpr int kInUseExitCode = 3;
    static constexpr int kBlockedExitCode = 4;

    // The window that a later start brings to the front (restored when minimised, raised and
    // activated); until it is shown, a later start only ends.
    void setWindow(QWidget *window) { m_window = window; }

    // "The data folder <folder> is in use by another running Kovra …", Chinese and English.
    static QString inUseText(const QString &folder);
    // What a later start prints when the holder showed its window, Chinese and English.
    static QString shownText(const QString &folder);
    // "The data folder <folder> cannot be used: its lock file <lock> …", naming what is in the
    // way (blocker; the system's words when deleting failed) and what to do, Chinese and English.
    static QString blockedText(const QString &folder, const QString &lockFile, DataFolderLock::Blocker blocker,
                               const QString &removeError = QString());

signals:
    // A later start's request was answered (its window shown when there was one).
    void peerAnswered();

private:
    enum class Answer {
        Shown,        // the holder showed its window
        NotListening, // no one listens on the socket (yet)
        Dropped,      // the holder went before it answered
        Silent        // connected, and no answer came in time
    };
    bool hold(std::unique_ptr<DataFolderLock> lock);
    // Says that the holder showed its window, and ends with 0.
    bool shown(const QString &folder);
    // Tells the user (stderr, a message box where possible) and ends with the code.
    bool refuse(const QString &text, int exitCode);
    void listen(const QString &name);
    void answer(QLocalSocket *peer);
    void showWindow();
    // Asks the folder's holder to show its window.
    static Answer askHolder(const QString &name);

    std::unique_ptr<DataFolderLock> m_lock;
    QLocalServer *m_server = nullptr;
    QPointer<QWidget> m_window;
    int m_exitCode = 0;
};
