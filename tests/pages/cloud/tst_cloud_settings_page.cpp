// The cloud service page against a local server: the address check with its trust question,
// login, key import, saving with and without a password, the password dialog and its file,
// the reset with the clearing of the server, the opening states, the sync switch, the test
// bench and the entries that open the page.
#include "CloudPageHarness.h"
#include "core/Deployment.h"
#include "pages/qr_scan/QrScanPage.h"
#include "platform/DataRoot.h"
#include "services/sync/E2eeKeySetup.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/SettingsEntries.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace CloudTest;
using TestKit::Response;

namespace {
// Drives the page as a user would, finding widgets by object name, and checks the outcome in four
// places: the toasts, Preferences, SecureStore and the requests the local server recorded. A
// typical test opens the page, types, clicks and waits for a toast, which marks the end of the
// asynchronous work; only then are the stores read. The password section appears only after a
// login, so tests about the password or the reset log in first. Key and password checks mostly use
// QVERIFY on a comparison, so that a failure doesn't print the secret.
const QString kDomain = QStringLiteral("Cloud URL domain must be under security domain list");
const QString kHttps = QStringLiteral("Cloud URL must use HTTPS");
const QString kEmpty = QStringLiteral("Please enter cloud server base URL first");
const QString kSaved = QStringLiteral("Settings saved");
// Has spaces at both ends and characters outside ASCII on purpose: address and cloud key are
// trimmed by the page, the password must reach the dialog, the clipboard and the files unchanged
// and as UTF-8.
const QString kPassword = QStringLiteral(" 密码 pw ");

// Reads the raw preferences file instead of asking Preferences, so that a secret written under
// whatever name would be found. The flush comes first because changes may still be held in memory.
// A file that can't be opened gives an empty string.
QString preferencesText() {
    Preferences::instance().flush();
    QFile f(Preferences::instance().filePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Names of the password files now in the temporary root. The share test waits for this list to
// become empty, which shows that the page removed its file after handing it over.
QStringList passwordFiles() {
    return QDir(DataRoot::temporaryRoot()).entryList({QStringLiteral("kovra_e2ee_password_*")}, QDir::Files);
}
} // namespace

// Qt Test runs init() and cleanup() around each data row too, so every row gets a fresh home,
// window and server. The harness is the one member the tests share; its page, toast log and share
// pointer are set anew along the way.
class TestCloudSettingsPage : public QObject {
    Q_OBJECT
    CloudPageHarness h;

    // Saves with an allowed address after a login, the password typed.
    bool saveWithPassword(const QString &password) {
        // login() returns only after its success toast, when the save button is enabled again. The
        // login also brings the user id that the key's salt is derived from. True here means only
        // that Save was pressed: the derivation still runs, and callers wait for
        // E2eePasswordDialog with kDerivationWaitMs.
        if (!h.login(cloudKey())) return false;
        h.type(QStringLiteral("CloudPasswordField"), password);
        return h.click(QStringLiteral("CloudSaveButton"));
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QrScanPage::registerOpener(); // as main() does
    }
    void init() {
        TestKit::freshHome();
        h.setUp();
    }
    void cleanup() {
        // The scanner is a static replacement, so one installed by a key import test would
        // otherwise still answer in the next test.
        QrScanPage::replaceScanner({});
        h.tearDown();
    }

    // ---- address

    void addressOnSave_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::addColumn<QString>("toast");
        QTest::newRow("https") << "https://sync.example.test"
                               << "https://sync.example.test" << kSaved;
        // A subdomain of the allowed domain passes whatever its case, and port, path and query are
        // no obstacle. The text is stored exactly as typed, not in lower case.
        QTest::newRow("upper case") << "HTTPS://API.Sync.Example.Test:8443/x?y=1"
                                    << "HTTPS://API.Sync.Example.Test:8443/x?y=1" << kSaved;
        QTest::newRow("bare, spaces") << " sync.example.test "
                                      << "https://sync.example.test" << kSaved;
        QTest::newRow("bare, path") << "sync.example.test/p"
                                    << "https://sync.example.test/p" << kSaved;
        QTest::newRow("bare, port") << "sync.example.test:8443"
                                    << "https://sync.example.test:8443" << kSaved;
        QTest::newRow("http") << "http://sync.example.test"
                              << "" << kHttps;
        // A scheme other than https is answered with the HTTPS message, not the domain one, even
        // though the host itself is allowed.
        QTest::newRow("ftp") << "ftp://sync.example.test"
                             << "" << kHttps;
        // What stands before the @ is user info, so the real host here is evil.org. Such an
        // address is refused outright, without offering to trust the host.
        QTest::newRow("user info") << "https://sync.example.test@evil.org"
                                   << "" << kDomain;
        // There is no host to ask about, so this is a refusal and not a question.
        QTest::newRow("no host") << "https://"
                                 << "" << kDomain;
        QTest::newRow("empty") << ""
                               << "" << kEmpty;
        QTest::newRow("spaces") << "   "
                                << "" << kEmpty;
    }
    // Address and key are stored together or not at all: a refused address must leave the key out
    // as well. An empty "stored" column stands for a refusal.
    void addressOnSave() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, toast);
        QVERIFY(h.open());
        h.type(QStringLiteral("CloudBaseUrlField"), typed);
        // The spaces are in every row, so each accepted address also proves that the key is
        // trimmed before it is stored.
        h.type(QStringLiteral("CloudKeyField"), QStringLiteral("  ") + cloudKey() + QStringLiteral(" "));
        QVERIFY(h.click(QStringLiteral("CloudSaveButton")));
        QVERIFY(h.waitToast(toast));
        QVERIFY(!WidgetTestHost::dialogOpen(QStringLiteral("CloudTrustDialog")));
        // The value is an optional, which tells "never written" from "written as an empty text"; a
        // refusal must be the former.
        const auto url = Preferences::instance().readString(QStringLiteral("cloud_api_base_url")).value;
        if (stored.isEmpty()) {
            QVERIFY(!url);
            QVERIFY(!h.secret("cloud_key"));
        } else {
            QCOMPARE(*url, stored);
            QVERIFY(h.secret("cloud_key") == cloudKey());
            // The key belongs in SecureStore alone, so it must not turn up anywhere in the
            // preferences file.
            QVERIFY(!preferencesText().contains(cloudKey()));
        }
    }

    // Hosts outside the list are asked about; Cancel refuses, Trust keeps the host.
    void trustQuestion_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("host");
        // Ends with the letters of the allowed domain but not at a dot, so a plain endsWith() test
        // would let it through.
        QTest::newRow("letters before the domain") << "https://badsync.example.test"
                                                   << "badsync.example.test";
        // The allowed domain stands at the front here; the host really belongs to evil.org.
        QTest::newRow("more labels") << "https://sync.example.test.evil.org"
                                     << "sync.example.test.evil.org";
        QTest::newRow("domain in the path") << "evil.org/a.sync.example.test"
                                            << "evil.org";
    }
    // Takes the Cancel branch for each host. The question has to name the host as parsed, so that
    // the user sees evil.org and not the familiar text in the path.
    void trustQuestion() {
        QFETCH(QString, typed);
        QFETCH(QString, host);
        QVERIFY(h.open());
        h.type(QStringLiteral("CloudBaseUrlField"), typed);
        h.type(QStringLiteral("CloudKeyField"), cloudKey());
        QVERIFY(h.click(QStringLiteral("CloudSaveButton")));
        QDialog *question = WidgetTestHost::dialog(QStringLiteral("CloudTrustDialog"));
        QVERIFY(question);
        QVERIFY(question->findChild<QLabel *>(QStringLiteral("CloudTrustDialogText"))->text().contains(host));
        QVERIFY(CloudPageHarness::answer(QStringLiteral("CloudTrustDialog"), false));
        // Cancel ends in the same message as an address refused without a question, and none of
        // address, trusted host and key is kept.
        QVERIFY(h.waitToast(kDomain));
        QVERIFY(!Preferences::instance().contains(QStringLiteral("cloud_api_base_url")));
        QVERIFY(!Preferences::instance().contains(QStringLiteral("cloud_trusted_host")));
        QVERIFY(!h.secret("cloud_key"));
    }

    // The shipped empty list: the host is trusted once, then allowed, also for the client.
    void trustWithTheShippedList() {
        // With an empty list no host is allowed beforehand, so even sync.example.test, which the
        // other tests save without a question, is asked about here.
        Deployment::setListForTests("cloud_allowed_domains", QStringList{});
        QVERIFY(h.open());
        h.type(QStringLiteral("CloudBaseUrlField"), QStringLiteral("https://sync.example.test"));
        h.type(QStringLiteral("CloudKeyField"), cloudKey());
        QVERIFY(h.click(QStringLiteral("CloudSaveButton")));
        QVERIFY(CloudPageHarness::answer(QStringLiteral("CloudTrustDialog"), true));
        QVERIFY(h.waitToast(kSaved));
        QCOMPARE(Preferences::instance().getString(QStringLiteral("cloud_trusted_host")),
                 QStringLiteral("sync.example.test"));
        // Asked once: the next save goes through without the question.
        QVERIFY(h.click(QStringLiteral("CloudSaveButton")));
        // waitToast() would return at once, since the first save already left this message in the
        // log. Counting to 2 waits for the second save itself.
        QVERIFY(TestKit::waitFor([&] { return h.toasts->messages.count(kSaved) == 2; }));
        QVERIFY(!WidgetTestHost::dialogOpen(QStringLiteral("CloudTrustDialog")));
        // Adds what the client needs besides the address. The address and the trusted host are the
        // ones the page has just saved, so isConfigured() shows that the client accepts a host
        // trusted this way.
        store(QUrl(), {false, false, true, true});
        CloudSyncService client;
        wait(client.init());
        QVERIFY(client.isConfigured());
        // Plain http is refused without a question.
        h.type(QStringLiteral("CloudBaseUrlField"), QStringLiteral("http://sync.example.test"));
        QVERIFY(h.click(QStringLiteral("CloudSaveButton")));
        QVERIFY(h.waitToast(kHttps));
        QVERIFY(!WidgetTestHost::dialogOpen(QStringLiteral("CloudTrustDialog")));
    }

    // ---- login

    void loginSucceeds() {
        QVERIFY(h.open());
        QVERIFY(h.shown(QStringLiteral("CloudLoginButton")));
        QVERIFY(!h.shown(QStringLiteral("CloudPasswordSection")));
        // The spaces around the key must be gone in the Authorization header checked below, so the
        // trimming applies to a login as well as to a save.
        QVERIFY(h.login(QStringLiteral(" ") + cloudKey() + QStringLiteral("  ")));
        const auto r = h.server->lastRequest();
        QCOMPARE(r.target, QByteArray("/api/me"));
        QVERIFY(r.header("Authorization") == "Bearer " + cloudKey().toUtf8());
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!h.shown(QStringLiteral("CloudLoginButton")));
        QVERIFY(h.shown(QStringLiteral("CloudPasswordSection")));
        QVERIFY(h.shown(QStringLiteral("CloudPasswordField")));
        // No encryption parameters are stored yet, so the section offers the password field and no
        // reset.
        QVERIFY(!h.shown(QStringLiteral("CloudResetButton")));
        // Nothing is stored by a login.
        QVERIFY(!Preferences::instance().contains(QStringLiteral("cloud_api_base_url")));
        QVERIFY(!h.secret("cloud_key"));
    }

    // The number picks the reply of the same index in loginFails(). Only row 5 doesn't use its
    // reply, because its address leads to a stopped server.
    void loginFails_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("empty object") << 0;
        QTest::newRow("list") << 1;
        // The body is the one of a successful login, so the status alone has to make this fail.
        QTest::newRow("401") << 2;
        QTest::newRow("redirect") << 3;
        QTest::newRow("silence") << 4;
        QTest::newRow("refused connection") << 5;
        QTest::newRow("null id") << 6;
    }
    // Every way a login can go wrong ends the same: one message, the login button still there, the
    // password section hidden and nothing stored.
    void loginFails() {
        QFETCH(int, kind);
        QVERIFY(h.open());
        TestKit::FakeHttpServer other;
        QVERIFY(other.start());
        // This second server would answer with a valid id. A client that followed the redirect
        // would therefore succeed and be noticed.
        other.onPrefix("*", QStringLiteral("/"), Response::json(R"({"id":1})"));
        const QList<Response> replies{Response::json("{}"),
                                      Response::json("[]"),
                                      Response::json(R"({"id":42})", 401),
                                      Response::withStatus(302).header("Location", other.url("/api/me").toEncoded()),
                                      Response::held(),
                                      Response::json("{}"),
                                      Response::json(R"({"id":null})")};
        h.server->on("GET", QStringLiteral("/api/me"), replies[kind]);
        // Ends the held reply of the "silence" row after 300 ms instead of the usual 30 seconds,
        // well within the 10 seconds waitToast() allows. tearDown() sets the usual value again.
        CloudSyncService::setRequestTimeoutMs(300);
        QString address = h.base();
        // The server was started first to get a real port; stopping it leaves an address on which
        // nothing listens, so the connection is refused.
        if (kind == 5) {
            address = other.baseUrl().toString();
            other.stop();
        }
        h.type(QStringLiteral("CloudBaseUrlField"), address);
        h.type(QStringLiteral("CloudKeyField"), cloudKey());
        QVERIFY(h.click(QStringLiteral("CloudLoginButton")));
        QVERIFY(h.waitToast(QStringLiteral("Failed to login to cloud server")));
        QVERIFY(h.shown(QStringLiteral("CloudLoginButton")));
        QVERIFY(!h.shown(QStringLiteral("CloudPasswordSection")));
        QVERIFY(!Preferences::instance().contains(QStringLiteral("cloud_api_base_url")));
        QVERIFY(!h.secret("cloud_key"));
        // The key travels in a header, so it must not be sent on to the place a redirect names:
        // the other server may not see a single request.
        if (kind == 3) QCOMPARE(other.requests().size(), 0);
    }

    // The first press has a good address and a blank key, the second an empty address with the key
    // still blank. The second answer is about the address, so the address is checked before the
    // key. Neither press may reach the server.
    void loginRefusals() {
        QVERIFY(h.open());
        h.type(QStringLiteral("CloudBaseUrlField"), h.base());
        h.type(QStringLiteral("CloudKeyField"), QStringLiteral("   "));
        QVERIFY(h.click(QStringLiteral("CloudLoginButton")));
        QVERIFY(h.waitToast(QStringLiteral("Enter CloudKey")));
        h.type(QStringLiteral("CloudBaseUrlField"), QString());
        QVERIFY(h.click(QStringLiteral("CloudLoginButton")));
        QVERIFY(h.waitToast(kEmpty));
        QCOMPARE(h.server->requests().size(), 0);
    }

    // A second press while the login runs starts nothing.
    void loginDisabledWhileRunning() {
        QVERIFY(h.open());
        // The delay keeps the login running while the presses below are tried. h.login() can't be
        // used here, as it would return only after the login is over.
        h.server->on("GET", QStringLiteral("/api/me"), Response::json(R"({"id":42})").delayed(300));
        h.type(QStringLiteral("CloudBaseUrlField"), h.base());
        h.type(QStringLiteral("CloudKeyField"), cloudKey());
        QVERIFY(h.click(QStringLiteral("CloudLoginButton")));
        // click() reports false for a button that can't be pressed. Both save buttons are locked
        // along with Login, so no save can start in the middle of a login.
        QVERIFY(!h.click(QStringLiteral("CloudLoginButton")));
        QVERIFY(!h.click(QStringLiteral("CloudSaveButton")));
        QVERIFY(!h.find<QPushButton>(QStringLiteral("CloudSaveAction"))->isEnabled());
        QVERIFY(h.waitToast(QStringLiteral("Logged in to cloud server")));
        // One request in total proves that the second press was not merely queued for later.
        QCOMPARE(h.server->requests().size(), 1);
        QVERIFY(h.find<QPushButton>(QStringLiteral("CloudSaveAction"))->isEnabled());
    }

    // ---- key import

    void scannedKey_data() {
        QTest::addColumn<QString>("scanned");
        QTest::addColumn<QString>("key");
        // The extraction itself is the service's (its own test has every case); here the wiring.
        QTest::newRow("link") << "https://x.test/a?foo=1&cloudKey=K1"
                              << "K1";
        // A token given as a JSON number is accepted and turned into its digits.
        QTest::newRow("json number") << R"({"token":12345})"
                                     << "12345";
        QTest::newRow("plain") << "  plain  "
                               << "plain";
    }
    // Feeds the same text through the scanner and the clipboard and expects the same key in the
    // field. The replaced scanner hands back its text at once, without a camera.
    void scannedKey() {
        QFETCH(QString, scanned);
        QFETCH(QString, key);
        QrScanPage::replaceScanner([scanned](QWidget *) -> QCoro::Task<std::optional<QString>> { co_return scanned; });
        QVERIFY(h.open());
        QVERIFY(h.click(QStringLiteral("CloudKeyScan")));
        QVERIFY(h.waitToast(QStringLiteral("Import Success")));
        QCOMPARE(h.field(QStringLiteral("CloudKeyField"))->text(), key);
        QVERIFY(!h.secret("cloud_key")); // only Save stores it
        // The same through the clipboard.
        h.type(QStringLiteral("CloudKeyField"), QString());
        TestKit::clipboard().setText(scanned);
        QVERIFY(h.click(QStringLiteral("CloudKeyPaste")));
        // No waiting is needed here: the field is filled by the time click() returns. The toast is
        // counted because the scan has already shown the same message.
        QCOMPARE(h.field(QStringLiteral("CloudKeyField"))->text(), key);
        QCOMPARE(h.toasts->messages.count(QStringLiteral("Import Success")), 2);
    }

    // An empty optional is how the scanner says that the user gave up. The field must keep its
    // text, and no toast may appear.
    void cancelledScanChangesNothing() {
        QrScanPage::replaceScanner([](QWidget *) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
        QVERIFY(h.open());
        h.type(QStringLiteral("CloudKeyField"), QStringLiteral("kept"));
        QVERIFY(h.click(QStringLiteral("CloudKeyScan")));
        // With no toast to wait for, the pending events are run instead, so that the scan's
        // coroutine has ended before the field is checked.
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(h.field(QStringLiteral("CloudKeyField"))->text(), QStringLiteral("kept"));
        QVERIFY(h.toasts->messages.isEmpty());
    }

    // ---- save

    void saveStoresAddressAndKey() {
        QVERIFY(h.open());
        h.type(QStringLiteral("CloudBaseUrlField"), QStringLiteral(" sync.example.test "));
        h.type(QStringLiteral("CloudKeyField"), QStringLiteral("  "));
        // Uses the second save button, CloudSaveAction; the other tests press CloudSaveButton.
        // Both have to store the same things.
        QVERIFY(h.click(QStringLiteral("CloudSaveAction")));
        QVERIFY(h.waitToast(kSaved));
        QCOMPARE(Preferences::instance().getString(QStringLiteral("cloud_api_base_url")),
                 QStringLiteral("https://sync.example.test"));
        // A blank key is stored as an empty text, not left out: the optional holds a value here,
        // unlike after a refused save.
        QCOMPARE(h.secret("cloud_key"), std::optional<QString>(QString()));
        // Comparing the whole list shows that a save without a password announces nothing about
        // encryption, and no parameters are written either.
        QCOMPARE(h.toasts->messages, QStringList{kSaved});
        QVERIFY(!h.secret("e2ee_params"));
    }

    void saveWithPasswordSetsUpTheKey() {
        QVERIFY(h.open());
        QVERIFY(saveWithPassword(kPassword));
        // The dialog opens only after the key derivation on the worker, hence the long limit in
        // place of the usual one.
        QDialog *dialog = WidgetTestHost::dialog(QStringLiteral("E2eePasswordDialog"), kDerivationWaitMs);
        QVERIFY(dialog);
        // mid(1) leaves out the first toast, which belongs to the login. The parameters are
        // reported before the settings.
        QCOMPARE(h.toasts->messages.mid(1), (QStringList{QStringLiteral("Encryption parameters saved"), kSaved}));
        QCOMPARE(h.field(QStringLiteral("CloudPasswordField"))->text(), QString());
        // The key of the account salt (user id 42, cloud key stored by the same save).
        const QString expectedKey = QStringLiteral("7YO69AWr4FZsW5RKJGSvdTdiqBT5jp/07HYLMO+7ivg=");
        QVERIFY(h.secret("e2ee_key") == expectedKey); // a key: not printed by QCOMPARE
        const Json params = Json::parse(h.secret("e2ee_params")->toStdString());
        QCOMPARE(params.at("saltDerivedFrom").get<std::string>(), std::string("user_id#duzar-k7vb-w3"));
        // The salt is computed from the account and not drawn at random, which is why this test
        // can compare salt and key with fixed texts.
        QCOMPARE(params.at("salt").get<std::string>(), std::string("NWVj0dKKRVfOIBg3QeeHgw=="));
        QVERIFY(WidgetTestHost::click(dialog, QStringLiteral("E2eePasswordClose")));
        // The dialog may close only when events are processed, so its end is waited for before the
        // tab behind it is examined.
        QVERIFY(TestKit::waitFor([] { return !WidgetTestHost::dialogOpen(QStringLiteral("E2eePasswordDialog")); }));
        // The tab now offers the reset instead of the field.
        QVERIFY(h.shown(QStringLiteral("CloudResetButton")));
        QVERIFY(h.shown(QStringLiteral("CloudResetNote")));
        QVERIFY(!h.shown(QStringLiteral("CloudPasswordField")));
        // A fresh sync client is configured.
        CloudSyncService client;
        // A new client has seen nothing of the page, so being configured proves that everything it
        // needs was written to the stores.
        wait(client.init());
        QVERIFY(client.isConfigured());
    }

    void generatedPassword() {
        QVERIFY(h.open());
        QVERIFY(h.login(cloudKey()));
        QVERIFY(h.click(QStringLiteral("CloudPasswordGenerate")));
        const QString password = h.field(QStringLiteral("CloudPasswordField"))->text();
        QCOMPARE(password.size(), 24);
        // A generated password is hidden like a typed one until the eye button is pressed.
        QCOMPARE(h.field(QStringLiteral("CloudPasswordField"))->echoMode(), QLineEdit::Password);
        QVERIFY(h.click(QStringLiteral("CloudPasswordEye")));
        QCOMPARE(h.field(QStringLiteral("CloudPasswordField"))->echoMode(), QLineEdit::Normal);
    }

    // ---- password dialog

    void passwordDialog() {
        QVERIFY(h.open());
        QVERIFY(saveWithPassword(kPassword));
        QDialog *d = WidgetTestHost::dialog(QStringLiteral("E2eePasswordDialog"), kDerivationWaitMs);
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("End-to-End Encryption Password"));
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("E2eePasswordNote"))->text(),
                 QStringLiteral("This password will not be shown again. Please save it."));
        auto *text = d->findChild<QLabel *>(QStringLiteral("E2eePasswordText"));
        // The mask has a fixed length: kPassword has 7 characters and 8 stars are shown, so the
        // mask doesn't give the length away.
        QCOMPARE(text->text(), QStringLiteral("********"));
        QVERIFY(WidgetTestHost::click(d, QStringLiteral("E2eePasswordEye")));
        QVERIFY(text->text() == kPassword);
        QVERIFY(WidgetTestHost::click(d, QStringLiteral("E2eePasswordEye")));
        QCOMPARE(text->text(), QStringLiteral("********"));
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("E2eePasswordQr"))->size(), QSize(200, 200));

        QVERIFY(WidgetTestHost::click(d, QStringLiteral("E2eePasswordCopy")));
        QVERIFY(TestKit::clipboard().text() == kPassword);
        QVERIFY(h.waitToast(QStringLiteral("Success")));

        QVERIFY(WidgetTestHost::click(d, QStringLiteral("E2eePasswordShare")));
        // Sharing runs asynchronously. KeptShare reads the file's bytes and mode during the call,
        // because the page deletes the file afterwards and nothing could be read from it here.
        QVERIFY(TestKit::waitFor([&] { return h.share->calls.size() == 1; }));
        const KeptShare::Call call = h.share->calls.first();
        QVERIFY(call.bytes == kPassword.toUtf8()); // no line end
        // Keeps only the bits for group and others. An empty result means that the temporary file
        // was open to its owner alone while it was being shared.
        QCOMPARE(call.permissions & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QCOMPARE(call.text, QStringLiteral("This is your Kovra end-to-end encryption password. Please keep it safe."));
        QCOMPARE(call.subject, QStringLiteral("Kovra Backup File"));
        QVERIFY(QFileInfo(call.path).fileName().startsWith(QStringLiteral("kovra_e2ee_password_")));
        // The file goes after the share call has returned, so its removal is waited for; the next
        // line checks the very path that was handed over.
        QVERIFY(TestKit::waitFor([] { return passwordFiles().isEmpty(); }));
        QVERIFY(!QFile::exists(call.path));

        // Download: a save dialog in Downloads, the file for the user alone.
        QTemporaryDir target;
        const QString path = target.filePath(QStringLiteral("password.txt"));
        // The answer has to be queued before the click, since the replaced file picker needs it as
        // soon as the page asks for a path.
        TestKit::filePicker().saveAnswers << path;
        QVERIFY(WidgetTestHost::click(d, QStringLiteral("E2eePasswordDownload")));
        QVERIFY(TestKit::filePicker().lastSuggestedName.contains(QStringLiteral("kovra_e2ee_password_")));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll() == kPassword.toUtf8());
        QCOMPARE(saved.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QVERIFY(WidgetTestHost::click(d, QStringLiteral("E2eePasswordClose")));
    }

    // Reads the dialog's QR code with an independent program, so that the picture is proven to
    // carry the password and not just to have the right size.
    void passwordQrDecodes() {
        QVERIFY(h.open());
        QVERIFY(h.login(cloudKey()));
        QVERIFY(h.click(QStringLiteral("CloudPasswordGenerate")));
        // Taken before the save, because saving empties the field.
        const QString password = h.field(QStringLiteral("CloudPasswordField"))->text();
        QVERIFY(h.click(QStringLiteral("CloudSaveButton")));
        QDialog *d = WidgetTestHost::dialog(QStringLiteral("E2eePasswordDialog"), kDerivationWaitMs);
        QVERIFY(d);
        const QPixmap qr = d->findChild<QLabel *>(QStringLiteral("E2eePasswordQr"))->pixmap();
        QTemporaryDir dir;
        const QString png = dir.filePath(QStringLiteral("qr.png"));
        QVERIFY(qr.save(png));
        // The picture is already on disk, so the dialog can go. Closing it ahead of the QSKIP
        // below means that a skipped run doesn't leave it open.
        WidgetTestHost::click(d, QStringLiteral("E2eePasswordClose"));
        const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
        if (zbar.isEmpty()) QSKIP("zbarimg (zbar-tools) is not installed");
        QProcess p;
        p.start(zbar, {QStringLiteral("--quiet"), QStringLiteral("--raw"), png});
        QVERIFY(p.waitForFinished(20000));
        QByteArray decoded = p.readAllStandardOutput();
        // zbarimg ends its output with a line break that is not part of the code. Only that one is
        // cut, so a break inside the code itself would still show up as a difference.
        if (decoded.endsWith('\n')) decoded.chop(1);
        QVERIFY(decoded == password.toUtf8()); // not QCOMPARE: a secret
    }

    // ---- reset and loading

    void resetCancelled() {
        // Puts a complete set-up into the stores before the page opens. The login is needed all
        // the same, since the reset button is only shown afterwards.
        store(QUrl(h.base()));
        QVERIFY(h.open());
        QVERIFY(h.login(cloudKey()));
        QVERIFY(h.shown(QStringLiteral("CloudResetButton")));
        QVERIFY(h.click(QStringLiteral("CloudResetButton")));
        QVERIFY(CloudPageHarness::answer(QStringLiteral("CloudResetConfirm"), false));
        // Cancelling shows no toast, so running the pending events is what gives an unwanted reset
        // the chance to show itself.
        QVERIFY(TestKit::flushEvents());
        QVERIFY(h.secret("e2ee_params"));
        QVERIFY(h.secret("e2ee_key"));
        QVERIFY(h.shown(QStringLiteral("CloudResetButton")));
    }

    void resetLocalOnly() {
        store(QUrl(h.base()));
        QVERIFY(h.open());
        QVERIFY(h.login(cloudKey()));
        // Drops the login's request from the record, so that the zero at the end speaks about the
        // reset alone.
        h.server->clearRequests();
        QVERIFY(h.click(QStringLiteral("CloudResetButton")));
        QDialog *confirm = WidgetTestHost::dialog(QStringLiteral("CloudResetConfirm"));
        QCOMPARE(
            confirm->findChild<QLabel *>(QStringLiteral("CloudResetConfirmText"))->text(),
            QStringLiteral("After reset, only new sync content is affected, and existing cloud data will be cleared."));
        QVERIFY(CloudPageHarness::answer(QStringLiteral("CloudResetConfirm"), true));
        // The second question is a separate choice: No skips only the clearing of the server,
        // while the local parameters and key are removed anyway. The cloud key stays, as it
        // belongs to the login and not to the encryption.
        QVERIFY(CloudPageHarness::answer(QStringLiteral("CloudClearConfirm"), false));
        QVERIFY(TestKit::waitFor([&] { return h.shown(QStringLiteral("CloudPasswordField")); }));
        QVERIFY(!h.secret("e2ee_params"));
        QVERIFY(!h.secret("e2ee_key"));
        QVERIFY(h.secret("cloud_key"));
        QCOMPARE(h.server->requests().size(), 0);
    }

    void resetClearsTheServer_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("204") << 0;
        QTest::newRow("500") << 1;
        QTest::newRow("silence") << 2;
    }
    // The local reset doesn't depend on the server's answer: parameters and key are gone in all
    // three rows. An error status and a timeout share one message.
    void resetClearsTheServer() {
        QFETCH(int, kind);
        store(QUrl(h.base()));
        const QList<Response> replies{Response::withStatus(204), Response::withStatus(500), Response::held()};
        h.server->on("DELETE", QStringLiteral("/api/messages/clear-all"), replies[kind]);
        CloudSyncService::setRequestTimeoutMs(300);
        QVERIFY(h.open());
        QVERIFY(h.login(cloudKey()));
        QVERIFY(h.click(QStringLiteral("CloudResetButton")));
        QVERIFY(CloudPageHarness::answer(QStringLiteral("CloudResetConfirm"), true));
        QVERIFY(CloudPageHarness::answer(QStringLiteral("CloudClearConfirm"), true));
        QVERIFY(h.waitToast(kind == 0 ? QStringLiteral("Cloud data cleared")
                                      : QStringLiteral("Failed to clear cloud data, please try again")));
        const auto r = h.server->lastRequest();
        QCOMPARE(r.method, QByteArray("DELETE"));
        QCOMPARE(r.target, QByteArray("/api/messages/clear-all"));
        // Clearing sends the key in X-Cloud-Key, unlike the login, which sends it as a bearer
        // token in Authorization.
        QVERIFY(r.header("X-Cloud-Key") == cloudKey().toUtf8());
        QVERIFY(!r.hasHeader("Authorization"));
        QVERIFY(!h.secret("e2ee_params")); // the local reset stays
        QVERIFY(!h.secret("e2ee_key"));
    }

    // "configured" tells whether the reset is offered, "kept" whether parameters and key survive
    // the loading, "warned" whether the loading shows the notice. Only the legacy origin is
    // deleted, with a notice; text that can't be read as parameters stays stored but doesn't count
    // as configured.
    void opening_data() {
        QTest::addColumn<QString>("params");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("warned");
        QTest::newRow("legacy") << R"({"saltDerivedFrom":"cloud_key#duzar-k7vb-w3"})" << false << false << true;
        QTest::newRow("list") << "[1]" << false << true << false;
        QTest::newRow("not json") << "not json" << false << true << false;
        QTest::newRow("user id") << R"({"saltDerivedFrom":"user_id#duzar-k7vb-w3"})" << true << true << false;
    }
    void opening() {
        QFETCH(QString, params);
        QFETCH(bool, configured);
        QFETCH(bool, kept);
        QFETCH(bool, warned);
        store(QUrl(h.base()));
        // Must follow store(), which writes a valid set: only the parameters are replaced, so the
        // stored key is there to be kept or removed with them.
        wait(SecureStore::instance().set(QStringLiteral("e2ee_params"), params));
        // open() starts the harness's own log only after the loading is over, and the legacy
        // notice comes during the loading. This log is in place before that.
        ToastLog early;
        QVERIFY(h.open());
        const QString warning = QStringLiteral(
            "After reset, only new sync content is affected, and existing cloud data will be cleared.");
        QCOMPARE(early.messages.contains(warning), warned);
        QCOMPARE(h.secret("e2ee_params").has_value(), kept);
        QCOMPARE(h.secret("e2ee_key").has_value(), kept);
        QCOMPARE(h.field(QStringLiteral("CloudBaseUrlField"))->text(), h.base());
        QVERIFY(h.field(QStringLiteral("CloudKeyField"))->text() == cloudKey());
        QCOMPARE(h.field(QStringLiteral("CloudKeyField"))->echoMode(), QLineEdit::Password);
        // Needed for the last two checks only, because field and reset button stay hidden until a
        // login; exactly one of them is then shown.
        QVERIFY(h.login(cloudKey()));
        QCOMPARE(h.shown(QStringLiteral("CloudResetButton")), configured);
        QCOMPARE(h.shown(QStringLiteral("CloudPasswordField")), !configured);
    }

    // ---- sync switch

    void syncSwitch_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("everything stored") << 0;
        QTest::newRow("no e2ee key") << 1;
        QTest::newRow("address typed, not saved") << 2;
        QTest::newRow("key field of spaces") << 3;
    }
    // Turning the switch on requires a complete set-up; turning it off is allowed in every state.
    // The first half tries the former with one item missing per row, the second half the latter
    // with the same gaps.
    void syncSwitch() {
        QFETCH(int, kind);
        // Row 2 leaves out the stored address and row 1 the encryption key; rows 0 and 3 store
        // everything.
        store(QUrl(h.base()), {kind != 2, true, true, kind != 1});
        QVERIFY(h.open());
        // The address is right but only typed, and that must not be enough: the stored one counts.
        // Row 3 is the reverse case, a stored key with a blank field, and is refused too.
        if (kind == 2) h.type(QStringLiteral("CloudBaseUrlField"), h.base());
        if (kind == 3) h.type(QStringLiteral("CloudKeyField"), QStringLiteral("   "));
        h.find<QTabBar>(QStringLiteral("CloudTabs"))->setCurrentIndex(1);
        auto *sw = h.find<QCheckBox>(QStringLiteral("CloudSyncSwitch"));
        QVERIFY(!sw->isChecked());
        sw->click();
        if (kind == 0) {
            QVERIFY(h.waitToast(kSaved));
            QVERIFY(sw->isChecked());
            QCOMPARE(Preferences::instance().readBool(QStringLiteral("cloud_chat_sync_enabled")).value,
                     std::optional<bool>(true));
        } else {
            QVERIFY(h.waitToast(QStringLiteral("Please complete each item in Account Settings first")));
            // The click has already moved the switch, so the page has to move it back, and nothing
            // may be written.
            QVERIFY(!sw->isChecked());
            QVERIFY(!Preferences::instance().contains(QStringLiteral("cloud_chat_sync_enabled")));
        }
        // Off is always stored.
        Preferences::instance().setBool(QStringLiteral("cloud_chat_sync_enabled"), true);
        // Opens a second page, which reads the value set above. open() also starts a new toast
        // log, so the kSaved awaited below can't be the one from the first half.
        QVERIFY(h.open());
        h.find<QTabBar>(QStringLiteral("CloudTabs"))->setCurrentIndex(1);
        // The earlier pointer belongs to the first page, so tab bar and switch are looked up
        // again.
        sw = h.find<QCheckBox>(QStringLiteral("CloudSyncSwitch"));
        QVERIFY(sw->isChecked());
        sw->click();
        QVERIFY(h.waitToast(kSaved));
        QVERIFY(!sw->isChecked());
        QCOMPARE(Preferences::instance().readBool(QStringLiteral("cloud_chat_sync_enabled")).value,
                 std::optional<bool>(false));
    }

    // ---- test bench

    void benchRoundTrip() {
        store(QUrl(h.base()));
        QVERIFY(h.open());
        h.find<QTabBar>(QStringLiteral("CloudTabs"))->setCurrentIndex(2);
        auto *input = h.find<TextareaWithFullScreen>(QStringLiteral("E2eeEncryptInput"));
        input->setText(QStringLiteral("hello"));
        // With a nonce given, the same key and text always encrypt to the same result, so the
        // envelope can be compared with a fixed text.
        h.type(QStringLiteral("E2eeEncryptNonce"), QStringLiteral("AAECAwQFBgcICQoL"));
        QVERIFY(h.click(QStringLiteral("E2eeEncryptRun")));
        QVERIFY(h.waitToast(QStringLiteral("Encryption successful")));
        const QString envelope = h.find<QPlainTextEdit>(QStringLiteral("E2eeEncryptResult"))->toPlainText();
        QCOMPARE(envelope,
                 QStringLiteral(
                     R"({"cipher":"L2e6d6onl/81O4oEbSgjbc2dBXu7","nonce":"AAECAwQFBgcICQoL","alg":"AES-256-GCM"})"));
        QVERIFY(h.click(QStringLiteral("E2eeEncryptCopy")));
        QCOMPARE(TestKit::clipboard().text(), envelope);
        QVERIFY(h.waitToast(QStringLiteral("Copy Result")));

        // The whole envelope goes into the input and no nonce is typed separately, so the
        // decryption has to take it from the JSON.
        h.find<TextareaWithFullScreen>(QStringLiteral("E2eeDecryptInput"))->setText(envelope);
        QVERIFY(h.click(QStringLiteral("E2eeDecryptRun")));
        QVERIFY(h.waitToast(QStringLiteral("Decryption successful")));
        QCOMPARE(h.find<QPlainTextEdit>(QStringLiteral("E2eeDecryptResult"))->toPlainText(), QStringLiteral("hello"));
        // A failure keeps the result.
        h.find<TextareaWithFullScreen>(QStringLiteral("E2eeDecryptInput"))->setText(QStringLiteral("AAAA"));
        QVERIFY(h.click(QStringLiteral("E2eeDecryptRun")));
        QVERIFY(h.waitToast(QStringLiteral("请输入nonce或粘贴包含nonce的完整JSON")));
        QCOMPARE(h.find<QPlainTextEdit>(QStringLiteral("E2eeDecryptResult"))->toPlainText(), QStringLiteral("hello"));
    }

    // Nothing was stored for this test, so there is no encryption key; the run must say so instead
    // of encrypting.
    void benchWithoutKey() {
        QVERIFY(h.open());
        h.find<TextareaWithFullScreen>(QStringLiteral("E2eeEncryptInput"))->setText(QStringLiteral("hello"));
        QVERIFY(h.click(QStringLiteral("E2eeEncryptRun")));
        QVERIFY(h.waitToast(QStringLiteral("E2EE password not configured. Please set it in Account Settings first.")));
    }

    // ---- frame and entries

    void saveActionOnTheFirstTabOnly() {
        QVERIFY(h.open());
        auto *tabs = h.find<QTabBar>(QStringLiteral("CloudTabs"));
        // Pins the order of the tabs as well: the switch and bench tests select theirs by the
        // numbers 1 and 2.
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Account Settings"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Service Settings"));
        QCOMPARE(tabs->tabText(2), QStringLiteral("E2EE Test"));
        QVERIFY(h.shown(QStringLiteral("CloudSaveAction")));
        tabs->setCurrentIndex(1);
        QVERIFY(!h.shown(QStringLiteral("CloudSaveAction")));
        tabs->setCurrentIndex(2);
        QVERIFY(!h.shown(QStringLiteral("CloudSaveAction")));
        tabs->setCurrentIndex(0);
        QVERIFY(h.shown(QStringLiteral("CloudSaveAction")));
    }

    // Registering the feature adds both a route and a settings row. The row is opened as the
    // settings page would do it, with a widget that already sits on the navigator, and has to push
    // the cloud page there.
    void settingsRowOpensThePage() {
        CloudServiceSettingsPage::registerFeature();
        QVERIFY(AppNavigator::hasRoute(QStringLiteral("/creator/cloud")));
        auto *tab = new QWidget;
        h.host->nav->push(tab, QStringLiteral("/settings"));
        bool found = false;
        for (const SettingsEntries::Entry &e : SettingsEntries::entries()) {
            // The list may hold rows of other features, so ours is picked by its slot; "found"
            // catches the case that the loop never met it.
            if (e.slot != SettingsEntries::CloudService) continue;
            found = true;
            QCOMPARE(e.label(), QStringLiteral("Cloud Service"));
            e.open(tab);
        }
        QVERIFY(found);
        QCOMPARE(h.host->nav->routeNames().last(), QStringLiteral("/creator/cloud"));
        QVERIFY(qobject_cast<CloudServiceSettingsPage *>(h.host->nav->currentPage()));
        // label() is called anew after the switch of language, so the row follows it without being
        // registered again.
        QVERIFY(WidgetTestHost::language("zh"));
        for (const SettingsEntries::Entry &e : SettingsEntries::entries())
            if (e.slot == SettingsEntries::CloudService) QCOMPARE(e.label(), QStringLiteral("云服务"));
        QVERIFY(WidgetTestHost::language("en"));
        // Row and route are kept in static tables, which a fresh home doesn't empty, so both are
        // removed by hand, after the language has been set back.
        SettingsEntries::remove(SettingsEntries::CloudService);
        AppNavigator::unregisterRoute(QStringLiteral("/creator/cloud"));
    }
};

KOVRA_TEST_MAIN(TestCloudSettingsPage)
#include "tst_cloud_settings_page.moc"
