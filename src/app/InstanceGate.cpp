#include "app/InstanceGate.h"

#include "platform/DataFolderLock.h"
#include "platform/DataRoot.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cstdio>

namespace {

// What a later start sends and what the holder answers, one line each.
constexpr char kShowRequest[] = "show";
constexpr char kShownAnswer[] = "shown";
constexpr qint64 kLongestLine = 64;
constexpr int kConnectMs = 1000;
// The holder answers from its event loop, which runs once its window is built: a start-up on
// a busy machine may take a while.
constexpr int kAnswerMs = 15000;
// A holder listens just after taking the lock: one not listening after this long is not
// starting but stuck (or on another machine).
constexpr int kListenMs = 5000;
// A start writes its pid into the lock file just after making it: a file with no holder to
// read, no lock on it and no one answering that stays so this long is a crash's leftover.
constexpr int kGraceMs = 1000;
// How long a start waits for another that is replacing a leftover lock.
constexpr int kSettleMs = 10000;
constexpr int kPollMs = 50;

void printLine(const QString &text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// A screen where someone can answer a message box (not the offscreen or minimal platform).
bool canShowBox() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

InstanceGate::InstanceGate(QObject *parent) : QObject(parent) {}

InstanceGate::~InstanceGate() {
    if (m_server) m_server->close();
}

QString InstanceGate::inUseText(const QString &folder) {
    const QString shown = QDir::toNativeSeparators(folder);
    return QStringLiteral("数据文件夹 %1 正在被另一个运行中的 Kovra 使用。请使用那个窗口，或先关闭它再启动。\n"
                          "The data folder %1 is in use by another running Kovra. Use its window, or close it "
                          "before starting again.")
        .arg(shown);
}

QString InstanceGate::shownText(const QString &folder) {
    const QString shown = QDir::toNativeSeparators(folder);
    return QStringLiteral("Kovra 已在数据文件夹 %1 上运行，已将它的窗口显示在前面。\n"
                          "Kovra is already running on the data folder %1; its window was brought to the front.")
        .arg(shown);
}

QString InstanceGate::blockedText(const QString &folder, const QString &lockFile, DataFolderLock::Blocker blocker,
                                  const QString &removeError) {
    QString zh, en;
    switch (blocker) {
    case DataFolderLock::Blocker::Folder:
        zh = QStringLiteral("是一个文件夹");
        en = QStringLiteral("is a folder");
        break;
    case DataFolderLock::Blocker::NotAFile:
        zh = QStringLiteral("不是普通文件（是链接或其他特殊文件）");
        en = QStringLiteral("is not a plain file (a link or another special file)");
        break;
    case DataFolderLock::Blocker::CannotDelete:
        zh = QStringLiteral("无法删除（%1）").arg(removeError);
        en = QStringLiteral("cannot be deleted (%1)").arg(removeError);
        break;
    case DataFolderLock::Blocker::None:
        zh = QStringLiteral("正在被另一个启动替换，但它一直没有完成");
        en = QStringLiteral("is being replaced by another start that does not finish");
        break;
    }
    return QStringLiteral("无法使用数据文件夹 %1：它的锁文件 %2 %3，因此无法移除或替换。没有运行中的 Kovra "
                          "持有它：请删除 %2（并确保数据文件夹可写），然后再启动 Kovra。\n"
                          "The data folder %1 cannot be used: its lock file %2 %4, so it cannot be removed or "
                          "replaced. No running Kovra holds it: delete %2 (and make sure the data folder can be "
                          "written), then start Kovra again.")
        .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(lockFile), zh, en);
}

bool InstanceGate::claim() {
    const QString folder = DataRoot::documentsRoot();
    QElapsedTimer started;
    started.start();
    // Since a live holder was first seen, and since the lock was first seen with no holder
    // to read or lock.
    QElapsedTimer liveSince, unprovenSince;
    const auto ask = [&folder] {
        // Named anew each time: a holder that is starting may be making the private temporary
        // folder that holds the socket just now.
        const QString name = DataFolderLock::serverName(folder);
        return name.isEmpty() ? Answer::NotListening : askHolder(name);
    };
    for (;;) {
        auto lock = std::make_unique<DataFolderLock>(folder);
        DataFolderLock::State state = lock->state();
        if (state == DataFolderLock::State::Unproven || state == DataFolderLock::State::Abandoned) {
            liveSince.invalidate();
            // A holder that answers is alive, whatever its file holds.
            if (ask() == Answer::Shown) return shown(folder);
            if (!unprovenSince.isValid()) unprovenSince.start();
            if (state == DataFolderLock::State::Abandoned ||
                std::max(unprovenSince.elapsed(), lock->lockFileAgeMs()) >= kGraceMs)
                state = lock->takeOver();
        } else {
            unprovenSince.invalidate();
        }
        switch (state) {
        case DataFolderLock::State::Held: return hold(std::move(lock));
        case DataFolderLock::State::NotMade:
            // No lock file can be made (a folder that cannot be written): nothing there can be
            // changed either, so the start goes on and says what fails where it fails.
            return true;
        case DataFolderLock::State::Blocked:
            return refuse(blockedText(folder, lock->path(), lock->blocker(), lock->removeError()), kBlockedExitCode);
        case DataFolderLock::State::HeldElsewhere: {
            if (!liveSince.isValid()) liveSince.start();
            lock.reset();
            const Answer answer = ask();
            if (answer == Answer::Shown) return shown(folder);
            // A live holder that does not answer, or is not listening in time, uses the folder.
            if (answer == Answer::Silent || liveSince.elapsed() >= kListenMs)
                return refuse(inUseText(folder), kInUseExitCode);
            break;
        }
        case DataFolderLock::State::Unproven:
        case DataFolderLock::State::Abandoned:
            // Still young, or another start is replacing it and holds it next.
            if (started.elapsed() >= kSettleMs)
                return refuse(blockedText(folder, lock->path(), DataFolderLock::Blocker::None), kBlockedExitCode);
            break;
        }
        lock.reset();
        QThread::msleep(kPollMs);
    }
}

bool InstanceGate::hold(std::unique_ptr<DataFolderLock> lock) {
    const QString folder = lock->folder();
    m_lock = std::move(lock);
    // The user's private temporary folder holds the socket.
    DataRoot::temporaryRoot();
    listen(DataFolderLock::serverName(folder));
    return true;
}

bool InstanceGate::shown(const QString &folder) {
    printLine(shownText(folder));
    m_exitCode = 0;
    return false;
}

bool InstanceGate::refuse(const QString &text, int exitCode) {
    printLine(text);
    if (canShowBox()) QMessageBox::warning(nullptr, QStringLiteral("Kovra"), text);
    m_exitCode = exitCode;
    return false;
}

InstanceGate::Answer InstanceGate::askHolder(const QString &name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kConnectMs)) return Answer::NotListening;
    socket.write(QByteArray(kShowRequest) + '\n');
    if (!socket.waitForBytesWritten(kConnectMs)) return Answer::Dropped;
    QElapsedTimer waited;
    waited.start();
    while (!socket.canReadLine()) {
        const int left = kAnswerMs - int(waited.elapsed());
        if (left <= 0) return Answer::Silent;
        if (!socket.waitForReadyRead(left))
            return socket.state() == QLocalSocket::ConnectedState ? Answer::Silent : Answer::Dropped;
    }
    return socket.readLine(kLongestLine).trimmed() == kShownAnswer ? Answer::Shown : Answer::Dropped;
}

