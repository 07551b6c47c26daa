// The chat page under a real X server, in English and Chinese: a chat at ratio 50 with its
// status bar, the greeting cards of an empty role-play chat, the loading cover, the more menu
// open over the default pins and the edit dialog. Each screenshot is checked for drawn content.

#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/Uuid.h"
#include "l10n/LocaleService.h"
#include "pages/chat_page/ChatAppBar.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatGreetingPanel.h"
#include "pages/chat_page/ChatMessageArea.h"
#include "pages/chat_page/EditMessageDialog.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"
#include "widgets/chat/ChatStatusBar.h"

#include <QDialog>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>

using TestKit::wait;

namespace {
// The parts of the page, found by their object names.
ChatAppBar *appBarOf(const QObject *page) { return page->findChild<ChatAppBar *>(QStringLiteral("chatAppBar")); }
ChatGreetingPanel *greetingPanelOf(const QObject *page) {
    return page->findChild<ChatGreetingPanel *>(QStringLiteral("greetingPanel"));
}
QWidget *loadingCoverOf(const QObject *page) { return page->findChild<QWidget *>(QStringLiteral("loadingCover")); }
ChatMessageArea *messageAreaOf(const QObject *page) {
    return page->findChild<ChatMessageArea *>(QStringLiteral("messageArea"));
}
ChatStatusBar *statusBarOf(const QObject *page) {
    return page->findChild<ChatStatusBar *>(QStringLiteral("statusBar"));
}

void seed(const QString &chatId, int count, bool statusBar) {
    std::vector<Json> rows;
    for (int i = 0; i < count; ++i) {
        char ts[40];
        std::snprintf(ts, sizeof ts, "2024-01-01T00:%02d:%02d.000", (i / 60) % 60, i % 60);
        const bool user = i % 2 == 0;
        std::string text = user ? "Where does the road lead, " + std::to_string(i) + "?"
                                : "Past the old mill and *over the hill*, to the inn where the lanterns burn.";
        if (statusBar && i + 1 == count)
            text += "<statusBar><Mood>calm</Mood><Place>Inn|The Gilded Goose</Place><Time>dusk</Time></statusBar>";
        rows.push_back(Json{
            {"role", user ? "user" : "assistant"}, {"content", text}, {"timestamp", ts}, {"uuid", uuidV4().toStdString()}});
    }
    DbService db;
    wait(db.chats().saveChatMessages(chatId, rows));
}
} // namespace

class TestChatPageScreen : public QObject {
    Q_OBJECT

    QPointer<ChatDetailPage> m_page;

    ChatDetailPage *open(Json extra, int messages, bool statusBar, bool waitForLoad = true) {
        const QString id = uuidV4();
        Json rec = {
            {"id", id.toStdString()}, {"title", "Chat"}, {"role", {{"name", "Aria"}}}, {"mask", {{"name", "Sam"}}}};
        for (auto it = extra.begin(); it != extra.end(); ++it) rec[it.key()] = it.value();
        StorageService storage(Preferences::instance());
        Json copy = rec;
        wait(storage.chats().saveChatRecord(copy));
        if (messages > 0) seed(id, messages, statusBar);
        m_page = ChatDetailPage::open(rec);
        if (!m_page) return nullptr;
        m_page->setAutoFillBackground(true);
        QPalette pal = m_page->palette();
        pal.setColor(QPalette::Window, QColor(0x26, 0x2b, 0x33));
        m_page->setPalette(pal);
        m_page->resize(800, 600);
        m_page->show();
        if (!QTest::qWaitForWindowExposed(m_page.data())) return nullptr;
        if (waitForLoad) {
            TestKit::waitFor([this] { return m_page && messageAreaOf(m_page)->initialScrollDone(); });
            // Not a condition wait: lets the loading cover fade out for the picture.
            QTest::qWait(450);
        }
        return m_page;
    }
    void shoot(const QImage &shot, const QString &name, int minColours = 12) {
        QVERIFY(ScreenShots::save(shot, name));
        QVERIFY2(ScreenShots::colourCount(shot) >= minColours, qPrintable(name));
    }
    static void setLanguage(const QString &code) { QVERIFY(TestKit::switchLanguage(code)); }

private slots:
    void initTestCase() {
        ScreenShots::setUp();
        PathUtils::init();
    }
    void cleanup() {
        delete m_page.data();
        QVERIFY(TestKit::flushEvents());
    }

