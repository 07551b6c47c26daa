// The image-to-card steps against a local model and picture host: the vision request (the
// picture labelled by its bytes, max_tokens, no temperature, the vision model), the answer's
// role map, the summary request and its fallback, the picture download's headers, the save
// into the role library, and a provider's failure that echoes the key.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Preferences.h"
#include "services/card_hub/CardHubHttp.h"
#include "services/card_hub/ImageToCard.h"
#include "services/storage/StorageService.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

// Encodes a small solid picture as PNG in memory. The tests call this again to get their expected
// bytes, so it must produce the same bytes every time.
QByteArray pngBytes() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Wraps a text as the assistant message of a chat completion. The content is set through the Json
// value so that quotes and line breaks in it are escaped; pasting it into the literal would break
// the body.
Response answer(const QString &content) {
    Json body = Json::parse(R"({"choices":[{"message":{"role":"assistant","content":""}}]})");
    body["choices"][0]["message"]["content"] = fromQString(content);
    return Response::json(QByteArray::fromStdString(body.dump()));
}

// Runs the task to its end and turns its exception into the text shown for a failed creation. A
// task that succeeds gives a marker that matches none of the expected texts. The task is taken by
// value and moved on, since a QCoro task cannot be copied.
QString failureOf(QCoro::Task<Json> task) {
    try {
        TestKit::wait(std::move(task));
    } catch (const std::exception &e) {
        return ImageToCard::createFailureText(QString::fromUtf8(e.what()));
    }
    return QStringLiteral("<no failure>");
}

} // namespace

class TestImageToCard : public QObject {
    Q_OBJECT
    FakeHttpServer m_server;
    QString m_home;
    QString m_picture;

