// The first web view of a process run by root: a LivePage overlay or the browser's first
// address, each in a child process of this test whose environment leaves the engine's sandbox
// on and whose root check answers yes. The engine ends a root process that keeps its sandbox
// (status 1); the application turns the sandbox off before the engine starts, says so once in
// its log, and the page loads. The same first views on a display without OpenGL.

#include "LivePageWebTest.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "pages/browser/BrowserPage.h"
#include "platform/WebEngineSandbox.h"
#include "widgets/livepage/LivePageOverlayDialog.h"

#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {
constexpr const char *kChildFlag = "--web-view-child";
constexpr const char *kLoaded = "child: the page loaded";
constexpr const char *kWarning = "Running as root: the web engine's sandbox is turned off";
constexpr const char *kSoftware = "No OpenGL context can be made: web views draw with the software renderer";

// The child: one web view of the given kind, as root when asked; prints what it saw.
int childMain(int argc, char **argv) {
    TestKit::setUpProcess();
    const QString kind = QString::fromLatin1(argc >= 3 ? argv[2] : "");
    if (argc >= 4 && qstrcmp(argv[3], "root") == 0) WebEngineSandbox::setRunningAsRootForTests(true);
    bool loaded = false;
    {
        QWidget window;
        window.resize(480, 800);
        window.show();
        TestKit::FakeHttpServer server;
        if (kind == QLatin1String("overlay")) {
            LivePageOverlayInputs in;
            in.slug = QStringLiteral("root");
            in.name = QStringLiteral("Root");
            in.htmlCode = QStringLiteral("<!DOCTYPE html><html><body><p>root</p></body></html>");
            QPointer<LivePageOverlayDialog> overlay = LivePageOverlayDialog::open(&window, std::move(in));
            QObject::connect(overlay.data(), &LivePageOverlayDialog::pageLoaded, [&loaded](bool ok) { loaded = ok; });
            TestKit::waitFor([&] { return loaded; });
            if (overlay) overlay->close();
            TestKit::waitFor([&] { return overlay.isNull(); });
        } else if (kind == QLatin1String("browser") && server.start()) {
            server.on("GET", QStringLiteral("/root"),
                      TestKit::Response::text("<html><body><p>root</p></body></html>", 200, "text/html"));
            auto *page = new BrowserPage(&window);
            page->resize(window.size());
            page->show();
            page->loadUrl(server.url(QStringLiteral("/root")).toString());
            loaded = TestKit::waitFor([page] { return page->webView() && !page->isLoading(); });
            delete page;
        }
        TestKit::flushEvents();
    }
    std::printf("child: QTWEBENGINE_DISABLE_SANDBOX=%s\n", qgetenv("QTWEBENGINE_DISABLE_SANDBOX").constData());
    std::printf("%s\n", loaded ? kLoaded : "child: no page");
    std::fflush(stdout);
    TestKit::drainBackgroundTasks();
    return loaded ? 0 : 3;
}

// One child run: the child's exit and everything it wrote.
struct ChildRun {
    bool homeMade = false;
    bool started = false;
    bool finished = false;
    bool exitedWell = false;
    int exitCode = -1;
    QString out;
};

ChildRun runChild(QProcessEnvironment env, const QStringList &arguments) {
    ChildRun run;
    QTemporaryDir home;
    run.homeMade = home.isValid();
    if (!run.homeMade) return run;
    env.insert(QStringLiteral("KOVRA_HOME"), home.path());
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    run.started = child.waitForStarted();
    run.finished = run.started && child.waitForFinished(4 * TestKit::kPatienceMs);
    run.out = QString::fromUtf8(child.readAll());
    run.exitCode = child.exitCode();
    run.exitedWell = run.finished && child.exitStatus() == QProcess::NormalExit && run.exitCode == 0;
    return run;
}

// The child ran to its end and its page loaded.
void expectLoaded(const ChildRun &run) {
    QVERIFY(run.homeMade);
    QVERIFY(run.started);
    QVERIFY(run.finished);
    QVERIFY2(run.exitedWell, qPrintable(QStringLiteral("exit code %1:\n%2").arg(run.exitCode).arg(run.out)));
    QVERIFY2(run.out.contains(QLatin1String(kLoaded)), qPrintable(run.out));
}
} // namespace

class TestWebRootScreen : public QObject {
    Q_OBJECT
private slots:
    void firstWebViewAsRoot_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("LivePage overlay") << QStringLiteral("overlay");
        QTest::newRow("browser") << QStringLiteral("browser");
    }
    void firstWebViewAsRoot() {
        QFETCH(QString, kind);
        // The child's engine starts with its sandbox on: nothing of this test's own switch.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        QStringList flags =
            env.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        flags.removeAll(QStringLiteral("--no-sandbox"));
        if (flags.isEmpty()) flags << QStringLiteral("--disable-gpu");
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), flags.join(QLatin1Char(' ')));
        const ChildRun run = runChild(env, {QString::fromLatin1(kChildFlag), kind, QStringLiteral("root")});
        expectLoaded(run);
        if (QTest::currentTestFailed()) return;
        const QString &out = run.out;
        QVERIFY2(out.contains(QLatin1String("child: QTWEBENGINE_DISABLE_SANDBOX=1")), qPrintable(out));
        // One warning line says the sandbox is off.
        QCOMPARE(out.count(QLatin1String(kWarning)), 1);
    }

    // A display that gives no OpenGL context (remote desktops, X forwarding, a forced
    // QT_XCB_GL_INTEGRATION=none) and no software scene graph asked for: the first web view
    // ended the process in Qt's flush of the view (status 139). The view draws with the
    // software renderer instead, said once in the log, and the page loads.
    void firstWebViewWithoutOpenGl_data() { firstWebViewAsRoot_data(); }
    void firstWebViewWithoutOpenGl() {
        QFETCH(QString, kind);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QUICK_BACKEND"));
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        const ChildRun run = runChild(env, {QString::fromLatin1(kChildFlag), kind});
        expectLoaded(run);
        if (QTest::currentTestFailed()) return;
        const QString &out = run.out;
        QCOMPARE(out.count(QLatin1String(kSoftware)), 1);
    }
};

KOVRA_LIVEPAGE_TEST_MAIN_WITH_CHILD(TestWebRootScreen, kChildFlag, childMain)
#include "tst_web_root_screen.moc"
