// Features attach to every chat page through the registry: the order and the once-per-page
// call of the factories, replacing and removing them, a failing factory, a filled command in
// the more menu and the auto speech switch, the after-reply hooks run through the page's
// pipeline (only after a stored reply, a throwing one logged by name without a secret), and
// per-page state that dies with the page while a reply streams or a hook waits.

#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/LogHandler.h"
#include "core/Uuid.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/chat_page/AutoSpeechFeature.h"
#include "pages/chat_page/ChatAppBar.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "platform/Preferences.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/StorageService.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QCoro/QCoroTimer>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <memory>

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

namespace {

// The parts of the page, found by their object names.
ChatAppBar *appBarOf(const QObject *page) { return page->findChild<ChatAppBar *>(QStringLiteral("chatAppBar")); }

// Stands in for speech playback: both tasks finish without waiting or making a sound, and
// isPlaying stays false whatever was asked to play. init() registers it before each test, ahead of
// the page being opened.
class SilentSpeech : public ChatSpeech {
public:
    QCoro::Task<> speak(QString, Json, Json, QString) override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    bool isPlaying(const QString &) const override { return false; }
    void dispose() override {}
};

// Per-page state of a test feature; a hook that ran after it died would read freed memory.
class PageState : public QObject {
public:
    // Parenting to the page is what ties the lifetime together: QObject deletes its children with
    // itself, so a QPointer to this object turns null when the page is deleted.
    explicit PageState(QObject *parent) : QObject(parent) { setObjectName(QStringLiteral("testPageState")); }
    int runs = 0;
};

// Builds the JSON of one streamed completion event. For example, chunk("ok") gives
// {"choices":[{"delta":{"content":"ok"}}]}, without the event stream framing, which Response adds.
QByteArray chunk(const QString &text) {
    Json event = Json::object();
    event["choices"] = Json::array({Json::object({{"delta", Json::object({{"content", fromQString(text)}})}})});
    return dumpJson(event).toUtf8();
}

// One event per piece, with a pause between pieces.
Response eventByEvent(const QList<QByteArray> &events, int delayMs) {
    Response r = Response::sse(events);
    QList<QByteArray> pieces;
    // Each event is framed on its own, so a pause falls between whole events and never inside one.
    for (const QByteArray &e : events) pieces << Response::sseBody({e});
    r.streamed(pieces, delayMs);
    return r;
}

// Reads the chat's JSON straight from the database, past anything the page holds in memory.
// Without a matching text value it returns null JSON; indexing that by key and dumping it gives
// "null", so callers polling for "true" or "false" just go on waiting.
Json storedRow(const QString &chatId) {
    DbService db;
    auto conn = wait(db.database());
    const Json data = conn->queryValue("SELECT data FROM chats WHERE id = ?", {chatId.toStdString()});
    return data.is_string() ? Json::parse(data.get<std::string>()) : Json();
}

// Counts only rows not marked deleted, so a turn that is taken back drops to 0 even if its rows
// remain in the table. One exchange counts as 2, and the tests below see that 2 while the reply is
// still streaming.
int liveMessageCount(const QString &chatId) {
    DbService db;
    auto conn = wait(db.database());
    return int(
        conn->queryValue("SELECT COUNT(*) FROM messages WHERE chat_id = ? AND is_deleted = 0", {chatId.toStdString()})
            .get<qint64>());
}

// Matches by object name, not by the visible text, so the lookup does not depend on the language.
// Returns null when no row has that id.
QAction *menuRow(QMenu *menu, const QString &id) {
    for (QAction *a : menu->actions())
        if (a->objectName() == id) return a;
    return nullptr;
}

// Returns null when the id is not among the pinned buttons. autoSpeechSwitch calls it anew on each
// poll, so it does not rely on the button it clicked surviving the change.
QToolButton *pinned(ChatDetailPage *page, const QString &id) {
    for (QToolButton *b : appBarOf(page)->pinnedButtons())
        if (b->objectName() == id) return b;
    return nullptr;
}

} // namespace

