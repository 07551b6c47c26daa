// The room's storage over the chat's real message manager: a streamed reply reaches the
// session as named changes of its one message, stored in the database as it grows.

#include "ChatTestUtil.h"
#include "Fakes.h"
#include "GroupChatFakes.h"
#include "TestKit.h"
#include "core/Redact.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/group_chat/GroupChatSession.h"
#include "services/group_chat/GroupChatStorage.h"
#include "services/http/HttpClient.h"
#include "services/storage/StorageService.h"

using namespace ChatTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

const QString kChat = QStringLiteral("group-store-1");
const QString kKey = QStringLiteral("sk-GROUPSTORE-7");

// Wraps the text as one streamed completion event, with the text at choices[0].delta.content; the
// SSE framing is added later by Response.
QByteArray delta(const char *text) {
    Json event = Json::object();
    event["choices"] = Json::array({Json::object({{"delta", Json::object({{"content", text}})}})});
    return QByteArray::fromStdString(event.dump());
}

} // namespace

// One send runs end to end: the fake server streams a reply, the session merges the pieces into
// one message, the view records which indexes changed, and a separate storage object then reads
// the result back.
class TestGroupChatStorage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        registerSecret(kKey);
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        TestKit::freshHome();
        HttpSettings::reset();
        // A page of 100 holds the 30 seeded messages and the two added later, so loadChatData()
        // can bring in the whole chat and list indexes match message positions.
        MessageManager::setGlobalPageSize(100);
        useLocale("en");
        // After the seeded messages of 2024-01-01.
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 5), QTime(14, 30)));
    }
    // Qt Test calls this even after a failed check has left the test early, so the manager kept
    // under kChat is released either way.
    void cleanup() { MessageManager::releaseInstance(kChat); }

    void streamedReplyIsNamedChanges() {
        FakeHttpServer server;
        QVERIFY(server.start());
        QList<QByteArray> events{delta("ab"), delta("c"), delta("de"), "[DONE]"};
        QList<QByteArray> chunks;
        // Each event becomes its own chunk, so the reply arrives in pieces; sent as one block, it
        // could not show the intermediate change.
        for (const QByteArray &e : events) chunks << Response::sseBody({e});
        Response reply = Response::sse(events);
        reply.streamed(chunks, 5);
        server.on("POST", QStringLiteral("/v1/chat/completions"), reply);

        Json record = Json::object();
        record["id"] = kChat.toStdString();
        record["title"] = "G";
        record["is_group_chat"] = true;
        record["roles"] = Json::array({Json::object({{"name", "Alice"}, {"desp", "d"}})});
        // The base URL stops at /v1 and the fake route is /v1/chat/completions, so the client has
        // to append the rest of the path itself.
        record["api"] = Json::object({{"id", "a1"},
                                      {"apiSpec", "openai"},
                                      {"apiKey", kKey.toStdString()},
                                      {"apiBaseUrl", server.url(QStringLiteral("/v1")).toString().toStdString()},
                                      {"chatModel", "m"}});
        seedChat(kChat, Json::object({{"is_group_chat", true}}));
        seedMessages(kChat, 30, 0);

        // Declared before the session, which gets its raw address, so the view is destroyed after
        // the local session pointer.
        TestGroupView view;
        auto session = std::make_shared<GroupChatSession>(
            record, std::make_shared<GroupChatStorage>(kChat, Preferences::instance()), Preferences::instance());
        session->attachView(&view);
        wait(session->initServices());
        wait(session->loadChatData());
        QCOMPARE(session->messages().size(), size_t(30));
        view.input = QStringLiteral("hi");
        wait(session->sendMessage());
        // Checked before the indexes so that a failed request shows its error text rather than
        // just a list mismatch.
        QCOMPARE(view.errors, QStringList());
        // The intermediate "abc" and the final "abcde": both named changes of the reply.
        QCOMPARE(view.changedMessages, (QList<int>{31, 31}));
        // The seeded messages take indexes 0 to 29, so the user's line is 30 and the reply of the
        // only role is 31.
        QCOMPARE(str(session->messages()[30], "content"), QStringLiteral("hi"));
        QCOMPARE(str(session->messages()[31], "content"), QStringLiteral("abcde"));
        QCOMPARE(str(session->messages()[31], "sender"), QStringLiteral("Alice"));
        StorageService storage(Preferences::instance());
        const std::optional<Json> last = wait(storage.getLastChatMessage(kChat));
        // Leaves the test when nothing was stored, because dereferencing an empty optional on the
        // next line would be undefined.
        QVERIFY(last);
        QCOMPARE(str(*last, "content"), QStringLiteral("abcde"));
        session->close(QString());
    }
};

KOVRA_TEST_MAIN(TestGroupChatStorage)
#include "tst_group_chat_storage.moc"
