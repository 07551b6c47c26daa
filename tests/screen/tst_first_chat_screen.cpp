// A first chat from end to end, as a new user meets it: the Roles tab, the new-chat dialog,
// the chat page with a reply streamed from a local model server, and back to the Chat tab,
// whose card shows the new last message.

#include "FirstChatWiring.h"
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "app/MainWindow.h"
#include "core/Json.h"
#include "http/FakeHttpServer.h"
#include "l10n/L.h"
#include "pages/chat_list/ChatCard.h"
#include "pages/chat_list/ChatListPage.h"
#include "pages/chat_list/ChatRecordDialog.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/home/MyHomePage.h"
#include "pages/roles/RoleCard.h"
#include "pages/roles/RoleListPage.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/HomeTabs.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QApplication>
#include <QLabel>
#include <QToolButton>

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

// Each language row walks one path against a server that lives on the test's stack: preferences,
// API configuration and role are stored first, then the window starts, and the walk goes from role
// card to dialog, chat page, back button and chat list. Pages load and build their rows after the
// call that opens them, so each step polls for the widget it needs instead of reading it at once.
class TestFirstChatScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> m_window;

    // QVERIFY returns from this helper only: a picture that fails marks the test as failed, and
    // walk() still runs on.
    void shot(const QString &name) { QVERIFY(ScreenShots::shoot(m_window.get(), name, 80)); }

private slots:
    void initTestCase() { wireFirstChat(); }
    void cleanup() {
        // This runs after each language row, a failed one too. Toasts are cleared while the window
        // that may hold them still exists, and the events left by the teardown are flushed last,
        // so the next row starts clean.
        ToastUtils::clearSnackBars();
        m_window.reset();
        QVERIFY(TestKit::flushEvents());
    }

    // Qt Test calls this before walk() to get the rows; it supplies the "language" column that
    // QFETCH reads.
    void walk_data() { ScreenShots::bothLanguages(); }
    void walk() {
        QFETCH(QString, language);
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage(language));
        FakeHttpServer server;
        QVERIFY(server.start());
        // The pieces carry their own spaces, since "Hello ", "from the " and "local model" must
        // join to exactly the text compared below. "[DONE]" ends the stream and adds nothing to
        // the reply.
        server.on("POST", "/v1/chat/completions",
                  Response::sse({FirstChat::replyPiece("Hello "), FirstChat::replyPiece("from the "),
                                 FirstChat::replyPiece("local model"), "[DONE]"}));

        Preferences &prefs = Preferences::instance();
        prefs.setBool(QStringLiteral("has_accepted_privacy"), true);
        StorageService storage(prefs);
        // "isActive" is the string "true" here, not a JSON boolean.
        Json config = Json{{"id", "local"},
                           {"name", "Local"},
                           {"apiSpec", "openai"},
                           {"apiKey", TestKit::markerSecret(21).toStdString()},
                           {"apiBaseUrl", server.url(QStringLiteral("/v1")).toString().toStdString()},
                           {"chatModel", "local-model"},
                           {"isActive", "true"}};
        // Saving is a task of its own; waiting for it makes sure the configuration is stored
        // before the window is built.
        wait(storage.apiConfigs().saveApiConfigs(Json::array({config})));
        prefs.setString(QStringLiteral("role_configs"),
                        QStringLiteral("[{\"id\":\"ada\",\"name\":\"Ada\",\"desp\":\"A friendly guide\"}]"));

        m_window = std::make_unique<MainWindow>();
        m_window->resize(480, 860);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->startRoot(QColor::fromRgba(0xFFD4AF37));
        // current() is null until the home page is up, and the calls below use it without a check
        // of their own.
        QVERIFY(TestKit::waitFor([] { return MyHomePage::current(); }));

        // The Roles tab: a click on Ada's card asks for the new chat.
        MyHomePage::current()->onTabTapped(HomeTabs::Roles);
        // The page may not exist yet right after the tap, so mounted() is tested first. A size of
        // 1 means Ada is the only role, which makes row 0 hers.
        QVERIFY(TestKit::waitFor([] { return RoleListPage::mounted() && RoleListPage::mounted()->roles().size() == 1; }));
        RoleCard *card = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            // The row widget may be missing while the list builds, and the card is either the row
            // itself or a child of it.
            QWidget *row = RoleListPage::mounted()->list()->rowWidget(0);
            card = row ? (qobject_cast<RoleCard *>(row) ? qobject_cast<RoleCard *>(row) : row->findChild<RoleCard *>())
                       : nullptr;
            return card && card->isVisible();
        }));
        QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());

        ChatRecordDialog *dialog = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            // Cleared on each poll, so a dialog found earlier and since hidden or deleted is not
            // used again.
            dialog = nullptr;
            for (QWidget *w : QApplication::allWidgets())
                if (auto *d = qobject_cast<ChatRecordDialog *>(w); d && d->isVisible()) dialog = d;
            return dialog && dialog->isLoaded();
        }));
        shot(QStringLiteral("first_chat_dialog_%1.png").arg(language));
        dialog->submit();

        // The chat page, pushed by the dialog's record; a message and its streamed reply.
        ChatDetailPage *page = FirstChat::shownChatPage(*m_window);
        QVERIFY(page);
        page->setInputText(QStringLiteral("Hi Ada"));
        page->sendMessage();
        QVERIFY(server.waitForRequests(1));
        // The two messages are the user's text and the reply. Comparing the whole content makes a
        // lost, doubled or reordered piece fail here.
        QVERIFY(TestKit::waitFor([&] {
            return !page->pipeline()->isRequesting() && page->messages().size() == 2 &&
                   page->messages().back()["content"] == "Hello from the local model";
        }));
        const Json request = Json::parse(server.requests().first().body.toStdString());
        QCOMPARE(toQString(request["model"].get<std::string>()), QStringLiteral("local-model"));
        // The key from the secure store reaches the server, and only there.
        QVERIFY(server.requests().first().header("authorization") ==
                QByteArray("Bearer ") + TestKit::markerSecret(21).toUtf8());
        shot(QStringLiteral("first_chat_reply_%1.png").arg(language));

        // Back to the tabs; the Chat tab's card carries the reply as its last message.
        auto *back = page->findChild<QToolButton *>(QStringLiteral("back"));
        QVERIFY(back);
        // One click of the bar's back button leaves (Esc keeps the two presses).
        back->click();
        // Hidden counts as left, so the check does not depend on when the page object is deleted.
        QVERIFY(TestKit::waitFor([&] {
            return !m_window->findChild<ChatDetailPage *>() || !m_window->findChild<ChatDetailPage *>()->isVisible();
        }));
        MyHomePage::current()->onTabTapped(HomeTabs::Chat);
        QVERIFY(TestKit::waitFor([] { return ChatListPage::live() && ChatListPage::live()->visibleChats().size() == 1; }));
        ChatCard *chatCard = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            QWidget *row = ChatListPage::live()->list()->rowWidget(0);
            // The card is looked up again on each poll, since the list may replace its rows when
            // the last message changes.
            chatCard = row ? row->findChild<ChatCard *>() : nullptr;
            return chatCard && chatCard->secondLineLabel()->text().contains(QStringLiteral("Hello from the local model"));
        }));
        shot(QStringLiteral("first_chat_list_%1.png").arg(language));
    }
};

// The class is declared in this .cpp file, so the .moc include below is needed to bring in its
// meta-object code.
KOVRA_TEST_MAIN(TestFirstChatScreen)
#include "tst_first_chat_screen.moc"
