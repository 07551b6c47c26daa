// The chat page against a real database in a fresh home: registry and statics, tear-down,
// knowledge settings and the rewrite log line, the loading cover, greetings, the display
// split, drafts, the back guard, the app bar's pins and switches, edit, delete and reset.

#include "Fakes.h"
#include "http/FakeHttpServer.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/FireAndForget.h"
#include "core/Uuid.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_page/ChatAppBar.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatGreetingPanel.h"
#include "pages/chat/ChatPipeline.h"
#include "platform/Preferences.h"
#include "services/app/LocaleService.h"
#include "services/chat/MessageManager.h"
#include "services/chat_page/ChatPageMedia.h"
#include "services/database/DbService.h"
#include "services/storage/StorageService.h"
#include "utils/prompts/ThinkingLog.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QToolButton>
#include <QWidgetAction>
#include <memory>

using TestKit::wait;

namespace {

struct MediaLog {
    int speechStops = 0;
    int speechDisposes = 0;
    int videoStops = 0;
    QList<ChatPageLayout::BackgroundLayer> layers;
};
MediaLog &media() {
    static MediaLog log;
    return log;
}

class FakeSpeech : public ChatSpeech {
public:
    QCoro::Task<> speak(QString, Json, Json, QString) override { co_return; }
    QCoro::Task<> stop() override {
        ++media().speechStops;
        co_return;
    }
    bool isPlaying(const QString &) const override { return false; }
    void dispose() override { ++media().speechDisposes; }
};

class FakeBackground : public ChatBackgroundMedia {
public:
    void setLayers(const QList<ChatPageLayout::BackgroundLayer> &layers, QWidget *) override { media().layers = layers; }
    void setTalking(bool) override {}
    void stopVideos() override { ++media().videoStops; }
};

Json storedRow(const QString &chatId) {
    DbService db;
    auto conn = wait(db.database());
    const Json data = conn->queryValue("SELECT data FROM chats WHERE id = ?", {chatId.toStdString()});
    return data.is_string() ? Json::parse(data.get<std::string>()) : Json();
}

int liveMessageCount(const QString &chatId) {
    DbService db;
    auto conn = wait(db.database());
    return int(conn->queryValue("SELECT COUNT(*) FROM messages WHERE chat_id = ? AND is_deleted = 0",
                                {chatId.toStdString()})
                   .get<qint64>());
}

void seedMessages(const QString &chatId, int count, const char *role = nullptr) {
    std::vector<Json> rows;
    for (int i = 0; i < count; ++i) {
        char ts[40];
        std::snprintf(ts, sizeof ts, "2024-01-01T%02d:%02d:%02d.000", i / 3600, (i / 60) % 60, i % 60);
        rows.push_back(Json{{"role", role ? role : (i % 2 ? "assistant" : "user")},
                            {"content", "m" + std::to_string(i)},
                            {"timestamp", ts},
                            {"uuid", uuidV4().toStdString()}});
    }
    DbService db;
    wait(db.saveChatMessages(chatId, rows));
}

QString toast() {
    ToastWidget *t = ToastUtils::host() ? ToastUtils::host()->current() : nullptr;
    return t ? t->message() : QString();
}

void setLanguage(const char *code) {
    LocaleService::instance().setLocale(QString::fromLatin1(code));
    QTest::qWait(10);
}

QStringList rowIds(ChatDetailPage *page) {
    QStringList ids;
    for (QToolButton *b : page->appBar()->pinnedButtons()) ids << b->objectName();
    return ids;
}

} // namespace

