// The conversation settings as a person sees them, in English and Chinese: the Basic tab
// with its pickers and the limit fields, the Interface tab with both selectors open, the
// Prompt tab with groups, the colour dialog and the font picker in each of its modes; the
// Memory tab with all its items and the rebuild dialog, the Tools tab with an inactive
// server, the Sync tab during an upload and the sync log page.

#include "../services/sync/CloudTestUtil.h"
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "l10n/L.h"
#include "l10n/LocaleService.h"
#include "pages/chat_settings/ChatManagementPage.h"
#include "platform/Preferences.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/database/DbService.h"
#include "services/memory/PersistentMemoryService.h"
#include "services/storage/StorageService.h"
#include "services/sync/CloudSyncService.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/text_style/ColorPickerDialog.h"
#include "widgets/text_style/FontPickerDialog.h"
#include "widgets/text_style/TextStyleColorSelector.h"
#include "widgets/text_style/TextStyleFontSelector.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace {
// Grabs the rebuild dialog the first time it shows a status line. A short rebuild (the
// segmenter already loaded) opens and closes the dialog within one pass of the event loop,
// between two looks of a waitFor, so the dialog is caught as its events arrive.
class FirstStatusGrab : public QObject {
public:
    // Stays null until the grab succeeds. The filter uses that to stop looking after one picture,
    // and the test waits on it.
    QPixmap image;

protected:
    // Installed on the application object, so it sees the events of the other objects too and
    // picks out the dialog by its object name. It returns false on every path, which lets each
    // event go on to its receiver as if nobody were watching.
    bool eventFilter(QObject *watched, QEvent *event) override {
        // While grab() runs, the image is still null, so the image check alone would not stop the
        // dialog's own paint events from starting a second grab inside the first. The flag covers
        // that span, the image the time after it.
        if (m_grabbing || !image.isNull()) return false;
        auto *dialog = qobject_cast<QDialog *>(watched);
        if (!dialog || dialog->objectName() != QLatin1String("RebuildIndexDialog")) return false;
        const auto *status = dialog->findChild<QLabel *>(QStringLiteral("RebuildIndexStatus"));
        // At its hide the dialog is no longer visible but still shows its last status.
        if (!status || status->text().isEmpty() || (!dialog->isVisible() && event->type() != QEvent::Hide))
            return false;
        m_grabbing = true; // the grab sends the dialog paint events of its own
        image = dialog->grab();
        m_grabbing = false;
        return false;
    }

private:
    bool m_grabbing = false;
};
} // namespace

// Both tests run once per language and follow one pattern: seed storage, open ChatManagementPage
// on a navigator in a 480 by 900 window, wait until it is loaded, then walk its tabs and save a
// picture at each stop. The data must be stored before the page opens. The first test covers the
// appearance tabs and the pickers. The second adds a local HTTP server and real database rows,
// because the memory, tools and sync tabs show the results of work that runs while the page is
// open.
class TestChatSettingsScreen : public QObject {
    Q_OBJECT

    static void save(QWidget *w, const QString &name) { QVERIFY(ScreenShots::shoot(w, name, 120)); }

private slots:
    // This constructor ignores the alpha byte of the number and makes an opaque colour, which
    // changes nothing here because the byte is FF.
    void initTestCase() { ScreenShots::setUp(QColor(0xFFD4AF37)); }

    // Supplies the rows whose language column QFETCH reads below. The same value ends each
    // picture's name, so the two runs do not overwrite each other.
    void screens_data() { ScreenShots::bothLanguages(); }
    void screens() {
        QFETCH(QString, language);
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage(language));
        StorageService storage(Preferences::instance());
        // Each save is a coroutine task, and wait() runs it to its end, so the lists are stored
        // before the page is opened.
        TestKit::wait(storage.lists().saveRoleConfigs(Json::parse(
            R"([{"id":"r1","name":"Alice"},{"id":"r2","name":"Bertram the Bold"},{"id":"r3","name":"Cy"}])")));
        TestKit::wait(storage.lists().saveMaskConfigs(Json::parse(R"([{"id":"m1","name":"Bob"}])")));
        TestKit::wait(storage.apiConfigs().saveApiConfigs(
            Json::parse(R"([{"id":"a1","name":"SiliconFlow"},{"id":"a2","name":"Local"}])")));
        // The three prompts differ in what the Prompt tab must cope with: p1 has a group and
        // content, p2 has a position and a depth but no content, and p3 has a title in place of a
        // name and belongs to no group.
        TestKit::wait(storage.lists().saveInjectedPrompts(Json::parse(
            R"([{"id":"p1","name":"Weather","group":"World","enableStatus":"manual","content":"It rains."},
                {"id":"p2","name":"Mood","group":"Style","enableStatus":"manual","position":"chat_history","depth":2},
                {"id":"p3","title":"Untitled tone","enableStatus":"manual"}])")));
        // The ids point at the entries seeded above: role r1, mask m1, API a1, and p1 as the one
        // enabled prompt. Change an id there and it has to change here as well.
        const Json record = Json::parse(R"({"id":"5f0c4a2e-7d1b-4c3e-9a8f-1b2c3d4e5f60","title":"Alice & Bob",
            "role":{"id":"r1","name":"Alice"},"mask":{"id":"m1","name":"Bob"},"api":{"id":"a1"},
            "role_play_enabled":true,"override_global_settings":true,"config":{"enabledPromptIds":["p1"]}})");

