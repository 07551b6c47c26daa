// The chat page's feature entries through a real page: entries without their route stay
// unset, routes open for the chat, the settings' hand-back merges, stores and applies the
// edited record, the videos pause around the settings, and the share and search entries.
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "ToolsTestUtil.h"
#include "core/Uuid.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/chat_settings/ChatManagementPage.h"
#include "pages/chat_tools/ChatEntriesFeature.h"
#include "pages/chat_tools/ChatSearchPage.h"
#include "platform/Preferences.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/StorageService.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/prompts/InjectedPromptsManager.h"

#include <QLabel>

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTest>

using TestKit::wait;

namespace {

// Both sides are turned into Json and dumped to text, so a std::string, a number or a parsed
// document can be the expected value, and a failure prints the two documents.
#define JCOMPARE(actual, expected) QCOMPARE(dumpJson(Json(actual)), dumpJson(Json(expected)))

Json J(const char *text) { return Json::parse(text); }

// Speech that makes no sound: speak() and stop() finish at once and isPlaying() is false for every
// id, so a page under test never waits for playback.
class SilentSpeech : public ChatSpeech {
public:
    QCoro::Task<> speak(QString, Json, Json, QString) override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    bool isPlaying(const QString &) const override { return false; }
    void dispose() override {}
};

// The log lives outside FakeMedia because the page gets its media from a factory and the tests
// hold no pointer to it. All tests share this one list, so init() clears it.
QStringList &mediaCalls() {
    static QStringList calls;
    return calls;
}

// Only pausing and resuming leave a trace. The other calls stay out of the log because
// videosPauseAroundTheSettings compares the whole list, and an extra entry would fail it.
class FakeMedia : public ChatBackgroundMedia {
public:
    void setLayers(const QList<ChatPageLayout::BackgroundLayer> &, QWidget *) override {}
    void setTalking(bool) override {}
    void stopVideos() override {}
    void pauseVideos() override { mediaCalls() << QStringLiteral("pause"); }
    void resumeVideos() override { mediaCalls() << QStringLiteral("resume"); }
};

// An AI service that answers everything with empty values and needs no network. The agent mode
// test looks only at which builder ran and how long the service lives, not at replies.
class NullService : public AIService {
public:
    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest) override { co_return AIChatResponse{}; }
    AIStream createChatCompletionStream(AIChatRequest) override { return AIStream(); }
    QCoro::Task<QStringList> getModelList() override { co_return QStringList(); }
    QCoro::Task<Json> createImage(QString, std::optional<Json>) override { co_return Json::object(); }
    void dispose() override {}
    AIApiSpec apiSpec() const override { return AIApiSpec::openai; }
};

// Reads the chat's row through a DbService of its own, so the result is what was really written
// and not the page's copy in memory. A missing row or a data column without text gives a null
// Json.
Json storedRow(const QString &chatId) {
    DbService db;
    auto conn = wait(db.database());
    const Json data = conn->queryValue("SELECT data FROM chats WHERE id = ?", {chatId.toStdString()});
    return data.is_string() ? Json::parse(data.get<std::string>()) : Json();
}

} // namespace