    void screens_data() { ScreenShots::bothLanguages(); }

    void screens() {
        QFETCH(QString, language);
        setLanguage(language);

        // A chat at ratio 50 with its status bar.
        QVERIFY(open(Json{{"chat_display_ratio", 50}}, 12, true));
        QVERIFY(statusBarOf(m_page)->isVisible());
        shoot(m_page->grab().toImage(), QStringLiteral("chat_page_ratio50_") + language);
        cleanup();

        // The greeting cards of an empty role-play chat.
        QVERIFY(open(Json{{"role_play_enabled", true},
                          {"role",
                           {{"name", "Aria"},
                            {"alternate_greetings", "Hello {{user}}, the kettle is on.|||The storm "
                                                    "kept you late, {{user}}?|||Welcome back."}}}},
                     0, false));
        QVERIFY(TestKit::waitFor([this] { return m_page->showAlternateGreetings(); }));
        QTRY_COMPARE_WITH_TIMEOUT(greetingPanelOf(m_page)->cards().size(), 3, TestKit::kPatienceMs);
        QTRY_COMPARE_WITH_TIMEOUT(greetingPanelOf(m_page)->height(), greetingPanelOf(m_page)->targetHeight(),
                                  TestKit::kPatienceMs);
        shoot(m_page->grab().toImage(), QStringLiteral("chat_page_greetings_") + language);
        cleanup();

        // The loading cover over a long chat.
        QVERIFY(open(Json::object(), 60, false, false));
        QVERIFY(TestKit::waitFor([this] { return loadingCoverOf(m_page)->isVisible(); }));
        shoot(m_page->grab().toImage(), QStringLiteral("chat_page_loading_") + language, 3);
        TestKit::waitFor([this] { return messageAreaOf(m_page)->initialScrollDone(); });
        cleanup();

        // The more menu open over the default pins, drawn into the page's picture.
        QVERIFY(open(Json::object(), 4, false));
        // The six default pins stand in a row left of the menu button.
        QCOMPARE(appBarOf(m_page)->pinnedButtons().size(), 6);
        QCOMPARE(appBarOf(m_page)->pinnedRow()->width(), 6 * 44);
        QCOMPARE(appBarOf(m_page)->pinnedButtons().last()->mapTo(m_page, QPoint()).x(),
                 appBarOf(m_page)->pinnedRow()->geometry().right() + 1 - 44);
        appBarOf(m_page)->showMenu();
        QMenu *menu = appBarOf(m_page)->openMenu();
        QVERIFY(menu);
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        // Not a condition wait: lets layout, painting and animations settle for the picture.
        QTest::qWait(100);
        QImage page = m_page->grab().toImage();
        {
            QPainter p(&page);
            p.drawPixmap(m_page->mapFromGlobal(menu->geometry().topLeft()), menu->grab());
        }
        shoot(page, QStringLiteral("chat_page_menu_") + language);
        menu->close();
        cleanup();

        // The edit dialog.
        QVERIFY(open(Json::object(), 2, false));
        QDialog *dialog = EditMessageDialog::create(m_page, QStringLiteral("Past the old mill and over the hill."));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // Not a condition wait: lets layout, painting and animations settle for the picture.
        QTest::qWait(100);
        shoot(dialog->grab().toImage(), QStringLiteral("chat_page_edit_") + language);
        delete dialog;
    }
};

KOVRA_TEST_MAIN(TestChatPageScreen)
#include "tst_chat_page_screen.moc"