        QWidget window;
        window.resize(480, 900);
        // The window is the Qt parent and deletes the navigator, so there is no delete here. With
        // no layout in the window, the geometry has to be set by hand to fill it.
        auto *nav = new AppNavigator(&window);
        nav->setGeometry(0, 0, 480, 900);
        // An empty root page goes first, so that the navigator still has a page beneath the
        // settings when they close.
        nav->push(new QWidget, QStringLiteral("/"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A QPointer turns null if the page is destroyed, which is why the wait checks the pointer
        // before it asks isLoaded().
        QPointer<ChatManagementPage> page = ChatManagementPage::open(nav, record, {});
        QVERIFY(TestKit::waitFor([&page] { return page && page->isLoaded(); }));
        save(&window, QStringLiteral("chat_settings_basic_%1.png").arg(language));
        auto *basic = page->findChild<QScrollArea *>(QStringLiteral("BasicTabScroll"));
        // The limit fields are at the bottom of the tab, out of the first picture.
        basic->verticalScrollBar()->setValue(basic->verticalScrollBar()->maximum());
        save(&window, QStringLiteral("chat_settings_basic_limits_%1.png").arg(language));

        page->setCurrentTab(ChatManagementPage::Interface);
        // The selectors are opened before any scroll range is read, because the middle and end
        // positions below must be worked out for the tab with them open.
        for (auto *s : page->findChildren<TextStyleColorSelector *>()) s->setOpen(true);
        for (auto *s : page->findChildren<TextStyleFontSelector *>()) s->setOpen(true);
        auto *ui = page->findChild<QScrollArea *>(QStringLiteral("InterfaceTabScroll"));
        save(&window, QStringLiteral("chat_settings_interface_%1.png").arg(language));
        // Half of the range brings up the middle of the tab: a maximum of 1000 would scroll to
        // 500.
        ui->verticalScrollBar()->setValue(ui->verticalScrollBar()->maximum() / 2);
        save(&window, QStringLiteral("chat_settings_interface_selectors_%1.png").arg(language));
        ui->verticalScrollBar()->setValue(ui->verticalScrollBar()->maximum());
        save(&window, QStringLiteral("chat_settings_interface_end_%1.png").arg(language));

        page->setCurrentTab(ChatManagementPage::Prompt);
        save(&window, QStringLiteral("chat_settings_prompt_%1.png").arg(language));

        // fromRgba keeps the alpha byte, which the plain QColor constructor would drop: CC is 204
        // of 255, so the dialog starts from a colour that is 80 percent opaque. The dialog lives
        // on the stack and is declared after its parent window, so it is destroyed first and the
        // window never tries to delete it.
        ColorPickerDialog colour(L("选择颜色", "Select color"), QColor::fromRgba(0xCC2196F3), Qt::black, {}, &window);
        colour.show();
        save(&colour, QStringLiteral("chat_settings_colour_dialog_%1.png").arg(language));
        colour.close();

        FontPickerDialog::Options options;
        options.title = L("选择普通文字字体", "Select normal text font");
        options.currentFont = QStringLiteral("Default");
        options.availableFonts = TextStyleFontSelector::fallbackFonts();
        FontPickerDialog fonts(options, &window);
        fonts.resize(480, 900);
        fonts.show();
        // The position in this array is the number given to setInputMode, so the order must match
        // the dialog's numbering. Mode 1 in English, for example, is saved as
        // chat_settings_font_manual_en.png.
        const char *modes[] = {"preset", "manual", "custom"};
        for (int mode = 0; mode < 3; ++mode) {
            fonts.setInputMode(mode);
            save(&fonts, QStringLiteral("chat_settings_font_%1_%2.png").arg(QLatin1String(modes[mode]), language));
        }
        fonts.close();
        page->closePage();
        // The events left over from closing are handled here, while the window and the navigator
        // still exist.
        QVERIFY(TestKit::flushEvents());
    }

    void memoryToolsSyncScreens_data() { screens_data(); }
    // Seeds a chat with messages, a knowledge book and two tool servers, then goes through the
    // Memory, Tools and Sync tabs in turn. Each long job, the rebuild and the upload, must have
    // closed its dialog before the next step begins.
    void memoryToolsSyncScreens() {
        QFETCH(QString, language);
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage(language));
        PersistentMemoryService::registerFactory();
        ChatPipelineLinks::ToolSource tools;
        // A fixed pair of tools stands in for the real source, so the Tools tab lists the same
        // entries in each run. The lambda captures nothing, and should stay that way: a coroutine
        // lambda's captures live in the lambda object and not in the coroutine's frame.
        tools.getChatBasicTools = [](QString) -> QCoro::Task<Json> {
            co_return Json::parse(R"([{"name":"calculator","description":"Evaluates arithmetic"},
                {"name":"scrape_webpage","description":"Reads a web page"}])");
        };
        ChatPipelineLinks::registerToolSource(std::move(tools));
        StorageService storage(Preferences::instance());
        // One server is active and the next is not, so that the Tools tab shows both states.
        TestKit::wait(storage.mcpServers().insertMcpServer(Json::parse(
            R"({"id":"s1","name":"Files","url":"http:\/\/127.0.0.1:9/mcp","is_active":1,"created_at":"2024-01-01T00:00:00.000","updated_at":"2024-01-01T00:00:00.000"})")));
        TestKit::wait(storage.mcpServers().insertMcpServer(Json::parse(
            R"({"id":"s2","name":"Offline","url":"http:\/\/127.0.0.1:8/mcp","is_active":0,"created_at":"2024-02-01T00:00:00.000","updated_at":"2024-02-01T00:00:00.000"})")));
        // The name has to equal memory_kb_file in the record below, which refers to this book.
        TestKit::wait(storage.knowledgeBooks().createEmptyKnowledgeBook(QStringLiteral("Alice_BobKB.txt")));
        // This id ties together the chat's metadata, its messages and the record given to the
        // page. If they differed, the page would look for messages under a chat that has none.
        const QString chatId = QStringLiteral("7a1c4a2e-7d1b-4c3e-9a8f-1b2c3d4e5f61");
        DbService db;
        Json seeded = Json::object();
        seeded["id"] = chatId.toStdString();
        seeded["title"] = "Alice & Bob";
        TestKit::wait(db.chats().saveChatMetaDataFromRecord(seeded));
        std::vector<Json> rows;
        // Even numbers are the user's messages and odd ones the assistant's. The seconds are
        // padded to two digits, so message 7 gets 07 and message 12 gets 12, and the timestamps
        // sort as text in the order of time. That holds for fewer than 60 messages.
        for (int i = 0; i < 23; ++i)
            rows.push_back(
                Json{{"role", i % 2 ? "assistant" : "user"},
                     {"content", "line " + std::to_string(i)},
                     {"timestamp", "2024-01-01T00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000"},
                     {"uuid", "u" + std::to_string(i)}});
        TestKit::wait(db.chats().saveChatMessages(chatId, rows));
        // Switched on before the page is opened, like the other stored settings.
        Preferences::instance().setBool(QStringLiteral("cloud_chat_sync_enabled"), true);

