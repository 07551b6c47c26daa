// The Chat tab's import of chats from the cloud, against a local server: the toasts of an
// unconfigured client and an empty server, the dialog's rows and its Import button, the one
// overwrite question and what is stored.
#include "../../services/sync/CloudTestUtil.h"
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "ToolsTestUtil.h"
#include "core/FireAndForget.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/chat_tools/CloudImportDialog.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/StorageService.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

namespace {

// Runs the cloud import as the Chat tab does and checks what the user sees and what lands in the
// database. The helpers at the top build the JSON that the fake server returns, find dialogs among
// the open windows and read stored rows back. A test first sets up the server address, the served
// chats and local data as it needs, then calls start, which launches the import without waiting
// for it. From there the test drives the dialogs by object name and waits for m_done before it
// looks at toasts, refresh counts or rows. The cleanup step relies on the same flag, so the import
// must reach its end in every test.
Json chatEntry(const std::string &id, const std::optional<std::string> &title, const std::optional<Json> &record) {
    Json e = Json::object();
    e["id"] = id;
    // An absent title or record leaves its keys out altogether instead of writing null, so a test
    // can serve an entry that has no title or no encrypted part.
    if (title) e["title"] = *title;
    if (record) {
        // The whole record is sealed as its JSON text. The cipher and nonce come from the same
        // call and belong together: a nonce from another call would not open this cipher.
        const auto [cipher, nonce] = CloudTest::seal(toQString(record->dump()));
        e["dataCipher"] = cipher;
        e["nonce"] = nonce;
        e["alg"] = "AES-256-GCM";
    }
    return e;
}

QByteArray listBody(const std::vector<Json> &chats) {
    Json b = Json::object();
    // Setting the array first makes an empty list come out as {"chats":[]}; without it the key
    // would be missing from the body.
    b["chats"] = Json::array();
    for (const Json &c : chats) b["chats"].push_back(c);
    return QByteArray::fromStdString(b.dump());
}

// Dialogs are windows of their own, so they are searched among the application's top-level widgets
// and not under the tab. Hidden windows are passed over, which keeps a closed dialog that is not
// yet deleted from being found. The result is null while nothing matches, so the call can be
// repeated inside waitFor.
template <class T>
T *topLevel(const QString &name) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            if (auto *t = qobject_cast<T *>(w)) return t;
    return nullptr;
}

// Gives the parsed record, or a null Json when the query yields no string; the tests use that null
// to show that a chat was not stored.
Json storedRow(const QString &chatId) {
    DbService db;
    auto conn = wait(db.database());
    const Json data = conn->queryValue("SELECT data FROM chats WHERE id = ?", {chatId.toStdString()});
    return data.is_string() ? Json::parse(data.get<std::string>()) : Json();
}

// COUNT(*) yields a number even when the chat has no messages or does not exist, so the conversion
// has a value to work on and gives 0 then.
int messageCount(const QString &chatId) {
    DbService db;
    auto conn = wait(db.database());
    return int(conn->queryValue("SELECT COUNT(*) FROM messages WHERE chat_id = ?", {chatId.toStdString()}).get<qint64>());
}

} // namespace

