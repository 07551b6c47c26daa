// The Chat tab and the new-chat dialog inside the main window: order and stars, search,
// delete with its confirmation word, opening, copying the last messages, recovery, and the
// dialog's save rules and its launcher for the Roles tab.
#include "Fakes.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "app/MainWindow.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_list/ChatCard.h"
#include "pages/chat_list/ChatListPage.h"
#include "pages/chat_list/ChatRecordDialog.h"
#include "pages/home/HomeTabs.h"
#include "pages/home/MyHomePage.h"
#include "pages/launch/ChatLaunchers.h"
#include "platform/Preferences.h"
#include "services/app/LocaleService.h"
#include "services/chat/ChatMetaManager.h"
#include "services/chat_list/ChatListController.h"
#include "services/database/DbService.h"
#include "services/storage/RecycleBinService.h"
#include "services/storage/StorageService.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <memory>

using TestKit::wait;

namespace {
Json J(const char *text) { return Json::parse(text); }
QString home() { return QString::fromLocal8Bit(qgetenv("KOVRA_HOME")); }

void seed(const char *id, const char *updated, Json pinned = Json(), Json extra = Json::object()) {
    Json record = Json::object();
    record["id"] = id;
    record["title"] = id;
    record["created_at"] = updated;
    record["updated_at"] = updated;
    if (!pinned.is_null()) record["is_pinned"] = pinned;
    for (const auto &item : extra.items()) record[item.key()] = item.value();
    DbService db;
    wait(db.saveChatMetaDataFromRecord(record));
}

QString toast() {
    return ToastUtils::host() && ToastUtils::host()->current() ? ToastUtils::host()->current()->message() : QString();
}

template <class W>
W *waitForTop(const QString &name) {
    W *found = nullptr;
    TestKit::waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == name)
                if ((found = qobject_cast<W *>(w))) return true;
        return false;
    });
    return found;
}
} // namespace