// The registry is static and outlives the single tests, so init() and cleanup() bracket each one:
// a fresh home, chat id, log and server before, and an empty registry after. A test registers its
// features first and opens the page second, because the factories are called while the page opens.
class TestChatFeatureRegistry : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_toasts;
    std::unique_ptr<FakeHttpServer> m_server;
    // Filled by the log capture for the whole run and emptied in init(), so the line counts in a
    // test cover that test alone.
    QStringList m_log;
    // The chat that record() describes and the database helpers are asked about. Assigning a new
    // id makes the next openStored(record()) open a different chat.
    QString m_chatId;
    // Clears itself when the page is deleted, which lets cleanup() tell whether a test has already
    // closed its page.
    QPointer<ChatDetailPage> m_page;

    // Keys in extra are added to the basic record or overwrite its values, so passing {"api": ...}
    // keeps id, title and enable_time_prompt and adds a fourth key.
    Json record(Json extra = Json::object()) const {
        Json r = {{"id", m_chatId.toStdString()}, {"title", "Chat"}, {"enable_time_prompt", false}};
        for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
        return r;
    }
    // Needs the server to be started already, since its address goes into the record. The base
    // address ends in /v1 to match the route /v1/chat/completions that the tests register.
    Json withApi() const {
        Json api = {{"id", "api-1"},
                    {"apiSpec", "openai"},
                    {"apiKey", TestKit::markerSecret(2).toStdString()},
                    {"apiBaseUrl", m_server->url(QStringLiteral("/v1")).toString().toStdString()},
                    {"chatModel", "gpt-test"}};
        return record(Json{{"api", api}});
    }
    // Stores the record and opens its page, shown and set up.
    ChatDetailPage *openStored(Json rec) {
        StorageService storage(Preferences::instance());
        // Saving gets its own copy, so a change made to it there cannot reach the record the page
        // is opened with.
        Json copy = rec;
        wait(storage.chats().saveChatRecord(copy));
        m_page = ChatDetailPage::open(rec);
        if (!m_page) return nullptr;
        m_page->resize(800, 600);
        m_page->show();
        if (!QTest::qWaitForWindowExposed(m_page.data())) return nullptr;
        TestKit::waitFor([this] { return m_page && m_page->isSetUp(); });
        return m_page;
    }
    void closePage() {
        // Deletes directly instead of through deleteLater, so the page and its children are gone
        // when this line returns. The flush after it then handles events that the teardown left
        // queued.
        delete m_page.data();
        TestKit::flushEvents();
    }
    // Sends "hi" from the page once its chat service is up.
    bool send() {
        // The service may not be there yet when the page is set up, so sending waits for it and
        // reports false on a timeout. A true result means only that the message was handed over;
        // callers wait for the reply themselves.
        if (!TestKit::waitFor([this] { return bool(m_page->pipeline()->chatService()); })) return false;
        m_page->setInputText(QStringLiteral("hi"));
        m_page->sendMessage();
        return true;
    }
    QStringList logLinesWith(const QString &needle) const {
        QStringList out;
        for (const QString &line : m_log)
            if (line.contains(needle)) out << line;
        return out;
    }
    // Searches for the common prefix instead of one full marker, so a leak of any marker that
    // begins with it is found.
    bool logHoldsMarker() const {
        for (const QString &line : m_log)
            if (line.contains(QLatin1String("kovra-marker-secret-"))) return true;
        return false;
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        setLogCapture([this](const QString &line) { m_log << line; });
    }
    // The capture holds this object's pointer, so it is taken out before the object goes away; a
    // later log line would otherwise call into a dead test.
    void cleanupTestCase() { setLogCapture({}); }
    void init() {
        TestKit::freshHome();
        // Tooltips and toasts are compared with their English text below, so the language must be
        // fixed first.
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        m_chatId = uuidV4();
        m_log.clear();
        ChatPageMedia::registerSpeechFactory([] { return std::make_unique<SilentSpeech>(); });
        m_toasts = std::make_unique<WidgetTestHost>(QSize(400, 300), WidgetTestHost::Navigator::Without);
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() {
        // The page goes first, while the server and the toast host it may still use exist.
        if (m_page) closePage();
        // Registered lambdas hold references to the locals of the test that just ended. Left in
        // the registry, they would run for the next test's page and write to dead variables.
        for (const QString &name : ChatFeatureRegistry::names()) ChatFeatureRegistry::unregisterFeature(name);
        m_server.reset();
        m_toasts.reset();
        ChatPageMedia::registerSpeechFactory({});
    }

    // ------------------------------------------------------------ the registry

    void factoriesRunOncePerPageInOrder() {
        QStringList calls;
        auto factory = [&calls](const char *name) {
            return [&calls, name](ChatDetailPage &page, ChatPipeline &pipeline) {
                QCOMPARE(page.pipeline().get(), &pipeline);
                // Before the first load: the page has not read its messages yet.
                QVERIFY(page.isInitialLoading());
                // Logs the feature and the chat together, as "A:" plus the chat id, so one
                // comparison checks the order, the number of calls and which page each call was
                // for.
                calls << QString::fromLatin1(name) + QLatin1Char(':') + page.chatId();
            };
        };
        ChatFeatureRegistry::registerFeature(QStringLiteral("A"), factory("A"));
        ChatFeatureRegistry::registerFeature(QStringLiteral("B"), factory("B"));
        const QString first = m_chatId;
        QVERIFY(openStored(record()));
        QCOMPARE(calls, (QStringList{"A:" + first, "B:" + first}));

        // The same chat's page shown again calls nothing.
        QCOMPARE(ChatDetailPage::open(record()), m_page.data());
        // The page is hidden and shown again to prove that the factories hang on creating a page
        // and not on showing it.
        m_page->hide();
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.data()));
        // Not a condition wait: gives a late factory call the chance to come; there must be none.
        QTest::qWait(20);
        QCOMPARE(calls.size(), 2);

        // Another chat's page calls them again.
        QPointer<ChatDetailPage> firstPage = m_page;
        // openStored() points m_page at the second page, and cleanup() closes only that one. The
        // first page is therefore kept in its own pointer and deleted at the end of the test.
        m_chatId = uuidV4();
        QVERIFY(openStored(record()));
        QCOMPARE(calls, (QStringList{"A:" + first, "B:" + first, "A:" + m_chatId, "B:" + m_chatId}));
        delete firstPage.data();
    }

    void replaceInPlaceAndRemove() {
        QStringList calls;
        auto factory = [&calls](const char *tag) {
            return [&calls, tag](ChatDetailPage &, ChatPipeline &) { calls << QString::fromLatin1(tag); };
        };
        ChatFeatureRegistry::registerFeature(QStringLiteral("A"), factory("A1"));
        ChatFeatureRegistry::registerFeature(QStringLiteral("B"), factory("B"));
        ChatFeatureRegistry::registerFeature(QStringLiteral("C"), factory("C"));
        // Registering a known name swaps the factory but keeps its place: A1, B, C becomes A2, B,
        // C, and without B it is A2, C. If the new one were appended instead, the names would come
        // out as C, A.
        ChatFeatureRegistry::registerFeature(QStringLiteral("A"), factory("A2"));
        ChatFeatureRegistry::unregisterFeature(QStringLiteral("B"));
        // Removing a name that was never registered must leave the list as it is.
        ChatFeatureRegistry::unregisterFeature(QStringLiteral("unknown"));
        QCOMPARE(ChatFeatureRegistry::names(), (QStringList{"A", "C"}));
        QVERIFY(openStored(record()));
        QCOMPARE(calls, (QStringList{"A2", "C"}));
    }

    void throwingFactoryIsLoggedAndPageOpens() {
        QStringList calls;
        const QString marker = TestKit::markerSecret(1);
        ChatFeatureRegistry::registerFeature(QStringLiteral("broken-feature"), [marker](ChatDetailPage &, ChatPipeline &) {
            throw std::runtime_error(("factory broke with " + marker).toStdString());
        });
        // Registered behind the broken feature, so its call shows that the loop goes on after an
        // exception.
        ChatFeatureRegistry::registerFeature(QStringLiteral("after"),
                                             [&calls](ChatDetailPage &, ChatPipeline &) { calls << "after"; });
        QVERIFY(openStored(record()));
        QVERIFY(m_page->isSetUp());
        QVERIFY(TestKit::waitFor([this] { return !m_page->isInitialLoading(); }));
        QCOMPARE(calls, QStringList{"after"});
        const QStringList lines = logLinesWith(QStringLiteral("broken-feature"));
        // Exactly one line may name the feature. It must keep the readable part of the exception
        // text, while the marker at the end of that text must not reach the log at all.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains("factory broke with"), qPrintable(lines[0]));
        QVERIFY(!logHoldsMarker());
    }

    // ------------------------------------------------------------ commands

    void filledCommandIsEnabledAndRuns() {
        int searches = 0;
        ChatFeatureRegistry::registerFeature(QStringLiteral("search"), [&searches](ChatDetailPage &page, ChatPipeline &) {
            page.commands().set(QStringLiteral("search"), [&searches] { ++searches; });
        });
        QVERIFY(openStored(record()));
        appBarOf(m_page)->showMenu();
        QMenu *menu = appBarOf(m_page)->openMenu();
        QVERIFY(menu);
        QAction *search = menuRow(menu, QStringLiteral("search"));
        QVERIFY(search);
        QVERIFY(search->isEnabled());
        // No feature fills the share command here, so its row must be present but disabled. This
        // shows that search is enabled by its command and not by default.
        QAction *share = menuRow(menu, QStringLiteral("share"));
        QVERIFY(share && !share->isEnabled());
        search->trigger();
        QCOMPARE(searches, 1);
        // The record has no pinned_buttons, yet search is expected among the pinned ones. The
        // button runs the same command as the menu row, which takes the count from 1 to 2.
        QToolButton *button = pinned(m_page, QStringLiteral("search"));
        QVERIFY(button && button->isEnabled());
        button->click();
        QCOMPARE(searches, 2);
    }

    void autoSpeechSwitch() {
        AutoSpeechFeature::registerFeature();
        // Has a speech model, language parameters for the role and the button pinned.
        // autoSpeechUnregisteredIsDisabled uses the same values, so the registration is the only
        // difference between the two.
        const Json offered = record(Json{{"api", Json{{"speechModel", "tts-1"}}},
                                         {"role", Json{{"language_params", "en"}}},
                                         {"pinned_buttons", Json::array({"autospeech"})}});
        QVERIFY(openStored(offered));
        QVERIFY(TestKit::waitFor([this] { return pinned(m_page, QStringLiteral("autospeech")) != nullptr; }));
        QToolButton *button = pinned(m_page, QStringLiteral("autospeech"));
        QVERIFY(button->isEnabled());
        // The tooltip names what a click will do, not the current state: it offers On while the
        // switch is off, and Off once it is on. The toast further down states the new state
        // instead.
        QCOMPARE(button->toolTip(), QStringLiteral("Auto Speech On"));
        button->click();
        // The database is polled because the click returns before the change can be relied on to
        // be stored. A key that is missing dumps as "null" and matches neither value.
        QVERIFY(TestKit::waitFor([this] { return storedRow(m_chatId)["auto_speech_enabled"].dump() == "true"; }));
        QVERIFY(TestKit::waitFor([this] {
            QToolButton *b = pinned(m_page, QStringLiteral("autospeech"));
            return b && b->toolTip() == QLatin1String("Auto Speech Off");
        }));
        QVERIFY(TestKit::waitFor([] {
            ToastWidget *t = ToastUtils::host() ? ToastUtils::host()->current() : nullptr;
            return t && t->message() == QLatin1String("Auto Speech is On");
        }));
        // The menu's row runs the same switch back.
        appBarOf(m_page)->showMenu();
        QAction *row = menuRow(appBarOf(m_page)->openMenu(), QStringLiteral("autospeech"));
        QVERIFY(row && row->isEnabled());
        row->trigger();
        QVERIFY(TestKit::waitFor([this] { return storedRow(m_chatId)["auto_speech_enabled"].dump() == "false"; }));
    }

    void autoSpeechUnregisteredIsDisabled() {
        const Json offered = record(Json{{"api", Json{{"speechModel", "tts-1"}}},
                                         {"role", Json{{"language_params", "en"}}},
                                         {"pinned_buttons", Json::array({"autospeech"})}});
        QVERIFY(openStored(offered));
        QToolButton *button = pinned(m_page, QStringLiteral("autospeech"));
        QVERIFY(button);
        QVERIFY(!button->isEnabled());
    }

    // ------------------------------------------------------------ after-reply hooks

    void afterReplyHooks_data() {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("runs");
        // The second hook is expected even though the first one throws, so a failing hook must not
        // stop those after it.
        QTest::newRow("stored") << "stored" << QStringList{"first", "second"};
        QTest::newRow("failed") << "failed" << QStringList{};
        QTest::newRow("aborted") << "aborted" << QStringList{};
    }
    void afterReplyHooks() {
        QFETCH(QString, outcome);
        QFETCH(QStringList, runs);
        if (outcome == QLatin1String("stored"))
            m_server->on("POST", "/v1/chat/completions", Response::sse({chunk("ok"), "[DONE]"}));
        else if (outcome == QLatin1String("failed"))
            m_server->on("POST", "/v1/chat/completions", Response::withStatus(500, "server broke"));
        else m_server->on("POST", "/v1/chat/completions", eventByEvent({chunk("abc"), chunk("def"), "[DONE]"}, 300));

        QStringList ran;
        const QString marker = TestKit::markerSecret(1);
        auto factory = [&ran, marker](ChatDetailPage &page, ChatPipeline &pipeline) {
            auto *state = new PageState(&page);
            pipeline.hooks().addAfterReply(QStringLiteral("first-follow-up"), state, [&ran, marker]() -> QCoro::Task<> {
                ran << "first";
                throw std::runtime_error(("follow-up broke near " + marker).toStdString());
                // Never reached, but it makes the lambda a coroutine. The exception then ends up
                // in the returned task and surfaces where that is awaited; without this line it
                // would leave the plain call itself.
                co_return;
            });
            pipeline.hooks().addAfterReply(QStringLiteral("second-follow-up"), state, [&ran, state]() -> QCoro::Task<> {
                ++state->runs;
                ran << "second";
                co_return;
            });
        };
        ChatFeatureRegistry::registerFeature(QStringLiteral("follow-ups"), factory);
        QVERIFY(openStored(withApi()));
        QVERIFY(send());
        QVERIFY(m_server->waitForRequests(1));
        if (outcome == QLatin1String("aborted")) {
            // Two live rows show that the question and the begun reply are in the database, so the
            // abort hits a running stream and not a request that has yet to start.
            QVERIFY(TestKit::waitFor([this] { return liveMessageCount(m_chatId) == 2; }));
            m_page->abortRequest();
        }
        QVERIFY(TestKit::waitFor([this] { return !m_page->isRequesting(); }));
        // A hook that should not run has no event to wait for: give a late one time to show up.
        QTest::qWait(outcome == QLatin1String("aborted") ? 800 : 100);
        QCOMPARE(ran, runs);
        // A failed or aborted exchange leaves no live row at all: the question is taken back along
        // with the reply.
        QCOMPARE(liveMessageCount(m_chatId), outcome == QLatin1String("stored") ? 2 : 0);
        if (outcome == QLatin1String("stored")) {
            const QStringList lines = logLinesWith(QStringLiteral("first-follow-up"));
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].contains("follow-up broke near"), qPrintable(lines[0]));
            // Neither hook name contains the other, so this search cannot pick up the line about
            // the first one.
            QVERIFY(logLinesWith(QStringLiteral("second-follow-up")).isEmpty());
        }
        QVERIFY(!logHoldsMarker());
    }

    // The follow-ups of a stored reply run with the input free again: a slow extraction or event
    // check must not hold the send button.
    void followUpsRunWithTheInputFree() {
        m_server->on("POST", "/v1/chat/completions", Response::sse({chunk("ok"), "[DONE]"}));
        // Empty until the hook has run, which keeps "never ran" apart from "ran and saw false".
        std::optional<bool> processingDuringHook;
        ChatFeatureRegistry::registerFeature(
            QStringLiteral("slow-follow-up"), [&processingDuringHook](ChatDetailPage &page, ChatPipeline &pipeline) {
                auto *state = new PageState(&page);
                pipeline.hooks().addAfterReply(
                    QStringLiteral("slow-follow-up"), state, [&processingDuringHook, &pipeline]() -> QCoro::Task<> {
                        // Sampled inside the hook, since the flags would be clear afterwards in
                        // any case. Either flag being set means the input was still held.
                        processingDuringHook = pipeline.isProcessing() || pipeline.isRequesting();
                        co_return;
                    });
            });
        QVERIFY(openStored(withApi()));
        QVERIFY(send());
        QVERIFY(TestKit::waitFor([&processingDuringHook] { return processingDuringHook.has_value(); }));
        QCOMPARE(*processingDuringHook, false);
        QCOMPARE(liveMessageCount(m_chatId), 2);
    }

    // ------------------------------------------------------------ per-page state

    void stateDiesWithPageMidStream() {
        m_server->on("POST", "/v1/chat/completions", eventByEvent({chunk("abc"), chunk("def"), "[DONE]"}, 300));
        QPointer<QObject> stateAlive;
        ChatFeatureRegistry::registerFeature(
            QStringLiteral("stateful"), [&stateAlive](ChatDetailPage &page, ChatPipeline &pipeline) {
                auto *state = new PageState(&page);
                stateAlive = state;
                pipeline.hooks().addAfterReply(QStringLiteral("stateful"), state, [state]() -> QCoro::Task<> {
                    ++state->runs;
                    co_return;
                });
            });
        QVERIFY(openStored(withApi()));
        QVERIFY(stateAlive);
        // A weak pointer, so that the test does not itself keep the pipeline alive and expired()
        // can become true.
        std::weak_ptr<ChatPipeline> pipeline = m_page->pipeline();
        QVERIFY(send());
        QVERIFY(m_server->waitForRequests(1));
        // Both rows are live while pieces are still due, so the page closes in the middle of the
        // reply.
        QVERIFY(TestKit::waitFor([this] { return liveMessageCount(m_chatId) == 2; }));
        closePage();
        QVERIFY(!stateAlive);
        // The cut-off send ends and lets go of the pipeline; its hook never ran.
        QVERIFY(TestKit::waitFor([&] { return pipeline.expired(); }));
        QVERIFY(TestKit::waitFor([this] { return liveMessageCount(m_chatId) == 0; }));
        // Not a condition wait: gives a late store of the cut-off reply the chance to come; none may.
        QTest::qWait(700);
        // The 700 ms wait is longer than the two 300 ms pauses of the stream, so a late store
        // would have shown up by now.
        QCOMPARE(liveMessageCount(m_chatId), 0);
    }

    void stateDiesWhileAHookWaits() {
        m_server->on("POST", "/v1/chat/completions", Response::sse({chunk("ok"), "[DONE]"}));
        bool waiting = false;
        bool resumed = false;
        QPointer<QObject> stateAlive;
        ChatFeatureRegistry::registerFeature(QStringLiteral("stateful"), [&](ChatDetailPage &page, ChatPipeline &pipeline) {
            auto *state = new PageState(&page);
            stateAlive = state;
            // Has no owner object, so it is not bound to the page and must finish after the page
            // is gone. It sets resumed through its captures after the sleep, which requires the
            // stored lambda to outlive the wait as well.
            pipeline.hooks().addAfterReply(QStringLiteral("waiting"), nullptr, [&waiting, &resumed]() -> QCoro::Task<> {
                waiting = true;
                co_await QCoro::sleepFor(std::chrono::milliseconds(300));
                resumed = true;
            });
            // Comes after the waiting hook and is owned by the state. When its turn comes the page
            // is closed and the state deleted, so it must be skipped; running it would touch freed
            // memory.
            pipeline.hooks().addAfterReply(QStringLiteral("stateful"), state, [state]() -> QCoro::Task<> {
                ++state->runs;
                co_return;
            });
        });
        QVERIFY(openStored(withApi()));
        std::weak_ptr<ChatPipeline> pipeline = m_page->pipeline();
        QVERIFY(send());
        QVERIFY(TestKit::waitFor([&] { return waiting; }));
        closePage();
        QVERIFY(!stateAlive);
        // Reached only if closing the page leaves the waiting hook to run to its end. Only then
        // may the pipeline go, as the next check expects.
        QVERIFY(TestKit::waitFor([&] { return resumed; }));
        QVERIFY(TestKit::waitFor([&] { return pipeline.expired(); }));
        // The reply was stored before the hooks began, so closing the page now keeps both rows,
        // unlike the close in mid-stream above, which leaves 0.
        QCOMPARE(liveMessageCount(m_chatId), 2);
    }
};

KOVRA_TEST_MAIN(TestChatFeatureRegistry)
#include "tst_chat_feature_registry.moc"