class TestCloudImport : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<ToastWindow> m_toasts;
    // Parent of the import's dialogs. The running import holds a raw pointer to it, so it may be
    // destroyed only after m_done is true.
    std::unique_ptr<QWidget> m_tab;
    // Counts the calls of the callback passed to run: one after a stored import, none after a
    // refused one.
    int m_refreshes = 0;
    // False from the moment start is called until run has returned, whichever way the import
    // ended.
    bool m_done = false;

    void start(std::vector<Json> current = {}) {
        m_done = false;
        // The lambda captures nothing and takes the object and the list as parameters. Parameters
        // are copied into the coroutine's frame, while captures would die with the temporary
        // lambda at the end of this statement, with the import still suspended.
        fireAndForget([](TestCloudImport *t, std::vector<Json> list) -> QCoro::Task<> {
            co_await CloudImportDialog::run(t->m_tab.get(), std::move(list), [t] { ++t->m_refreshes; });
            t->m_done = true;
        }(this, std::move(current)));
    }
    // Call this before start, so that the import's request finds its answer.
    void serve(const std::vector<Json> &chats) {
        m_server->on("GET", QStringLiteral("/api/chats"), Response::json(listBody(chats)));
    }
    // Stores the chat local-1 with one message. The message row lets the overwrite test show that
    // a new record replaces the old one while the messages stay.
    void seedLocal() {
        StorageService storage(Preferences::instance());
        Json local = Json::parse(R"({"id":"local-1","title":"Local","messages":[]})");
        wait(storage.chats().saveChatRecord(local));
        DbService db;
        Json m = Json::parse(R"({"role":"user","content":"kept","timestamp":"2024-01-01T00:00:00.000"})");
        wait(db.chats().saveChatMessages(QStringLiteral("local-1"), {m}));
    }
    // Four entries go out and three become rows. The first matches the local chat, the second has
    // no title and a record with a different id inside, the third has no cipher, and the one with
    // the id ../x must not appear in the dialog.
    std::vector<Json> threeChats() {
        return {chatEntry("local-1", std::string("Local from cloud"),
                          Json::parse(R"({"id":"local-1","title":"Local from cloud"})")),
                chatEntry("new-1", std::nullopt, Json::parse(R"({"id":"other-id","title":"New one"})")),
                chatEntry("bare-1", std::string("No cipher"), std::nullopt),
                chatEntry("../x", std::string("Escape"), Json::parse(R"({"id":"../x"})"))};
    }
    // Waits for the dialog and ticks all its rows, including the one without a cipher. It returns
    // null on a timeout and leaves the check to the caller, because QVERIFY returns without a
    // value and so does not fit a function with a result.
    CloudImportDialog *tickAll() {
        CloudImportDialog *dialog = nullptr;
        if (!TestKit::waitFor([&] { return (dialog = topLevel<CloudImportDialog>("cloudImportDialog")) != nullptr; }))
            return nullptr;
        for (QCheckBox *c : dialog->findChildren<QCheckBox *>(QStringLiteral("cloudEntryCheck"))) c->setChecked(true);
        return dialog;
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_refreshes = 0;
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        m_toasts = std::make_unique<ToastWindow>();
        m_tab = std::make_unique<QWidget>();
        m_tab->show();
    }
    // Qt Test runs this after failed tests too, and dialogRows ends with its dialog still open.
    // Rejecting the visible dialogs lets the import return; only then may the tab, the toasts and
    // the server go, since the import may still be using them.
    void cleanup() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible()) d->reject();
        QVERIFY(TestKit::waitFor([this] { return m_done; }));
        m_tab.reset();
        m_toasts.reset();
        m_server.reset();
    }

    void notConfigured_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("text");
        QTest::newRow("en") << "en"
                            << "Connection failed: Cloud sync not configured";
        // Only the prefix is translated; the reason after the colon is the same English text in
        // both languages.
        QTest::newRow("zh") << "zh" << QStringLiteral("连接失败: Cloud sync not configured");
    }
    void notConfigured() {
        QFETCH(QString, lang);
        QFETCH(QString, text);
        TestKit::switchLanguage(lang);
        start();
        QVERIFY(TestKit::waitFor([this] { return m_done; }));
        QCOMPARE(m_toasts->text(), text);
        // The missing configuration is noticed before anything is sent, so the server has seen no
        // request.
        QCOMPARE(m_server->requests().size(), 0);
    }

    void emptyServer_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("text");
        QTest::newRow("en") << "en"
                            << "No Chat On Cloud yet";
        QTest::newRow("zh") << "zh" << QStringLiteral("云端没有已备份的对话信息");
    }
    void emptyServer() {
        QFETCH(QString, lang);
        QFETCH(QString, text);
        TestKit::switchLanguage(lang);
        CloudTest::store(m_server->baseUrl());
        serve({});
        start();
        QVERIFY(TestKit::waitFor([this] { return m_done; }));
        QCOMPARE(m_toasts->text(), text);
    }

    void dialogRows() {
        CloudTest::store(m_server->baseUrl());
        serve(threeChats());
        // The list passed here stands for the chats the tab already shows; it decides which rows
        // are marked as local.
        start({Json::parse(R"({"id":"local-1","title":"Local"})")});
        CloudImportDialog *dialog = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (dialog = topLevel<CloudImportDialog>("cloudImportDialog")) != nullptr; }));
        QStringList titles, ids;
        for (QLabel *l : dialog->findChildren<QLabel *>(QStringLiteral("cloudEntryTitle"))) titles << l->text();
        for (QLabel *l : dialog->findChildren<QLabel *>(QStringLiteral("cloudEntryId"))) ids << l->text();
        // Rows keep the served order. The entry without a title shows the default "New Chat",
        // although the record inside it is titled "New one".
        QCOMPARE(titles, (QStringList{"Local from cloud", "New Chat", "No cipher"}));
        QCOMPARE(ids, (QStringList{"local-1", "new-1", "bare-1"}));
        QCOMPARE(dialog->findChildren<QLabel *>(QStringLiteral("cloudEntryLocal")).size(), 1);
        auto *import = dialog->findChild<QPushButton *>(QStringLiteral("cloudImportConfirm"));
        // The button follows the ticks: disabled with none, enabled with one, disabled again once
        // that one is cleared.
        QVERIFY(!import->isEnabled());
        auto checks = dialog->findChildren<QCheckBox *>(QStringLiteral("cloudEntryCheck"));
        checks[1]->setChecked(true);
        QVERIFY(import->isEnabled());
        checks[1]->setChecked(false);
        QVERIFY(!import->isEnabled());
    }

    void cancelOverwriteStoresNothing() {
        seedLocal();
        CloudTest::store(m_server->baseUrl());
        serve(threeChats());
        start({Json::parse(R"({"id":"local-1","title":"Local"})")});
        CloudImportDialog *dialog = tickAll();
        QVERIFY(dialog);
        dialog->findChild<QPushButton *>(QStringLiteral("cloudImportConfirm"))->click();
        QDialog *question = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (question = topLevel<QDialog>("cloudOverwriteDialog")) != nullptr; }));
        QCOMPARE(question->windowTitle(), QStringLiteral("Overwrite existing config"));
        // Answering No gives up the whole import and not just the clashing chat: new-1 has no
        // local counterpart and is still not stored, and no refresh is asked for.
        question->findChild<QPushButton *>(QStringLiteral("cloudOverwriteDialogNo"))->click();
        QVERIFY(TestKit::waitFor([this] { return m_done; }));
        JCOMPARE(storedRow(QStringLiteral("local-1"))["title"], "Local");
        QVERIFY(storedRow(QStringLiteral("new-1")).is_null());
        QCOMPARE(m_refreshes, 0);
    }

    void overwriteStoresTheChosen() {
        seedLocal();
        CloudTest::store(m_server->baseUrl());
        serve(threeChats());
        start({Json::parse(R"({"id":"local-1","title":"Local"})")});
        CloudImportDialog *dialog = tickAll();
        QVERIFY(dialog);
        dialog->findChild<QPushButton *>(QStringLiteral("cloudImportConfirm"))->click();
        QDialog *question = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (question = topLevel<QDialog>("cloudOverwriteDialog")) != nullptr; }));
        question->findChild<QPushButton *>(QStringLiteral("cloudOverwriteDialogYes"))->click();
        QVERIFY(TestKit::waitFor([this] { return m_done; }));
        QCOMPARE(m_toasts->text(), QStringLiteral("Success"));
        QCOMPARE(m_refreshes, 1);
        JCOMPARE(storedRow(QStringLiteral("local-1"))["title"], "Local from cloud");
        // The message saved by seedLocal is still there, so overwriting changed the chat's record
        // and not its messages.
        QCOMPARE(messageCount(QStringLiteral("local-1")), 1);
        // The chat is stored under the id of the list entry, new-1, and not under the other-id
        // written inside its record.
        JCOMPARE(storedRow(QStringLiteral("new-1"))["title"], "New one");
        QVERIFY(storedRow(QStringLiteral("other-id")).is_null());
        QCOMPARE(messageCount(QStringLiteral("new-1")), 0);
        // This row was ticked as well, but without a cipher there is no record to store; the
        // import still reports success for the others.
        QVERIFY(storedRow(QStringLiteral("bare-1")).is_null());
    }
};

QTEST_MAIN(TestCloudImport)
#include "tst_cloud_import.moc"
