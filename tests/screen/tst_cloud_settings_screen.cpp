// Screenshots of the cloud service page in English and Chinese: the account tab before and
// after login, the trust question for a host outside the allowed domains, the one-time
// password dialog, the service tab and the test bench with an envelope.
#include "CloudPageHarness.h"
#include "ScreenShots.h"
#include "widgets/input/TextareaWithFullScreen.h"

#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>

using namespace CloudTest;

// Walks through the cloud service page once per language and saves a picture at each stop. The
// harness h holds the page's window and a local server, and setUp() has to run before the page is
// opened or typed into. The steps build on one another: address and key lead to the login, the
// login shows the password section, and saving the password opens the password dialog. The last
// two tabs are pictured after the question about the other host has been answered.
class TestCloudSettingsScreen : public QObject {
    Q_OBJECT
    CloudPageHarness h;

    // The tag of the running data row serves as the language part of the picture names, so it has
    // a value only while a row runs.
    static QString lang() { return QString::fromLatin1(QTest::currentDataTag()); }
    // Returns the result instead of checking it here, so that a QVERIFY around the call stops the
    // test itself.
    bool shot(QWidget *what, const QString &name) {
        return ScreenShots::shoot(what, QStringLiteral("cloud_%1_%2").arg(name, lang()), 250, 8);
    }

private slots:
    void initTestCase() { ScreenShots::setUp(QColor(0x6750A4)); }
    void init() { TestKit::freshHome(); }
    void cleanup() { h.tearDown(); }

    void screens_data() { ScreenShots::bothLanguages(); }
    void screens() {
        QFETCH(QString, language);
        h.setUp(language.toLatin1().constData());
        QVERIFY(h.open());
        h.type(QStringLiteral("CloudBaseUrlField"), h.base());
        h.type(QStringLiteral("CloudKeyField"), cloudKey());
        QVERIFY(shot(h.host->window.get(), QStringLiteral("account")));

        // The account answer has to be in place before the click that starts the login.
        h.server->on("GET", QStringLiteral("/api/me"), TestKit::Response::json(R"({"id":42})"));
        QVERIFY(h.click(QStringLiteral("CloudLoginButton")));
        QVERIFY(TestKit::waitFor([&] { return h.shown(QStringLiteral("CloudPasswordSection")); }));
        h.type(QStringLiteral("CloudPasswordField"), QStringLiteral("correct horse battery"));
        QVERIFY(shot(h.host->window.get(), QStringLiteral("account_logged_in")));

        QVERIFY(h.click(QStringLiteral("CloudSaveButton")));
        // Given the longer derivation wait, because the dialog does not appear at once after
        // saving.
        QDialog *dialog = WidgetTestHost::dialog(QStringLiteral("E2eePasswordDialog"), kDerivationWaitMs);
        QVERIFY(dialog);
        QVERIFY(shot(dialog, QStringLiteral("password_dialog")));
        QVERIFY(WidgetTestHost::click(dialog, QStringLiteral("E2eePasswordClose")));
        // The dialog has to be gone before the page behind it is pictured as configured.
        QVERIFY(TestKit::waitFor([] { return !WidgetTestHost::dialogOpen(QStringLiteral("E2eePasswordDialog")); }));
        QVERIFY(shot(h.host->window.get(), QStringLiteral("account_configured")));

        h.type(QStringLiteral("CloudBaseUrlField"), QStringLiteral("https://self-hosted.example"));
        QVERIFY(h.click(QStringLiteral("CloudSaveAction")));
        QDialog *trust = WidgetTestHost::dialog(QStringLiteral("CloudTrustDialog"));
        QVERIFY(trust);
        QVERIFY(shot(trust, QStringLiteral("trust_question")));
        // Answers no, and the test goes on to the other tabs.
        QVERIFY(CloudPageHarness::answer(QStringLiteral("CloudTrustDialog"), false));

        auto *tabs = h.find<QTabBar>(QStringLiteral("CloudTabs"));
        tabs->setCurrentIndex(1);
        QVERIFY(shot(h.host->window.get(), QStringLiteral("service")));

        tabs->setCurrentIndex(2);
        h.find<TextareaWithFullScreen>(QStringLiteral("E2eeEncryptInput"))->setText(QStringLiteral("hello"));
        QVERIFY(h.click(QStringLiteral("E2eeEncryptRun")));
        // The result arrives some time after the click, so the picture waits until the field holds
        // text.
        QVERIFY(TestKit::waitFor(
            [&] { return !h.find<QPlainTextEdit>(QStringLiteral("E2eeEncryptResult"))->toPlainText().isEmpty(); }));
        QVERIFY(shot(h.host->window.get(), QStringLiteral("test_bench")));
    }
};

KOVRA_TEST_MAIN(TestCloudSettingsScreen)
#include "tst_cloud_settings_screen.moc"
