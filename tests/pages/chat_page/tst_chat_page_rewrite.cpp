// Rewrite, undo and suggested replies on a real chat page, attached through the registry:
// the input box's rewrite button opens the rewrite dialog, the last reply's undo asks first,
// and streamed suggestions reach the page's chips.

#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "core/Uuid.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/chat_page/RewriteUndoFeature.h"
#include "pages/chat_page/SuggestedRepliesFeature.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/database/DbService.h"
#include "services/storage/StorageService.h"
#include "widgets/chat/ChatInputBox.h"
#include "widgets/input/TextareaWithFullScreen.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using WidgetTest::dialog;

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

namespace {

QByteArray chunk(const char *text) {
    Json event = Json::object();
    event["choices"] = Json::array({Json::object({{"delta", Json::object({{"content", text}})}})});
    return dumpJson(event).toUtf8();
}

} // namespace

class TestChatPageRewrite : public QObject {
    Q_OBJECT
    QPointer<ChatDetailPage> m_page;
    QString m_chatId;
    std::unique_ptr<FakeHttpServer> m_server;

    void openPage() {
        Json record = Json::object();
        record["id"] = fromQString(m_chatId);
        record["title"] = "Chat";
        record["enable_time_prompt"] = false;
        record["api"] = Json{{"id", "api-1"},
                             {"apiSpec", "openai"},
                             {"apiKey", TestKit::markerSecret(3).toStdString()},
                             {"apiBaseUrl", m_server->url(QStringLiteral("/v1")).toString().toStdString()},
                             {"chatModel", "gpt-test"}};
        StorageService storage(Preferences::instance());
        Json copy = record;
        wait(storage.chats().saveChatRecord(copy));
        DbService db;
        wait(db.chats().saveChatMessages(
            m_chatId, {Json{{"role", "user"}, {"content", "hi"}, {"timestamp", "2024-01-01T10:00:00.000"}},
                       Json{{"role", "assistant"}, {"content", "hello"}, {"timestamp", "2024-01-01T10:00:01.000"}}}));
        m_page = ChatDetailPage::open(record);
        QVERIFY(m_page);
        m_page->resize(800, 600);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.data()));
        QVERIFY(TestKit::waitFor([this] { return m_page && m_page->isSetUp() && m_page->messages().size() == 2; }));
    }
    ChatInputBox *inputBox() const { return m_page->findChild<ChatInputBox *>(); }
    // Types two lines (Shift+Enter between) and sends them with Enter; true once the request
    // arrived and the exchange shows.
    bool sendTypedWithEnter() {
        if (!TestKit::waitFor([this] { return bool(m_page->pipeline()->chatService()); })) return false;
        QPlainTextEdit *field = inputBox()->textEdit();
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("line one"));
        QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(field, QStringLiteral("line two"));
        QTest::keyClick(field, Qt::Key_Return);
        if (!m_server->waitForRequests(1)) return false;
        if (!TestKit::waitFor([this] { return m_page->messages().size() == 4; })) return false;
        // The user row holds the two lines as typed.
        bool stored = false;
        for (const Json &m : m_page->messages())
            stored = stored || (str(m, "role") == QLatin1String("user") &&
                                str(m, "content") == QLatin1String("line one\nline two"));
        return stored && m_page->inputText().isEmpty();
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        RewriteUndoFeature::registerFeature();
        SuggestedRepliesFeature::registerFeature();
    }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_chatId = uuidV4();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w)) w->deleteLater();
        delete m_page.data();
        TestKit::flushEvents();
        m_server.reset();
    }

    void rewriteButtonOpensTheDialog() {
        openPage();
        QVERIFY(m_page->commands().has(ChatCommands::kRegenerate));
        QToolButton *button = inputBox()->button(QStringLiteral("regenerate"));
        QVERIFY(TestKit::waitFor([button] { return button->property("active").toBool(); }));
        button->click();
        QDialog *d = dialog(QStringLiteral("rewriteDialog"));
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("Confirm regenerate"));
        QCOMPARE(d->findChild<QCheckBox *>(QStringLiteral("rewriteMemoryReference"))->text(),
                 QStringLiteral("Use memory as reference"));
        QVERIFY(!d->findChild<QToolButton *>(QStringLiteral("rewriteUndo")));
        d->findChild<QPushButton *>(QStringLiteral("rewriteCancel"))->click();
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(m_server->requests().size(), 0);
        QCOMPARE(m_page->messages().size(), size_t(2));
    }

    // Confirmed in the dialog, the rewrite goes through the page's send: the old exchange is
    // replaced by the new reply with the suggestion as an extra row, or, when the request fails,
    // stays as it was and the input keeps what was typed.
    void rewriteThroughThePage_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("replaced") << false;
        QTest::newRow("request fails") << true;
    }
    void rewriteThroughThePage() {
        QFETCH(bool, fails);
        if (fails) m_server->on("POST", "/v1/chat/completions", Response::withStatus(500, "{\"error\":\"boom\"}"));
        else m_server->on("POST", "/v1/chat/completions", Response::sse({chunk("new"), chunk(" one"), "[DONE]"}));
        openPage();
        QVERIFY(TestKit::waitFor([this] { return bool(m_page->pipeline()->chatService()); }));
        m_page->setInputText(QStringLiteral("typed"));
        QVERIFY(m_page->commands().run(ChatCommands::kRegenerate));
        QDialog *d = dialog(QStringLiteral("rewriteDialog"));
        QVERIFY(d);
        d->findChild<TextareaWithFullScreen *>(QStringLiteral("rewriteSuggestion"))->setText(QStringLiteral("shorter"));
        d->findChild<QPushButton *>(QStringLiteral("rewriteConfirm"))->click();
        QVERIFY(m_server->waitForRequests(1));
        const QJsonArray sent = QJsonDocument::fromJson(m_server->lastRequest().body).object().value("messages").toArray();
        QCOMPARE(sent[sent.size() - 2].toObject().value("content").toString(), QStringLiteral("hi"));
        QVERIFY(sent.last().toObject().value("content").toString().contains(
            QStringLiteral("<Rewrite Suggestions>shorter</Rewrite Suggestions>")));
        const QStringList expected = fails ? QStringList{"hi", "hello"} : QStringList{"hi", "new one"};
        QVERIFY(TestKit::waitFor([&] {
            QStringList shown;
            for (const Json &m : m_page->messages()) shown << str(m, "content");
            return !m_page->isLoading() && shown == expected;
        }));
        QCOMPARE(m_page->inputText(), QStringLiteral("typed"));
    }

    void undoOfTheLastReplyAsksFirst() {
        openPage();
        QVERIFY(m_page->commands().hasText(ChatCommands::kUndo));
        const QString id = str(m_page->messages().back(), "id");
        m_page->commands().textAction(ChatCommands::kUndo)(id);
        QDialog *d = dialog(QStringLiteral("undoConfirmDialog"));
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("Confirm undo?"));
        d->findChild<QPushButton *>(QStringLiteral("undoConfirmDialogYes"))->click();
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().empty(); }));
        QCOMPARE(m_page->inputText(), QStringLiteral("hi"));
    }

    // Typed and sent with Enter in the real field, a request that runs is stopped by the send
    // button, now a stop button; the rollback gives the text back once.
    void stopButtonStopsTheRequest() {
        m_server->on("POST", "/v1/chat/completions", Response::held());
        openPage();
        QVERIFY(sendTypedWithEnter());
        QToolButton *send = inputBox()->button(QStringLiteral("send"));
        QVERIFY(TestKit::waitFor([send] { return send->property("stop").toBool() && send->property("active").toBool(); }));
        send->click();
        QVERIFY(TestKit::waitFor([this] { return !m_page->isRequesting(); }));
        QVERIFY(TestKit::waitFor([this] { return m_page->messages().size() == 2; }));
        QVERIFY(TestKit::waitFor([this] { return m_page->inputText() == QLatin1String("line one\nline two"); }));
        QVERIFY(!send->property("stop").toBool());
    }

    // An undo while the reply is still coming aborts it; the aborted send and the undo both
    // roll the exchange back, and the text goes into the input once.
    void undoDuringARequestRefillsOnce() {
        m_server->on("POST", "/v1/chat/completions", Response::held());
        openPage();
        QVERIFY(sendTypedWithEnter());
        // The reply on its way: the empty assistant row (the test clock dates it before the
        // seeded rows, so it is not the last one).
        QString placeholder;
        for (const Json &m : m_page->messages())
            if (str(m, "role") == QLatin1String("assistant") && str(m, "content").isEmpty()) placeholder = str(m, "id");
        QVERIFY(!placeholder.isEmpty());
        m_page->commands().textAction(ChatCommands::kUndo)(placeholder);
        QDialog *d = dialog(QStringLiteral("undoConfirmDialog"));
        QVERIFY(d);
        d->findChild<QPushButton *>(QStringLiteral("undoConfirmDialogYes"))->click();
        QVERIFY(TestKit::waitFor([this] { return !m_page->isRequesting() && m_page->messages().size() == 2; }));
        // Not a condition wait: a second refill must not follow.
        QTest::qWait(300);
        QCOMPARE(m_page->inputText(), QStringLiteral("line one\nline two"));
    }

    void suggestionsReachTheChips() {
        Response r = Response::sse({chunk("Hel"), chunk("lo\nBy"), chunk("e"), "[DONE]"});
        m_server->on("POST", "/v1/chat/completions", r);
        openPage();
        QVERIFY(m_page->commands().run(ChatCommands::kSuggest));
        QVERIFY(TestKit::waitFor([this] { return inputBox()->state().suggestions == QStringList({"Hello", "Bye"}); }));
        QVERIFY(TestKit::waitFor([this] { return !inputBox()->state().suggestionsGenerating; }));
        QVERIFY(inputBox()->state().suggestionsVisible);
        QVERIFY(!m_page->isLoading());
    }
};

KOVRA_TEST_MAIN(TestChatPageRewrite)
#include "tst_chat_page_rewrite.moc"
