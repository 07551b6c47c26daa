/*
 * Shows a saved file to the user by way of the desktop's file manager and checks each way this can
 * go. On a private session bus no file manager answers at first, so reveal() falls back to opening
 * the parent folder through the fake URL launcher. The last test puts a fake file manager on that
 * bus and takes it off again, so the tests before it depend on the name being free.
 */
#include "Fakes.h"
#include "PrivateSessionBus.h"
#include "TestKit.h"
#include "core/LogHandler.h"
#include "platform/FileReveal.h"
#include "platform/PlatformErrors.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

// Stands in for the desktop's file manager on a private session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // The URIs of all calls, in the order they came in.
    QStringList shown;
public slots:
    // The slot's name and argument types form the D-Bus method, so they must stay as the interface
    // has them.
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
        // Skipping here skips the whole class, not just one test.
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

    // Neither a file manager nor the folder can be opened: the file was written all the same,
    // so no platform error (the red "System operation failed" toast), one warning line.
    void failingRevealIsLoggedOnce() {
        QStringList reports;
        PlatformErrors::setHandler(
            [&](const QString &where, const QString &message) { reports << where + ": " + message; });
        QStringList lines;
        setLogCapture([&](const QString &line) { lines << line; });
        TestKit::urlLauncher().canOpenResult = false;
        QVERIFY(TestKit::runTask(FileReveal::instance().reveal(QStringLiteral("/tmp/gone/a.json"))));
        // The launcher, the log capture and the error handler are put back before the checks, so a
        // failed check cannot leave them changed or pointing at these locals.
        TestKit::urlLauncher().canOpenResult = true;
        setLogCapture({});
        PlatformErrors::setHandler(nullptr);
        QCOMPARE(reports, QStringList());
        const QStringList revealLines = lines.filter(QStringLiteral("FileReveal"));
        QCOMPARE(revealLines.size(), 1);
        QVERIFY2(revealLines[0].contains(QStringLiteral("cannot show /tmp/gone/a.json")), qPrintable(revealLines[0]));
        QVERIFY2(!revealLines[0].contains(QStringLiteral("Stack")), qPrintable(revealLines[0]));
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
        // The path goes out as an encoded file URI: the space in "x y" becomes %20. The launcher
        // must stay unused, as the fallback is for a missing file manager.
        QCOMPARE(manager.shown, QStringList{QStringLiteral("file:///tmp/x%20y/b.png")});
        QVERIFY(TestKit::urlLauncher().opened.isEmpty());
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    }
};

KOVRA_TEST_MAIN(TestFileReveal)
#include "tst_file_reveal.moc"
