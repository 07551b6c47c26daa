// The cloud sync client: its configuration, envelopes, upload bodies, replies and downloads,
// against a local server.
#include "CloudTestUtil.h"
#include "http/FakeHttpServer.h"
#include "services/sync/CloudSyncService.h"

#include <QTest>

using namespace CloudTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
Json J(const QByteArray &text) { return Json::parse(text.toStdString()); }
Json bodyOf(const TestKit::RecordedRequest &r) { return Json::parse(r.body.toStdString()); }

// The keys come in the order the object holds them, so a comparison with a list checks member
// order as well as presence. The expected lists, such as cipher, nonce, alg, are not alphabetical;
// a JSON type that sorts its keys would fail them.
std::vector<std::string> keysOf(const Json &object) {
    std::vector<std::string> out;
    for (const auto &item : object.items()) out.push_back(item.key());
    return out;
}

// Turns a throw into text: the message of a std::exception, or a null string when the call
// returns. Callers use isEmpty() to tell the two apart, so an exception without a message would
// count as no failure. Other thrown types pass through.
QString failureOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}
} // namespace

// Each test stores a configuration, scripts replies on the local server, builds a client and then
// checks both the client's result and the requests the server recorded. init() reads the stored
// values, so they must be in place before client() is called. The server in m_server is new for
// each test row.
class TestCloudSyncService : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> m_server;

    // Returns after init() has finished, so the caller can send at once. A throw from init()
    // leaves this method too; the test that expects one builds its client itself.
    std::unique_ptr<CloudSyncService> client() {
        auto c = std::make_unique<CloudSyncService>();
        wait(c->init());
        return c;
    }

