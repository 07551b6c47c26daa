// The chat page against a real database in a fresh home: registry and statics, tear-down,
// knowledge settings and the rewrite log line, the loading cover, greetings, the display
// split, drafts, the back guard, the app bar's pins and switches, edit, delete and reset.

#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "core/Uuid.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/chat_page/AutoSpeechFeature.h"
#include "pages/chat_page/ChatAppBar.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatGreetingPanel.h"
#include "pages/chat_page/ChatMessageArea.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/page/ChatConversationEdits.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/chat/page/OpenChats.h"
#include "services/chat/pipeline/ChatMessageModel.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/StorageService.h"
#include "utils/prompts/ThinkingLog.h"
#include "widgets/chat/ChatBubble.h"
#include "widgets/chat/ChatInputBox.h"
#include "widgets/chat/ChatMessageList.h"
#include "widgets/chat/ChatStatusBar.h"
#include "widgets/chat/ListEdgeFade.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolButton>
#include <QWheelEvent>
#include <QWidgetAction>
#include <memory>

using WidgetTest::toast;

using TestKit::wait;

namespace {

// The parts of the page, found by their object names.
ChatAppBar *appBarOf(const QObject *page) { return page->findChild<ChatAppBar *>(QStringLiteral("chatAppBar")); }
QWidget *blankAreaOf(const QObject *page) { return page->findChild<QWidget *>(QStringLiteral("blankArea")); }
// The name is a parameter because the page holds two fades of the same type, "fadeTop" and
// "fadeBottom", so the type alone would not tell them apart. It is read as Latin-1.
ListEdgeFade *fadeOf(const QObject *page, const char *name) {
    return page->findChild<ListEdgeFade *>(QString::fromLatin1(name));
}
ChatGreetingPanel *greetingPanelOf(const QObject *page) {
    return page->findChild<ChatGreetingPanel *>(QStringLiteral("greetingPanel"));
}
QWidget *loadingCoverOf(const QObject *page) { return page->findChild<QWidget *>(QStringLiteral("loadingCover")); }
ChatMessageArea *messageAreaOf(const QObject *page) {
    return page->findChild<ChatMessageArea *>(QStringLiteral("messageArea"));
}
ChatMessageList *messageListOf(const QObject *page) {
    return page->findChild<ChatMessageList *>(QStringLiteral("chatMessageList"));
}
QToolButton *scrollButtonOf(const QObject *page) {
    return page->findChild<QToolButton *>(QStringLiteral("scrollToBottom"));
}
ChatStatusBar *statusBarOf(const QObject *page) {
    return page->findChild<ChatStatusBar *>(QStringLiteral("statusBar"));
}

// Counts what the fakes below are asked to do. The log lives outside them because tests read it
// after the page has closed, when the fakes may be gone with it.
struct MediaLog {
    int speechStops = 0;
    int speechDisposes = 0;
    int videoStops = 0;
    QList<ChatPageLayout::BackgroundLayer> layers;
};
// One log for the whole process, made at the first call. init() assigns a fresh MediaLog to it, so
// the counts start at zero for each test and each data row.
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

// Stands in for the background pictures and videos without drawing anything. The layers it is
// given replace the earlier ones in the log, while stopped videos are counted.
class FakeBackground : public ChatBackgroundMedia {
public:
    void setLayers(const QList<ChatPageLayout::BackgroundLayer> &layers, QWidget *) override {
        media().layers = layers;
    }
    void setTalking(bool) override {}
    void stopVideos() override { ++media().videoStops; }
};

// Reads the chat's row through a DbService of its own, so a test sees what is stored and not what
// the page holds in memory. A missing or non-text data column gives a null Json, on which
// contains() is false; that lets callers poll until a key turns up.
Json storedRow(const QString &chatId) {
    DbService db;
    auto conn = wait(db.database());
    const Json data = conn->queryValue("SELECT data FROM chats WHERE id = ?", {chatId.toStdString()});
    return data.is_string() ? Json::parse(data.get<std::string>()) : Json();
}

// Deleted messages can stay in the table with is_deleted set, so the filter is what makes this a
// count of the messages still in the chat.
int liveMessageCount(const QString &chatId) {
    DbService db;
    auto conn = wait(db.database());
    return int(
        conn->queryValue("SELECT COUNT(*) FROM messages WHERE chat_id = ? AND is_deleted = 0", {chatId.toStdString()})
            .get<qint64>());
}

// Stores messages m0, m1 and so on, with roles alternating from "user" unless one role is given
// for all. An odd count therefore ends with the user and an even one with the assistant: 3 ends at
// m2 from the user, 4 at m3 from the assistant. Call it after the chat record is stored and before
// the page is shown, so that the opening finds the rows.
void seedMessages(const QString &chatId, int count, const char *role = nullptr) {
    std::vector<Json> rows;
    for (int i = 0; i < count; ++i) {
        char ts[40];
        // Each message is one second later than the one before, so order by time equals order of
        // seeding. Index 3661 gives 01:01:01.
        std::snprintf(ts, sizeof ts, "2024-01-01T%02d:%02d:%02d.000", i / 3600, (i / 60) % 60, i % 60);
        rows.push_back(Json{{"role", role ? role : (i % 2 ? "assistant" : "user")},
                            {"content", "m" + std::to_string(i)},
                            {"timestamp", ts},
                            {"uuid", uuidV4().toStdString()}});
    }
    DbService db;
    wait(db.chats().saveChatMessages(chatId, rows));
}

// Messages of several lines each, so the list is many screens tall.
void seedLongMessages(const QString &chatId, int count, const std::string &lastContent = std::string()) {
    // Every text has a heading and six paragraphs, which makes 40 messages taller than the 2000 px
    // of scroll range that openTallChat() asks for by default.
    std::vector<Json> rows;
    for (int i = 0; i < count; ++i) {
        char ts[40];
        // The hour is fixed at 00 and the minutes wrap after 59, so the times stay distinct and
        // rising for counts up to 3600.
        std::snprintf(ts, sizeof ts, "2024-01-01T00:%02d:%02d.000", (i / 60) % 60, i % 60);
        std::string text = "message " + std::to_string(i);
        for (int l = 0; l < 6; ++l) text += "\n\nline " + std::to_string(l) + " of a longer reply";
        // Only the last message takes the special text, and an empty lastContent leaves the
        // generated one. hiddenContinueRequest() uses this to end the chat with a request that the
        // list does not show.
        if (i + 1 == count && !lastContent.empty()) text = lastContent;
        rows.push_back(Json{{"role", i % 2 ? "assistant" : "user"},
                            {"content", text},
                            {"timestamp", ts},
                            {"uuid", uuidV4().toStdString()}});
    }
    DbService db;
    wait(db.chats().saveChatMessages(chatId, rows));
}

// The row at the viewport's top and how far above the viewport its top lies.
std::pair<int, int> topRow(ChatMessageList *list) {
    // Goes down from the first row and stops at the first one that still reaches into the
    // viewport. QRect::bottom() is the last pixel inside the row, so a row at 900 with height 100
    // ends at 999 and is passed over at offset 1000. A row whose top is at 950 would give an
    // overhang of 50 there.
    for (int i = 0; i < list->rowCount(); ++i) {
        const QRect r = list->rowRect(i);
        if (r.bottom() >= list->scrollOffset()) return {i, list->scrollOffset() - r.top()};
    }
    // No row reaches the viewport, as in a list without rows; -1 cannot be mistaken for a row
    // index.
    return {-1, 0};
}

// Pixels still hidden below the viewport: a maximum of 5000 and an offset of 4900 give 100, and 0
// means the list stands at its end. Tests accept up to 1 px as being at the end.
int distanceFromEnd(ChatDetailPage *page) {
    return messageListOf(page)->maxScrollOffset() - messageListOf(page)->scrollOffset();
}

void setLanguage(const char *code) { TestKit::switchLanguage(code); }

// The ids in the order in which the bar shows the buttons. That order can differ from the stored
// one, as pinOrderStored() checks.
QStringList rowIds(ChatDetailPage *page) {
    QStringList ids;
    for (QToolButton *b : appBarOf(page)->pinnedButtons()) ids << b->objectName();
    return ids;
}

} // namespace

