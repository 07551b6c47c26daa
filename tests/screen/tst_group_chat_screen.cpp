// Screenshots of the group chat in English and Chinese: the room with a blurred role
// background, user, voiced role and loading bubbles and the role strip open; the settings
// page with its history and reset dialogs; the last-context dialog.

#include "GroupChatFakes.h"
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "pages/group_chat/ChatRoomPage.h"
#include "pages/group_chat/GroupChatSettingsPage.h"
#include "pages/group_chat/GroupContextDialog.h"
#include "platform/DataRoot.h"
#include "services/group_chat/GroupChatSession.h"
#include "utils/files/PathUtils.h"
#include "widgets/group_chat/GroupChatInputBox.h"
#include "widgets/navigation/AppNavigator.h"

#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QToolButton>

using WidgetTest::dialog;

// Runs one long scenario per language row: a window with a navigator and a chat room over a fake
// store, then the settings page, its two dialogs and a separate context dialog. Each step uses
// what the one before left on screen, so the order matters: the settings page is taken from the
// navigator only after the room has opened it. Each picture goes through shoot(), which saves it
// and checks that it isn't blank.
class TestGroupChatScreen : public QObject {
    Q_OBJECT
private slots:
    // This QColor constructor ignores the alpha byte, so the colour is opaque whatever the leading
    // FF says.
    void initTestCase() { ScreenShots::setUp(QColor(0xFFD4AF37)); }
    void init() {
        TestKit::freshHome();
        PathUtils::init();
    }
    // deleteLater() only queues the deletion, so the flush at the end is what lets leftover
    // dialogs go before the next row starts. Dialogs owned by the window die with it in reset(),
    // which also drops their queued deletion.
    void cleanup() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w)) w->deleteLater();
        m_window.reset();
        QVERIFY(TestKit::flushEvents());
    }

    void screens_data() { ScreenShots::bothLanguages(); }
    void screens() {
        QFETCH(QString, language);
        QVERIFY(TestKit::switchLanguage(language));
        // A role background: a gradient picture under the documents folder.
        QImage picture(400, 300, QImage::Format_RGB32);
        QPainter p(&picture);
        QLinearGradient gradient(0, 0, 400, 300);
        gradient.setColorAt(0, QColor(0x30, 0x60, 0xa0));
        gradient.setColorAt(1, QColor(0xa0, 0x40, 0x60));
        p.fillRect(picture.rect(), gradient);
        p.setPen(Qt::white);
        p.drawEllipse(QPoint(200, 150), 80, 80);
        // The painter must let go of the image before it is saved.
        p.end();
        QVERIFY(picture.save(DataRoot::documentsRoot() + QStringLiteral("/bg.png")));

        Json record = Json::object();
        record["id"] = "group-shot";
        record["title"] = language == QLatin1String("zh") ? "周末聚会" : "Weekend party";
        record["is_group_chat"] = true;
        // The blur is what makes the backdrop a separate piece of work, awaited further down
        // before the first picture.
        record["background_blur"] = 5.0;
        record["background_opacity"] = 0.6;
        record["api"] = Json::object({{"id", "a1"}, {"name", "Main"}, {"speechModel", "tts-1"}});
        // Only Alice gets a voice, so the two roles differ in the picture; both share the same
        // background file.
        record["roles"] = Json::array({Json::object({{"name", "Alice"},
                                                     {"desp", "d"},
                                                     {"background", "rel://bg.png"},
                                                     {"language_params", Json::object({{"voice", "alloy"}})}}),
                                       Json::object({{"name", "Bob"}, {"desp", "d"}, {"background", "rel://bg.png"}})});
        auto store = std::make_shared<FakeGroupStore>();
        store->stored = record;
        store->add("user", QStringLiteral("@Alice what shall we cook tonight?"));
        store->add("assistant", QStringLiteral("How about **pasta**? I can bring the sauce."), "Alice");
        // An assistant message with no text yet gives Bob the loading bubble.
        store->add("assistant", QString(), "Bob");

        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 700);
        auto *nav = new AppNavigator(m_window.get());
        nav->resize(800, 700);
        // An empty page lies below the room, so the room is not the navigator's first route.
        nav->push(new QWidget);
        auto *room = new ChatRoomPage(record, false, store);
        nav->push(room);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Three messages, matching the three store->add() calls above.
        QVERIFY(TestKit::waitFor([&] { return room->session()->messages().size() == 3; }));
        // The blurred background is made off the event loop.
        QVERIFY(TestKit::waitFor([&] { return !room->backdrop().isNull() && !room->backdropPending(); }));
        room->findChild<GroupChatInputBox *>()->findChild<QToolButton *>(QStringLiteral("groupMention"))->click();
        // The strip need not reach its full height at the click, so the test polls the height
        // instead of grabbing at once.
        QVERIFY(TestKit::waitFor(
            [&] { return room->findChild<QWidget *>(QStringLiteral("groupRoleStrip"))->height() >= 59; }));
        QVERIFY(TestKit::flushEvents());
        shoot(m_window->grab().toImage(), QStringLiteral("group_room_") + language);

        room->openSettings();
        // The cast gives null unless openSettings() has already made the settings page current, so
        // the switch has to happen within that call.
        auto *settings = qobject_cast<GroupChatSettingsPage *>(nav->currentPage());
        QVERIFY(settings);
        QVERIFY(TestKit::waitFor([&] { return settings->isLoaded(); }));
        QVERIFY(TestKit::flushEvents());
        shoot(m_window->grab().toImage(), QStringLiteral("group_settings_") + language);
        settings->findChild<QPushButton *>(QStringLiteral("groupHistoryButton"))->click();
        QDialog *history = dialog(QStringLiteral("groupHistoryDialog"));
        QVERIFY(history);
        // Dialogs are plainer than full pages, so 3 colours are enough here instead of the default
        // 12.
        shoot(history->grab().toImage(), QStringLiteral("group_history_dialog_") + language, 3);
        history->reject();
        settings->findChild<QPushButton *>(QStringLiteral("groupResetButton"))->click();
        QDialog *reset = dialog(QStringLiteral("groupResetDialog"));
        QVERIFY(reset);
        shoot(reset->grab().toImage(), QStringLiteral("group_reset_dialog_") + language, 3);
        reset->reject();

        const std::vector<Json> context{Json::object({{"role", "system"}, {"content", "Current time: 2025/03/05 14:30"}}),
                                        Json::object({{"role", "system"}, {"content", "You are Alice in a group chat."}}),
                                        Json::object({{"role", "user"}, {"content", "【Alice】: "}})};
        // Lives on the stack and is destroyed when the row ends, also when a check returns early,
        // so cleanup() never meets it.
        GroupContextDialog contextDialog(context);
        contextDialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&contextDialog));
        shoot(contextDialog.grab().toImage(), QStringLiteral("group_context_dialog_") + language, 3);
    }

private:
    // Saves before counting colours, so a picture that fails the count is still on disk to look
    // at. A failed QVERIFY returns from this helper only: the row is marked as failed, but
    // screens() goes on to the next picture.
    void shoot(const QImage &shot, const QString &name, int minColours = 12) {
        QVERIFY(ScreenShots::save(shot, name));
        QVERIFY2(ScreenShots::colourCount(shot) >= minColours, qPrintable(name));
    }

    // Owns the navigator as a child widget; cleanup() resets it so that each row builds its own
    // window.
    std::unique_ptr<QWidget> m_window;
};

KOVRA_TEST_MAIN(TestGroupChatScreen)
#include "tst_group_chat_screen.moc"
