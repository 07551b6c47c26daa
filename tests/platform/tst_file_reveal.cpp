#include "Fakes.h"
#include "PrivateSessionBus.h"
#include "TestKit.h"
#include "platform/FileReveal.h"
#include "platform/PlatformErrors.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

// Stands in for the desktop's file manager on a private session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList &uris, const QString &startupId) {
        Q_UNUSED(startupId);
        shown << uris;
    }
};

class TestFileReveal : public QObject {
    Q_OBJECT
    PrivateSessionBus m_bus;

private slots:
    void initTestCase() {
        if (!PrivateSessionBus::available()) QSKIP("no dbus-daemon");
        QVERIFY(m_bus.start());
        FileReveal::replace(nullptr); // the desktop form, on our private bus
    }
    void cleanupTestCase() { m_bus.stop(); }

    void withoutFileManagerOpensParentFolder() {
        TestKit::urlLauncher().opened.clear();
        QVERIFY(TestKit::runTask(FileReveal::instance().reveal(QStringLiteral("/tmp/some folder/a.json"))));
        QCOMPARE(TestKit::urlLauncher().opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/some folder"))});
    }

    // Neither a file manager nor the folder can be opened: reported once, not lost in a log.
    void failingRevealIsReported() {
        QStringList reports;
        PlatformErrors::setHandler(
            [&](const QString &where, const QString &message) { reports << where + ": " + message; });
        TestKit::urlLauncher().canOpenResult = false;
        QVERIFY(TestKit::runTask(FileReveal::instance().reveal(QStringLiteral("/tmp/gone/a.json"))));
        TestKit::urlLauncher().canOpenResult = true;
        PlatformErrors::setHandler(nullptr);
        QCOMPARE(reports, QStringList{QStringLiteral("revealFile: cannot open /tmp/gone")});
    }

    void reachesShowItems() {
        FakeFileManager manager;
        auto bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportAllSlots));
        TestKit::urlLauncher().opened.clear();
        QVERIFY(TestKit::runTask(FileReveal::instance().reveal(QStringLiteral("/tmp/x y/b.png"))));
        QCOMPARE(manager.shown, QStringList{QStringLiteral("file:///tmp/x%20y/b.png")});
        QVERIFY(TestKit::urlLauncher().opened.isEmpty());
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    }
};

KOVRA_TEST_MAIN(TestFileReveal)
#include "tst_file_reveal.moc"