// Qt Test runs every private slot as a test, with init() before and cleanup() after each one and
// each of its data rows. A typical test stores a chat record, seeds messages, opens the page with
// show() or openStored(), and then waits for a condition, since loading, saving and tear-down go
// on in the event loop. Checks look both at the page and at the database, the second through
// connections of their own.
class TestChatDetailPage : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_toasts;
    // A new id for each test, made in init(). record() and the storage helpers use it, so a test
    // that wants a second chat replaces it before calling record() again.
    QString m_chatId;
    // The pointer clears itself when the page is destroyed, which can happen through closePage()
    // or by the page's own doing after a back press. cleanup() and the waits for a closed page
    // rely on that.
    QPointer<ChatDetailPage> m_page;

    // The page's input box, found by its object name.
    ChatInputBox *inputBox() const { return m_page->findChild<ChatInputBox *>(QStringLiteral("chatInputBox")); }

    // Builds the smallest record that opens, id and title, and lays the extra keys over it. The
    // merge is one level deep: a "title" in extra replaces "Chat", and a "role" object is taken as
    // a whole.
    Json record(Json extra = Json::object()) {
        Json r = {{"id", m_chatId.toStdString()}, {"title", "Chat"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
        return r;
    }
    // Stores the record and opens its page, shown at 800 × 600.
    ChatDetailPage *openStored(Json rec) {
        // The save gets a copy, so the page is opened with exactly the record the test wrote,
        // whatever the save does to its argument.
        StorageService storage(Preferences::instance());
        Json copy = rec;
        wait(storage.chats().saveChatRecord(copy));
        return show(rec);
    }
    // Opens the page for a record without storing it, for tests that seed messages first or reopen
    // a chat. Returns null if the page refuses the record or its window never appears. The size is
    // fixed because several tests compute positions and distances from 800 × 600.
    ChatDetailPage *show(const Json &rec) {
        m_page = ChatDetailPage::open(rec);
        if (!m_page) return nullptr;
        m_page->resize(800, 600);
        m_page->show();
        if (!QTest::qWaitForWindowExposed(m_page.data())) return nullptr;
        // Set-up goes on after the window is shown. The condition checks m_page first because the
        // page could be destroyed while events are processed.
        TestKit::waitFor([this] { return m_page && m_page->isSetUp(); });
        return m_page;
    }
    // Opens a stored chat whose configuration asks that server, which holds every reply.
    bool openWithHeldReply(TestKit::FakeHttpServer &server) {
        // The held reply keeps a request running for as long as the test needs, without timing
        // tricks. The server belongs to the caller and must stay alive until the page is done with
        // it. A server that does not start gives false before any page is opened.
        if (!server.start()) return false;
        server.on("POST", "/v1/chat/completions", TestKit::Response::held());
        Json api = {{"id", "api-1"},
                    {"apiSpec", "openai"},
                    {"apiKey", TestKit::markerSecret(2).toStdString()},
                    {"apiBaseUrl", server.url(QStringLiteral("/v1")).toString().toStdString()},
                    {"chatModel", "gpt-test"}};
        return openStored(record(Json{{"api", api}, {"enable_time_prompt", false}}));
    }
    // Destroys the page at once and then lets queued events run, so that work posted by its
    // destructor gets a chance to start. Storing drafts and deleting messages may still take
    // longer, so callers wait for those effects separately.
    void closePage() {
        delete m_page.data();
        TestKit::flushEvents();
    }

private slots:
    // Runs once before all tests, for registrations that hold for the whole process and are not
    // repeated in init().
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        // As the application's wiring does.
        AutoSpeechFeature::registerFeature();
    }
    // The fresh home comes first, so that the settings and the database used afterwards are this
    // test's own. English is set each time because most expected texts are English and some tests
    // switch to Chinese.
    void init() {
        TestKit::freshHome();
        setLanguage("en");
        m_chatId = uuidV4();
        media() = MediaLog{};
        // The factories must be in place before a page is opened, or the page would not get the
        // fakes whose calls the tests count.
        ChatPageMedia::registerSpeechFactory([] { return std::make_unique<FakeSpeech>(); });
        ChatPageMedia::registerBackgroundFactory([] { return std::make_unique<FakeBackground>(); });
        // A separate small window on which toasts appear, so toast() can read them even after the
        // chat page has closed.
        m_toasts = std::make_unique<WidgetTestHost>(QSize(400, 300), WidgetTestHost::Navigator::Without);
        ThinkingLog::clear();
    }
    // Runs after failed tests too. The page goes first, while the toast host and the media
    // factories are still there. The edit prompt is dropped because its lambda may refer to local
    // variables of the test function that has just returned.
    void cleanup() {
        if (m_page) closePage();
        m_toasts.reset();
        ChatPageMedia::registerSpeechFactory({});
        ChatPageMedia::registerBackgroundFactory({});
        ChatDetailPage::setEditPromptForTests({});
    }

    // ------------------------------------------------------------ registry and statics

    void sameIdGivesSamePage() {
        ChatDetailPage *first = openStored(record(Json{{"title", "First"}}));
        QVERIFY(first);
        // The second record has the same id but another title. The open page is handed back and
        // keeps "First", so the later record does not overwrite what the page holds.
        ChatDetailPage *second = ChatDetailPage::open(record(Json{{"title", "Second"}}));
        QCOMPARE(second, first);
        QCOMPARE(first->chatRecord()["title"].get<std::string>(), std::string("First"));
        QCOMPARE(OpenChats::count(), 1);
    }

    void invalidIdOpensNothing_data() {
        QTest::addColumn<QString>("json");
        QTest::newRow("no id") << R"({"title":"x"})";
        QTest::newRow("empty id") << R"({"id":""})";
        // An id has to be a string with something in it: a number is refused like a missing or an
        // empty id.
        QTest::newRow("number id") << R"({"id":5})";
    }
    void invalidIdOpensNothing() {
        QFETCH(QString, json);
        // A refused record gives a null page and a toast, and it leaves no entry in the registry
        // of open chats.
        QVERIFY(!ChatDetailPage::open(Json::parse(json.toStdString())));
        QCOMPARE(toast(), QStringLiteral("Cannot open chat: invalid chat id"));
        QCOMPARE(OpenChats::count(), 0);
    }

    void closeReleasesManager() {
        QVERIFY(openStored(record()));
        // Held weakly, so that the test itself does not keep the manager alive. A shared pointer
        // here would make the expiry below impossible.
        std::weak_ptr<MessageManager> manager = m_page->messageManager();
        QVERIFY(!manager.expired());
        closePage();
        QCOMPARE(OpenChats::count(), 0);
        QVERIFY(!ChatDetailPage::instanceFor(m_chatId));
        // The registry is empty as soon as the page is deleted, but work still running may hold
        // the manager a little longer, hence the wait.
        QVERIFY(TestKit::waitFor([&] { return manager.expired(); }));
        QVERIFY(openStored(record()));
        QVERIFY(m_page->messageManager());
        // The reopened chat starts again from one loaded page.
        QCOMPARE(m_page->messageManager()->loadedPages(), 1);
    }

    void anyRequesting() {
        QVERIFY(!OpenChats::anyRequesting());
        QVERIFY(openStored(record()));
        QVERIFY(!OpenChats::anyRequesting());
        // Marks the pipeline as requesting without any network traffic. The mark stays until end()
        // is called or the scope object goes away.
        ChatBusyScope busy = m_page->pipeline()->beginBusy(Busy::Requesting);
        QVERIFY(OpenChats::anyRequesting());
        OpenChats::refreshActive();
        busy.end();
        QVERIFY(!OpenChats::anyRequesting());
    }
    void neverShownPageDoesNotCount() {
        // Opened but never shown, so its running request must not count as one. The page is kept
        // in a local pointer and not in m_page, so the test deletes it itself.
        ChatDetailPage *page = ChatDetailPage::open(record());
        const ChatBusyScope busy = page->pipeline()->beginBusy(Busy::Requesting);
        QVERIFY(!OpenChats::anyRequesting());
        OpenChats::refreshActive();
        delete page;
        QCOMPARE(OpenChats::count(), 0);
    }

    // ------------------------------------------------------------ tear-down

    void closeStoresDraft_data() {
        QTest::addColumn<QString>("text");
        // Blanks are a draft worth keeping and are stored unchanged, while an empty text removes
        // the draft.
        QTest::newRow("blanks") << "   ";
        QTest::newRow("empty") << "";
    }
    void closeStoresDraft() {
        QFETCH(QString, text);
        StorageService storage(Preferences::instance());
        wait(storage.settings().saveDraftMessage(m_chatId, QStringLiteral("old")));
        QVERIFY(openStored(record()));
        // The stored draft has to arrive in the input box before the test sets its own text;
        // otherwise a late load could replace that text.
        QVERIFY(TestKit::waitFor([this] { return m_page->inputText() == QLatin1String("old"); }));
        m_page->setInputText(text);
        closePage();
        QVERIFY(TestKit::waitFor([&] { return wait(storage.settings().getDraftMessage(m_chatId)) == text; }));
        // Reading the draft back as empty would not tell an empty entry from a missing one. The
        // raw map in the preferences does: with blanks the chat's key is there, with an empty text
        // it is gone.
        const Json drafts = Json::parse(Preferences::instance().getString("draft_messages", "{}").toStdString());
        QCOMPARE(drafts.contains(m_chatId.toStdString()), !text.isEmpty());
        // The stop has been asked for by the time closePage() returns, so it is compared directly,
        // whereas dispose() may come later and is waited for.
        QCOMPARE(media().speechStops, 1);
        QVERIFY(TestKit::waitFor([] { return media().speechDisposes == 1; }));
        QCOMPARE(media().videoStops, 1);
    }

    // Both stored messages are empty, one from the user and one from the assistant. Closing leaves
    // one of the two, so being empty is not by itself enough for a message to be deleted.
    void closeDeletesEmptyReplies() {
        StorageService storage(Preferences::instance());
        Json rec = record();
        wait(storage.chats().saveChatRecord(rec));
        wait(storage.chats().appendChatMessage(
            m_chatId, Json{{"role", "user"}, {"content", ""}, {"timestamp", "2024-01-01T00:00:00.000"}}));
        wait(storage.chats().appendChatMessage(
            m_chatId, Json{{"role", "assistant"}, {"content", ""}, {"timestamp", "2024-01-01T00:00:01.000"}}));
        QVERIFY(show(rec));
        // Waits until the page has loaded both messages, since only then can closing decide about
        // them.
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 2; }));
        closePage();
        QVERIFY(TestKit::waitFor([this] { return liveMessageCount(m_chatId) == 1; }));
    }

    void closeDuringRequest() {
        TestKit::FakeHttpServer server;
        QVERIFY(openWithHeldReply(server));
        // The chat service is made some time after the page is shown, and sending needs it.
        QVERIFY(TestKit::waitFor([this] { return bool(m_page->pipeline()->chatService()); }));
        m_page->setInputText(QStringLiteral("hi"));
        m_page->sendMessage();
        QVERIFY(server.waitForRequests(1));
        QVERIFY(m_page->isRequesting());
        QVERIFY(OpenChats::anyRequesting());
        // While the server holds its answer two rows are already stored: the user's message and
        // the reply that is to be filled.
        QCOMPARE(liveMessageCount(m_chatId), 2);
        closePage();
        QVERIFY(!OpenChats::anyRequesting());
        // The server sees the connection closed in the middle of its reply, which shows that the
        // request was really ended and not just forgotten by the page.
        QVERIFY(TestKit::waitFor([&] { return server.clientClosesMidReply() >= 1; }));
        // Both rows go, the question as well as the unfilled reply, and the question's text comes
        // back as the chat's draft. Nothing the user typed is lost although the chat is empty
        // again.
        QVERIFY(TestKit::waitFor([this] { return liveMessageCount(m_chatId) == 0; }));
        StorageService storage(Preferences::instance());
        QVERIFY(TestKit::waitFor([&] { return wait(storage.settings().getDraftMessage(m_chatId)).startsWith("hi"); }));
        QVERIFY(TestKit::flushEvents());
    }

    // Stop hands the unanswered message back to the input box, which shows it as typing left
    // it: from its first line, as many lines as it holds (up to five), the cursor at its end.
    void stoppedMessageShownFromItsStart_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("en, two lines") << "en"
                                       << "I wonder what lies beyond the old mill. I?";
        QTest::newRow("en, five lines") << "en"
                                        << "I wonder what lies beyond the old mill, past the hill where the "
                                           "lanterns burn all night. Could we go there tonight? I?";
        QTest::newRow("zh, two lines") << "zh" << QString::fromUtf8("我想知道老磨坊那边有什么，我？");
        QTest::newRow("zh, four lines") << "zh"
                                        << QString::fromUtf8("我想知道老磨坊那边有什么，翻过那座灯笼彻夜通明的"
                                                             "小山，我们今晚能去那里吗？我？");
    }
    // Sends a typed text, stops the request before any answer, and compares the box with the state
    // that typing the same text leaves. The texts differ in language and length because line
    // breaks, and so the height of the field, depend on both.
    void stoppedMessageShownFromItsStart() {
        QFETCH(QString, language);
        QFETCH(QString, text);
        setLanguage(language.toLatin1().constData());
        TestKit::FakeHttpServer server;
        QVERIFY(openWithHeldReply(server));
        // The window's first size, in the application's look (its text fields' padding).
        m_page->resize(400, 800);
        m_page->setStyleSheet(AppTheme::styleSheet(AppTheme::colors(), AppTheme::metrics()));
        QVERIFY(TestKit::waitFor([this] { return bool(m_page->pipeline()->chatService()); }));
        // The same field object is used before sending, after stopping and for the comparison at
        // the end, so the heights are those of one widget.
        QPlainTextEdit *field = inputBox()->textEdit();
        m_page->activateWindow();
        m_page->setInputFocused(true);
        QVERIFY(TestKit::waitFor([&] { return field->hasFocus(); }));
        // Typed (committed by an input method, which any script can be).
        auto type = [&] {
            // The whole text is committed in one event, as an input method does it. Sending it
            // straight to the field takes the same way for English and Chinese.
            QInputMethodEvent typing;
            typing.setCommitString(text);
            QApplication::sendEvent(field, &typing);
        };
        type();
        QCOMPARE(m_page->inputText(), text);
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(server.waitForRequests(1));
        QVERIFY(TestKit::waitFor([this] { return inputBox()->state().requestRunning; }));
        QCOMPARE(m_page->inputText(), QString());
        // Stopped a while later: the emptied input has settled at its one line.
        auto *area = m_page->findChild<QWidget *>(QStringLiteral("inputArea"));
        // The input area changes its height by animation. Waiting until it matches the layout's
        // size hint makes sure the stop comes with the box at rest, which is the state the test is
        // about.
        QVERIFY(TestKit::waitFor([&] { return area->height() == area->layout()->sizeHint().height(); }));
        QVERIFY(TestKit::flushEvents());
        // While a request runs, the click on the "send" button stops it, and the unanswered text
        // returns to the box.
        inputBox()->button(QStringLiteral("send"))->click();
        QVERIFY(TestKit::waitFor([this] { return !m_page->isRequesting(); }));
        QVERIFY(TestKit::waitFor([&] { return m_page->inputText() == text; }));
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(field->textCursor().position(), int(text.size()));
        // The first line at the top and every line in sight.
        const int top = field->cursorForPosition(QPoint(1, 1)).position();
        QVERIFY2(top < 2, qPrintable(QStringLiteral("the field's top shows \"%1\"").arg(text.mid(top, 12))));
        // A maximum of 0 leaves nothing to scroll, so all lines fit into the field.
        QCOMPARE(field->verticalScrollBar()->maximum(), 0);
        QVERIFY2(field->height() > 40, "the text takes more than one line");
        // As typing the same text leaves the box.
        const int restoredHeight = field->height();
        m_page->setInputText(QString());
        QVERIFY(TestKit::flushEvents());
        type();
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(field->height(), restoredHeight);
        QCOMPARE(field->verticalScrollBar()->maximum(), 0);
    }

    // The record has no pins of its own, so the page writes the default set into the stored row.
    // Comparing the dumped array checks the order as well as the ids.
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
        // The expected line is Chinese although init() has chosen English, so this log text does
        // not follow the interface language.
        QTest::newRow("on") << true << QStringLiteral("[Rewrite] 自动重写偏好：开启");
        QTest::newRow("off") << false << QStringLiteral("[Rewrite] 自动重写偏好：关闭");
    }
    void knowledgeAndRewriteLine() {
        QFETCH(bool, rewrite);
        QFETCH(QString, line);
        // The key holds the chat's id, so the preference counts for this chat alone. It has to be
        // set before the page opens, because the page logs its value while opening.
        Preferences::instance().setBool(QStringLiteral("chat_") + m_chatId + QStringLiteral("_auto_rewrite"), rewrite);
        // The settings arrive as text. "a, ,b" is split at the commas and its blank middle part
        // dropped, which gives a and b; "7" becomes the number 7.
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
        // The two rows stand on either side of the limit: a chat of 40 messages is shown at once,
        // and with 41 the cover stays up while the list is prepared.
        QTest::newRow("40") << 40 << true;
        QTest::newRow("41") << 41 << false;
    }
    void loadingCover() {
        QFETCH(int, count);
        QFETCH(bool, atOnce);
        StorageService storage(Preferences::instance());
        Json rec = record();
        wait(storage.chats().saveChatRecord(rec));
        seedMessages(m_chatId, count);
        // Starts before the page is shown, so that the time of the messages' arrival and the end
        // of the first scroll are measured on one clock.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this, count] { return int(m_page->messages().size()) == count; }));
        // Taken as soon as the page holds the messages. From here at least 250 ms must pass until
        // the first scroll is reported done, with or without a cover.
        const qint64 firstNotice = clock.elapsed();
        if (atOnce) {
            QVERIFY(!m_page->isInitialLoading());
            QVERIFY(!loadingCoverOf(m_page)->isVisible());
        } else {
            QVERIFY(m_page->isInitialLoading());
            QVERIFY(loadingCoverOf(m_page)->isVisible());
        }
        QVERIFY(TestKit::waitFor([this] { return messageAreaOf(m_page)->initialScrollDone(); }));
        QVERIFY(clock.elapsed() - firstNotice >= 250);
        QVERIFY(!loadingCoverOf(m_page)->isVisible());
    }
    // With no messages there is nothing to scroll to, yet the page must still drop its cover and
    // report the first scroll as done.
    void emptyChatDropsCover() {
        QVERIFY(openStored(record()));
        QVERIFY(TestKit::waitFor([this] { return !m_page->isInitialLoading(); }));
        QVERIFY(messageAreaOf(m_page)->initialScrollDone());
    }

    void loadMoreAddsOnePage() {
        // The page size is static in MessageManager and init() does not reset it, so it is put
        // back to 100 at the end of the test. The preference below gives the same size, so the
        // page and the manager agree.
        MessageManager::setGlobalPageSize(10);
        StorageService storage(Preferences::instance());
        Json rec = record();
        wait(storage.chats().saveChatRecord(rec));
        seedMessages(m_chatId, 25);
        Preferences::instance().setInt("chat_message_page_size", 10);
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 10; }));
        QVERIFY(messageAreaOf(m_page)->hasMoreMessages());
        wait(m_page->loadMoreMessages());
        QVERIFY(!messageAreaOf(m_page)->isLoadingMore());
        QCOMPARE(m_page->messages().size(), size_t(20));
        // The window grows from the newest end. Of m0 to m24 it first holds m15 to m24; one more
        // page makes 20 messages and puts m5 in front.
        QCOMPARE(m_page->messages().front()["content"].get<std::string>(), std::string("m5"));
        QVERIFY(messageAreaOf(m_page)->hasMoreMessages());
        wait(m_page->loadMoreMessages());
        QCOMPARE(m_page->messages().size(), size_t(25));
        // The last page brings only the five messages that are left, and that ends the offer to
        // load more.
        QVERIFY(!messageAreaOf(m_page)->hasMoreMessages());
        // Nothing more to load: no request, nothing changes.
        wait(m_page->loadMoreMessages());
        QCOMPARE(m_page->messages().size(), size_t(25));
        MessageManager::setGlobalPageSize(100);
    }

    // An opening reads the window once: from the manager it made, or, when another screen
    // keeps the manager, once more for what was stored past it meanwhile.
    void windowReadOnceAnOpening_data() {
        QTest::addColumn<bool>("kept");
        QTest::newRow("manager made by the page") << false;
        QTest::newRow("manager kept by another screen") << true;
    }
    void windowReadOnceAnOpening() {
        QFETCH(bool, kept);
        StorageService storage(Preferences::instance());
        Json rec = record();
        wait(storage.chats().saveChatRecord(rec));
        seedMessages(m_chatId, 5);
        std::shared_ptr<MessageManager> other;
        MessageManager::Listening listening;
        if (kept) {
            // A manager is shared by all users of a chat, so making it here first means that the
            // page finds it and does not make its own.
            other = MessageManager::instance(m_chatId);
            wait(other->ensureReady());
            MessageManager::Listener listener;
            // The listener does nothing with the news. What matters is that someone listens, as
            // another open screen would.
            listener.changed = [](const std::vector<Json> &) {};
            listening = other->listen(std::move(listener));
            // Stored past the kept window.
            wait(storage.chats().appendChatMessage(
                m_chatId, Json{{"role", "user"}, {"content", "late"}, {"timestamp", "2024-01-02T00:00:00.000"}}));
        }
        // The late message went to the database directly and the manager has not seen it. The page
        // must show six messages, which takes a fresh read, while without the other manager there
        // are just the five seeded ones.
        const int stored = kept ? 6 : 5;
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return messageAreaOf(m_page)->initialScrollDone(); }));
        TestKit::flushEvents();
        QCOMPARE(int(m_page->messages().size()), stored);
        QCOMPARE(messageListOf(m_page)->messageCount(), stored);
        const int before = kept ? 1 : 0; // the kept manager's own first load
        // With a kept manager there are two reads in all, one by the test and one by the opening:
        // 2 - 1 = 1. Without it the page's own first load is the only one: 1 - 0 = 1.
        QCOMPARE(m_page->messageManager()->windowReads() - before, 1);
        // The listening ends before the test gives up its hold on the manager it belongs to.
        listening.reset();
        other.reset();
    }

    // ------------------------------------------------------------ greetings

    void greetingPicked() {
        const Json rec = record(
            Json{{"role_play_enabled", true},
                 {"role", {{"name", "Lia"}, {"alternate_greetings", "Hi {{user}}, I am {{char}}|||Yo"}}},
                 {"mask", {{"name", "Sam"}}}});
        QVERIFY(openStored(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->showAlternateGreetings(); }));
        QCOMPARE(greetingPanelOf(m_page)->cards().size(), 2);
        QCOMPARE(greetingPanelOf(m_page)->targetHeight(), 120);

        {
            // While the pipeline is busy a choice is ignored and the panel stays open. The braces
            // end the busy state before the real click.
            const ChatBusyScope busy = m_page->pipeline()->beginBusy(Busy::Processing);
            wait(m_page->selectAlternateGreeting(QStringLiteral("Hi {{user}}, I am {{char}}")));
            QVERIFY(m_page->showAlternateGreetings());
        }

        QWidget *card = greetingPanelOf(m_page)->cards().first();
        // The card must have grown to a usable height before it is clicked, or the click would not
        // land on it.
        QVERIFY(TestKit::waitFor([card] { return card->isVisible() && card->height() > 20; }));
        QTest::mouseClick(card, Qt::LeftButton);
        // A picked greeting becomes the chat's first message, spoken by the assistant, and that
        // closes the panel.
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 1; }));
        QVERIFY(!m_page->showAlternateGreetings());
        const Json m = m_page->messages().front();
        QCOMPARE(m["role"].get<std::string>(), std::string("assistant"));
        QCOMPARE(m["content"].get<std::string>(), std::string("Hi Sam, I am Lia"));
    }
    void noGreetingsWithoutRolePlay() {
        // The record has greetings, but role play is not switched on.
        QVERIFY(openStored(record(Json{{"role", {{"alternate_greetings", "a|||b"}}}})));
        // Not a condition wait: the panel must not appear, so there is nothing to wait for.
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
        // The ratio is the message area's share in percent. The expected 0.33 is rounded, and the
        // check allows 0.03 either way for that and for whole pixels.
        QTest::newRow("33.3") << 33.3 << true << 0.33;
    }
    void displaySplit() {
        QFETCH(double, ratio);
        QFETCH(bool, blank);
        QFETCH(double, share);
        QVERIFY(openStored(record(Json{{"chat_display_ratio", ratio}})));
        QTRY_COMPARE_WITH_TIMEOUT(blankAreaOf(m_page)->isVisible(), blank, TestKit::kPatienceMs);
        const auto shareOfList = [this, blank] {
            // A hidden widget still reports a height, so the blank area counts only when it is
            // meant to be shown. With heights of 300 and 300 the share is 0.5; without the blank
            // area it is 1.
            const double both = blankAreaOf(m_page)->height() * (blank ? 1 : 0) + messageAreaOf(m_page)->height();
            return messageAreaOf(m_page)->height() / both;
        };
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(shareOfList() - share) < 0.03, TestKit::kPatienceMs);
    }

    void draftFollowsTyping() {
        QVERIFY(openStored(record()));
        StorageService storage(Preferences::instance());
        m_page->setInputText(QStringLiteral("a"));
        QVERIFY(
            TestKit::waitFor([&] { return wait(storage.settings().getDraftMessage(m_chatId)) == QLatin1String("a"); }));
        m_page->setInputText(QString());
        // An emptied input removes the chat's entry from the drafts instead of storing an empty
        // text.
        QVERIFY(TestKit::waitFor([&] {
            const Json d = Json::parse(Preferences::instance().getString("draft_messages", "{}").toStdString());
            return !d.contains(m_chatId.toStdString());
        }));
        m_page->setInputText(QStringLiteral("again"));
        // Closes right after typing, without waiting for a save, so the text must survive through
        // what closing itself stores.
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
        // Moves the test clock past the time in which a second press counts, so the next key warns
        // again instead of leaving. Together with the 5000 ms further down, this places the limit
        // between 5 and 11 seconds.
        TestKit::clock().advanceMs(11000);
        // Removes the first warning, so the text read after the next key can only come from that
        // key.
        ToastUtils::clearSnackBars();
        QTest::keyClick(m_page.data(), Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(toast(), QStringLiteral("Press again to exit chat"));
        m_page->setInputText(QStringLiteral("keep"));
        TestKit::clock().advanceMs(5000);
        // This press comes 5 seconds after the second warning and so leaves. Typing in between
        // does not cancel the guard.
        QTest::keyClick(m_page.data(), Qt::Key_Escape);
        QVERIFY(TestKit::waitFor([&] { return leaving.count() == 1; }));
        QVERIFY(media().speechStops >= 1);
        StorageService storage(Preferences::instance());
        // The draft is stored by the time the request to leave has been made, so it is compared
        // without a wait.
        QCOMPARE(wait(storage.settings().getDraftMessage(m_chatId)), QStringLiteral("keep"));
        // After leaving the page is destroyed without the test's help; m_page turns null and
        // cleanup() has nothing left to close.
        QVERIFY(TestKit::waitFor([this] { return !m_page; }));
    }
    // One click of the bar's back button leaves (keys keep the guard above); the draft is kept.
    void backButtonLeavesAtOnce() {
        QVERIFY(openStored(record()));
        QSignalSpy leaving(m_page.data(), &ChatDetailPage::leaveRequested);
        m_page->setInputText(QStringLiteral("keep"));
        appBarOf(m_page)->backButton()->click();
        QVERIFY(TestKit::waitFor([&] { return leaving.count() == 1; }));
        QVERIFY(toast() != QLatin1String("Press again to exit chat"));
        StorageService storage(Preferences::instance());
        QCOMPARE(wait(storage.settings().getDraftMessage(m_chatId)), QStringLiteral("keep"));
        QVERIFY(TestKit::waitFor([this] { return !m_page; }));
    }
    void backDuringRequest() {
        QVERIFY(openStored(record()));
        // Switched while the page is open: the toasts below take their language from the moment
        // they are shown.
        setLanguage("zh");
        ChatBusyScope busy = m_page->pipeline()->beginBusy(Busy::Requesting);
        appBarOf(m_page)->backButton()->click();
        QCOMPARE(toast(), QStringLiteral("正在处理请求，请等待完成后再退出"));
        busy.end();
        // The press refused during the request did not count as a first press, so this one only
        // warns. Had it counted, the page would leave here.
        m_page->handleBackPress();
        QCOMPARE(toast(), QStringLiteral("再按一次退出聊天"));
    }

    // ------------------------------------------------------------ app bar and menu

    void defaultAndEmptyPins() {
        QVERIFY(openStored(record()));
        QCOMPARE(rowIds(m_page), (QStringList{"feedback", "search", "prompts", "eventbook", "share", "management"}));
        closePage();
        // A second chat under its own id, as the first one now has default pins stored. An empty
        // list is a choice of its own and is not replaced by the defaults, unlike a missing one.
        m_chatId = uuidV4();
        QVERIFY(openStored(record(Json{{"pinned_buttons", Json::array()}})));
        QVERIFY(rowIds(m_page).isEmpty());
    }

    void pinOrderStored() {
        QVERIFY(openStored(record(Json{{"pinned_buttons", Json::array()}})));
        wait(m_page->togglePin(QStringLiteral("share")));
        // Fixes the clock between the two changes, so the stored updated_at can be compared
        // exactly and must come from the second one.
        TestKit::clock().setLocal(QDateTime(QDate(2025, 2, 3), QTime(4, 5, 6)));
        wait(m_page->togglePin(QStringLiteral("feedback")));
        // The bar keeps its own fixed order, while the stored list follows the order of pinning:
        // "share" was pinned first but is shown second.
        QCOMPARE(rowIds(m_page), (QStringList{"feedback", "share"}));
        const Json row = storedRow(m_chatId);
        QCOMPARE(row["pinned_buttons"].dump(), std::string(R"(["share","feedback"])"));
        QCOMPARE(row["updated_at"].get<std::string>(), std::string("2025-02-03T04:05:06.000"));
        // This id can be toggled like the others, but the bar shows no button for it.
        wait(m_page->togglePin(QStringLiteral("tool_test")));
        QCOMPARE(rowIds(m_page), (QStringList{"feedback", "share"}));
    }

    void menuDuringRequest() {
        QVERIFY(openStored(record()));
        ChatBusyScope busy = m_page->pipeline()->beginBusy(Busy::Requesting);
        appBarOf(m_page)->showMenu();
        QMenu *menu = appBarOf(m_page)->openMenu();
        QVERIFY(menu);
        // During a request the menu starts with the abort entry and a separator. Without one both
        // are absent, and the entry that switches the icons comes first.
        QCOMPARE(menu->actions().at(0)->objectName(), QStringLiteral("abort_request"));
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Abort Request"));
        QVERIFY(menu->actions().at(1)->isSeparator());
        menu->close();
        busy.end();
        appBarOf(m_page)->showMenu();
        // Fetched anew because every showMenu() may build another menu, and the closed one should
        // not be used.
        menu = appBarOf(m_page)->openMenu();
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
        // Counts runs of the command. Filling it also enables its menu row, which is disabled as
        // long as nothing is set.
        m_page->commands().set("search", [&] { ++searches; });
        appBarOf(m_page)->showMenu();
        QMenu *menu = appBarOf(m_page)->openMenu();
        // The rows are widget actions, so the star is a button inside the row's widget. That is
        // how a click on it can be kept apart from a click on the row.
        QWidgetAction *search = nullptr;
        for (QAction *a : menu->actions())
            if (a->objectName() == QLatin1String("search")) search = qobject_cast<QWidgetAction *>(a);
        QVERIFY(search);
        auto *star = search->defaultWidget()->findChild<QToolButton *>("star");
        QVERIFY(star->property("pinned").toBool());
        star->click();
        // "search" is among the default pins, so the click on the star takes it away. The command
        // must not have run by then, and the menu closes by itself.
        QVERIFY(TestKit::waitFor([&] { return !m_page->pinnedButtons().contains("search"); }));
        QCOMPARE(searches, 0);
        QVERIFY(TestKit::waitFor(
            [&] { return !appBarOf(m_page)->openMenu() || !appBarOf(m_page)->openMenu()->isVisible(); }));
        QVERIFY(TestKit::waitFor(
            [&] { return storedRow(m_chatId)["pinned_buttons"].dump().find("search") == std::string::npos; }));
        // A click on the row runs the command.
        appBarOf(m_page)->showMenu();
        menu = appBarOf(m_page)->openMenu();
        for (QAction *a : menu->actions())
            if (a->objectName() == QLatin1String("search")) a->trigger();
        QCOMPARE(searches, 1);
    }

    void switches_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("firstToast");
        QTest::addColumn<QString>("key");
        QTest::newRow("top icons") << "icons"
                                   << "Top Icons is Off"
                                   << "show_top_icons";
        QTest::newRow("auto speech") << "speech"
                                     << "Auto Speech is On"
                                     << "auto_speech_enabled";
    }
    void switches() {
        QFETCH(QString, which);
        QFETCH(QString, firstToast);
        QFETCH(QString, key);
        QVERIFY(openStored(record()));
        if (which == QLatin1String("icons")) {
            wait(m_page->toggleTopIcons());
            // The row of buttons disappears at once and the stored value is false, since the icons
            // are shown by default. Auto speech is the other way round: off by default, so its
            // first toggle stores true.
            QVERIFY(!appBarOf(m_page)->pinnedRow()->isVisible());
            QCOMPARE(storedRow(m_chatId)[key.toStdString()].dump(), std::string("false"));
        } else {
            auto *autoSpeech = m_page->findChild<AutoSpeechFeature *>();
            QVERIFY(autoSpeech);
            wait(autoSpeech->toggle());
            QCOMPARE(storedRow(m_chatId)[key.toStdString()].dump(), std::string("true"));
        }
        QCOMPARE(toast(), firstToast);
    }

    void failingSaveReachesErrorHook() {
        QVERIFY(openStored(record()));
        QStringList errors;
        // The handler refers to the local list of errors, so it has to be taken off again before
        // the function ends.
        setUncaughtErrorHandler([&](const QString &m) { errors << m; });
        // Break the chats table so the save fails.
        {
            DbService db;
            auto conn = wait(db.database());
            conn->execute("ALTER TABLE chats RENAME TO chats_gone");
        }
        ToastUtils::clearSnackBars();
        // Started without anyone waiting for it, so the failure cannot be caught by a caller and
        // goes to the uncaught error handler.
        fireAndForget(m_page->toggleTopIcons());
        QVERIFY(TestKit::waitFor([&] { return !errors.isEmpty(); }));
        QVERIFY(errors.first().contains("Update chat config failed"));
        // The page keeps the new state although it could not be stored, and no toast reports a
        // success.
        QVERIFY(!m_page->showTopIcons());
        QVERIFY(toast().isEmpty());
        {
            // Gives the table its name back, so that closing the page in cleanup() finds it again.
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
        // Four ways to answer the prompt. No answer, an empty text and blanks leave the message as
        // it was, and " x " is stored without its outer blanks.
        QTest::newRow("cancel") << false << ""
                                << "m1";
        QTest::newRow("empty") << true << ""
                               << "m1";
        QTest::newRow("blanks") << true << "  "
                                << "m1";
        QTest::newRow("trimmed") << true << " x "
                                 << "x";
    }
    void editMessage() {
        QFETCH(bool, answered);
        QFETCH(QString, answer);
        QFETCH(QString, stored);
        StorageService storage(Preferences::instance());
        Json rec = record();
        wait(storage.chats().saveChatRecord(rec));
        seedMessages(m_chatId, 2);
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 2; }));
        QString asked;
        // Takes the place of the dialog. It notes the text it is offered, and an empty optional
        // stands for a cancelled dialog, which is something else than an empty answer.
        ChatDetailPage::setEditPromptForTests([&](QWidget *, QString content) -> QCoro::Task<std::optional<QString>> {
            asked = content;
            co_return answered ? std::optional<QString>(answer) : std::nullopt;
        });
        wait(m_page->editMessage(m_page->messages().back()));
        QCOMPARE(asked, QStringLiteral("m1"));
        // The result is checked twice, in the page's list and in storage, because an edit that
        // reached just one of them would show up only after reopening.
        QCOMPARE(m_page->messages().back()["content"].get<std::string>(), stored.toStdString());
        QCOMPARE(wait(storage.chats().getChatMessages(m_chatId)).back()["content"].get<std::string>(),
                 stored.toStdString());
    }
    void editWithoutIdOnScreenOnly() {
        QVERIFY(openStored(record()));
        ChatDetailPage::setEditPromptForTests(
            [](QWidget *, QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("new"); });
        // The message has neither an id nor a uuid, so there is no row to update, and the edit
        // must not create one.
        wait(m_page->editMessage(Json{{"role", "user"}, {"content", "old"}}));
        QCOMPARE(liveMessageCount(m_chatId), 0);
    }

    void deleteReplyAfterContinue() {
        StorageService storage(Preferences::instance());
        Json rec = record();
        wait(storage.chats().saveChatRecord(rec));
        // The times run from second 00 to 03 to fix the order. The third message is the request
        // sent for continuing, which belongs to the reply after it.
        for (auto [role, content, ts] : {std::tuple{"user", "hi", "00"},
                                         {"assistant", "r1", "01"},
                                         {"user", "<Continue the Chat/>", "02"},
                                         {"assistant", "r2", "03"}})
            wait(storage.chats().appendChatMessage(m_chatId,
                                                   Json{{"role", role},
                                                        {"content", content},
                                                        {"timestamp", std::string("2024-01-01T00:00:") + ts + ".000"}}));
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 4; }));
        wait(m_page->deleteMessage(m_page->messages().back()));
        // Deleting r2 takes its continue request along, so two of the four rows stay. Otherwise a
        // request without its answer would be left at the end.
        QVERIFY(TestKit::waitFor([this] { return liveMessageCount(m_chatId) == 2; }));
    }

    void resetToOpening() {
        StorageService storage(Preferences::instance());
        // The role has an opening message, and reset puts that in place of the history. There is
        // no mask with a name, so {{user}} becomes "User".
        Json rec = record(Json{{"role_play_enabled", true},
                               {"role", {{"first_message", "Hello {{user}}"}, {"alternate_greetings", "a|||b"}}}});
        wait(storage.chats().saveChatRecord(rec));
        seedMessages(m_chatId, 3);
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 3; }));
        wait(m_page->resetChat());
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 1; }));
        QCOMPARE(m_page->messages().front()["content"].get<std::string>(), std::string("Hello User"));
        // The reset clears the messages but leaves the chat's own data, such as its title, and the
        // opening message keeps the greetings panel away.
        QCOMPARE(storedRow(m_chatId)["title"].get<std::string>(), std::string("Chat"));
        QVERIFY(!m_page->showAlternateGreetings());
    }
    void resetOffersGreetings() {
        StorageService storage(Preferences::instance());
        // With an empty opening message the reset has nothing to put in, so the chat stays empty
        // and the other greetings are offered.
        Json rec = record(
            Json{{"role_play_enabled", true}, {"role", {{"first_message", ""}, {"alternate_greetings", "a|||b"}}}});
        wait(storage.chats().saveChatRecord(rec));
        seedMessages(m_chatId, 2);
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 2; }));
        QVERIFY(!m_page->showAlternateGreetings());
        wait(m_page->resetChat());
        QVERIFY(TestKit::waitFor([this] { return m_page->showAlternateGreetings(); }));
        QCOMPARE(liveMessageCount(m_chatId), 0);
    }

    // ------------------------------------------------------------ message list and scrolling

    // Opens a tall chat at ratio 100 and waits until it stands at its end.
    void openTallChat(int count, const std::string &lastContent = std::string(), int minExtent = 2000) {
        // The ratio of 100 gives the list the whole column, so its viewport is as tall as it can
        // be. minExtent is the scroll range the test needs; those with pages of 10 messages pass
        // 500 because fewer rows are loaded.
        StorageService storage(Preferences::instance());
        Json rec = record(Json{{"chat_display_ratio", 100}});
        wait(storage.chats().saveChatRecord(rec));
        seedLongMessages(m_chatId, count, lastContent);
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return messageAreaOf(m_page)->initialScrollDone(); }));
        // Every notice of the opening runs its own first-scroll sequence; let the last one end
        // (its timers are the page's own, so there is no condition to wait for).
        QTest::qWait(400);
        QVERIFY(TestKit::waitFor([this] { return distanceFromEnd(m_page) <= 1; }));
        QVERIFY(messageListOf(m_page)->maxScrollOffset() > minExtent);
    }

    // A streamed chunk reaches its own bubble only: the bubble above stays the same widget with
    // the same message, and the page's copy and the status bar follow the chunk.
    void streamedChunkTouchesOneBubble() {
        openTallChat(40);
        ChatMessageList *list = messageListOf(m_page);
        // With 40 messages this is index 39, a reply, and the bubble above it has index 38.
        const size_t last = list->model()->shownMessages().size() - 1;
        ChatBubble *above = list->bubbleAt(int(last) - 1);
        QVERIFY(above);
        const QString aboveBefore = dumpJson(list->model()->shownMessages()[last - 1]);
        const int rows = list->rowCount();
        const QString id = ChatConversationEdits::messageId(m_page->messages().back()).value_or(QString());
        // The added status block must reach the status bar as well, so one chunk checks the
        // bubble, the page's copy and the bar.
        const QString content = QString::fromStdString(m_page->messages().back()["content"].get<std::string>()) +
                                QStringLiteral(" streamed <statusBar><Mood>calm</Mood></statusBar>");
        wait(m_page->messageManager()->updateMessageContentById(id, content, true, false));
        QTRY_COMPARE_WITH_TIMEOUT(
            QString::fromStdString(list->model()->shownMessages()[last]["content"].get<std::string>()), content,
            TestKit::kPatienceMs);
        QCOMPARE(QString::fromStdString(m_page->messages().back()["content"].get<std::string>()), content);
        // Comparing the pointers shows that the bubble above was kept and not rebuilt with the
        // same content.
        QCOMPARE(list->bubbleAt(int(last) - 1), above);
        QCOMPARE(dumpJson(list->model()->shownMessages()[last - 1]), aboveBefore);
        QCOMPARE(list->rowCount(), rows);
        QTRY_VERIFY_WITH_TIMEOUT(statusBarOf(m_page)->isVisible(), TestKit::kPatienceMs);
    }

    // An added message joins the list's end: the bubbles above stay, the window is not read again.
    void addedMessageJoinsTheEnd() {
        openTallChat(40);
        ChatMessageList *list = messageListOf(m_page);
        // The index of the newest message before the addition. One more message makes the size
        // last + 2, for example 41 with last at 39.
        const size_t last = list->model()->shownMessages().size() - 1;
        ChatBubble *newest = list->bubbleAt(int(last));
        QVERIFY(newest);
        const size_t before = m_page->messages().size();
        // The date far ahead places the message after all seeded ones. The returned number is the
        // row's id, which the page's list holds as text.
        const qint64 id = wait(m_page->messageManager()->addMessage(
            Json{{"role", "user"}, {"content", "added at the end"}, {"timestamp", "2099-01-01T00:00:00.000"}}));
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->shownMessages().size(), last + 2, TestKit::kPatienceMs);
        QCOMPARE(m_page->messages().size(), before + 1);
        QCOMPARE(m_page->messages().back()["id"].get<std::string>(), std::to_string(id));
        QCOMPARE(list->model()->shownMessages().back()["content"].get<std::string>(), std::string("added at the end"));
        QCOMPARE(list->bubbleAt(int(last)), newest);
        // The page's list is the stored window.
        QCOMPARE(dumpJson(Json(m_page->messages())), dumpJson(Json(m_page->messageManager()->messages())));
    }

    void streamFollowsOnlyNearEnd_data() {
        QTest::addColumn<int>("distance");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("follows");
        // At 100 px from the end the list follows a growing reply, at 200 px it does not. A held
        // scroll bar stops the following even close to the end.
        QTest::newRow("100 px") << 100 << false << true;
        QTest::newRow("200 px") << 200 << false << false;
        QTest::newRow("100 px, bar held") << 100 << true << false;
    }
    void streamFollowsOnlyNearEnd() {
        QFETCH(int, distance);
        QFETCH(bool, held);
        QFETCH(bool, follows);
        openTallChat(40);
        ChatMessageList *list = messageListOf(m_page);
        list->scrollTo(list->maxScrollOffset() - distance);
        QVERIFY(TestKit::flushEvents());
        // Taken before the stream starts. If the view is left alone, the same row with the same
        // overhang is at the top afterwards, however much is added below.
        const auto before = topRow(list);
        // Stands for a reader who holds the scroll bar's handle, without any mouse movement.
        if (held) list->verticalScrollBar()->setSliderDown(true);
        QVERIFY(messageAreaOf(m_page)->isUserScrolling() == held);
        const QString id = ChatConversationEdits::messageId(m_page->messages().back()).value_or(QString());
        QString content = QString::fromStdString(m_page->messages().back()["content"].get<std::string>());
        // Eight chunks, of which every second one adds a paragraph, so the reply surely gains four
        // paragraphs in height and a list that stays put ends up further from its end.
        for (int i = 0; i < 8; ++i) {
            content += QStringLiteral(" more streamed words");
            if (i % 2) content += QStringLiteral("\n\nanother line");
            wait(m_page->messageManager()->updateMessageContentById(id, content, true, false));
            // Not a condition wait: paces the streamed pieces like a reply.
            QTest::qWait(30);
        }
        if (follows) {
            QTRY_VERIFY2_WITH_TIMEOUT(distanceFromEnd(m_page) <= 1,
                                      qPrintable(QString::number(distanceFromEnd(m_page))), 5000);
        } else {
            // Not a condition wait: the view must not move, so there is nothing to wait for.
            QTest::qWait(450);
            // What the reader sees stays where it was.
            QCOMPARE(topRow(list), before);
            QVERIFY2(distanceFromEnd(m_page) > distance,
                     qPrintable(QStringLiteral("%1 %2 %3")
                                    .arg(distanceFromEnd(m_page))
                                    .arg(list->maxScrollOffset())
                                    .arg(m_page->messages().back()["content"].get<std::string>().size())));
        }
        // Letting go of the handle ends the state at once, unlike a turn of the wheel, which wears
        // off by itself.
        if (held) list->verticalScrollBar()->setSliderDown(false);
        QVERIFY(!messageAreaOf(m_page)->isUserScrolling());
    }

    // A reader who scrolls up while a long chat opens stays where they went.
    void scrollingDuringOpeningIsKept() {
        StorageService storage(Preferences::instance());
        Json rec = record(Json{{"chat_display_ratio", 100}});
        wait(storage.chats().saveChatRecord(rec));
        // Sixty messages are above the limit of 40, so this chat opens under the loading cover.
        seedLongMessages(m_chatId, 60);
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 60; }));
        ChatMessageList *list = messageListOf(m_page);
        // One notch upwards, sent straight to the viewport. This marks the scrolling as the user's
        // own, while scrollTo() below only sets the place.
        QWheelEvent wheel(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &wheel);
        list->scrollTo(0);
        QVERIFY(TestKit::waitFor([this] { return messageAreaOf(m_page)->initialScrollDone(); }));
        // Not a condition wait: the first scroll must not come back after the wheel.
        QTest::qWait(400);
        // The opening's own scroll would have put the list at its end, thousands of pixels away.
        // The cover must go all the same.
        QVERIFY2(list->scrollOffset() < 100, qPrintable(QString::number(list->scrollOffset())));
        QVERIFY(!m_page->isInitialLoading());
    }

    void wheelCountsAsUserScrolling() {
        openTallChat(40);
        QWheelEvent wheel(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(messageListOf(m_page)->viewport(), &wheel);
        // The mark is set by the time the event has been handled, and it clears by itself after a
        // pause without scrolling.
        QVERIFY(messageAreaOf(m_page)->isUserScrolling());
        QVERIFY(TestKit::waitFor([this] { return !messageAreaOf(m_page)->isUserScrolling(); }));
    }

    void scrollButton_data() {
        QTest::addColumn<int>("distance");
        QTest::addColumn<bool>("shown");
        // The button is offered at 1000 px from the end and not at 800, so the limit lies between
        // the two.
        QTest::newRow("1000 px") << 1000 << true;
        QTest::newRow("800 px") << 800 << false;
    }
    void scrollButton() {
        QFETCH(int, distance);
        QFETCH(bool, shown);
        openTallChat(60);
        QVERIFY(!messageAreaOf(m_page)->showScrollToBottom());
        ChatMessageList *list = messageListOf(m_page);
        list->scrollTo(list->maxScrollOffset() - distance);
        QTRY_COMPARE_WITH_TIMEOUT(messageAreaOf(m_page)->showScrollToBottom(), shown, TestKit::kPatienceMs);
        // The button is judged by whether it takes the mouse: one that is not offered must let
        // clicks through to the list beneath.
        QCOMPARE(scrollButtonOf(m_page)->testAttribute(Qt::WA_TransparentForMouseEvents), !shown);
        if (!shown) return;
        // Before the input row was measured the button sits 120 above the bottom; after, row + 56.
        QVERIFY(m_page->inputContainerHeight().has_value());
        // A row 80 px high would put the button 136 px above the page's bottom, so it stays clear
        // of the input box however tall that grows.
        QCOMPARE(m_page->scrollButtonBottomOffset(), *m_page->inputContainerHeight() + 56);
        // QRect::bottom() and right() name the last pixel inside, so 1 is added to get the edge.
        // With a page 600 high and an offset of 136 the button's lower edge is at 464.
        QTRY_COMPARE_WITH_TIMEOUT(scrollButtonOf(m_page)->geometry().bottom() + 1,
                                  m_page->height() - m_page->scrollButtonBottomOffset(), TestKit::kPatienceMs);
        QTRY_COMPARE_WITH_TIMEOUT(scrollButtonOf(m_page)->geometry().right() + 1, m_page->width() - 8,
                                  TestKit::kPatienceMs);

        QTest::mouseClick(scrollButtonOf(m_page), Qt::LeftButton);
        // The click hides the button at once, while the list is still on its way. Being far from
        // the end during the animation must not bring it back.
        QVERIFY(!messageAreaOf(m_page)->showScrollToBottom());
        QTRY_VERIFY_WITH_TIMEOUT(list->isAnimating(), TestKit::kPatienceMs);
        QVERIFY(distanceFromEnd(m_page) > 1);
        QVERIFY(TestKit::waitFor([this] { return distanceFromEnd(m_page) <= 1; }));
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!messageAreaOf(m_page)->showScrollToBottom());
    }

    void keepsItsEndWhenTheViewportChanges_data() {
        QTest::addColumn<int>("height");
        QTest::newRow("200 px taller") << 800;
        QTest::newRow("200 px shorter") << 400;
    }
    void keepsItsEndWhenTheViewportChanges() {
        QFETCH(int, height);
        openTallChat(40);
        // From 600 px, the page grows to 800 or shrinks to 400. Both change the viewport under a
        // list that stands at its end, and it has to move there again.
        m_page->resize(800, height);
        QTRY_VERIFY2_WITH_TIMEOUT(distanceFromEnd(m_page) <= 1, qPrintable(QString::number(distanceFromEnd(m_page))),
                                  5000);
        // A taller input row keeps the end too.
        m_page->setInputText(QStringLiteral("one\ntwo\nthree\nfour"));
        QVERIFY(TestKit::flushEvents());
        QTRY_VERIFY2_WITH_TIMEOUT(distanceFromEnd(m_page) <= 1, qPrintable(QString::number(distanceFromEnd(m_page))),
                                  5000);
    }

    void loadMoreTwiceLoadsOnePage() {
        Preferences::instance().setInt("chat_message_page_size", 10);
        MessageManager::setGlobalPageSize(10);
        openTallChat(25, std::string(), 500);
        ChatMessageList *list = messageListOf(m_page);
        QCOMPARE(m_page->messages().size(), size_t(10));
        // Near the top, so the row for loading more is in sight and has a widget. It is row 1.
        list->scrollTo(20);
        QTRY_COMPARE_WITH_TIMEOUT(list->rowKind(1), ChatMessageList::RowKind::LoadMore, TestKit::kPatienceMs);
        QWidget *more = list->rowWidget(1);
        QVERIFY(more);
        QTest::mouseClick(more, Qt::LeftButton, {}, more->rect().center());
        QVERIFY(TestKit::waitFor([this] { return !messageAreaOf(m_page)->isLoadingMore(); }));
        QTRY_COMPARE_WITH_TIMEOUT(m_page->messages().size(), size_t(20), TestKit::kPatienceMs);
        QVERIFY(TestKit::flushEvents());
        // The older messages go in above the loaded ones, and the list stays 20 px from its top.
        QCOMPARE(list->scrollOffset(), 20);
        MessageManager::setGlobalPageSize(100);
    }

    // A double click whose first click has already brought its page loads no second page.
    void loadMoreDoubleClickLoadsOnePage() {
        Preferences::instance().setInt("chat_message_page_size", 10);
        MessageManager::setGlobalPageSize(10);
        // 35 messages leave more to load after the first click. A wrongly counted second click
        // would therefore show up as 30 messages instead of 20.
        openTallChat(35, std::string(), 500);
        ChatMessageList *list = messageListOf(m_page);
        list->scrollTo(20);
        QTRY_COMPARE_WITH_TIMEOUT(list->rowKind(1), ChatMessageList::RowKind::LoadMore, TestKit::kPatienceMs);
        QWidget *more = list->rowWidget(1);
        QVERIFY(more);
        QTest::mouseClick(more, Qt::LeftButton, {}, more->rect().center());
        QTRY_COMPARE_WITH_TIMEOUT(m_page->messages().size(), size_t(20), TestKit::kPatienceMs);
        QVERIFY(TestKit::waitFor([this] { return !messageAreaOf(m_page)->isLoadingMore(); }));
        QTRY_COMPARE_WITH_TIMEOUT(list->rowKind(1), ChatMessageList::RowKind::LoadMore, TestKit::kPatienceMs);
        // Looked up again, since the list may have made a new widget for the row when the page
        // came in.
        more = list->rowWidget(1);
        QVERIFY(more);
        const QPointF at = more->rect().center();
        // Built by hand so that only the double-click event and the release arrive. The press of
        // the first click is already used up.
        QMouseEvent dbl(QEvent::MouseButtonDblClick, at, more->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(more, &dbl);
        QTest::mouseRelease(more, Qt::LeftButton, {}, at.toPoint());
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!messageAreaOf(m_page)->isLoadingMore());
        QCOMPARE(m_page->messages().size(), size_t(20));
        MessageManager::setGlobalPageSize(100);
    }

    void loadMoreFailure() {
        Preferences::instance().setInt("chat_message_page_size", 10);
        MessageManager::setGlobalPageSize(10);
        openTallChat(25, std::string(), 500);
        // A copy of the messages from before the failure; the comparison at the end shows that
        // nothing was lost or added.
        const std::vector<Json> before = m_page->messages();
        const size_t rows = messageListOf(m_page)->model()->shownMessages().size();
        // Break the messages table so the older page cannot be read.
        auto rename = [](const char *sql) {
            DbService db;
            auto conn = wait(db.database());
            conn->execute(sql);
        };
        rename("ALTER TABLE messages RENAME TO messages_gone");
        ToastUtils::clearSnackBars();
        wait(m_page->loadMoreMessages());
        // The table is back before the checks start, so a failed check does not leave the chat
        // without it.
        rename("ALTER TABLE messages_gone RENAME TO messages");
        QCOMPARE(toast(), QStringLiteral("Load history message failed"));
        QVERIFY(!messageAreaOf(m_page)->isLoadingMore());
        QVERIFY(m_page->messages() == before);
        QCOMPARE(messageListOf(m_page)->model()->shownMessages().size(), rows);
        // The next try works.
        QVERIFY(messageAreaOf(m_page)->hasMoreMessages());
        wait(m_page->loadMoreMessages());
        QCOMPARE(m_page->messages().size(), size_t(20));
        MessageManager::setGlobalPageSize(100);
    }

    void hiddenContinueRequest() {
        // The last of 41 messages comes from the user and holds the continue request with blanks
        // around it, which must not keep it from being recognised. The page counts 41 messages,
        // the list shows 40.
        openTallChat(41, " <Continue the Chat/> ");
        QCOMPARE(m_page->messages().size(), size_t(41));
        ChatMessageList *list = messageListOf(m_page);
        QCOMPARE(list->model()->shownMessages().size(), size_t(40));
        QStringList undos, backtracks;
        m_page->commands().setText(ChatCommands::kUndo, [&](const QString &id) { undos << id; });
        m_page->commands().setText(ChatCommands::kBacktrack, [&](const QString &id) { backtracks << id; });
        const Json reply = list->model()->shownMessages().back();
        QCOMPARE(reply["role"].get<std::string>(), std::string("assistant"));
        const QString replyId = ChatConversationEdits::messageId(reply).value_or(QString());
        list->scrollToEnd();
        // Index 39 is the last shown message. Its bubble exists only once the list has scrolled to
        // it.
        QTRY_VERIFY_WITH_TIMEOUT(list->bubbleAt(39) != nullptr, TestKit::kPatienceMs);
        ChatBubble *bubble = list->bubbleAt(39);
        QVERIFY(bubble);
        QVERIFY(bubble->params().isLastMessage);
        // The hidden request follows this reply, so the chip goes back to an earlier point instead
        // of undoing. Which command runs depends on the full list of messages, not on the shown
        // one.
        bubble->params().onUndoOrBacktrack(replyId);
        QCOMPARE(backtracks, QStringList{replyId});
        QVERIFY(undos.isEmpty());
        // Once the hidden request is gone the same chip undoes.
        const QString hiddenId = ChatConversationEdits::messageId(m_page->messages().back()).value_or(QString());
        wait(m_page->messageManager()->deleteMessage(hiddenId));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 40; }));
        // The bubble is asked for again, because its parameters were renewed when the hidden
        // request went away.
        list->bubbleAt(39)->params().onUndoOrBacktrack(replyId);
        QCOMPARE(undos, QStringList{replyId});
    }

    void statusBarOfTheLastReply() {
        StorageService storage(Preferences::instance());
        Json rec = record();
        wait(storage.chats().saveChatRecord(rec));
        // The first reply has no status block. The second is dated a month later, so it is the
        // last one, and the bar must take its fields from it.
        seedMessages(m_chatId, 1, "assistant");
        DbService db;
        std::vector<Json> rows{Json{{"role", "assistant"},
                                    {"content", "Hi<statusBar><hp>10</hp><place>Inn</place></statusBar>"},
                                    {"timestamp", "2024-02-01T00:00:00.000"},
                                    {"uuid", uuidV4().toStdString()}}};
        wait(db.chats().saveChatMessages(m_chatId, rows));
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 2; }));
        // Each tag inside the block becomes a field, and its value stays text: the 10 arrives as
        // "10".
        QCOMPARE(messageAreaOf(m_page)->statusBarFields().dump(), std::string(R"({"hp":"10","place":"Inn"})"));
        QVERIFY(statusBarOf(m_page)->isVisible());
        // The area keeps 30 px free at its bottom for the bar, so the bar does not cover the last
        // message.
        QCOMPARE(messageAreaOf(m_page)->layout()->contentsMargins().bottom(), 30);
        QCOMPARE(statusBarOf(m_page)->geometry().bottom() + 1, messageAreaOf(m_page)->height());
    }
    void statusBarSwitchedOff() {
        StorageService storage(Preferences::instance());
        Json rec = record(Json{{"show_status_bar", false}});
        wait(storage.chats().saveChatRecord(rec));
        std::vector<Json> rows{Json{{"role", "assistant"},
                                    {"content", "Hi<statusBar><hp>10</hp></statusBar>"},
                                    {"timestamp", "2024-02-01T00:00:00.000"},
                                    {"uuid", uuidV4().toStdString()}}};
        DbService db;
        wait(db.chats().saveChatMessages(m_chatId, rows));
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 1; }));
        // The reply does contain a status block, but the switch in the record hides the bar and
        // also gives back the space kept for it.
        QVERIFY(!statusBarOf(m_page)->isVisible());
        QCOMPARE(messageAreaOf(m_page)->layout()->contentsMargins().bottom(), 0);
    }

    void fadeBands() {
        QVERIFY(openStored(record(Json{{"chat_display_ratio", 100}})));
        ListEdgeFade *top = fadeOf(m_page, "fadeTop");
        ListEdgeFade *bottom = fadeOf(m_page, "fadeBottom");
        QVERIFY(top && bottom);
        QWidget *viewport = messageListOf(m_page)->viewport();
        auto bands = [&] {
            // The bands are placed in the message area's coordinates, so the viewport's corner is
            // mapped there before comparing.
            const QRect v(viewport->mapTo(messageAreaOf(m_page), QPoint(0, 0)), viewport->size());
            // The upper band is 50 px high, the lower one 32. For a viewport from 0 to 499 the
            // lower band starts at 499 - 31 = 468 and ends exactly on the last row of pixels.
            return top->geometry() == QRect(v.left(), v.top(), v.width(), 50) &&
                   bottom->geometry() == QRect(v.left(), v.bottom() - 31, v.width(), 32);
        };
        QTRY_VERIFY_WITH_TIMEOUT(bands(), TestKit::kPatienceMs);
        QVERIFY(top->isVisible() && bottom->isVisible());
        QVERIFY(top->testAttribute(Qt::WA_TransparentForMouseEvents));
        // No effect over the viewport: a changed bubble repaints only itself.
        QVERIFY(!viewport->graphicsEffect());
        // After a resize the bands keep their pixel heights at the viewport's edges.
        const int h = viewport->height();
        m_page->resize(800, 400);
        QTRY_VERIFY_WITH_TIMEOUT(viewport->height() < h, TestKit::kPatienceMs);
        QVERIFY(TestKit::flushEvents());
        QTRY_VERIFY_WITH_TIMEOUT(bands(), TestKit::kPatienceMs);
    }

    // ------------------------------------------------------------ input area

    void inputBoxSwitches_data() {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("newTopic");
        QTest::addColumn<bool>("vision");
        // A new topic is withheld only when role play is on and the record does not allow it.
        // Pictures need a vision model with a name, so an empty name counts as none.
        QTest::newRow("role play on") << R"({"role_play_enabled":true})" << false << false;
        QTest::newRow("role play off") << R"({"role_play_enabled":false})" << true << false;
        QTest::newRow("neither") << R"({})" << true << false;
        QTest::newRow("allowed with role play")
            << R"({"role_play_enabled":true,"allow_new_topic":true})" << true << false;
        QTest::newRow("vision model") << R"({"api":{"visionModel":"v1"}})" << true << true;
        QTest::newRow("empty vision model") << R"({"api":{"visionModel":""}})" << true << false;
    }
    void inputBoxSwitches() {
        QFETCH(QString, extra);
        QFETCH(bool, newTopic);
        QFETCH(bool, vision);
        QVERIFY(openStored(record(Json::parse(extra.toStdString()))));
        QCOMPARE(inputBox()->state().newTopicSwitch, newTopic);
        QCOMPARE(inputBox()->state().visionAvailable, vision);
    }

    void regenerateOnlyAfterAReply_data() {
        QTest::addColumn<QString>("lastRole");
        QTest::addColumn<bool>("offered");
        QTest::newRow("user last") << "user" << false;
        QTest::newRow("assistant last") << "assistant" << true;
    }
    void regenerateOnlyAfterAReply() {
        QFETCH(QString, lastRole);
        QFETCH(bool, offered);
        StorageService storage(Preferences::instance());
        Json rec = record();
        wait(storage.chats().saveChatRecord(rec));
        // Roles alternate from the user on, so three messages end with the user and four with a
        // reply.
        seedMessages(m_chatId, lastRole == QLatin1String("user") ? 3 : 4);
        QVERIFY(show(rec));
        int regenerations = 0;
        // The command is filled first and the page rebuilt afterwards, so that only the last
        // message's role decides whether the button is active.
        m_page->commands().set(ChatCommands::kRegenerate, [&] { ++regenerations; });
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() >= 3; }));
        m_page->rebuild();
        QCOMPARE(inputBox()->button("regenerate")->property("active").toBool(), offered);
        // Clicked in both cases: an inactive button must not run the command.
        inputBox()->button("regenerate")->click();
        QCOMPARE(regenerations, offered ? 1 : 0);
    }

    // A reply added as the newest message reaches the input box through the named notice.
    void addedReplyOffersRegenerate() {
        StorageService storage(Preferences::instance());
        Json rec = record();
        wait(storage.chats().saveChatRecord(rec));
        seedMessages(m_chatId, 3);
        QVERIFY(show(rec));
        m_page->commands().set(ChatCommands::kRegenerate, [] {});
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() >= 3; }));
        // The opening has to be over, so that a late notice of its own cannot be what changes the
        // button.
        QVERIFY(TestKit::waitFor([this] { return messageAreaOf(m_page)->initialScrollDone(); }));
        // Rebuilt before the reply is added and not afterwards. From here on the change must reach
        // the box through the notice.
        m_page->rebuild();
        QVERIFY(!inputBox()->button("regenerate")->property("active").toBool());
        wait(m_page->messageManager()->addMessage(
            Json{{"role", "assistant"}, {"content", "a reply"}, {"timestamp", "2099-01-01T00:00:00.000"}}));
        QTRY_VERIFY_WITH_TIMEOUT(inputBox()->button("regenerate")->property("active").toBool(), TestKit::kPatienceMs);
        QCOMPARE(m_page->messages().size(), size_t(4));
    }

    void picturesPickedAndRemoved() {
        QVERIFY(openStored(record(Json{{"api", {{"visionModel", "v1"}}}})));
        // The answers are used up in order: the first call picks two files, the second returns an
        // empty list, which stands for a cancelled dialog and keeps the earlier choice.
        TestKit::filePicker().openAnswers << QStringList{"/tmp/a.png", "/tmp/b.png"} << QStringList{};
        m_page->selectImages();
        QCOMPARE(m_page->selectedImages(), (QStringList{"/tmp/a.png", "/tmp/b.png"}));
        m_page->selectImages(); // cancelled
        QCOMPARE(m_page->selectedImages().size(), 2);
        QCOMPARE(inputBox()->pictureChips().size(), 2);
        // An index past the end is ignored. Index 0 then removes the first picture, and the box's
        // chips follow.
        m_page->removeImage(5);
        QCOMPARE(m_page->selectedImages().size(), 2);
        m_page->removeImage(0);
        QCOMPARE(m_page->selectedImages(), QStringList{"/tmp/b.png"});
        QCOMPARE(inputBox()->pictureChips().size(), 1);
    }

    void typingReachesTheInputAndFocus() {
        QVERIFY(openStored(record()));
        // Only a field in an active window gets the keyboard focus, and the typed keys below need
        // it.
        m_page->activateWindow();
        m_page->setInputFocused(true);
        QVERIFY(TestKit::waitFor([this] { return inputBox()->textEdit()->hasFocus(); }));
        QTest::keyClicks(inputBox()->textEdit(), "hey");
        QCOMPARE(m_page->inputText(), QStringLiteral("hey"));
        StorageService storage(Preferences::instance());
        QVERIFY(TestKit::waitFor(
            [&] { return wait(storage.settings().getDraftMessage(m_chatId)) == QLatin1String("hey"); }));
        // A tap on the message area takes the focus away.
        QTest::mouseClick(messageListOf(m_page)->viewport(), Qt::LeftButton);
        QVERIFY(!inputBox()->textEdit()->hasFocus());
        // A suggestion replaces the text with the cursor at its end.
        m_page->selectSuggestedReply(QStringLiteral("Sure thing"));
        QCOMPARE(m_page->inputText(), QStringLiteral("Sure thing"));
        // "Sure thing" has ten characters, so position 10 is the end of the text, ready for typing
        // on.
        QCOMPARE(inputBox()->textEdit()->textCursor().position(), 10);
        QVERIFY(!m_page->suggestionsShown());
    }

    // ------------------------------------------------------------ menu keys

    void menuKeysRunTheCommand() {
        QVERIFY(openStored(record()));
        int searches = 0;
        m_page->commands().set("search", [&] { ++searches; });
        appBarOf(m_page)->showMenu();
        QMenu *menu = appBarOf(m_page)->openMenu();
        QVERIFY(menu);
        // The keys are sent to the menu's own window, which must be on the screen first.
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        int searchIndex = -1;
        const QList<QAction *> actions = menu->actions();
        for (int i = 0; i < actions.size(); ++i)
            if (actions[i]->objectName() == QLatin1String("search")) searchIndex = i;
        QVERIFY(searchIndex >= 0);
        // Only the filled rows take part: the switch of the top icons and the search.
        QTest::keyClick(menu, Qt::Key_Down);
        QCOMPARE(menu->activeAction()->objectName(), QStringLiteral("toggle_icons"));
        QTest::keyClick(menu, Qt::Key_Down);
        QCOMPARE(menu->activeAction()->objectName(), QStringLiteral("search"));
        QTest::keyClick(menu, Qt::Key_Up);
        QCOMPARE(menu->activeAction()->objectName(), QStringLiteral("toggle_icons"));
        QTest::keyClick(menu, Qt::Key_Down);
        QCOMPARE(menu->activeAction()->objectName(), QStringLiteral("search"));
        QTest::keyClick(menu, Qt::Key_Return);
        QCOMPARE(searches, 1);
        QVERIFY(TestKit::waitFor(
            [&] { return !appBarOf(m_page)->openMenu() || !appBarOf(m_page)->openMenu()->isVisible(); }));
    }

    // The edit dialog itself: its texts, Save of a padded text, Esc.
    void editThroughTheDialog() {
        StorageService storage(Preferences::instance());
        Json rec = record();
        wait(storage.chats().saveChatRecord(rec));
        seedMessages(m_chatId, 2);
        QVERIFY(show(rec));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 2; }));
        // Looks among the top-level windows every time, as each edit may open a new dialog. Hidden
        // ones are skipped, so null means that no dialog is showing.
        auto findDialog = [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("editMessageDialog") && w->isVisible())
                    return qobject_cast<QDialog *>(w);
            return static_cast<QDialog *>(nullptr);
        };
        // editMessage() finishes only when the dialog is closed. Waiting for it here would block
        // the test before it could press a button.
        fireAndForget(m_page->editMessage(m_page->messages().back()));
        QVERIFY(TestKit::waitFor([&] { return findDialog() != nullptr; }));
        QDialog *dialog = findDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Edit message"));
        bool labelled = false;
        for (QLabel *l : dialog->findChildren<QLabel *>()) labelled |= l->text() == QLatin1String("Message content");
        QVERIFY(labelled);
        auto *field = dialog->findChild<TextareaWithFullScreen *>("content");
        QCOMPARE(field->text(), QStringLiteral("m1"));
        QCOMPARE(field->field()->placeholderText(), QStringLiteral("Please enter message content"));
        field->setText(QStringLiteral(" x "));
        dialog->findChild<QPushButton *>("save")->click();
        QVERIFY(
            TestKit::waitFor([&] { return wait(storage.chats().getChatMessages(m_chatId)).back()["content"] == "x"; }));
        QCOMPARE(m_page->messages().back()["content"].get<std::string>(), std::string("x"));

        fireAndForget(m_page->editMessage(m_page->messages().back()));
        QVERIFY(TestKit::waitFor([&] { return findDialog() != nullptr; }));
        // The text is changed first, so that Esc has something to discard.
        findDialog()->findChild<TextareaWithFullScreen *>("content")->setText(QStringLiteral("changed"));
        QTest::keyClick(findDialog(), Qt::Key_Escape);
        QVERIFY(TestKit::waitFor([&] { return findDialog() == nullptr; }));
        // Not a condition wait: nothing may be stored after the dialog closed.
        QTest::qWait(30);
        QCOMPARE(wait(storage.chats().getChatMessages(m_chatId)).back()["content"].get<std::string>(), std::string("x"));
    }

    // The input area follows a taller input box in 300 ms.
    void inputAreaAnimates() {
        QVERIFY(openStored(record()));
        QVERIFY(TestKit::flushEvents());
        QWidget *area = m_page->findChild<QWidget *>(QStringLiteral("inputArea"));
        const int before = area->height();
        // Samples the height 30 times at 20 ms, about 600 ms in all, which is twice the length of
        // the animation. The last sample is therefore the settled height.
        auto follow = [area] {
            QList<int> heights;
            for (int i = 0; i < 30; ++i) {
                // Not a condition wait: samples the animation over its run.
                QTest::qWait(20);
                heights << area->height();
            }
            return heights;
        };
        m_page->setInputText(QStringLiteral("one\ntwo\nthree\nfour"));
        const QList<int> growing = follow();
        // Read after the growth, when the layout knows the size it wants for four lines. It also
        // serves as the upper bound for the samples while shrinking.
        const int target = area->layout()->sizeHint().height();
        QVERIFY(target > before);
        QCOMPARE(growing.last(), target);
        // Steps between the two sizes: it grew, it did not jump.
        QVERIFY(std::any_of(growing.begin(), growing.end(), [&](int h) { return h > before && h < target; }));
        m_page->setInputText(QString());
        const QList<int> shrinking = follow();
        QCOMPARE(shrinking.last(), before);
        QVERIFY(std::any_of(shrinking.begin(), shrinking.end(), [&](int h) { return h > before && h < target; }));
    }
};

// The macro provides the program's entry for this test class. The moc include has to follow
// because the class with Q_OBJECT is declared in a source file and not in a header.
KOVRA_TEST_MAIN(TestChatDetailPage)
#include "tst_chat_detail_page.moc"