// Each test runs against a new home, chat id, window and navigator made by init(). A test
// registers the routes or builders it needs first, then calls openStored(), and cleanup() takes
// all registrations back so that the next test starts from none.
class TestChatEntries : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<ToastWindow> m_toasts;
    // Not deleted by the fixture: init() builds a new one on m_window for each test, so the
    // pointer must not be used after cleanup() has reset the window.
    AppNavigator *m_nav = nullptr;
    // A QPointer turns null when the page is destroyed, whoever destroys it. That lets a test
    // delete the page halfway and cleanup() still check it.
    QPointer<ChatDetailPage> m_page;
    QString m_chatId;

    // Saves a record made of the id, a title and the extra keys, then opens and pushes a page for
    // it. A key in extra replaces the default of the same name, so {"title":"X"} gives the title
    // X. Returns null if no page could be opened or the page went away while waiting.
    ChatDetailPage *openStored(Json extra = Json::object()) {
        Json rec = {{"id", m_chatId.toStdString()}, {"title", "Chat"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) rec[it.key()] = it.value();
        StorageService storage(Preferences::instance());
        // The save works on its own copy, so the page is opened with rec exactly as it was built
        // above, whatever the save does to its argument.
        Json copy = rec;
        wait(storage.chats().saveChatRecord(copy));
        m_page = ChatDetailPage::open(rec);
        if (!m_page) return nullptr;
        m_nav->push(m_page);
        // Waiting lets other events run, and these may destroy the page, so the condition tests
        // m_page each time before asking it.
        TestKit::waitFor([this] { return m_page && m_page->isSetUp(); });
        return m_page;
    }

private slots:
    // Runs once for the whole run. In contrast, cleanup() empties the feature registry after each
    // test, which is why ChatEntriesFeature is registered in init() and not here.
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
        ChatManagementPage::registerChatTabEntry(); // the conversation settings, as main() registers them
    }
    // Also runs before each row of a data-driven test. The fresh home comes first so that nothing
    // stored by an earlier test is read, and the factories are in place before a test can open a
    // page.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_chatId = uuidV4();
        mediaCalls().clear();
        ChatPageMedia::registerSpeechFactory([] { return std::make_unique<SilentSpeech>(); });
        ChatPageMedia::registerBackgroundFactory([] { return std::make_unique<FakeMedia>(); });
        ChatEntriesFeature::registerFeature();
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        m_nav = new AppNavigator(m_window.get());
        m_nav->setGeometry(0, 0, 900, 700);
        // A plain root page lies below the chat page, so the chat is pushed onto a navigator that
        // already has a page.
        m_nav->push(new QWidget, QStringLiteral("/"));
        m_toasts = std::make_unique<ToastWindow>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // Qt Test calls this after a failed test too, so dialogs may still be open and the page may
    // never have been created.
    void cleanup() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible()) d->reject();
        // The page goes before its window, and while the features and factories it was opened with
        // are still registered.
        if (m_page) delete m_page.data();
        for (const QString &name : ChatFeatureRegistry::names()) ChatFeatureRegistry::unregisterFeature(name);
        // A route left behind would make its entry appear in later chats and break the first half
        // of routesDecideTheEntries. The route builders also hold references to locals of the
        // finished test, so they must not be called any more.
        for (const char *r : {"/chat_event_book", "/creator/notebook", "/memory_management"})
            AppNavigator::unregisterRoute(QString::fromLatin1(r));
        ChatPageMedia::registerBackgroundFactory({});
        ChatPageMedia::registerSpeechFactory({});
        AIServiceFactory::replaceInstanceBuilder({});
        AIServiceFactory::registerAgentBuilder({});
        // The agent factory captures a local list of its test by reference, so it has to be
        // dropped before another test sets up a service.
        ChatPipelineLinks::resetForTests();
        m_toasts.reset();
        m_window.reset();
        QVERIFY(TestKit::flushEvents());
    }

    // Opens one chat with no routes and a second after registering the notebook route. The second
    // page is needed because the entries are checked on a page opened while the route already
    // exists.
    void routesDecideTheEntries() {
        QVERIFY(openStored());
        // QVERIFY2 prints the id, so a failure in the loop tells which entry was wrong.
        for (const char *id : {"eventbook", "notebook", "memory", "voice", "tool_test"})
            QVERIFY2(!m_page->commands().has(QString::fromLatin1(id)), id);
        for (const char *id : {"management", "search", "share", "feedback", "debug", "prompts"})
            QVERIFY2(m_page->commands().has(QString::fromLatin1(id)), id);
        delete m_page.data();

        Json seen;
        AppNavigator::registerRoute(QStringLiteral("/creator/notebook"), [&seen](const Json &args) {
            seen = args;
            auto *w = new QWidget;
            w->setObjectName(QStringLiteral("notebookStub"));
            return w;
        });
        // A new id for the second chat makes the chatId check below prove that the route got this
        // chat and not the one opened before.
        m_chatId = uuidV4();
        QVERIFY(openStored());
        QVERIFY(m_page->commands().run(QStringLiteral("notebook")));
        // The route's page may be pushed only after run() has returned, so the navigator is polled
        // and the arguments are compared once the page is there.
        QTRY_VERIFY_WITH_TIMEOUT(m_nav->currentPage() && m_nav->currentPage()->objectName() == "notebookStub",
                                 TestKit::kPatienceMs);
        JCOMPARE(seen["chatId"], m_chatId.toStdString());
    }

    // Every expected record has an empty messages list though neither input has one: the merge
    // adds it.
    void mergeKeepsPinsAndDropsRoleAndMask_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("edited");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no pins in edited")
            << R"({"id":"c","pinned_buttons":["search"],"role":{"name":"A"}})"
            << R"({"id":"c","title":"New","role":{"name":"B"}})"
            << R"({"id":"c","pinned_buttons":["search"],"role":{"name":"B"},"title":"New","messages":[]})";
        // Pins come from the current record even when the edited one has its own: "search" stays
        // and "share" is dropped.
        QTest::newRow("other pins in edited") << R"({"id":"c","pinned_buttons":["search"]})"
                                              << R"({"id":"c","pinned_buttons":["share"]})"
                                              << R"({"id":"c","pinned_buttons":["search"],"messages":[]})";
        // Role and mask follow the edited record alone. If it lacks them they are removed, not
        // carried over from the current one.
        QTest::newRow("no role or mask") << R"({"id":"c","role":{"name":"A"},"mask":{"name":"M"}})"
                                         << R"({"id":"c"})"
                                         << R"({"id":"c","messages":[]})";
    }
    void mergeKeepsPinsAndDropsRoleAndMask() {
        QFETCH(QString, current);
        QFETCH(QString, edited);
        QFETCH(QString, expected);
        JCOMPARE(ChatEntriesFeature::mergeEdited(Json::parse(current.toStdString()), Json::parse(edited.toStdString())),
                 Json::parse(expected.toStdString()));
    }

    // Hands an edited record back and checks both ends: the row in the database, then the open
    // page's settings, pins and record.
    void handBackStoresAndApplies() {
        // The old updated_at is a marker: if it is still in the stored row afterwards, the
        // hand-back did not stamp the record anew.
        QVERIFY(openStored(J(R"({"pinned_buttons":["search"],"updated_at":"2020-01-01T00:00:00.000"})")));
        Json edited = m_page->chatRecord();
        edited["title"] = "Renamed";
        // With the pins gone from the edited record, the "search" found later can only have come
        // from the page's current record.
        edited.erase("pinned_buttons");
        // The blank between the commas tests the splitting: "a, ,b" must end up as two books, a
        // and b, with no empty name.
        edited["role"] = J(R"({"id":"r1","name":"Lia","enabled_knowledge_books":"a, ,b"})");
        edited["show_status_bar"] = false;
        wait(ChatEntriesFeature::handBack(m_page, m_page->pipeline(), edited));
        const Json stored = storedRow(m_chatId);
        JCOMPARE(stored["title"], "Renamed");
        JCOMPARE(stored["pinned_buttons"], J(R"(["search"])"));
        QVERIFY(stored.value("updated_at", std::string()) != "2020-01-01T00:00:00.000");
        // The row may leave messages out or keep an empty list; either way no messages are stored
        // inside the record.
        QVERIFY(!stored.contains("messages") || stored["messages"] == Json::array());
        QCOMPARE(m_page->knowledgeSettings().enabledKnowledgeBooks, (QStringList{"a", "b"}));
        QCOMPARE(m_page->pinnedButtons(), QStringList{"search"});
        JCOMPARE(m_page->chatRecord()["title"], "Renamed");
    }

    // The hand-back of the conversation settings sets the services up again; the typed text
    // stays as it is, the stored draft is not refilled above it.
    void handBackKeepsTheTypedText() {
        QVERIFY(openStored());
        // The opening set-up is through (it reads the draft before the pins).
        QVERIFY(TestKit::waitFor([this] { return !m_page->pinnedButtons().isEmpty(); }));
        auto *field = m_page->findChild<QPlainTextEdit *>(QStringLiteral("inputText"));
        QVERIFY(field);
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("half a thought"));
        StorageService storage(Preferences::instance());
        // The page saves the typed text some time after the key clicks. Waiting for that save
        // keeps it from landing later and overwriting the older draft stored below.
        QVERIFY(TestKit::waitFor(
            [&] { return wait(storage.settings().getDraftMessage(m_chatId)) == QLatin1String("half a thought"); }));
        // A draft stored behind the page's back (another window of the chat) is not the
        // typed text: the hand-back still keeps what is in the field.
        wait(storage.settings().saveDraftMessage(m_chatId, QStringLiteral("older draft")));
        Json edited = m_page->chatRecord();
        edited["title"] = "Renamed";
        wait(ChatEntriesFeature::handBack(m_page, m_page->pipeline(), edited));
        // Not a condition wait: no late refill may follow.
        QTest::qWait(100);
        QCOMPARE(m_page->inputText(), QStringLiteral("half a thought"));
    }

    // Only the agent factory logs its calls; the other two builders return a service silently. The
    // size of agentCalls therefore tells how often the pipeline asked for an agent.
    void agentModeFollowsTheHandBack() {
        QList<Json> agentCalls;
        ChatPipelineLinks::registerAgentFactory(
            [&agentCalls](Json, Json options) -> QCoro::Task<std::unique_ptr<AIService>> {
                agentCalls << options;
                co_return std::unique_ptr<AIService>(new NullService);
            });
        AIServiceFactory::registerAgentBuilder([](Json) -> QCoro::Task<std::unique_ptr<AIService>> {
            co_return std::unique_ptr<AIService>(new NullService);
        });
        AIServiceFactory::replaceInstanceBuilder(
            [](AIApiSpec, const QString &, const QString &, std::optional<Json>, std::optional<QString>) {
                return std::unique_ptr<AIService>(new NullService);
            });
        QVERIFY(openStored());
        Json api = {{"id", "api-1"},    {"apiSpec", "openai"}, {"apiKey", "k"},
                    {"chatModel", "m"}, {"agentMode", "1"},    {"apiBaseUrl", "http://127.0.0.1:9/v1"}};
        Json edited = m_page->chatRecord();
        edited["api"] = api;
        wait(ChatEntriesFeature::handBack(m_page, m_page->pipeline(), edited));
        // The count covers the opening as well: a record without an api made no agent, and the
        // hand-back with agentMode "1" made exactly one.
        QCOMPARE(agentCalls.size(), 1);
        QVERIFY(agentCalls[0].contains("tools"));
        // A weak pointer watches the agent without keeping it alive. A shared one would hold it,
        // and the expired() check at the end could never pass.
        std::weak_ptr<AIService> agent = m_page->pipeline()->chatService();
        QVERIFY(!agent.expired());
        api.erase("agentMode");
        edited = m_page->chatRecord();
        edited["api"] = api;
        wait(ChatEntriesFeature::handBack(m_page, m_page->pipeline(), edited));
        // Without agentMode the count stays at 1, a service is still present, and the old agent
        // has been released and not merely set aside.
        QCOMPARE(agentCalls.size(), 1);
        QVERIFY(m_page->pipeline()->chatService());
        QVERIFY(agent.expired());
    }

    // The whole list is compared both times, so a second pause, a resume too early or a call
    // during the opening would fail as well.
    void videosPauseAroundTheSettings() {
        QVERIFY(openStored());
        QVERIFY(m_page->commands().run(QStringLiteral("management")));
        ChatManagementPage *settings = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((settings = m_window->findChild<ChatManagementPage *>()) != nullptr,
                                 TestKit::kPatienceMs);
        QCOMPARE(mediaCalls(), QStringList{"pause"});
        settings->goBack();
        QTRY_COMPARE_WITH_TIMEOUT(mediaCalls(), (QStringList{"pause", "resume"}), TestKit::kPatienceMs);
    }

    void promptChoiceIsStored() {
        QVERIFY(openStored());
        QVERIFY(m_page->commands().run(QStringLiteral("prompts")));
        InjectedPromptsManager *manager = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((manager = m_window->findChild<InjectedPromptsManager *>()) != nullptr,
                                 TestKit::kPatienceMs);
        QCOMPARE(m_nav->currentPage()->findChild<QLabel *>(QStringLiteral("pageTitle"))->text(),
                 QStringLiteral("Injected prompts manager"));
        manager->setPromptEnabled(QStringLiteral("p1"), true);
        // Polls the row, since the choice is written after the call returns. The defaults keep the
        // lookup valid until then: with no config yet, the empty object yields null, which is
        // dumped as "null" and does not match.
        QTRY_COMPARE_WITH_TIMEOUT(
            dumpJson(storedRow(m_chatId).value("config", Json::object()).value("enabledPromptIds", Json())),
            QStringLiteral("[\"p1\"]"), TestKit::kPatienceMs);
        // The page's own record is checked apart from the row, because storing the choice does not
        // by itself show that the open chat took it over.
        QTRY_VERIFY_WITH_TIMEOUT(InjectedPromptsManager::enabledIdsOf(m_page->chatRecord()).contains("p1"),
                                 TestKit::kPatienceMs);
    }

    void eventBookCloseRereadsTheRecord() {
        Json seen;
        AppNavigator::registerRoute(QStringLiteral("/chat_event_book"), [&seen](const Json &args) {
            seen = args;
            return new QWidget;
        });
        QVERIFY(openStored());
        QVERIFY(m_page->commands().run(QStringLiteral("eventbook")));
        QTRY_VERIFY_WITH_TIMEOUT(m_nav->currentPage() != m_page.data(), TestKit::kPatienceMs);
        JCOMPARE(seen["chatRecord"]["id"], m_chatId.toStdString());
        // Writes the event data straight to the database while the event book is open. The page is
        // not told of it, so eventData can reach its record only by a reread after the pop.
        Json changed = storedRow(m_chatId);
        changed["eventData"] = J(R"({"active":"e1"})");
        StorageService storage(Preferences::instance());
        wait(storage.chats().updateChatConfig(changed));
        m_nav->pop();
        QTRY_VERIFY_WITH_TIMEOUT(m_page->chatRecord().contains("eventData"), TestKit::kPatienceMs);
    }

    void reloadedTopicIsShown() {
        QVERIFY(openStored());
        QVERIFY(m_page->commands().run(QStringLiteral("management")));
        ChatManagementPage *settings = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((settings = m_window->findChild<ChatManagementPage *>()) != nullptr,
                                 TestKit::kPatienceMs);
        // A topic restored from the archive is in the database when the settings close.
        DbService db;
        Json m = J(R"({"role":"user","content":"restored words","timestamp":"2024-01-01T00:00:00.000"})");
        wait(db.chats().saveChatMessages(m_chatId, {m}));
        // The message was saved without the page's knowledge, and the chat was opened empty, so
        // finding these words at the end of the list shows that the messages were read again on
        // closing.
        settings->closePage(true);
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->messages().empty() &&
                                     m_page->messages().back().value("content", std::string()) == "restored words",
                                 TestKit::kPatienceMs);
    }

    // The toast is checked right after run() without polling, so the refusal has to come before
    // run() returns. The chat must also remain the current page.
    void shareRefusesAnEmptyChat() {
        QVERIFY(openStored());
        QVERIFY(m_page->commands().run(QStringLiteral("share")));
        QCOMPARE(m_toasts->text(), QStringLiteral("Chat is empty, cannot screenshot"));
        QCOMPARE(m_nav->currentPage(), m_page.data());
        // The same open page is used again, so the toast's text has to follow the language at the
        // time of the click and not the one the chat was opened with.
        TestKit::switchLanguage("zh");
        QVERIFY(m_page->commands().run(QStringLiteral("share")));
        QCOMPARE(m_toasts->text(), QStringLiteral("对话为空，无法截图"));
    }

    // The record gives a role name but no user name, font size or bubble colour, so the test
    // covers one value passed on and the fallbacks for the rest.
    void searchGetsTheChatsNames() {
        QVERIFY(openStored(J(R"({"role":{"name":"Lia"},"use_custom_role_bubble_color":true})")));
        QVERIFY(m_page->commands().run(QStringLiteral("search")));
        ChatSearchPage *search = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((search = qobject_cast<ChatSearchPage *>(m_nav->currentPage())) != nullptr,
                                 TestKit::kPatienceMs);
        QCOMPARE(search->params().roleName, QStringLiteral("Lia"));
        QCOMPARE(search->params().userName, QStringLiteral("User"));
        QVERIFY(!search->params().fontSize);
        // The custom colour is switched on but none is stored, so the default is expected. It is
        // compared as the positive number 4280391411, which does not fit a signed 32-bit int.
        JCOMPARE(search->params().appearance["role_bubble_color"], 0xFF2196F3LL);
        // Three spaces count as no keyword: the user gets the toast, and the search history stays
        // empty.
        wait(search->performSearch(QStringLiteral("   ")));
        QCOMPARE(m_toasts->text(), QStringLiteral("Please enter search keyword"));
        StorageService storage(Preferences::instance());
        QVERIFY(wait(storage.settings().getSearchKeywordHistory()).isEmpty());
    }
};

QTEST_MAIN(TestChatEntries)
#include "tst_chat_entries.moc"
