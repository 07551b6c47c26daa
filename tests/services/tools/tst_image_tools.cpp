// generate_image: the prompt check, the choice of configuration, the three kinds of picture
// data, the extension rules, and the refusals of outside data before anything is written.

#include "FileSizeLimit.h"
#include "ToolTestSupport.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/ai/AIService.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/storage/StorageService.h"
#include "services/tools/ImageTools.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QRegularExpression>

using namespace ToolTest;
using TestKit::wait;

namespace {

// The record is shared with the service through a pointer because the service belongs to the
// tool's run and may be gone when the test reads the numbers.
struct ImageCalls {
    int calls = 0;
    QString prompt;
    // Stays empty if the service was given no options, which differs from being given an empty
    // object.
    std::optional<Json> options;
    QString model;
    int disposals = 0;
};

// Answers each picture request with one preset value and notes what it was asked. The other
// overrides return empty results, as the image tests do not depend on them.
class FakeImageService : public AIService {
public:
    FakeImageService(std::shared_ptr<ImageCalls> calls, Json answer) : m_calls(std::move(calls)), m_answer(answer) {}
    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest) override { co_return AIChatResponse{}; }
    // The stream is finished before it is returned, so a reader would reach its end instead of
    // waiting for data.
    AIStream createChatCompletionStream(AIChatRequest) override {
        std::shared_ptr<AIStreamSink> sink;
        AIStream stream = AIStream::create(sink);
        sink->finish();
        return stream;
    }
    QCoro::Task<QStringList> getModelList() override { co_return QStringList(); }
    QCoro::Task<Json> createImage(QString prompt, std::optional<Json> options) override {
        ++m_calls->calls;
        m_calls->prompt = prompt;
        m_calls->options = options;
        co_return m_answer;
    }
    // Counting instead of setting a flag lets a test notice a second disposal as well as a missing
    // one.
    void dispose() override { ++m_calls->disposals; }
    AIApiSpec apiSpec() const override { return AIApiSpec::openai; }

private:
    std::shared_ptr<ImageCalls> m_calls;
    Json m_answer;
};

// Produces real encoded image bytes, since the tool rejects data that is no image. The format name
// selects Qt's writer, so WEBP needs the matching Qt image plugin; without a writer the array
// stays empty.
QByteArray picture(const char *format) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QString b64(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); }

QString cacheDir() { return QDir(DataRoot::documentsRoot()).filePath(QStringLiteral("image_cache")); }

// QDir returns an empty list for a folder that does not exist, so this also works before the first
// picture has been stored.
QStringList cachedFiles() { return QDir(cacheDir()).entryList(QDir::Files); }

} // namespace

// Runs the image tool with a replaced service builder, so no real AI service is contacted except
// where a test removes the replacement. The usual order is to set m_answer, call run, and then
// look at the answer, the shared call record and the files in the cache folder.
class TestImageTools : public QObject {
    Q_OBJECT

    std::shared_ptr<ImageCalls> m_calls;
    // Copied into the fake service at the moment it is built, so a test must set it before calling
    // run.
    Json m_answer = Json::object();

    Json run(const Json &args, const QString &chatId = QStringLiteral("c1")) {
        return call(ImageTools::createImageGenerationTool(chatId), args);
    }
    // Puts the inactive configuration first, so code that simply took the first entry would pick
    // img-other and fail the test. The active flag is stored as the text "true" or "false", not as
    // a boolean.
    void saveActiveConfig() {
        StorageService storage(Preferences::instance());
        Json configs = Json::array();
        configs.push_back(Json{
            {"id", "other"}, {"name", "o"}, {"apiSpec", "openai"}, {"imageModel", "img-other"}, {"isActive", "false"}});
        configs.push_back(Json{
            {"id", "active"}, {"name", "a"}, {"apiSpec", "openai"}, {"imageModel", "img-active"}, {"isActive", "true"}});
        wait(storage.apiConfigs().saveApiConfigs(configs));
    }
    // A null api leaves the key out of the record altogether, which stands for a chat without a
    // configuration of its own.
    void saveChat(const QString &id, const Json &api) {
        StorageService storage(Preferences::instance());
        Json record = Json{{"id", fromQString(id)}, {"title", "t"}, {"messages", Json::array()}};
        if (!api.is_null()) record["api"] = api;
        wait(storage.chats().saveChatRecord(record));
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // Replaces the record and the answer before installing the builder, so counts start at zero
    // for each test. The builder holds its own share of the record but reads m_answer through this
    // when a service is built.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_calls = std::make_shared<ImageCalls>();
        m_answer = Json::object();
        auto calls = m_calls;
        AIServiceFactory::replaceInstanceBuilder([this, calls](AIApiSpec, const QString &, const QString &,
                                                               std::optional<Json>, std::optional<QString> model) {
            // Notes the model chosen by the tool, which is how the configuration tests see the
            // selection; a missing model is recorded as an empty string.
            calls->model = model.value_or(QString());
            return std::unique_ptr<AIService>(new FakeImageService(calls, m_answer));
        });
    }
    // Removes the builder because it captures this and must not be called after the test object is
    // gone.
    void cleanup() { AIServiceFactory::replaceInstanceBuilder({}); }