private slots:
    void init() {
        TestKit::freshHome();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    // Runs after each row, failed ones included. The timeout is static, so without this the 300 ms
    // set by syncMessagesReplies() would hold for the tests that follow.
    void cleanup() {
        CloudSyncService::setRequestTimeoutMs(30000);
        m_server.reset();
    }

    // ---- configuration

    void configuration_data() {
        // The first four columns are passed to store() in this order and say which values are
        // present. One row has none, four rows lack exactly one and the last has all, so each
        // value is shown to be necessary by itself.
        QTest::addColumn<bool>("address");
        QTest::addColumn<bool>("key");
        QTest::addColumn<bool>("params");
        QTest::addColumn<bool>("e2eeKey");
        QTest::addColumn<bool>("configured");
        QTest::newRow("nothing") << false << false << false << false << false;
        QTest::newRow("no e2ee key") << true << true << true << false << false;
        QTest::newRow("no e2ee params") << true << true << false << true << false;
        QTest::newRow("no address") << false << true << true << true << false;
        QTest::newRow("no cloud key") << true << false << true << true << false;
        QTest::newRow("all four") << true << true << true << true << true;
    }
    void configuration() {
        QFETCH(bool, address);
        QFETCH(bool, key);
        QFETCH(bool, params);
        QFETCH(bool, e2eeKey);
        QFETCH(bool, configured);
        store(m_server->baseUrl(), {address, key, params, e2eeKey});
        m_server->on("*", QStringLiteral("/api/chats"), Response::json(R"({"chats":[]})"));
        // This reply reports success for the check and for the sync. A client that sent requests
        // without being configured would therefore return true and 1 below, where false and 0 are
        // expected.
        m_server->onPrefix("*", QStringLiteral("/"), Response::json(R"({"exists":true,"messages":[],"syncedCount":1})"));
        auto c = client();
        QCOMPARE(c->isConfigured(), configured);
        QVERIFY(wait(c->listChats()).empty());
        const bool exists = wait(c->checkChatExists(QStringLiteral("x")));
        QCOMPARE(exists, configured);
        if (!configured) {
            QVERIFY(wait(c->downloadMessages(QStringLiteral("x"))).empty());
            QCOMPARE(wait(c->syncMessages(QStringLiteral("x"), {J(R"({"id":"1","content":"a"})")})), 0);
            QVERIFY(!wait(c->syncChatMetadata(J(R"({"id":"x"})"))));
            QCOMPARE(m_server->requests().size(), 0);
        }
    }

    void emptyParamsCountAsAbsent() {
        store(m_server->baseUrl(), {true, true, false, true});
        // store() left the parameters out; here the record exists but is empty. init() must take
        // that as missing, whereas [1] or a lone brace makes it throw in the next test. The
        // address and the cloud key are enough for hasHttpClient().
        wait(SecureStore::instance().set(QStringLiteral("e2ee_params"), QString()));
        auto c = client();
        QVERIFY(!c->isConfigured());
        QVERIFY(c->hasHttpClient());
    }

    void unreadableStoredValuesFailInit_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("params not an object") << "e2ee_params"
                                              << "[1]";
        QTest::newRow("params not JSON") << "e2ee_params"
                                         << "{";
        QTest::newRow("key not Base64") << "e2ee_key"
                                        << "@@@";
        // 43 characters carry 32 bytes, the right length, but the closing = is missing; the
        // decoding must insist on padding.
        QTest::newRow("key unpadded") << "e2ee_key"
                                      << "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
        // Well-formed Base64 of the wrong length: 16 bytes where a key has 32.
        QTest::newRow("key of 16 bytes") << "e2ee_key" << QString::fromLatin1(QByteArray(16, 'k').toBase64());
    }
    void unreadableStoredValuesFailInit() {
        QFETCH(QString, name);
        QFETCH(QString, value);
        store(m_server->baseUrl());
        wait(SecureStore::instance().set(name, value));
        CloudSyncService c;
        bool failed = false;
        try {
            wait(c.init());
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
    }

    void keyTravelsOnlyOverSafeAddresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("client");
        QTest::newRow("remote http") << "http://sync.example.test" << false;
        QTest::newRow("https") << "https://sync.example.test/base" << true;
        QTest::newRow("https outside the allowed domains") << "https://sync.example.org/base" << false;
        QTest::newRow("local http") << "http://127.0.0.1:9" << true;
        // Same scheme and port as the row before, only the host differs: being local is not
        // enough, the name must be allowed as well.
        QTest::newRow("local http outside the allowed domains") << "http://localhost:9" << false;
        // Without a scheme the address is taken as https. The first row refuses the same host over
        // http, so a default of http would give false here.
        QTest::newRow("no scheme: https") << "sync.example.test" << true;
        QTest::newRow("ftp") << "ftp://127.0.0.1" << false;
    }
    void keyTravelsOnlyOverSafeAddresses() {
        QFETCH(QString, address);
        QFETCH(bool, client);
        store(QUrl());
        Preferences::instance().setString(QStringLiteral("cloud_api_base_url"), address);
        // this-> is needed because the bool fetched above hides the method of the same name.
        auto c = this->client();
        QCOMPARE(c->hasHttpClient(), client);
        QCOMPARE(c->isConfigured(), client);
    }

    // ---- envelopes

    void knownEnvelopes() {
        store(m_server->baseUrl());
        auto c = client();
        // A fixed envelope pins the format. The cipher text decodes to 21 bytes, the 5 of hello
        // followed by the 16 of the GCM tag.
        QCOMPARE(c->decryptData(QStringLiteral("L2e6d6onl/81O4oEbSgjbc2dBXu7"), QStringLiteral("AAECAwQFBgcICQoL"),
                                QStringLiteral("AES-256-GCM")),
                 QStringLiteral("hello"));
        QCOMPARE(failureOf([&] {
                     c->decryptData(QStringLiteral("L2e6d6onl/81O4oEbSgjbc2dBXu7"), QStringLiteral("AAECAwQFBgcICQoL"),
                                    QStringLiteral("aes-256-gcm"));
                 }),
                 QStringLiteral("Unsupported encryption algorithm: aes-256-gcm"));
        // Only the last character differs from the first envelope, which changes the final byte of
        // the tag. This must throw and not hand out text; the wording of the message is left open.
        QVERIFY(!failureOf([&] {
                     c->decryptData(QStringLiteral("L2e6d6onl/81O4oEbSgjbc2dBXu8"), QStringLiteral("AAECAwQFBgcICQoL"),
                                    QStringLiteral("AES-256-GCM"));
                 }).isEmpty());
        QVERIFY(!failureOf([&] {
                     c->decryptData(QStringLiteral("AAAA"), QStringLiteral("AAECAwQFBgcICQoL"),
                                    QStringLiteral("AES-256-GCM"));
                 }).isEmpty()); // shorter than the tag

        const Json sealed = c->encryptData(QStringLiteral("你好，世界"));
        QCOMPARE(keysOf(sealed), (std::vector<std::string>{"cipher", "nonce", "alg"}));
        JCOMPARE(sealed["alg"], Json("AES-256-GCM"));
        const QString cipher = toQString(sealed["cipher"].get<std::string>());
        // The text has 5 characters of 3 bytes each in UTF-8, so 15 + 16 for the tag makes 31
        // bytes.
        QCOMPARE(QByteArray::fromBase64(cipher.toLatin1()).size(), QStringLiteral("你好，世界").toUtf8().size() + 16);
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(sealed["nonce"].get<std::string>())).size(), 12);
        QCOMPARE(c->decryptData(cipher, toQString(sealed["nonce"].get<std::string>()), QStringLiteral("AES-256-GCM")),
                 QStringLiteral("你好，世界"));
    }

    void emptyTextUnderZeroKey() {
        store(m_server->baseUrl(), {true, true, true, false});
        wait(SecureStore::instance().set(QStringLiteral("e2ee_key"),
                                         QString::fromLatin1(QByteArray(32, '\0').toBase64())));
        auto c = client();
        // The cipher text is 16 bytes, the tag alone. That is a valid envelope for an empty text
        // and must not be refused as too short; compare AAAA in knownEnvelopes(), which has 3
        // bytes.
        QCOMPARE(c->decryptData(QStringLiteral("Uw+K+8dFNrmpY7TxxMtziw=="),
                                QString::fromLatin1(QByteArray(12, '\0').toBase64()), QStringLiteral("AES-256-GCM")),
                 QString());
    }

    void notConfiguredEnvelopes() {
        store(m_server->baseUrl(), {true, true, true, false});
        auto c = client();
        QCOMPARE(failureOf([&] { c->encryptData(QStringLiteral("x")); }), QStringLiteral("E2EE not configured"));
        // The arguments are no real envelope, yet the message is about the configuration: the key
        // is looked for before the envelope is read.
        QCOMPARE(
            failureOf([&] { c->decryptData(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("AES-256-GCM")); }),
            QStringLiteral("E2EE not configured"));
    }

    // ---- uploads

    void messageUploadBody() {
        store(m_server->baseUrl());
        m_server->on("POST", QStringLiteral("/api/messages/sync"), Response::json(R"({"syncedCount":2})"));
        auto c = client();
        // The two rows differ in the fields that have a fallback. Row 5 has a uuid and is sent
        // under it; row 6 has none and keeps its id. Null content is sealed as empty text, and a
        // null is_deleted is sent as 0.
        const std::vector<Json> rows{
            J(R"({"id":"5","uuid":"u-5","role":"user","content":"secret words","timestamp":"2024-01-01T00:00:00.000","is_deleted":1,"sender":null})"),
            J(R"({"id":"6","uuid":null,"role":"assistant","content":null,"timestamp":"2024-01-01T00:00:01.000","is_deleted":null})")};
        QCOMPARE(wait(c->syncMessages(QStringLiteral("chat-1"), rows)), 2);
        QCOMPARE(wait(c->syncMessages(QStringLiteral("chat-1"), rows)), 2);
        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        const TestKit::RecordedRequest &r = requests[0];
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.header("Authorization"), "Bearer " + cloudKey().toUtf8());
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!r.body.contains("secret words"));
        const Json body = bodyOf(r);
        QCOMPARE(keysOf(body), std::vector<std::string>{"messages"});
        const Json &first = body["messages"][0];
        const Json &second = body["messages"][1];
        QCOMPARE(keysOf(first), (std::vector<std::string>{"id", "chat_id", "role", "timestamp", "version",
                                                          "content_cipher", "nonce", "alg", "is_deleted"}));
        JCOMPARE(first["id"], Json("u-5"));
        JCOMPARE(second["id"], Json("6"));
        JCOMPARE(first["chat_id"], Json("chat-1"));
        QVERIFY(first["version"].is_number_integer());
        JCOMPARE(first["version"], Json(1));
        JCOMPARE(first["alg"], Json("AES-256-GCM"));
        JCOMPARE(first["is_deleted"], Json(1));
        JCOMPARE(second["is_deleted"], Json(0));
        QCOMPARE(open(first["content_cipher"], first["nonce"]), QStringLiteral("secret words"));
        QCOMPARE(open(second["content_cipher"], second["nonce"]), QString());
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(first["nonce"].get<std::string>())).size(), 12);

        const Json again = bodyOf(requests[1])["messages"][0];
        // AES-GCM must not use a nonce twice under one key, so the same row uploaded again needs a
        // new nonce, and with it comes a different cipher text.
        QVERIFY(again["nonce"] != first["nonce"]);
        QVERIFY(again["content_cipher"] != first["content_cipher"]);
    }

    void nonTextContentFailsTheWholeUpload() {
        store(m_server->baseUrl());
        m_server->on("POST", QStringLiteral("/api/messages/sync"), Response::json(R"({"syncedCount":2})"));
        auto c = client();
        // The number 5 as content is an error, unlike null, which messageUploadBody() accepts. The
        // valid row goes down with it: no part of the batch is sent and the count is 0.
        QCOMPARE(wait(c->syncMessages(QStringLiteral("c"),
                                      {J(R"({"id":"1","content":"a"})"), J(R"({"id":"2","content":5})")})),
                 0);
        QCOMPARE(m_server->requests().size(), 0);
    }

    void syncMessagesReplies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("hold");
        QTest::addColumn<int>("expected");
        // Of these rows, only status 200 with an integer syncedCount yields a count. Status 201
        // gives 0, although syncChatMetadata() takes it as success in chatUpload().
        QTest::newRow("200 count") << 200 << QByteArray(R"({"syncedCount":3})") << false << 3;
        QTest::newRow("201") << 201 << QByteArray(R"({"syncedCount":3})") << false << 0;
        QTest::newRow("200 empty object") << 200 << QByteArray("{}") << false << 0;
        QTest::newRow("200 text count") << 200 << QByteArray(R"({"syncedCount":"3"})") << false << 0;
        QTest::newRow("500") << 500 << QByteArray(R"({"syncedCount":3})") << false << 0;
        QTest::newRow("302") << 302 << QByteArray(R"({"syncedCount":3})") << false << 0;
        // The request is held without an answer, so status and reply are unused and the result
        // depends on the timeout.
        QTest::newRow("no answer") << 200 << QByteArray() << true << 0;
    }
    void syncMessagesReplies() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(bool, hold);
        QFETCH(int, expected);
        store(m_server->baseUrl());
        CloudSyncService::setRequestTimeoutMs(300);
        Response r = hold ? Response::held() : Response::json(reply, status);
        if (status == 302) r.header("Location", m_server->url(QStringLiteral("/elsewhere")).toEncoded());
        m_server->on("POST", QStringLiteral("/api/messages/sync"), r);
        // The redirect target answers with 9. A client that followed the 302 would return 9 and
        // leave two requests, and both checks below would notice.
        m_server->on("*", QStringLiteral("/elsewhere"), Response::json(R"({"syncedCount":9})"));
        auto c = client();
        QCOMPARE(wait(c->syncMessages(QStringLiteral("c"), {J(R"({"id":"1","content":"a"})")})), expected);
        QCOMPARE(m_server->requests().size(), 1); // redirects are not followed
    }

    void chatUpload_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("expected");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("201") << 201 << true;
        // Success is 200 or 201, not the whole 2xx range.
        QTest::newRow("204") << 204 << false;
    }
    void chatUpload() {
        QFETCH(int, status);
        QFETCH(bool, expected);
        store(m_server->baseUrl());
        m_server->on("POST", QStringLiteral("/api/chats/sync"), Response::withStatus(status));
        auto c = client();
        // The record has no title and carries its messages: the clear title falls back to New
        // Chat, and the messages are left out of the sealed data.
        const Json record = J(R"({"id":"chat-1","role":{"name":"r"},"api":{"id":"a"},"messages":[{"content":"x"}]})");
        QCOMPARE(wait(c->syncChatMetadata(record)), expected);
        const Json body = bodyOf(m_server->lastRequest());
        QCOMPARE(keysOf(body), (std::vector<std::string>{"id", "title", "data_cipher", "nonce", "alg"}));
        JCOMPARE(body["id"], Json("chat-1"));
        JCOMPARE(body["title"], Json("New Chat"));
        JCOMPARE(body["alg"], Json("AES-256-GCM"));
        // Compared as text, so the sealed JSON must be compact, keep its member order and not gain
        // the fallback title.
        QCOMPARE(open(body["data_cipher"], body["nonce"]),
                 QStringLiteral(R"({"id":"chat-1","role":{"name":"r"},"api":{"id":"a"}})"));
    }

    void checkReplies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("expected");
        // A result of true needs status 200 and the JSON value true. A text, an error status, a
        // list or a body that does not parse gives false and no exception, so false can also mean
        // that the answer was unusable.
        QTest::newRow("true") << 200 << QByteArray(R"({"exists":true})") << true;
        QTest::newRow("text true") << 200 << QByteArray(R"({"exists":"true"})") << false;
        QTest::newRow("404") << 404 << QByteArray(R"({"exists":true})") << false;
        QTest::newRow("list") << 200 << QByteArray("[]") << false;
        QTest::newRow("no JSON") << 200 << QByteArray("exists") << false;
    }
    void checkReplies() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(bool, expected);
        store(m_server->baseUrl());
        m_server->on("GET", QStringLiteral("/api/chats/check/chat-1"), Response::json(reply, status));
        auto c = client();
        QCOMPARE(wait(c->checkChatExists(QStringLiteral("chat-1"))), expected);
    }

    void addressSeamAndIdSegments() {
        QUrl base = m_server->baseUrl();
        // With a trailing slash in the base, simple joining would give //api/chats; the target
        // checked below has one slash.
        base.setPath(QStringLiteral("/"));
        store(base);
        m_server->onPrefix("*", QStringLiteral("/"), Response::json(R"({"exists":true,"chats":[]})"));
        auto c = client();
        QStringList rawPaths;
        // The hook gets the path before it is encoded, while the server records it as sent. A
        // failing QVERIFY in the lambda leaves just the lambda.
        c->onRawRequest = [&](const QString &path, const std::optional<Json> &body) {
            QVERIFY(!body.has_value());
            rawPaths << path;
        };
        wait(c->listChats());
        QVERIFY(wait(c->checkChatExists(QStringLiteral("a/b?c"))));
        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].target, QByteArray("/api/chats"));
        // The id stays one path segment: / becomes %2F and ? becomes %3F. Unencoded, the question
        // mark would begin a query and cut the id short.
        QCOMPARE(requests[1].target, QByteArray("/api/chats/check/a%2Fb%3Fc"));
        QCOMPARE(rawPaths, (QStringList{QStringLiteral("/api/chats"), QStringLiteral("/api/chats/check/a/b?c")}));
    }

    // ---- downloads

    void listChats() {
        store(m_server->baseUrl());
        const auto full = seal(QStringLiteral(R"({"id":"c1","title":"One"})"));
        const auto foreign = seal(QStringLiteral(R"({"id":"c3"})"), keyBytes(7));
        const auto lower = seal(QStringLiteral(R"({"id":"c4"})"));
        Json chats = Json::array();
        chats.push_back({{"id", "c1"},
                         {"title", "One"},
                         {"dataCipher", full.first},
                         {"nonce", full.second},
                         {"alg", "AES-256-GCM"},
                         {"updatedAt", "2024-01-02"},
                         {"createdAt", 5}});
        chats.push_back({{"id", "c2"}});
        chats.push_back({{"id", "c3"}, {"dataCipher", foreign.first}, {"nonce", foreign.second}, {"alg", "AES-256-GCM"}});
        chats.push_back({{"id", "c4"}, {"dataCipher", lower.first}, {"nonce", lower.second}, {"alg", "aes-256-gcm"}});
        chats.push_back(7);
        chats.push_back({{"id", 42}, {"title", "Forty-two"}});
        Json reply = Json::object();
        reply["chats"] = chats;
        m_server->on("GET", QStringLiteral("/api/chats"), Response::json(QByteArray::fromStdString(reply.dump())));
        auto c = client();
        const auto list = wait(c->listChats());
        // Six entries go in and c1, c2 and 42 come out, in the server's order. An entry without an
        // envelope stays, with a null record. An envelope that does not open (c3) or has another
        // algorithm name (c4) drops its entry, as does an element that is no object (7).
        QCOMPARE(list.size(), size_t(3));
        QCOMPARE(keysOf(list[0]), (std::vector<std::string>{"id", "title", "updatedAt", "createdAt", "record"}));
        JCOMPARE(list[0]["record"], J(R"({"id":"c1","title":"One"})"));
        JCOMPARE(list[0]["updatedAt"], Json("2024-01-02"));
        JCOMPARE(list[0]["createdAt"], Json("5"));
        JCOMPARE(list[1]["id"], Json("c2"));
        JCOMPARE(list[1]["title"], Json("New Chat"));
        QVERIFY(list[1]["record"].is_null());
        JCOMPARE(list[2]["id"], Json("42"));
    }

    void downloads() {
        store(m_server->baseUrl());
        const auto a = seal(QStringLiteral("first"));
        const auto b = seal(QStringLiteral("second"));
        const auto d = seal(QStringLiteral("dropped"));
        Json messages = Json::array();
        messages.push_back({{"id", "u2"},
                            {"role", "assistant"},
                            {"content_cipher", b.first},
                            {"nonce", b.second},
                            {"alg", "AES-256-GCM"},
                            {"timestamp", "t2"},
                            {"updated_at", "x"}});
        messages.push_back({{"id", "u9"},
                            {"role", "user"},
                            {"content_cipher", d.first},
                            {"nonce", d.second},
                            {"alg", "Aes-256-GCM"},
                            {"timestamp", "t9"}});
        messages.push_back({{"id", "u1"},
                            {"role", "user"},
                            {"content_cipher", a.first},
                            {"nonce", a.second},
                            {"alg", "AES-256-GCM"},
                            {"timestamp", "t1"},
                            {"is_deleted", 1}});
        messages.push_back({{"id", "u3"}, {"content_cipher", 5}, {"nonce", a.second}, {"alg", "AES-256-GCM"}});
        Json reply = Json::object();
        reply["messages"] = messages;
        m_server->on("GET", QStringLiteral("/api/messages/chat-1"),
                     Response::json(QByteArray::fromStdString(reply.dump())));
        m_server->on("GET", QStringLiteral("/api/messages/chat-1/updated"), Response::json(R"({"messages":[]})"));
        auto c = client();
        const auto list = wait(c->downloadMessages(QStringLiteral("chat-1")));
        // u9 falls out over the case of its algorithm name and u3 over its numeric cipher text.
        // The other two keep the server's order, u2 before u1, and are not sorted by timestamp.
        QCOMPARE(list.size(), size_t(2));
        // The envelope fields give way to content, and is_deleted is added as 0 where the server
        // sent none.
        QCOMPARE(keysOf(list[0]),
                 (std::vector<std::string>{"id", "role", "timestamp", "updated_at", "content", "is_deleted"}));
        JCOMPARE(list[0]["id"], Json("u2"));
        JCOMPARE(list[0]["content"], Json("second"));
        JCOMPARE(list[0]["is_deleted"], Json(0));
        JCOMPARE(list[1]["content"], Json("first"));
        JCOMPARE(list[1]["is_deleted"], Json(1));

        QVERIFY(
            wait(c->downloadUpdatedMessages(QStringLiteral("chat-1"), QStringLiteral("2020-01-01T00:00:00Z"))).empty());
        const auto r = m_server->lastRequest();
        QCOMPARE(r.path, QStringLiteral("/api/messages/chat-1/updated"));
        // Decoded fully before comparing, so it does not matter how the colons were escaped in the
        // address.
        QCOMPARE(r.query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded),
                 QStringLiteral("2020-01-01T00:00:00Z"));
        QCOMPARE(r.header("Authorization"), "Bearer " + cloudKey().toUtf8());
    }
};

KOVRA_TEST_MAIN(TestCloudSyncService)
#include "tst_cloud_sync_service.moc"
