#include "platform/FileReveal.h"

#include "platform/Replaceable.h"
#include "platform/UrlLauncher.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroProcess>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {

class SystemFileReveal : public FileReveal {
public:
    QCoro::Task<> reveal(const QString &path) override {
#ifdef Q_OS_WIN
        QString native = path;
        native.replace(QLatin1Char('/'), QLatin1Char('\\'));
        QProcess explorer;
        explorer.start(QStringLiteral("explorer"), {QStringLiteral("/select,"), native});
        co_await qCoro(explorer).waitForFinished(-1);
#else
        QString noManager = QStringLiteral("no session bus");
        auto bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            auto call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
            call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
            const QDBusMessage reply = co_await bus.asyncCall(call, 5000);
            if (reply.type() == QDBusMessage::ReplyMessage) co_return;
            noManager = reply.errorMessage();
        }
        // No file manager on the bus: open the folder that holds the file.
        const QString folder = QFileInfo(path).absolutePath();
        if (UrlLauncher::instance().open(QUrl::fromLocalFile(folder))) {
            qDebug().noquote() << "FileReveal - no file manager answered (" + noManager + "); opened the folder";
            co_return;
        }
        // The file itself was written: a desktop without a file manager or launcher is no
        // failure of the operation that asked, so this is one log line and nothing shown.
        qWarning().noquote() << "FileReveal - cannot show" << path << "(no file manager answered:" << noManager
                             << "- and the folder could not be opened)";
#endif
    }
};

using Slot = Replaceable<FileReveal, SystemFileReveal>;

} // namespace

FileReveal &FileReveal::instance() { return Slot::get(); }
void FileReveal::replace(std::unique_ptr<FileReveal> reveal) { Slot::replace(std::move(reveal)); }