    void blankPromptCallsNoService_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("error");
        QTest::newRow("en") << "en"
                            << "Prompt cannot be empty";
        QTest::newRow("zh") << "zh"
                            << "提示词不能为空";
    }
    // A prompt of three spaces is refused in the current language, and the zero call count shows
    // that the check comes before any picture is requested.
    void blankPromptCallsNoService() {
        QFETCH(QString, language);
        QFETCH(QString, error);
        QVERIFY(TestKit::switchLanguage(language));
        const Json result = run(Json{{"prompt", "   "}});
        QCOMPARE(dump(result), dump(Json{{"error", fromQString(error)}, {"success", false}}));
        QCOMPARE(m_calls->calls, 0);
    }

    // Follows one picture from the service's answer to the file. The data URL prefix sits in the
    // base64 field, so the tool has to strip it before decoding.
    void base64DataUrlIsStoredAsJpeg() {
        const QByteArray jpeg = picture("JPG");
        m_answer = Json{{"base64", fromQString(QStringLiteral("data:image/jpeg;base64,") + b64(jpeg))},
                        {"mime", "image/jpeg"}};
        const Json result = run(Json{{"prompt", " a cat "}});
        // The outer spaces reach the service unchanged: trimming serves the blank check and does
        // not alter the prompt.
        QCOMPARE(m_calls->prompt, QStringLiteral(" a cat "));
        QCOMPARE(dump(result["success"]), dump(Json(true)));
        QCOMPARE(int(result.size()), 2);
        QCOMPARE(result.begin().key(), std::string("images"));
        QCOMPARE(int(result["images"].size()), 1);
        const QString ref = toQString(result["images"][0].get<std::string>());
        // Describes a random UUID of version 4: the third group starts with 4 and the fourth with
        // 8, 9, a or b. The name therefore comes from the tool, not from the prompt or the
        // service.
        static const QRegularExpression shape(QStringLiteral(
            "^rel://image_cache/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.jpg$"));
        QVERIFY2(shape.match(ref).hasMatch(), qPrintable(ref));
        // Turns the reference back into a path by cutting off its prefix, which shows that the
        // part after it is the plain file name.
        QFile file(QDir(cacheDir()).filePath(ref.mid(QStringLiteral("rel://image_cache/").size())));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Byte-for-byte equality proves that the picture is stored as received and not encoded
        // again.
        QCOMPARE(file.readAll(), jpeg);
        QCOMPARE(m_calls->disposals, 1);
    }

    // The three rows cover the sources of an extension: the type in a data URL, the content type
    // of a download, and the path of its address.
    void extensionRules_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("extension");
        QTest::newRow("webp data url") << "data"
                                       << "webp";
        QTest::newRow("download typed webp") << "typed"
                                             << "webp";
        QTest::newRow("download upper-case JPG path") << "path"
                                                      << "jpg";
    }
    // Both routes are registered in every case, and the kind then decides which address or data
    // the service returns.
    void extensionRules() {
        QFETCH(QString, kind);
        QFETCH(QString, extension);
        TestKit::FakeHttpServer server;
        QVERIFY(server.start());
        TestKit::Response typed = TestKit::Response::text(picture("WEBP"), 200, "image/webp");
        // Built without setting a content type, so the extension has to come from the path. The
        // address ends in .JPG and the stored name must end in .jpg, which shows the change to
        // lower case.
        TestKit::Response untyped;
        untyped.chunks = {picture("JPG")};
        server.on("GET", "/p", typed);
        server.on("GET", "/img/a.JPG", untyped);
        if (kind == QLatin1String("data"))
            m_answer = Json{{"url", fromQString(QStringLiteral("data:image/webp;base64,") + b64(picture("WEBP")))}};
        else if (kind == QLatin1String("typed"))
            m_answer = Json{{"url", fromQString(server.url(QStringLiteral("/p")).toString())}};
        else m_answer = Json{{"url", fromQString(server.url(QStringLiteral("/img/a.JPG")).toString())}};
        const Json result = run(Json{{"prompt", "p"}});
        QVERIFY2(result["success"] == Json(true), qPrintable(dump(result)));
        QVERIFY(toQString(result["images"][0].get<std::string>()).endsWith(QLatin1Char('.') + extension));
        QCOMPARE(cachedFiles().size(), 1);
    }

    // An error from the service is passed on as the tool's error. An answer with neither picture
    // nor error counts as a success with an empty list.
    void serviceAnswers_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("result");
        QTest::newRow("error") << R"({"error":"quota"})"
                               << R"({"error":"quota","success":false})";
        QTest::newRow("no picture") << "{}"
                                    << R"({"images":[],"success":true})";
    }
    void serviceAnswers() {
        QFETCH(QString, answer);
        QFETCH(QString, result);
        m_answer = Json::parse(answer.toStdString());
        QCOMPARE(dump(run(Json{{"prompt", "p"}})), result);
        // Neither answer carries picture data, so nothing may appear in the cache folder.
        QVERIFY(cachedFiles().isEmpty());
    }

    void outsideDataIsRefusedBeforeWriting_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("base64 of text") << "hello"
                                        << "The image data is not a valid image";
        QTest::newRow("broken base64") << "broken"
                                       << "The image data is not valid Base64";
        QTest::newRow("download over 20 MB") << "large"
                                             << "Image larger than 20 MB";
        QTest::newRow("file url") << "file"
                                  << "Unsupported image URL";
        QTest::newRow("download status") << "status"
                                         << "Image download failed: HTTP 404";
    }
    // Feeds the tool five kinds of unusable picture data. Each must give its exact error and leave
    // the cache folder empty, which shows that the checks run before the write.
    void outsideDataIsRefusedBeforeWriting() {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        TestKit::FakeHttpServer server;
        QVERIFY(server.start());
        // The body of 21 * 1024 * 1024 = 22020096 bytes lies above the limit. It is not a picture
        // either, so the expected size error also shows that the length is judged before the
        // content.
        server.on("GET", "/large.png", TestKit::Response::text(QByteArray(21 * 1024 * 1024, 'x'), 200, "image/png"));
        server.on("GET", "/missing.png", TestKit::Response::withStatus(404, "gone"));
        // The text decodes properly as Base64 and is labelled image/png, so the refusal must come
        // from looking at the bytes and not from the declared type.
        if (kind == QLatin1String("hello"))
            m_answer = Json{{"base64", fromQString(b64("hello"))}, {"mime", "image/png"}};
        else if (kind == QLatin1String("broken")) m_answer = Json{{"base64", "@@@not base64"}};
        else if (kind == QLatin1String("large"))
            m_answer = Json{{"url", fromQString(server.url(QStringLiteral("/large.png")).toString())}};
        else if (kind == QLatin1String("status"))
            m_answer = Json{{"url", fromQString(server.url(QStringLiteral("/missing.png")).toString())}};
        else m_answer = Json{{"url", "file:///etc/passwd"}};
        const Json result = run(Json{{"prompt", "p"}});
        QCOMPARE(dump(result), dump(Json{{"error", fromQString(error)}, {"success", false}}));
        QVERIFY(cachedFiles().isEmpty());
        // The scheme is rejected without any request being sent; the server could not be the
        // source of that error.
        if (kind == QLatin1String("file")) QCOMPARE(server.requests().size(), 0);
    }

    void failingWriteLeavesNoFile() {
        const QByteArray png = picture("PNG");
        m_answer = Json{{"base64", fromQString(b64(png))}, {"mime", "image/png"}};
        // The first run opens the database and the folder; the second one meets the limit.
        QCOMPARE(dump(run(Json{{"prompt", "p"}})["success"]), dump(Json(true)));
        // Holds the picture of the successful first run, which has to survive the failure that
        // follows.
        const QStringList before = cachedFiles();
        Json result;
        {
            // The inner block ends the life of the limit object straight after the second run, so
            // the checks below run without it.
            TestKit::FileSizeLimit limit(16);
            result = run(Json{{"prompt", "p"}});
        }
        QCOMPARE(dump(result["success"]), dump(Json(false)));
        QVERIFY(!toQString(result["error"].get<std::string>()).isEmpty());
        // Comparing with the earlier list, and not with an empty one, shows both that no partial
        // file is left and that the first picture is still there.
        QCOMPARE(cachedFiles(), before);
    }

    // Walks through the choice of configuration. A stored chat without an api entry and a chat id
    // that was never stored both use the active configuration; a chat with its own entry uses that
    // one, although an active configuration exists.
    void chatWithoutApiUsesActiveConfiguration() {
        saveActiveConfig();
        saveChat(QStringLiteral("plain"), Json());
        run(Json{{"prompt", "p"}}, QStringLiteral("plain"));
        QCOMPARE(m_calls->model, QStringLiteral("img-active"));
        run(Json{{"prompt", "p"}}, QStringLiteral("unknown-chat"));
        QCOMPARE(m_calls->model, QStringLiteral("img-active"));
        saveChat(QStringLiteral("own"), Json{{"id", "x"}, {"apiSpec", "openai"}, {"imageModel", "img-own"}});
        run(Json{{"prompt", "p"}}, QStringLiteral("own"));
        QCOMPARE(m_calls->model, QStringLiteral("img-own"));
    }

    void claudeCannotDraw() {
        // Takes the fake away so that the real service for the chat's apiSpec is built; the fake
        // would answer and the refusal could not be seen.
        AIServiceFactory::replaceInstanceBuilder({});
        saveChat(QStringLiteral("claude"), Json{{"id", "x"}, {"apiSpec", "claude"}, {"apiKey", "sk-test-claude"}});
        const Json result = run(Json{{"prompt", "p"}}, QStringLiteral("claude"));
        QCOMPARE(dump(result),
                 dump(Json{{"error", "Image generation is not supported by Claude service"}, {"success", false}}));
    }

    // The capital X in the size must survive, so the tool neither checks nor normalises the
    // options' content.
    void optionsReachTheServiceUnchanged() {
        run(Json{{"prompt", "p"}, {"options", Json{{"size", "1792X1024"}}}});
        QVERIFY(m_calls->options.has_value());
        QCOMPARE(dump(*m_calls->options), QStringLiteral(R"({"size":"1792X1024"})"));
        // Options that are a string and not an object make the run fail. The call count stays at 1
        // from the first run, so the service was not reached.
        const Json wrong = run(Json{{"prompt", "p"}, {"options", "big"}});
        QCOMPARE(dump(wrong["success"]), dump(Json(false)));
        QCOMPARE(m_calls->calls, 1);
    }

    // Compares dumped text, so the key order in the binding and the schema is fixed too. The
    // binding names the creator and the chat the tool belongs to.
    void schemaAndDescription() {
        const ToolDefinition tool = ImageTools::createImageGenerationTool(QStringLiteral("c9"));
        QCOMPARE(tool.description, QStringLiteral("Generate an image based on text description"));
        QCOMPARE(dump(tool.binding), QStringLiteral(R"({"creator":"generate_image","chatId":"c9"})"));
        QCOMPARE(dump(tool.argumentSchema["required"]), QStringLiteral(R"(["prompt"])"));
        QCOMPARE(dump(tool.argumentSchema["properties"]["options"]),
                 QStringLiteral(R"({"type":"object","description":"Optional parameters for image generation"})"));
    }
};

KOVRA_TEST_MAIN(TestImageTools)
#include "tst_image_tools.moc"
