#pragma once
// The start's claim on its data folder, before anything reads or cleans it (preferences, the
// restore's recovery, the database, the temporary folder). The first Kovra of a folder holds
// its lock (DataFolderLock) and listens on the folder's local socket; a later start on the
// same folder asks the holder to show its window and ends, or, when no holder answers, says
// that the folder is in use by another running Kovra (both languages, on stderr and in a
// message box where a screen can show one) and ends. Either way the later start creates or
// removes nothing in the folder or its temporary folder. Starts on other folders run side by
// side.

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class DataFolderLock;
class QLocalServer;
class QLocalSocket;
class QWidget;

class InstanceGate : public QObject {
    Q_OBJECT
public:
    explicit InstanceGate(QObject *parent = nullptr);
    ~InstanceGate() override; // releases the folder

    // Takes the documents root for this process. False when another running Kovra holds it:
    // its window was asked to the front, or the user was told; end with exitCode() then.
    bool claim();
    // 0 when the holder showed its window, kInUseExitCode when it did not answer.
    int exitCode() const { return m_exitCode; }
    static constexpr int kInUseExitCode = 3;

    // The window that a later start brings to the front (restored when minimised, raised and
    // activated); until it is shown, a later start only ends.
    void setWindow(QWidget *window) { m_window = window; }

    // "The data folder <folder> is in use by another running Kovra …", Chinese and English.
    static QString inUseText(const QString &folder);
    // What a later start prints when the holder showed its window, Chinese and English.
    static QString shownText(const QString &folder);

signals:
    // A later start's request was answered (its window shown when there was one).
    void peerAnswered();

private:
    void listen(const QString &name);
    void answer(QLocalSocket *peer);
    void showWindow();
    // Asks the folder's holder to show its window; true when it says it did.
    static bool askHolder(const QString &name);

    std::unique_ptr<DataFolderLock> m_lock;
    QLocalServer *m_server = nullptr;
    QPointer<QWidget> m_window;
    int m_exitCode = 0;
};
