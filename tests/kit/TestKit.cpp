#include "TestKit.h"

#include "Fakes.h"
#include "core/BackgroundTasks.h"
#include "core/Deployment.h"
#include "core/LogHandler.h"
#include "core/Redact.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"

#include <QCoro/QCoroTask>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <cstdlib>
#include <memory>

namespace TestKit {

namespace {
FakeClock *g_clock = nullptr;
FakeClipboard *g_clipboard = nullptr;
FakeUrlLauncher *g_launcher = nullptr;
FakeFilePicker *g_picker = nullptr;
FakeFileReveal *g_reveal = nullptr;

// Each test program gets a temporary folder of its own, made before main() and removed at exit,
// so that tests running side by side never see each other's temporary files.
class PrivateTemp {
public:
    PrivateTemp() {
        QByteArray base = qgetenv("TMPDIR");
        if (base.isEmpty()) base = "/tmp";
        QByteArray pattern = base + "/kovra-test-XXXXXX";
        if (const char *made = ::mkdtemp(pattern.data())) {
            m_path = made;
            qputenv("TMPDIR", m_path);
        }
    }
    ~PrivateTemp() {
        if (!m_path.isEmpty()) QDir(QString::fromLocal8Bit(m_path)).removeRecursively();
    }
    PrivateTemp(const PrivateTemp &) = delete;
    PrivateTemp &operator=(const PrivateTemp &) = delete;

private:
    QByteArray m_path;
};
const PrivateTemp g_privateTemp;

std::unique_ptr<QTemporaryDir> &homeDir() {
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

template <class Fake, class Interface>
Fake *install(Fake *&slot) {
    auto fake = std::make_unique<Fake>();
    slot = fake.get();
    Interface::replace(std::move(fake));
    return slot;
}
} // namespace

QString markerSecret(int n) {
    // The prefix is read by the test command to scan all test output.
    const QString secret = QStringLiteral("kovra-marker-secret-%1-Zq7").arg(n, 4, 10, QLatin1Char('0'));
    registerSecret(secret);
    return secret;
}

QString freshHome() {
    Preferences::resetInstance();
    homeDir() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kovra-test-home-XXXXXX"));
    const QString path = homeDir()->path();
    qputenv("KOVRA_HOME", path.toUtf8());
    SecureStore::resetInstance(SecureStore::Mode::Memory);
    // The cloud servers of the test deployment: the documentation domain and the local server.
    Deployment::setListForTests("cloud_allowed_domains",
                                QStringList{QStringLiteral("sync.example.test"), QStringLiteral("127.0.0.1")});
    return path;
}

void installFakes() {
    install<FakeClock, Clock>(g_clock);
    install<FakeClipboard, Clipboard>(g_clipboard);
    install<FakeUrlLauncher, UrlLauncher>(g_launcher);
    install<FakeFilePicker, FilePicker>(g_picker);
    install<FakeFileReveal, FileReveal>(g_reveal);
}

FakeClock &clock() { return *g_clock; }
FakeClipboard &clipboard() { return *g_clipboard; }
FakeUrlLauncher &urlLauncher() { return *g_launcher; }
FakeFilePicker &filePicker() { return *g_picker; }
FakeFileReveal &fileReveal() { return *g_reveal; }

bool runTask(QCoro::Task<> task, int timeoutMs) {
    bool done = false;
    std::exception_ptr error;
    auto runner = [](QCoro::Task<> t, bool &finished, std::exception_ptr &err) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            err = std::current_exception();
        }
        finished = true;
    };
    auto wrapper = runner(std::move(task), done, error);
    const bool ok = waitFor([&] { return done; }, timeoutMs);
    if (!ok) {
        qWarning("TestKit::runTask - the task did not finish in time");
        return false;
    }
    if (error) std::rethrow_exception(error);
    return true;
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

bool flushEvents(int timeoutMs) {
    bool reached = false;
    QObject marker;
    QMetaObject::invokeMethod(
        &marker, [&reached] { reached = true; }, Qt::QueuedConnection);
    const bool ok = waitFor([&reached] { return reached; }, timeoutMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return ok;
}

bool drainBackgroundTasks(int timeoutMs) {
    const bool drained = waitFor([] { return backgroundTasksRunning() == 0; }, timeoutMs);
    flushEvents();
    // The pool's threads are joined here, not while the process exits: LeakSanitizer's check at
    // exit can crash on a thread that is ending meanwhile, and OpenSSL's exit-time cleanup
    // frees state a pool thread still ending would free again.
    QThreadPool::globalInstance()->waitForDone(timeoutMs);
    if (!drained)
        qWarning().noquote()
            << QStringLiteral("TestKit - %1 background task(s) still running at exit").arg(backgroundTasksRunning());
    return drained;
}

QString screenshotDir() {
    QString dir = qEnvironmentVariable("KOVRA_SCREENSHOTS");
    if (dir.isEmpty()) dir = QDir::tempPath() + QStringLiteral("/kovra-screenshots");
    QDir().mkpath(dir);
    return dir;
}

void installRedactingLog() { installLogHandler(); }

void setUpProcess() {
    installFakes();
    freshHome();
    // The texts a test reads are the English ones unless it picks a language: a machine set up
    // in another language must not change them. Tests of the system language set their own.
    LocaleService::setSystemLocaleNameForTests([] { return QStringLiteral("en_US"); });
}

} // namespace TestKit
