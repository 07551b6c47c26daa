// What setting up the end-to-end key costs: the PBKDF2 derivation (200000 rounds) alone, and
// the longest stall of the window while the cloud page saves a password (the derivation
// runs on a worker; the secure store, the toasts and the password dialog with its QR code
// run on the event loop).

#include "BenchKit.h"
#include "BenchTask.h"
#include "StallMeter.h"
#include "core/Deployment.h"
#include "http/FakeHttpServer.h"
#include "pages/cloud/CloudServiceSettingsPage.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/sync/E2eeKeySetup.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <vector>

using BenchKit::run;
using BenchKit::StallMeter;

namespace {

// There is no time limit: a condition that never comes true hangs the bench. Each turn handles
// pending events for up to about 5 ms and does not sleep when there are none, so the condition is
// polled without pause.
void spinUntil(const std::function<bool()> &done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Searches the application's top-level windows, since a dialog is one of these. Hidden dialogs are
// passed over, which lets the same call tell both that a dialog has opened and that it has closed.
QDialog *visibleDialog(const QString &name) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == name && d->isVisible()) return d;
    return nullptr;
}

} // namespace

int main(int argc, char **argv) {
    // Qt picks its platform when QApplication is constructed, so this has to come first. A
    // platform already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    BenchKit::privateHome();
    SecureStore::resetInstance(SecureStore::Mode::Memory);
    // The fake server's address is typed into the page further down, so its loopback host must be
    // on the allowed list by then.
    Deployment::setListForTests("cloud_allowed_domains", QStringList{QStringLiteral("127.0.0.1")});

    // The same user id that the fake /api/me returns, and the password timed here is the one typed
    // into the page, spaces included.
    const QByteArray salt = E2eeKeySetup::userIdSalt(QStringLiteral("42"));
    BenchKit::measure(QStringLiteral("PBKDF2-HMAC-SHA-256, 200000 rounds"), 7,
                      [&] { E2eeKeySetup::pbkdf2HmacSha256(QByteArrayLiteral(" bench password "), salt); });

    TestKit::FakeHttpServer server;
    if (!server.start()) return 1;
    server.on("GET", QStringLiteral("/api/me"), TestKit::Response::json(R"({"id":42})"));

    QWidget window;
    window.resize(720, 900);
    auto *column = new QVBoxLayout(&window);
    auto *nav = new AppNavigator(&window);
    column->addWidget(nav);
    AppNavigator::setRoot(nav);
    ToastUtils::mount(new ToastHost(&window));
    window.show();

    std::vector<double> stalls;
    std::vector<double> saves;
    for (int i = 0; i < 5; ++i) {
        // Clears what the previous round saved, so that each of the five rounds sets the key up
        // from nothing.
        run(SecureStore::instance().remove(QStringLiteral("e2ee_params")));
        run(SecureStore::instance().remove(QStringLiteral("e2ee_key")));
        auto *page = new CloudServiceSettingsPage();
        nav->push(page, QStringLiteral("/creator/cloud"));
        spinUntil([page] { return !page->isLoading(); });
        page->findChild<QLineEdit *>(QStringLiteral("CloudBaseUrlField"))->setText(server.baseUrl().toString());
        page->findChild<QLineEdit *>(QStringLiteral("CloudKeyField"))->setText(QStringLiteral("bench-cloud-key"));
        page->findChild<QPushButton *>(QStringLiteral("CloudLoginButton"))->click();
        auto *password = page->findChild<QLineEdit *>(QStringLiteral("CloudPasswordField"));
        // The password can be typed once the login has brought up its field. isVisibleTo() asks
        // whether anything between the field and its window hides it.
        spinUntil([password] { return password->isVisibleTo(password->window()); });
        password->setText(QStringLiteral(" bench password "));

        QElapsedTimer timer;
        timer.start();
        // Declared outside the block because the meter lives only inside it: metering starts just
        // before the click and ends once the dialog has painted, leaving out login and clean-up.
        double stall = 0;
        {
            StallMeter meter(1);
            page->findChild<QPushButton *>(QStringLiteral("CloudSaveButton"))->click();
            spinUntil([] { return visibleDialog(QStringLiteral("E2eePasswordDialog")) != nullptr; });
            // The dialog's first paint is part of the save.
            QCoreApplication::processEvents();
            stall = double(meter.longest());
        }
        saves.push_back(double(timer.nsecsElapsed()) / 1e6);
        stalls.push_back(stall);
        visibleDialog(QStringLiteral("E2eePasswordDialog"))->accept();
        // The old dialog must be gone before the next round, or visibleDialog() would find it at
        // once and end that round's timing too early.
        spinUntil([] { return visibleDialog(QStringLiteral("E2eePasswordDialog")) == nullptr; });
        nav->pop();
        QCoreApplication::processEvents();
    }
    BenchKit::report(QStringLiteral("Save with a password, until the password dialog shows"), saves);
    BenchKit::report(QStringLiteral("longest event-loop stall during that save"), stalls);
    // Both registrations point at children of the window, so they are cleared before it is
    // destroyed at the end of main.
    ToastUtils::mount(nullptr);
    AppNavigator::setRoot(nullptr);
    return 0;
}
