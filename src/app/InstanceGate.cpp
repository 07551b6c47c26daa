#include "app/InstanceGate.h"

#include "platform/DataFolderLock.h"
#include "platform/DataRoot.h"

#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QWidget>
#include <cstdio>

namespace {

// What a later start sends and what the holder answers, one line each.
constexpr char kShowRequest[] = "show";
constexpr char kShownAnswer[] = "shown";
constexpr qint64 kLongestLine = 64;
constexpr int kConnectMs = 1000;
// The holder answers from its event loop: a busy start-up may take a moment.
constexpr int kAnswerMs = 3000;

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

bool InstanceGate::claim() {
    const QString folder = DataRoot::documentsRoot();
    m_lock = std::make_unique<DataFolderLock>(folder);
    if (m_lock->isHeld()) {
        // The user's private temporary folder holds the socket.
        DataRoot::temporaryRoot();
        listen(DataFolderLock::serverName(folder));
        return true;
    }
    if (!m_lock->heldElsewhere()) {
        // No lock file can be made (a folder that cannot be written): nothing there can be
        // changed either, so the start goes on and says what fails where it fails.
        return true;
    }
    const QString name = DataFolderLock::serverName(folder);
    m_lock.reset();
    if (!name.isEmpty() && askHolder(name)) {
        printLine(shownText(folder));
        m_exitCode = 0;
        return false;
    }
    const QString text = inUseText(folder);
    printLine(text);
    if (canShowBox()) QMessageBox::warning(nullptr, QStringLiteral("Kovra"), text);
    m_exitCode = kInUseExitCode;
    return false;
}

bool InstanceGate::askHolder(const QString &name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kConnectMs)) return false;
    socket.write(QByteArray(kShowRequest) + '\n');
    if (!socket.waitForBytesWritten(kConnectMs)) return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kAnswerMs)) return false;
    }
    return socket.readLine(kLongestLine).trimmed() == kShownAnswer;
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