class TestChatDetailPage : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_toastWindow;
    QString m_chatId;
    QPointer<ChatDetailPage> m_page;

    Json record(Json extra = Json::object()) {
        Json r = {{"id", m_chatId.toStdString()}, {"title", "Chat"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
        return r;
    }
    // Stores the record and opens its page, shown at 800 × 600.
    ChatDetailPage *openStored(Json rec) {
        StorageService storage(Preferences::instance());
        Json copy = rec;
        wait(storage.saveChatRecord(copy));
        return show(rec);
    }
    ChatDetailPage *show(const Json &rec) {
        m_page = ChatDetailPage::open(rec);
        if (!m_page) return nullptr;
        m_page->resize(800, 600);
        m_page->show();
        if (!QTest::qWaitForWindowExposed(m_page.data())) return nullptr;
        TestKit::waitFor([this] { return m_page && m_page->isSetUp(); });
        return m_page;
    }
    void closePage() {
        delete m_page.data();
        QTest::qWait(50);
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        setLanguage("en");
        m_chatId = uuidV4();
        media() = MediaLog{};
        ChatPageMedia::registerSpeechFactory([] { return std::make_unique<FakeSpeech>(); });
        ChatPageMedia::registerBackgroundFactory([] { return std::make_unique<FakeBackground>(); });
        m_toastWindow = std::make_unique<QWidget>();
        m_toastWindow->resize(400, 300);
        ToastUtils::mount(new ToastHost(m_toastWindow.get()));
        m_toastWindow->show();
        ThinkingLog::clear();
    }
    void cleanup() {
        if (m_page) closePage();
        ToastUtils::clearSnackBars();
        ToastUtils::mount(nullptr);
        m_toastWindow.reset();
        ChatPageMedia::registerSpeechFactory({});
        ChatPageMedia::registerBackgroundFactory({});
        ChatDetailPage::setEditPromptForTests({});
    }

    // ------------------------------------------------------------ registry and statics

    void sameIdGivesSamePage() {
        ChatDetailPage *first = openStored(record(Json{{"title", "First"}}));
        QVERIFY(first);
        ChatDetailPage *second = ChatDetailPage::open(record(Json{{"title", "Second"}}));
        QCOMPARE(second, first);
        QCOMPARE(first->chatRecord()["title"].get<std::string>(), std::string("First"));
        QCOMPARE(ChatDetailPage::instanceCount(), 1);
    }

    void invalidIdOpensNothing_data() {
        QTest::addColumn<QString>("json");
        QTest::newRow("no id") << R"({"title":"x"})";
        QTest::newRow("empty id") << R"({"id":""})";
        QTest::newRow("number id") << R"({"id":5})";
    }
    void invalidIdOpensNothing() {
        QFETCH(QString, json);
        QVERIFY(!ChatDetailPage::open(Json::parse(json.toStdString())));
        QCOMPARE(toast(), QStringLiteral("Cannot open chat: invalid chat id"));
        QCOMPARE(ChatDetailPage::instanceCount(), 0);
    }

    void closeReleasesManager() {
        QVERIFY(openStored(record()));
        std::weak_ptr<MessageManager> manager = m_page->messageManager();
        QVERIFY(!manager.expired());
        closePage();
        QCOMPARE(ChatDetailPage::instanceCount(), 0);
        QVERIFY(!ChatDetailPage::instanceFor(m_chatId));
        QVERIFY(TestKit::waitFor([&] { return manager.expired(); }));
        QVERIFY(openStored(record()));
        QVERIFY(m_page->messageManager());
        QCOMPARE(m_page->messageManager()->loadedPages(), 1);
    }

    void anyRequesting() {
        QVERIFY(!ChatDetailPage::anyRequesting());
        QVERIFY(openStored(record()));
        QVERIFY(!ChatDetailPage::anyRequesting());
        m_page->setRequesting(true);
        QVERIFY(ChatDetailPage::anyRequesting());
        ChatDetailPage::refreshActive();
        m_page->setRequesting(false);
        QVERIFY(!ChatDetailPage::anyRequesting());
    }
    void neverShownPageDoesNotCount() {
        ChatDetailPage *page = ChatDetailPage::open(record());
        page->setRequesting(true);
        QVERIFY(!ChatDetailPage::anyRequesting());
        ChatDetailPage::refreshActive();
        delete page;
        QCOMPARE(ChatDetailPage::instanceCount(), 0);
    }

    void confirmRefresh_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("result");
        QTest::newRow("cancel") << "cancel" << false;
        QTest::newRow("escape") << "escape" << false;
        QTest::newRow("confirm") << "confirm" << true;
    }
    void confirmRefresh() {
        QFETCH(QString, answer);
        QFETCH(bool, result);
        QVERIFY(openStored(record()));
        m_page->setRequesting(true);
        std::optional<bool> got;
        fireAndForget([](std::optional<bool> *out, QWidget *parent) -> QCoro::Task<> {
            *out = co_await ChatDetailPage::confirmRefreshIfRequesting(parent);
        }(&got, m_page.data()));
        QDialog *dialog = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("refreshChatDialog") && w->isVisible()) dialog = qobject_cast<QDialog *>(w);
            return dialog != nullptr;
        }));
        QCOMPARE(dialog->findChild<QLabel *>("title")->text(), QStringLiteral("Refresh Chat?"));
        QCOMPARE(dialog->findChild<QLabel *>("text")->text(),
                 QStringLiteral("Chat is currently requesting. Refresh the page now?"));
        if (answer == QLatin1String("escape")) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            dialog->findChild<QPushButton *>(answer)->click();
        }
        QVERIFY(TestKit::waitFor([&] { return got.has_value(); }));
        QCOMPARE(*got, result);
        m_page->setRequesting(false);
    }
    void confirmRefreshWithoutRequest() {
        QCOMPARE(wait(ChatDetailPage::confirmRefreshIfRequesting(nullptr)), false);
    }

    // ------------------------------------------------------------ tear-down

    void closeStoresDraft_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("blanks") << "   ";
        QTest::newRow("empty") << "";
    }
    void closeStoresDraft() {
        QFETCH(QString, text);
        StorageService storage(Preferences::instance());
        wait(storage.saveDraftMessage(m_chatId, QStringLiteral("old")));
        QVERIFY(openStored(record()));
        QVERIFY(TestKit::waitFor([this] { return m_page->inputText() == QLatin1String("old"); }));
        m_page->setInputText(text);
        closePage();
        QVERIFY(TestKit::waitFor([&] { return wait(storage.getDraftMessage(m_chatId)) == text; }));
        const Json drafts = Json::parse(Preferences::instance().getString("draft_messages", "{}").toStdString());
        QCOMPARE(drafts.contains(m_chatId.toStdString()), !text.isEmpty());
        QCOMPARE(media().speechStops, 1);
        QVERIFY(TestKit::waitFor([] { return media().speechDisposes == 1; }));
        QCOMPARE(media().videoStops, 1);
    }

    void closeDeletesEmptyReplies() {
        StorageService storage(Preferences::instance());
        Json rec = record();
        wait(storage.saveChatRecord(rec));
        wait(storage.appendChatMessage(m_chatId, Json{{"role", "user"}, {"content", ""}, {"timestamp", "2024-01-01T00:00:00.000"}}));
        wait(storage.appendChatMessage(m_chatId, Json{{"role", "assistant"}, {"content", ""}, {"timestamp", "2024-01-01T00:00:01.000"}}));
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 2; }));
        closePage();
        QVERIFY(TestKit::waitFor([this] { return liveMessageCount(m_chatId) == 1; }));
    }

    void closeDuringRequest() {
        TestKit::FakeHttpServer server;
        QVERIFY(server.start());
        server.on("POST", "/v1/chat/completions", TestKit::Response::held());
        Json api = {{"id", "api-1"}, {"apiSpec", "openai"}, {"apiKey", TestKit::markerSecret(2).toStdString()},
                    {"apiBaseUrl", server.url(QStringLiteral("/v1")).toString().toStdString()}, {"chatModel", "gpt-test"}};
        QVERIFY(openStored(record(Json{{"api", api}, {"enable_time_prompt", false}})));
        QVERIFY(TestKit::waitFor([this] { return bool(m_page->pipeline()->_chatService); }));
        m_page->setInputText(QStringLiteral("hi"));
        m_page->sendMessage();
        QVERIFY(server.waitForRequests(1));
        QVERIFY(m_page->isRequesting());
        QVERIFY(ChatDetailPage::anyRequesting());
        QCOMPARE(liveMessageCount(m_chatId), 2);
        closePage();
        QVERIFY(!ChatDetailPage::anyRequesting());
        QVERIFY(TestKit::waitFor([&] { return server.clientClosesMidReply() >= 1; }));
        QVERIFY(TestKit::waitFor([this] { return liveMessageCount(m_chatId) == 0; }));
        StorageService storage(Preferences::instance());
        QVERIFY(TestKit::waitFor([&] { return wait(storage.getDraftMessage(m_chatId)).startsWith("hi"); }));
        QTest::qWait(100);
    }

    void defaultPinsStoredOnce() {
        QVERIFY(openStored(record()));
        QVERIFY(TestKit::waitFor([this] { return storedRow(m_chatId).contains("pinned_buttons"); }));
        QCOMPARE(storedRow(m_chatId)["pinned_buttons"].dump(),
                 std::string(R"(["feedback","search","prompts","eventbook","share","management"])"));
    }

    // ------------------------------------------------------------ knowledge and rewrite

    void knowledgeAndRewriteLine_data() {
        QTest::addColumn<bool>("rewrite");
        QTest::addColumn<QString>("line");
        QTest::newRow("on") << true << QStringLiteral("[Rewrite] 自动重写偏好：开启");
        QTest::newRow("off") << false << QStringLiteral("[Rewrite] 自动重写偏好：关闭");
    }
    void knowledgeAndRewriteLine() {
        QFETCH(bool, rewrite);
        QFETCH(QString, line);
        Preferences::instance().setBool(QStringLiteral("chat_") + m_chatId + QStringLiteral("_auto_rewrite"), rewrite);
        QVERIFY(openStored(record(Json{{"role", {{"enabled_knowledge_books", "a, ,b"}, {"max_recall_count", "7"}}}})));
        QCOMPARE(m_page->knowledgeSettings().enabledKnowledgeBooks, (QStringList{"a", "b"}));
        QCOMPARE(m_page->knowledgeSettings().maxRecallCount, qint64(7));
        QVERIFY(TestKit::waitFor([&] { return ThinkingLog::logs().contains(line); }));
        QCOMPARE(m_page->autoRewriteEnabled(), rewrite);
    }

    // ------------------------------------------------------------ loading cover

    void loadingCover_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("40") << 40 << true;
        QTest::newRow("41") << 41 << false;
    }
    void loadingCover() {
        QFETCH(int, count);
        QFETCH(bool, atOnce);
        StorageService storage(Preferences::instance());
        Json rec = record();
        wait(storage.saveChatRecord(rec));
        seedMessages(m_chatId, count);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this, count] { return int(m_page->messages().size()) == count; }));
        const qint64 firstNotice = clock.elapsed();
        if (atOnce) {
            QVERIFY(!m_page->isInitialLoading());
            QVERIFY(!m_page->loadingCover()->isVisible());
        } else {
            QVERIFY(m_page->isInitialLoading());
            QVERIFY(m_page->loadingCover()->isVisible());
        }
        QVERIFY(TestKit::waitFor([this] { return m_page->initialScrollDone(); }));
        QVERIFY(clock.elapsed() - firstNotice >= 250);
        QVERIFY(!m_page->loadingCover()->isVisible());
    }
    void emptyChatDropsCover() {
        QVERIFY(openStored(record()));
        QVERIFY(TestKit::waitFor([this] { return !m_page->isInitialLoading(); }));
        QVERIFY(m_page->initialScrollDone());
    }

    void loadMoreAddsOnePage() {
        MessageManager::setGlobalPageSize(10);
        StorageService storage(Preferences::instance());
        Json rec = record();
        wait(storage.saveChatRecord(rec));
        seedMessages(m_chatId, 25);
        Preferences::instance().setInt("chat_message_page_size", 10);
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 10; }));
        QVERIFY(m_page->hasMoreMessages());
        wait(m_page->loadMoreMessages());
        QVERIFY(!m_page->isLoadingMore());
        QCOMPARE(m_page->messages().size(), size_t(20));
        QCOMPARE(m_page->messages().front()["content"].get<std::string>(), std::string("m5"));
        QVERIFY(m_page->hasMoreMessages());
        wait(m_page->loadMoreMessages());
        QCOMPARE(m_page->messages().size(), size_t(25));
        QVERIFY(!m_page->hasMoreMessages());
        // Nothing more to load: no request, nothing changes.
        wait(m_page->loadMoreMessages());
        QCOMPARE(m_page->messages().size(), size_t(25));
        MessageManager::setGlobalPageSize(100);
    }

    // ------------------------------------------------------------ greetings

    void greetingPicked() {
        const Json rec = record(Json{{"role_play_enabled", true},
                                     {"role", {{"name", "Lia"}, {"alternate_greetings", "Hi {{user}}, I am {{char}}|||Yo"}}},
                                     {"mask", {{"name", "Sam"}}}});
        QVERIFY(openStored(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->showAlternateGreetings(); }));
        QCOMPARE(m_page->greetingPanel()->cards().size(), 2);
        QCOMPARE(m_page->greetingPanel()->targetHeight(), 120);

        m_page->setLoading(true);
        wait(m_page->selectAlternateGreeting(QStringLiteral("Hi {{user}}, I am {{char}}")));
        QVERIFY(m_page->showAlternateGreetings());
        m_page->setLoading(false);

        QWidget *card = m_page->greetingPanel()->cards().first();
        QVERIFY(TestKit::waitFor([card] { return card->isVisible() && card->height() > 20; }));
        QTest::mouseClick(card, Qt::LeftButton);
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 1; }));
        QVERIFY(!m_page->showAlternateGreetings());
        const Json m = m_page->messages().front();
        QCOMPARE(m["role"].get<std::string>(), std::string("assistant"));
        QCOMPARE(m["content"].get<std::string>(), std::string("Hi Sam, I am Lia"));
    }
    void noGreetingsWithoutRolePlay() {
        QVERIFY(openStored(record(Json{{"role", {{"alternate_greetings", "a|||b"}}}})));
        QTest::qWait(50);
        QVERIFY(!m_page->showAlternateGreetings());
    }

    // ------------------------------------------------------------ layout and drafts

    void displaySplit_data() {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<bool>("blank");
        QTest::addColumn<double>("share"); // message area height / column height
        QTest::newRow("100") << 100.0 << false << 1.0;
        QTest::newRow("50") << 50.0 << true << 0.5;
        QTest::newRow("33.3") << 33.3 << true << 0.33;
    }
    void displaySplit() {
        QFETCH(double, ratio);
        QFETCH(bool, blank);
        QFETCH(double, share);
        QVERIFY(openStored(record(Json{{"chat_display_ratio", ratio}})));
        QTest::qWait(20);
        QCOMPARE(m_page->blankArea()->isVisible(), blank);
        const double both = m_page->blankArea()->height() * (blank ? 1 : 0) + m_page->messageArea()->height();
        QVERIFY(qAbs(m_page->messageArea()->height() / both - share) < 0.03);
    }

    void draftFollowsTyping() {
        QVERIFY(openStored(record()));
        StorageService storage(Preferences::instance());
        m_page->setInputText(QStringLiteral("a"));
        QVERIFY(TestKit::waitFor([&] { return wait(storage.getDraftMessage(m_chatId)) == QLatin1String("a"); }));
        m_page->setInputText(QString());
        QVERIFY(TestKit::waitFor([&] {
            const Json d = Json::parse(Preferences::instance().getString("draft_messages", "{}").toStdString());
            return !d.contains(m_chatId.toStdString());
        }));
        m_page->setInputText(QStringLiteral("again"));
        closePage();
        QVERIFY(show(record()));
        QVERIFY(TestKit::waitFor([this] { return m_page->inputText() == QLatin1String("again"); }));
    }

    // ------------------------------------------------------------ back guard

    void backGuard() {
        QVERIFY(openStored(record()));
        QSignalSpy leaving(m_page.data(), &ChatDetailPage::leaveRequested);
        QTest::keyClick(m_page.data(), Qt::Key_Escape);
        QCOMPARE(toast(), QStringLiteral("Press again to exit chat"));
        QCOMPARE(leaving.count(), 0);
        TestKit::clock().advanceMs(11000);
        ToastUtils::clearSnackBars();
        QTest::keyClick(m_page.data(), Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(toast(), QStringLiteral("Press again to exit chat"));
        m_page->setInputText(QStringLiteral("keep"));
        TestKit::clock().advanceMs(5000);
        QTest::keyClick(m_page.data(), Qt::Key_Escape);
        QVERIFY(TestKit::waitFor([&] { return leaving.count() == 1; }));
        QVERIFY(media().speechStops >= 1);
        StorageService storage(Preferences::instance());
        QCOMPARE(wait(storage.getDraftMessage(m_chatId)), QStringLiteral("keep"));
        QVERIFY(TestKit::waitFor([this] { return !m_page; }));
    }
    void backDuringRequest() {
        QVERIFY(openStored(record()));
        setLanguage("zh");
        m_page->setRequesting(true);
        m_page->appBar()->backButton()->click();
        QCOMPARE(toast(), QStringLiteral("正在处理请求，请等待完成后再退出"));
        m_page->setRequesting(false);
        m_page->handleBackPress();
        QCOMPARE(toast(), QStringLiteral("再按一次退出聊天"));
    }

    // ------------------------------------------------------------ app bar and menu

    void defaultAndEmptyPins() {
        QVERIFY(openStored(record()));
        QCOMPARE(rowIds(m_page), (QStringList{"feedback", "search", "prompts", "eventbook", "share", "management"}));
        closePage();
        m_chatId = uuidV4();
        QVERIFY(openStored(record(Json{{"pinned_buttons", Json::array()}})));
        QVERIFY(rowIds(m_page).isEmpty());
    }

    void pinOrderStored() {
        QVERIFY(openStored(record(Json{{"pinned_buttons", Json::array()}})));
        wait(m_page->togglePin(QStringLiteral("share")));
        TestKit::clock().setLocal(QDateTime(QDate(2025, 2, 3), QTime(4, 5, 6)));
        wait(m_page->togglePin(QStringLiteral("feedback")));
        QCOMPARE(rowIds(m_page), (QStringList{"feedback", "share"}));
        const Json row = storedRow(m_chatId);
        QCOMPARE(row["pinned_buttons"].dump(), std::string(R"(["share","feedback"])"));
        QCOMPARE(row["updated_at"].get<std::string>(), std::string("2025-02-03T04:05:06.000"));
        wait(m_page->togglePin(QStringLiteral("tool_test")));
        QCOMPARE(rowIds(m_page), (QStringList{"feedback", "share"}));
    }

    void menuDuringRequest() {
        QVERIFY(openStored(record()));
        m_page->setRequesting(true);
        m_page->appBar()->showMenu();
        QMenu *menu = m_page->appBar()->openMenu();
        QVERIFY(menu);
        QCOMPARE(menu->actions().at(0)->objectName(), QStringLiteral("abort_request"));
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Abort Request"));
        QVERIFY(menu->actions().at(1)->isSeparator());
        menu->close();
        m_page->setRequesting(false);
        m_page->appBar()->showMenu();
        menu = m_page->appBar()->openMenu();
        QCOMPARE(menu->actions().at(0)->objectName(), QStringLiteral("toggle_icons"));
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Hide Top Icons"));
        // Unfilled commands are offered disabled.
        bool searchDisabled = false;
        for (QAction *a : menu->actions())
            if (a->objectName() == QLatin1String("search")) searchDisabled = !a->isEnabled();
        QVERIFY(searchDisabled);
        menu->close();
    }

    void starTogglesPinOnly() {
        QVERIFY(openStored(record()));
        int searches = 0;
        m_page->commands().set("search", [&] { ++searches; });
        m_page->appBar()->showMenu();
        QMenu *menu = m_page->appBar()->openMenu();
        QWidgetAction *search = nullptr;
        for (QAction *a : menu->actions())
            if (a->objectName() == QLatin1String("search")) search = qobject_cast<QWidgetAction *>(a);
        QVERIFY(search);
        auto *star = search->defaultWidget()->findChild<QToolButton *>("star");
        QVERIFY(star->property("pinned").toBool());
        star->click();
        QVERIFY(TestKit::waitFor([&] { return !m_page->pinnedButtons().contains("search"); }));
        QCOMPARE(searches, 0);
        QVERIFY(TestKit::waitFor([&] { return !m_page->appBar()->openMenu() || !m_page->appBar()->openMenu()->isVisible(); }));
        QVERIFY(TestKit::waitFor([&] { return storedRow(m_chatId)["pinned_buttons"].dump().find("search") == std::string::npos; }));
        // A click on the row runs the command.
        m_page->appBar()->showMenu();
        menu = m_page->appBar()->openMenu();
        for (QAction *a : menu->actions())
            if (a->objectName() == QLatin1String("search")) a->trigger();
        QCOMPARE(searches, 1);
    }

    void switches_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("firstToast");
        QTest::addColumn<QString>("key");
        QTest::newRow("top icons") << "icons" << "Top Icons is Off" << "show_top_icons";
        QTest::newRow("auto speech") << "speech" << "Auto Speech is On" << "auto_speech_enabled";
    }
    void switches() {
        QFETCH(QString, which);
        QFETCH(QString, firstToast);
        QFETCH(QString, key);
        QVERIFY(openStored(record()));
        if (which == QLatin1String("icons")) {
            wait(m_page->toggleTopIcons());
            QVERIFY(!m_page->appBar()->pinnedRow()->isVisible());
            QCOMPARE(storedRow(m_chatId)[key.toStdString()].dump(), std::string("false"));
        } else {
            wait(m_page->toggleAutoSpeech());
            QCOMPARE(storedRow(m_chatId)[key.toStdString()].dump(), std::string("true"));
        }
        QCOMPARE(toast(), firstToast);
    }

    void failingSaveReachesErrorHook() {
        QVERIFY(openStored(record()));
        QStringList errors;
        setUncaughtErrorHandler([&](const QString &m) { errors << m; });
        // Break the chats table so the save fails.
        {
            DbService db;
            auto conn = wait(db.database());
            conn->execute("ALTER TABLE chats RENAME TO chats_gone");
        }
        ToastUtils::clearSnackBars();
        fireAndForget(m_page->toggleTopIcons());
        QVERIFY(TestKit::waitFor([&] { return !errors.isEmpty(); }));
        QVERIFY(errors.first().contains("Update chat config failed"));
        QVERIFY(!m_page->showTopIcons());
        QVERIFY(toast().isEmpty());
        {
            DbService db;
            auto conn = wait(db.database());
            conn->execute("ALTER TABLE chats_gone RENAME TO chats");
        }
        setUncaughtErrorHandler({});
    }

    // ------------------------------------------------------------ edit, delete, reset

    void editMessage_data() {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("stored");
        QTest::newRow("cancel") << false << "" << "m1";
        QTest::newRow("empty") << true << "" << "m1";
        QTest::newRow("blanks") << true << "  " << "m1";
        QTest::newRow("trimmed") << true << " x " << "x";
    }
    void editMessage() {
        QFETCH(bool, answered);
        QFETCH(QString, answer);
        QFETCH(QString, stored);
        StorageService storage(Preferences::instance());
        Json rec = record();
        wait(storage.saveChatRecord(rec));
        seedMessages(m_chatId, 2);
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 2; }));
        QString asked;
        ChatDetailPage::setEditPromptForTests([&](QWidget *, QString content) -> QCoro::Task<std::optional<QString>> {
            asked = content;
            co_return answered ? std::optional<QString>(answer) : std::nullopt;
        });
        wait(m_page->editMessage(m_page->messages().back()));
        QCOMPARE(asked, QStringLiteral("m1"));
        QCOMPARE(m_page->messages().back()["content"].get<std::string>(), stored.toStdString());
        QCOMPARE(wait(storage.getChatMessages(m_chatId)).back()["content"].get<std::string>(), stored.toStdString());
    }
    void editWithoutIdOnScreenOnly() {
        QVERIFY(openStored(record()));
        ChatDetailPage::setEditPromptForTests([](QWidget *, QString) -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("new");
        });
        wait(m_page->editMessage(Json{{"role", "user"}, {"content", "old"}}));
        QCOMPARE(liveMessageCount(m_chatId), 0);
    }

    void deleteReplyAfterContinue() {
        StorageService storage(Preferences::instance());
        Json rec = record();
        wait(storage.saveChatRecord(rec));
        for (auto [role, content, ts] : {std::tuple{"user", "hi", "00"}, {"assistant", "r1", "01"},
                                         {"user", "<Continue the Chat/>", "02"}, {"assistant", "r2", "03"}})
            wait(storage.appendChatMessage(
                m_chatId, Json{{"role", role}, {"content", content}, {"timestamp", std::string("2024-01-01T00:00:") + ts + ".000"}}));
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 4; }));
        wait(m_page->deleteMessage(m_page->messages().back()));
        QVERIFY(TestKit::waitFor([this] { return liveMessageCount(m_chatId) == 2; }));
    }

    void resetToOpening() {
        StorageService storage(Preferences::instance());
        Json rec = record(Json{{"role_play_enabled", true},
                               {"role", {{"first_message", "Hello {{user}}"}, {"alternate_greetings", "a|||b"}}}});
        wait(storage.saveChatRecord(rec));
        seedMessages(m_chatId, 3);
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 3; }));
        wait(m_page->resetChat());
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 1; }));
        QCOMPARE(m_page->messages().front()["content"].get<std::string>(), std::string("Hello User"));
        QCOMPARE(storedRow(m_chatId)["title"].get<std::string>(), std::string("Chat"));
        QVERIFY(!m_page->showAlternateGreetings());
    }
    void resetOffersGreetings() {
        StorageService storage(Preferences::instance());
        Json rec = record(Json{{"role_play_enabled", true}, {"role", {{"first_message", ""}, {"alternate_greetings", "a|||b"}}}});
        wait(storage.saveChatRecord(rec));
        seedMessages(m_chatId, 2);
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 2; }));
        QVERIFY(!m_page->showAlternateGreetings());
        wait(m_page->resetChat());
        QVERIFY(TestKit::waitFor([this] { return m_page->showAlternateGreetings(); }));
        QCOMPARE(liveMessageCount(m_chatId), 0);
    }
};

KOVRA_TEST_MAIN(TestChatDetailPage)
#include "tst_chat_detail_page.moc"