    // Stores a single active configuration that points at the local server. The extra keys are
    // applied after the defaults and win over them, so a test can add a model or blank one, as the
    // summary test does with chatModel.
    void useConfig(Json extra = Json::object()) {
        Json c = Json::object();
        c["id"] = "c1";
        c["name"] = "Main";
        c["isActive"] = "true";
        // The key is a recognisable marker that can be produced again, which lets the failure test
        // search for it in the resulting text.
        c["apiKey"] = fromQString(TestKit::markerSecret(1));
        // The base address already ends in /v1; the requests then arrive at /v1/chat/completions,
        // where the tests register their answers.
        c["apiBaseUrl"] = fromQString(m_server.url(QStringLiteral("/v1")).toString());
        c["chatModel"] = "chat-1";
        for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
        // This service is temporary, but it works on the shared preferences, so the test's own
        // StorageService sees the configuration even if it was created earlier.
        StorageService storage(Preferences::instance());
        TestKit::wait(storage.apiConfigs().saveApiConfigs(Json::array({c})));
    }
    Json lastBody() const { return Json::parse(m_server.lastRequest().body.toStdString()); }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(m_server.start());
    }
    // The picture is written after the fresh home exists. The file object closes when init
    // returns, so the bytes are on disk before the test reads them.
    void init() {
        m_home = TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_server.clearRoutes();
        m_server.clearRequests();
        m_picture = m_home + QStringLiteral("/pick.png");
        QFile f(m_picture);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(pngBytes());
        TestKit::clock().setMicros(1700000000123000LL);
    }

    // Goes through three states with one storage object: no configuration, one without a vision
    // model, and one with it. Only the last makes hasVisionModel true, and each call must see what
    // was saved just before.
    void visionModelDecidesTheButton() {
        StorageService storage(Preferences::instance());
        QVERIFY(!TestKit::wait(ImageToCard::hasVisionModel(storage)));
        useConfig();
        QVERIFY(!TestKit::wait(ImageToCard::hasVisionModel(storage)));
        useConfig({{"visionModel", "v"}});
        QVERIFY(TestKit::wait(ImageToCard::hasVisionModel(storage)));
    }

    // Follows one creation from a local file to the role map. The answer's "description" comes
    // back as "desp" and "first_mes" as "first_message", while the request is examined afterwards
    // as the server received it.
    void visionRequestCarriesThePicture() {
        useConfig({{"visionModel", "v"}});
        m_server.on("POST", "/v1/chat/completions", answer(R"({"name":"Ada","description":"d","first_mes":"hi"})"));
        StorageService storage(Preferences::instance());
        ImageToCard::Inputs in;
        in.localPicturePath = m_picture;
        const Json role = TestKit::wait(ImageToCard::createRoleMap(storage, in, QStringLiteral("  a pirate  ")));
        QCOMPARE(str(role, "name"), QStringLiteral("Ada"));
        QCOMPARE(str(role, "desp"), QStringLiteral("d"));
        QCOMPARE(str(role, "first_message"), QStringLiteral("hi"));
        // A local picture is referred to by its own path; no temporary copy takes its place,
        // unlike a downloaded one.
        QCOMPARE(str(role, "imported_image"), m_picture);
        const Json body = lastBody();
        QCOMPARE(toQString(body["model"].get<std::string>()), QStringLiteral("v"));
        QVERIFY(body["max_tokens"] == Json(1000));
        QVERIFY(!body.contains("temperature"));
        QCOMPARE(body["messages"].size(), size_t(1));
        const QString sent = toQString(body["messages"][0].dump());
        // The request carries the whole file as a data address, and its image type comes first in
        // that text. Comparing the full base64 shows that the picture was not scaled or encoded
        // again.
        QVERIFY(sent.contains(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(pngBytes().toBase64())));
        QVERIFY(sent.contains(QStringLiteral("a pirate")));
    }

    void answersBecomeRoleMaps_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("name"); // "" : a failure starting with "Create role failed: "
        // The code fence around the JSON is removed, and the number 42 is turned into text for the
        // name.
        QTest::newRow("fenced numeric name") << "```json\n{\"name\":42}\n```"
                                             << "42";
        // A missing name is not a failure; the role gets a placeholder name instead.
        QTest::newRow("no name") << "{\"description\":\"x\"}"
                                 << "Unnamed Role";
        QTest::newRow("a list") << "[]"
                                << "";
    }
    void answersBecomeRoleMaps() {
        QFETCH(QString, reply);
        QFETCH(QString, name);
        if (name.isEmpty()) {
            // roleMapFromAnswer throws directly instead of returning a task, so a small coroutine
            // carries its exception to failureOf. The lambda object is a temporary holding the
            // captured reply; it lasts until the end of this statement, and failureOf has finished
            // waiting by then.
            const QString failure = failureOf(
                [reply]() -> QCoro::Task<Json> { co_return ImageToCard::roleMapFromAnswer(reply, QString()); }());
            QVERIFY2(failure.startsWith(QStringLiteral("Create role failed: ")), qPrintable(failure));
            // The internal prefix of the exception text must not reach the user.
            QVERIFY(!failure.contains(QStringLiteral("Exception: ")));
            return;
        }
        QCOMPARE(str(ImageToCard::roleMapFromAnswer(reply, QString()), "name"), name);
    }

    // The three failures build on each other: first no configuration although a picture is given,
    // then a configuration but no picture, and last a request that the provider turns down.
    void failuresOfCreation() {
        StorageService storage(Preferences::instance());
        ImageToCard::Inputs in;
        in.localPicturePath = m_picture;
        QCOMPARE(failureOf(ImageToCard::createRoleMap(storage, in, {})),
                 QStringLiteral("Create role failed: No valid vision model config"));
        useConfig({{"visionModel", "v"}});
        QCOMPARE(failureOf(ImageToCard::createRoleMap(storage, ImageToCard::Inputs{}, {})),
                 QStringLiteral("Create role failed: No available image data"));
        // The provider's refusal echoes the key: it reaches no toast text.
        m_server.on(
            "POST", "/v1/chat/completions",
            Response::json(QByteArray("{\"error\":{\"message\":\"bad key ") + TestKit::markerSecret(1).toUtf8() + "\"}}",
                           401));
        const QString refused = failureOf(ImageToCard::createRoleMap(storage, in, {}));
        QVERIFY(refused.startsWith(QStringLiteral("Create role failed: ")));
        QVERIFY(!refused.contains(TestKit::markerSecret(1)));
    }

    // Covers a picture given by address. It is downloaded, saved to a temporary file and then sent
    // to the model, and the role refers to that saved file.
    void downloadedPictureHeadersAndFile() {
        useConfig({{"visionModel", "v"}});
        m_server.on("GET", "/pic.webp", Response::text(pngBytes(), 200, "image/webp"));
        m_server.on("POST", "/v1/chat/completions", answer(R"({"name":"Ada"})"));
        StorageService storage(Preferences::instance());
        ImageToCard::Inputs in;
        in.pictureUrl = m_server.url("/pic.webp").toString();
        in.sourcePageUrl = QStringLiteral("https://s.example/p?q");
        const Json role = TestKit::wait(ImageToCard::createRoleMap(storage, in, {}));
        // The picture is fetched before the model is asked, so the first recorded request is the
        // GET and the POST comes after it.
        const auto get = m_server.requests().first();
        QCOMPARE(get.header("User-Agent"), QByteArray(ImageToCard::kUserAgent));
        // Only the origin of the source page is sent; its path and query are dropped.
        QCOMPARE(get.header("Referer"), QByteArray("https://s.example"));
        // The name is built from the clock in milliseconds and ends in .jpg here, although the
        // bytes are PNG and were served as image/webp. The bytes themselves are saved unchanged,
        // as checked below.
        QVERIFY(str(role, "imported_image").endsWith(QStringLiteral("/temp_character_1700000000123.jpg")));
        QFile saved(str(role, "imported_image"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), pngBytes());
    }

    // The first half uses the configured summary model and expects the answer without its
    // surrounding spaces. The second half saves a new configuration and looks only at which model
    // is requested.
    void summaryRequestAndFallback() {
        useConfig({{"summaryModel", "sum-1"}});
        m_server.on("POST", "/v1/chat/completions", answer(QStringLiteral("  A quiet sailor.  ")));
        StorageService storage(Preferences::instance());
        QCOMPARE(TestKit::wait(ImageToCard::summarise(storage, QStringLiteral("page text"))),
                 QStringLiteral("A quiet sailor."));
        const Json body = lastBody();
        QCOMPARE(toQString(body["model"].get<std::string>()), QStringLiteral("sum-1"));
        QVERIFY(body["max_tokens"] == Json(300));
        QVERIFY(body["temperature"] == Json(0.7));
        QVERIFY(toQString(body["messages"][0].dump()).contains(QStringLiteral("page text")));
        // With both the summary and the chat model blank, the request falls back to a built-in
        // model name. The route registered above still answers it.
        useConfig({{"summaryModel", ""}, {"chatModel", ""}});
        TestKit::wait(ImageToCard::summarise(storage, QStringLiteral("page text")));
        QCOMPARE(toQString(lastBody()["model"].get<std::string>()), QStringLiteral("gpt-3.5-turbo"));
        QCOMPARE(ImageToCard::summaryFallback(QStringLiteral("t")),
                 QStringLiteral("Generate role description from web info: t"));
    }

    // A role whose name is already in the library is replaced where it stands and keeps its old
    // id: the new Ada stays at index 1 with id "b", not "new1", but takes over the new "desp". An
    // unknown name is appended, so Zoe lands at index 3.
    void saveReplacesByNameKeepingItsId() {
        StorageService storage(Preferences::instance());
        TestKit::wait(storage.lists().saveRoleConfigs(
            Json::parse(R"([{"id":"a","name":"A"},{"id":"b","name":"Ada"},{"id":"c","name":"C"}])")));
        TestKit::wait(ImageToCard::saveRole(storage, Json::parse(R"({"id":"new1","name":"Ada","desp":"x"})")));
        Json roles = TestKit::wait(storage.lists().getRoleConfigs());
        QCOMPARE(roles.size(), size_t(3));
        QCOMPARE(str(roles[1], "id"), QStringLiteral("b"));
        QCOMPARE(str(roles[1], "desp"), QStringLiteral("x"));
        TestKit::wait(ImageToCard::saveRole(storage, Json::parse(R"({"id":"new2","name":"Zoe"})")));
        roles = TestKit::wait(storage.lists().getRoleConfigs());
        QCOMPARE(roles.size(), size_t(4));
        QCOMPARE(str(roles[3], "name"), QStringLiteral("Zoe"));
    }

    // The referer keeps the scheme, the host and an explicit port, and a text that is no address
    // is returned unchanged. The picture type is then checked to come from the leading bytes.
    void refererOfAddresses() {
        QCOMPARE(ImageToCard::refererOf(QStringLiteral("https://s.example/p?q")), QStringLiteral("https://s.example"));
        QCOMPARE(ImageToCard::refererOf(QStringLiteral("http://h:8080/x")), QStringLiteral("http://h:8080"));
        QCOMPARE(ImageToCard::refererOf(QStringLiteral("not an address")), QStringLiteral("not an address"));
        QCOMPARE(ImageToCard::pictureMimeType(pngBytes()), QStringLiteral("image/png"));
        QCOMPARE(ImageToCard::pictureMimeType("GIF89a...."), QStringLiteral("image/gif"));
        // The length is given explicitly because the zero bytes would otherwise end the string
        // after "RIFF". Four groups of four bytes make 16.
        QCOMPARE(ImageToCard::pictureMimeType(QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16)), QStringLiteral("image/webp"));
        QCOMPARE(ImageToCard::pictureMimeType("\xff\xd8\xff"), QStringLiteral("image/jpeg"));
    }
};

KOVRA_TEST_MAIN(TestImageToCard)
#include "tst_image_to_card.moc"