        TestKit::FakeHttpServer server;
        // The server has to be running before its base URL is stored as the cloud's address and
        // before the page can send anything.
        QVERIFY(server.start());
        CloudTest::store(server.baseUrl());
        // Shortened so that the upload held open below gives up after a second and a half and not
        // after the usual wait. The value is static, so the end of the test sets it again.
        CloudSyncService::setRequestTimeoutMs(1500);
        server.on("POST", QStringLiteral("/api/chats/sync"), TestKit::Response::json(R"({"success":true})"));
        // The first upload of messages is answered with 10 synced, which leaves 13 of the 23 to
        // send. The next request is held without an answer, and that keeps the progress dialog
        // open long enough to be pictured.
        server.on("POST", QStringLiteral("/api/messages/sync"),
                  QList<TestKit::Response>{TestKit::Response::json(R"({"syncedCount":10})"), TestKit::Response::held()});

        Json record = Json::parse(R"({"title":"Alice & Bob","long_term_memory_enabled":true,"save_memory_to_kb":true,
            "memory_kb_file":"Alice_BobKB.txt","persistent_memory_enabled":true,"sync_to_cloud_enabled":true,
            "enabled_tools":{"calculator":true},"last_sync_time":"2025-03-04T05:06:07.000"})");
        // The id is filled in from chatId, so the record cannot drift from the rows saved in the
        // database.
        record["id"] = chatId.toStdString();
        QWidget window;
        window.resize(480, 900);
        auto *nav = new AppNavigator(&window);
        nav->setGeometry(0, 0, 480, 900);
        nav->push(new QWidget, QStringLiteral("/"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPointer<ChatManagementPage> page = ChatManagementPage::open(nav, record, {});
        QVERIFY(TestKit::waitFor([&page] { return page && page->isLoaded(); }));

        page->setCurrentTab(ChatManagementPage::Memory);
        auto *clear = page->findChild<QPushButton *>(QStringLiteral("ClearIndexButton"));
        // The Clear button serves as the sign that the index is ready. The limit is two minutes,
        // far above the default, because preparing the index can be slow.
        QVERIFY(TestKit::waitFor([clear] { return clear->isEnabled(); }, 120000));
        save(&window, QStringLiteral("chat_settings_memory_%1.png").arg(language));
        auto *memory = page->findChild<QScrollArea *>(QStringLiteral("MemoryTabScroll"));
        memory->verticalScrollBar()->setValue(memory->verticalScrollBar()->maximum());
        save(&window, QStringLiteral("chat_settings_memory_end_%1.png").arg(language));
        FirstStatusGrab rebuild;
        // The filter must be in place before the click, since the dialog may already have come and
        // gone when control returns from it.
        qApp->installEventFilter(&rebuild);
        page->findChild<QPushButton *>(QStringLiteral("RebuildIndexButton"))->click();
        // The outcome is kept in a variable because a failing QVERIFY leaves the function at once.
        // This way the filter comes off first in either case.
        const bool grabbed = TestKit::waitFor([&] { return !rebuild.image.isNull(); });
        qApp->removeEventFilter(&rebuild);
        QVERIFY(grabbed);
        QVERIFY(ScreenShots::save(rebuild.image.toImage(),
                                  QStringLiteral("chat_settings_rebuild_dialog_%1").arg(language)));
        // The finished dialog has to be gone before the tabs change. findChild returns null once
        // it no longer belongs to the page.
        QVERIFY(TestKit::waitFor([&] { return !page->findChild<QDialog *>(QStringLiteral("RebuildIndexDialog")); },
                                 120000));

        page->setCurrentTab(ChatManagementPage::Tools);
        // The switch of the inactive server appears only when the stored servers have been listed,
        // so it marks the moment when the tab is complete.
        QVERIFY(TestKit::waitFor([&] { return page->findChild<QCheckBox *>(QStringLiteral("McpSwitch_s2")); }));
        save(&window, QStringLiteral("chat_settings_tools_%1.png").arg(language));

        page->setCurrentTab(ChatManagementPage::Sync);
        save(&window, QStringLiteral("chat_settings_sync_%1.png").arg(language));
        page->findChild<QPushButton *>(QStringLiteral("FullUploadButton"))->click();
        QDialog *progress = nullptr;
        // Three requests mean that the chat itself, the answered batch and the held batch have all
        // reached the server, so the upload is now stuck halfway. The pointer set inside the wait
        // is used for the second picture below.
        QVERIFY(TestKit::waitFor([&] {
            progress = page->findChild<QDialog *>(QStringLiteral("FullSyncDialog"));
            return progress && progress->isVisible() && server.requests().size() >= 3;
        }));
        save(&window, QStringLiteral("chat_settings_sync_uploading_%1.png").arg(language));
        save(progress, QStringLiteral("chat_settings_sync_progress_%1.png").arg(language));
        // Nobody answers the held request, so the dialog closes only after the shortened timeout
        // has ended the upload.
        QVERIFY(TestKit::waitFor([&] { return !page->findChild<QDialog *>(QStringLiteral("FullSyncDialog")); }));
        page->findChild<QPushButton *>(QStringLiteral("SyncLogButton"))->click();
        // The log opens as a page of its own on the navigator, so the current page's name tells
        // when it has arrived. It is popped again before the settings page is closed.
        QVERIFY(TestKit::waitFor([nav] { return nav->currentPage()->objectName() == "ChatSyncLogPage"; }));
        save(&window, QStringLiteral("chat_settings_sync_log_%1.png").arg(language));
        nav->pop();
        CloudSyncService::setRequestTimeoutMs(30000);
        page->closePage();
        QVERIFY(TestKit::flushEvents());
    }
};

KOVRA_TEST_MAIN(TestChatSettingsScreen)
#include "tst_chat_settings_screen.moc"