void InstanceGate::listen(const QString &name) {
    if (name.isEmpty()) {
        qWarning() << "InstanceGate - no private temporary folder: a later start cannot show this window";
        return;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a holder that did not end cleanly: this process holds the lock now.
    if (!m_server->listen(name)) {
        QLocalServer::removeServer(name);
        m_server->listen(name);
    }
    if (!m_server->isListening()) {
        qWarning().noquote() << "InstanceGate - cannot listen on" << name << ":" << m_server->errorString();
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] { answer(peer); });
            if (peer->canReadLine()) answer(peer);
        }
    });
}

void InstanceGate::answer(QLocalSocket *peer) {
    if (!peer->canReadLine()) {
        // Nothing but a request is expected: a peer that sends more without a line goes.
        if (peer->bytesAvailable() > kLongestLine) peer->abort();
        return;
    }
    const QByteArray line = peer->readLine(kLongestLine).trimmed();
    if (line != kShowRequest) {
        peer->abort();
        return;
    }
    showWindow();
    peer->write(QByteArray(kShownAnswer) + '\n');
    peer->disconnectFromServer();
    emit peerAnswered();
}

void InstanceGate::showWindow() {
    QWidget *window = m_window.data();
    // Before start-up shows it, the window comes up by itself.
    if (!window || !window->isVisible()) return;
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}