class TestChatListPage : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> m_window;
    QList<Json> m_opened;

    ChatListPage *page() const { return ChatListPage::live(); }
    QStringList shownIds() const {
        QStringList out;
        for (const Json &s : page()->visibleChats()) out << toQString(s["id"].get<std::string>());
        return out;
    }
    ChatCard *card(int row) const {
        auto *swipe = qobject_cast<SwipeRow *>(page()->list()->rowWidget(row));
        return swipe ? qobject_cast<ChatCard *>(swipe->content()) : nullptr;
    }
    void start() {
        Preferences::instance().setBool(QStringLiteral("has_accepted_privacy"), true);
        m_window = std::make_unique<MainWindow>();
        m_window->resize(480, 900);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->startRoot(QColor::fromRgba(0xFFD4AF37));
        QVERIFY(TestKit::waitFor([] { return MyHomePage::current(); }));
        MyHomePage::current()->onTabTapped(HomeTabs::Chat);
        QVERIFY(TestKit::waitFor([this] { return page() && page()->controller()->isInitialized() && !page()->controller()->isLoading(); }));
        QTest::qWait(20);
    }
    void setLanguage(const char *code) {
        LocaleService::instance().setLocale(QString::fromLatin1(code));
        QTest::qWait(20);
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
        HomeTabs::setFactory(HomeTabs::Chat, [] { return new ChatListPage; });
        ChatLaunchers::setNewChat([](QWidget *, QString roleId) { return ChatRecordDialog::ask(roleId); });
        ChatLaunchers::setOpenChat([this](QWidget *, const Json &record) { m_opened << record; });
    }
    void init() {
        TestKit::freshHome();
        setLanguage("en");
        m_opened.clear();
        TestKit::clock().setLocal(QDateTime(QDate(2024, 5, 2), QTime(10, 0)));
    }
    void cleanup() {
        ToastUtils::clearSnackBars();
        m_window.reset();
        QTest::qWait(10);
    }

    void orderStarsAndPin() {
        seed("A", "2024-05-01T10:00:00.000");
        seed("B", "2024-05-01T08:00:00.000", true);
        seed("C", "2024-05-01T12:00:00.000");
        seed("D", "2024-05-01T11:00:00.000", "true");
        start();
        QCOMPARE(shownIds(), (QStringList{"B", "C", "D", "A"}));
        QCOMPARE(page()->body()->currentIndex(), int(ChatListPage::ListPage));
        QVERIFY(card(0)->starFilled());
        QVERIFY(!card(2)->starFilled());
        card(2)->starButton()->click();
        QVERIFY(TestKit::waitFor([this] { return shownIds() == QStringList{"D", "B", "C", "A"}; }));
        QVERIFY(card(0)->starFilled());
        QCOMPARE(wait(ChatMetaManager::instance().getChatRecord("D"))["is_pinned"].get<bool>(), true);
    }

    void searchAndEmptyTexts() {
        seed("Alice", "2024-05-01T10:00:00.000");
        seed("Bob", "2024-05-01T11:00:00.000");
        start();
        page()->showSearch();
        QVERIFY(page()->searchBar()->isVisible());
        QVERIFY(!page()->searchButton()->isVisible());
        page()->searchField()->setText("  ");
        QCOMPARE(shownIds(), (QStringList{"Bob", "Alice"}));
        page()->searchField()->setText("ali");
        QCOMPARE(shownIds(), QStringList{"Alice"});
        page()->searchField()->setText("zzz");
        QCOMPARE(page()->body()->currentIndex(), int(ChatListPage::EmptyPage));
        QCOMPARE(page()->emptyLabel()->text(), QStringLiteral("No matching chat"));
        page()->hideSearch();
        QCOMPARE(shownIds().size(), 2);
        QVERIFY(page()->searchButton()->isVisible());
    }

    void emptyStateAndRecovery() {
        start();
        QCOMPARE(page()->body()->currentIndex(), int(ChatListPage::EmptyPage));
        QCOMPARE(page()->emptyLabel()->text(), QStringLiteral("Click add chat"));
        QVERIFY(!page()->recoverButton()->isVisible());
        // No old files: a long press on search opens the search field.
        wait(page()->onSearchLongPress());
        QVERIFY(page()->searchBar()->isVisible());
        page()->hideSearch();

        const QString chats = home() + "/chats/";
        QDir().mkpath(chats);
        for (const char *name : {"a", "b"}) {
            QFile f(chats + name + ".json");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("{\"id\":\"%1\",\"title\":\"%1\"}").arg(QString::fromLatin1(name)).toUtf8());
        }
        fireAndForgetRecover();
        QVERIFY(TestKit::waitFor([this] { return shownIds().size() == 2; }));
        QCOMPARE(toast(), QStringLiteral("Successfully recovered 2 chat records"));
        wait(page()->recoverOldChats());
        QCOMPARE(toast(), QStringLiteral("No recoverable chat records found"));
    }

    void deleteNeedsTheExactWord() {
        StorageService s(Preferences::instance());
        Json record = J("{\"id\":\"x\",\"title\":\"X\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\",\"timestamp\":\"2024-01-01T00:00:00.000\"}]}");
        wait(s.saveChatRecord(record));
        start();
        QCOMPARE(shownIds(), QStringList{"x"});
        bool done = false, deleted = false;
        auto run = [&]() -> QCoro::Task<> {
            deleted = co_await page()->handleDeleteChat("x");
            done = true;
        };
        auto task = run();
        auto *dialog = waitForTop<QDialog>(QStringLiteral("DeleteChatDialog"));
        QVERIFY(dialog);
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("DeleteChatField"));
        QCOMPARE(field->placeholderText(), QStringLiteral("Please enter \"delete\" to confirm deletion"));
        auto *yes = dialog->findChild<QPushButton *>(QStringLiteral("DeleteChatDialogYes"));
        for (const char *wrong : {"Delete", " delete"}) {
            field->setText(QString::fromLatin1(wrong));
            yes->click();
            QCOMPARE(toast(), QStringLiteral("The input confirmation word is incorrect"));
            QVERIFY(dialog->isVisible());
        }
        field->setText("delete");
        yes->click();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(deleted);
        QVERIFY(TestKit::waitFor([this] { return shownIds().isEmpty(); }));
        const auto bin = wait(RecycleBinService::instance().getDeletedConversations());
        QCOMPARE(int(bin.size()), 1);
    }

    void cancelKeepsTheChat() {
        seed("k", "2024-05-01T10:00:00.000");
        start();
        bool done = false, deleted = true;
        auto run = [&]() -> QCoro::Task<> {
            deleted = co_await page()->handleDeleteChat("k");
            done = true;
        };
        auto task = run();
        auto *dialog = waitForTop<QDialog>(QStringLiteral("DeleteChatDialog"));
        QVERIFY(dialog);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(!deleted);
        QCOMPARE(shownIds(), QStringList{"k"});
    }

    void deleteKeyOnACardAsks() {
        seed("k", "2024-05-01T10:00:00.000");
        start();
        QTest::keyClick(card(0), Qt::Key_Delete);
        auto *dialog = waitForTop<QDialog>(QStringLiteral("DeleteChatDialog"));
        QVERIFY(dialog);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(TestKit::waitFor([&] { return !dialog->isVisible(); }));
        QTest::qWait(20);
        QCOMPARE(shownIds(), QStringList{"k"});
    }

    // A chat stored behind the chat manager's back shows only after a reload.
    void staleListReloads_data() {
        QTest::addColumn<QString>("trigger");
        QTest::newRow("returning from a page") << "pop";
        QTest::newRow("application active again") << "active";
        QTest::newRow("entering the tab") << "refreshTab";
    }
    void staleListReloads() {
        QFETCH(QString, trigger);
        seed("old", "2024-05-01T10:00:00.000");
        start();
        QCOMPARE(shownIds(), QStringList{"old"});
        if (trigger == "pop") {
            AppNavigator::root()->push(new QWidget);
            QTest::qWait(20);
        }
        seed("new", "2024-05-01T11:00:00.000");
        QTest::qWait(20);
        QCOMPARE(shownIds(), QStringList{"old"});
        if (trigger == "pop") AppNavigator::root()->pop();
        else if (trigger == "active") emit qApp->applicationStateChanged(Qt::ApplicationActive);
        else page()->refreshTab();
        QVERIFY(TestKit::waitFor([this] { return shownIds() == QStringList{"new", "old"}; }));
    }

    void openUsesTheCurrentRoleCopy() {
        Preferences::instance().setString("role_configs", "[{\"id\":\"r1\",\"name\":\"Renamed\"}]");
        seed("c", "2024-05-01T10:00:00.000", Json(), J("{\"role\":{\"id\":\"r1\",\"name\":\"Old\"}}"));
        start();
        wait(page()->navigateToChat("c"));
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(toQString(m_opened.front()["role"]["name"].get<std::string>()), QStringLiteral("Renamed"));
    }

    void settingsResetRunsTheChatPageReset() {
        StorageService s(Preferences::instance());
        Json record = J("{\"id\":\"rp\",\"title\":\"R\",\"role_play_enabled\":true,"
                        "\"role\":{\"id\":\"r1\",\"name\":\"Lia\",\"first_message\":\"Hello {{user}}\"},"
                        "\"messages\":[{\"role\":\"user\",\"content\":\"a\",\"timestamp\":\"2024-01-01T00:00:00.000\"},"
                        "{\"role\":\"assistant\",\"content\":\"b\",\"timestamp\":\"2024-01-01T00:00:01.000\"}]}");
        wait(s.saveChatRecord(record));
        start();
        wait(page()->resetChat("rp"));
        const auto messages = wait(s.getChatMessages("rp"));
        QCOMPARE(int(messages.size()), 1);
        QCOMPARE(toQString(messages.front()["content"].get<std::string>()), QStringLiteral("Hello User"));
        QCOMPARE(toQString(messages.front()["role"].get<std::string>()), QStringLiteral("assistant"));
    }

    void addIsInertBeforeTheFirstLoad() {
        ChatListPage standalone;
        QVERIFY(!standalone.controller()->isInitialized());
        standalone.handleAddChat();
        QTest::qWait(20);
        QVERIFY(!ChatRecordDialogFinder());
        QVERIFY(TestKit::waitFor([&] { return standalone.controller()->isInitialized(); }));
        standalone.handleAddChat();
        QVERIFY(TestKit::waitFor([] { return ChatRecordDialogFinder(); }));
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<ChatRecordDialog *>(w)) d->cancel();
        QTest::qWait(20);
    }

    void copyLastMessagesInChinese() {
        setLanguage("zh");
        StorageService s(Preferences::instance());
        Json record = J("{\"id\":\"lia\",\"title\":\"Lia\",\"messages\":[{\"role\":\"user\",\"content\":\"Hi\",\"timestamp\":\"2024-05-01T09:05:07.123456\"},"
                        "{\"role\":\"assistant\",\"content\":\"<think>t</think>Yo\\nthere\",\"timestamp\":\"2024-05-01T09:06:00.000\"},"
                        "{\"role\":\"system\",\"content\":\"note\",\"timestamp\":\"later\"}]}");
        wait(s.saveChatRecord(record));
        start();
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            co_await page()->copyLastMessagesToClipboard("lia", "Lia");
            done = true;
        };
        auto task = run();
        auto *ask = waitForTop<QDialog>(QStringLiteral("DeleteLastDialog"));
        QVERIFY(ask);
        QCOMPARE(TestKit::clipboard().text(),
                 QString::fromUtf8("=== Lia ===\n最后3条聊天记录：\n\n[2024-05-01 09:05] 用户：\nHi\n\n[2024-05-01 09:06] AI助手：\nYo\nthere\n\n"
                                   "系统：\nnote\n\n--- 复制于 2024-05-02 10:00:00 ---"));
        QCOMPARE(toast(), QStringLiteral("已复制最后3条聊天记录到剪贴板"));
        ask->findChild<QPushButton *>(QStringLiteral("DeleteLastDialogYes"))->click();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(toast(), QStringLiteral("已删除最后一条消息"));
        QCOMPARE(wait(s.getChatMessagesCount("lia")), 2);
    }

    void copyWithoutMessages() {
        seed("e", "2024-05-01T10:00:00.000");
        start();
        wait(page()->copyLastMessagesToClipboard("e", "e"));
        QCOMPARE(toast(), QStringLiteral("This chat has no messages yet"));
    }

    void dialogSavesOnceAndHandsOver() {
        start();
        int submits = 0;
        auto *dialog = ChatRecordDialog::open([&](const Json &) { ++submits; }, std::nullopt);
        QPointer<ChatRecordDialog> guard(dialog);
        QVERIFY(TestKit::waitFor([&] { return dialog->isLoaded(); }));
        dialog->submit();
        dialog->submit();
        QVERIFY(TestKit::waitFor([&] { return guard.isNull(); }));
        QCOMPARE(submits, 1);
        DbService db;
        QCOMPARE(wait(db.database())->queryValue("SELECT COUNT(*) FROM chats").get<qint64>(), 1);
        const Json row = wait(db.database())->queryValue("SELECT data FROM chats");
        const Json data = Json::parse(row.get<std::string>());
        QVERIFY(!data["api"].contains("apiKey"));
        QCOMPARE(toQString(data["title"].get<std::string>()), QStringLiteral("New conversation"));
    }

    void dialogWithoutApiConfigurations() {
        Preferences::instance().setString("api_configs", "[]");
        start();
        int submits = 0;
        auto *dialog = ChatRecordDialog::open([&](const Json &) { ++submits; }, std::nullopt);
        QPointer<ChatRecordDialog> guard(dialog);
        QVERIFY(TestKit::waitFor([&] { return dialog->isLoaded(); }));
        dialog->submit();
        QVERIFY(TestKit::waitFor([&] { return toast() == QStringLiteral("Please add API configuration first"); }));
        QVERIFY(guard);
        QVERIFY(dialog->saveButton()->isEnabled());
        QCOMPARE(submits, 0);
        DbService db;
        QCOMPARE(wait(db.database())->queryValue("SELECT COUNT(*) FROM chats").get<qint64>(), 0);
        dialog->cancel();
        QVERIFY(TestKit::waitFor([&] { return guard.isNull(); }));
    }

    void groupModeHidesTheSwitches() {
        Preferences::instance().setString("role_configs", "[{\"id\":\"r1\",\"name\":\"Alice\"},{\"id\":\"r2\",\"name\":\"Bob\"}]");
        Preferences::instance().setBool("group_chat_enabled", true);
        start();
        auto *dialog = ChatRecordDialog::open(nullptr, std::nullopt);
        QPointer<ChatRecordDialog> guard(dialog);
        QVERIFY(TestKit::waitFor([&] { return dialog->isLoaded(); }));
        QCOMPARE(dialog->roleChips().size(), 2);
        dialog->roleChips()[0]->click();
        auto *rolePlay = dialog->findChild<QCheckBox *>(QStringLiteral("RolePlaySwitch"));
        QVERIFY(rolePlay->isVisible());
        dialog->roleChips()[1]->click();
        auto *note = dialog->findChild<QLabel *>(QStringLiteral("GroupNote"));
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("Group chat mode has automatically enabled full screen display, closed long term memory"));
        QVERIFY(!rolePlay->isVisible());
        QVERIFY(!dialog->findChild<QCheckBox *>(QStringLiteral("MemorySwitch"))->isVisible());
        dialog->cancel();
        QVERIFY(TestKit::waitFor([&] { return guard.isNull(); }));
    }

    void rolesTabLauncher() {
        Preferences::instance().setString("role_configs",
                                          "[{\"id\":\"r1\",\"name\":\"Alice\",\"first_message\":\"Hello {{user}}\"}]");
        start();
        std::optional<Json> result;
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            result = co_await ChatLaunchers::newChat()(page(), QStringLiteral("r1"));
            done = true;
        };
        auto task = run();
        ChatRecordDialog *dialog = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            dialog = qobject_cast<ChatRecordDialog *>(AppNavigator::root()->currentPage());
            return dialog && dialog->isLoaded();
        }));
        QCOMPARE(dialog->choices().selectedRoleIds, QStringList{"r1"});
        QVERIFY(dialog->choices().rolePlayEnabled);
        QVERIFY(dialog->roleChips()[0]->isChecked());
        dialog->submit();
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(result);
        QCOMPARE(toQString((*result)["title"].get<std::string>()), QStringLiteral("Alice"));
        QCOMPARE(toQString((*result)["messages"][0]["content"].get<std::string>()), QStringLiteral("Hello User"));
        StorageService s(Preferences::instance());
        QCOMPARE(wait(s.getChatMessagesCount(toQString((*result)["id"].get<std::string>()))), 1);
    }

private:
    void fireAndForgetRecover() {
        // The recovery button appears once the folder holds a ".json" entry.
        QMetaObject::invokeMethod(page(), [this] { page()->refreshTab(); });
        QVERIFY(TestKit::waitFor([this] { return page()->recoverButton()->isVisible(); }));
        QCOMPARE(page()->recoverButton()->text(), QStringLiteral("Recover old chats"));
        page()->recoverButton()->click();
    }
    static bool ChatRecordDialogFinder() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<ChatRecordDialog *>(w) && w->isVisible()) return true;
        return false;
    }
};

KOVRA_TEST_MAIN(TestChatListPage)
#include "tst_chat_list_page.moc"
