// Pictures for the model: size limits, GIF files unchanged, transparency on white, corrupt
// files left out; cached pictures as image lines of the user row and the picture model.

#include "PipelineFakes.h"

#include "utils/files/PathUtils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks pictures on their way to the model, first through the encoder alone and then through a
// complete send. The encoder tests write small files into a temporary directory, turn them into
// data URLs and decode those again to look at size and colour. The last test registers an image
// cacher and a fake AI service, sends a message with selected pictures, and compares the stored
// user row with the request the service received. Each test starts with a fresh home directory and
// reset pipeline links.
QString writePicture(const QString &dir, const QString &name, const QImage &image, const char *format) {
    const QString path = dir + QLatin1Char('/') + name;
    if (!image.save(path, format)) return {};
    return path;
}

// A wrong prefix and undecodable data both give a null image, so one isNull() check covers the
// media type and the content.
QImage decodeDataUrl(const QString &url, const QString &prefix) {
    if (!url.startsWith(prefix)) return {};
    return QImage::fromData(QByteArray::fromBase64(url.mid(prefix.size()).toLatin1()));
}

// Streams one reply, one piece.
class OneReplyService : public AIService {
public:
    // Both the streamed and the one-piece path append here, so the test can count requests
    // whichever path the pipeline takes.
    QList<AIChatRequest> requests;
    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest r) override {
        requests.append(r);
        co_return AIChatResponse{QStringLiteral("seen")};
    }
    AIStream createChatCompletionStream(AIChatRequest r) override {
        requests.append(r);
        std::shared_ptr<AIStreamSink> sink;
        // create() hands back the writing end through sink. The piece and the end mark are pushed
        // before the caller gets the stream, so the reply is already complete when reading starts.
        AIStream stream = AIStream::create(sink);
        sink->item({QStringLiteral("seen"), false});
        sink->finish();
        return stream;
    }
    QCoro::Task<QStringList> getModelList() override { co_return QStringList(); }
    QCoro::Task<Json> createImage(QString, std::optional<Json>) override { co_return Json::object(); }
    void dispose() override {}
    AIApiSpec apiSpec() const override { return AIApiSpec::openai; }
};

} // namespace

class TestChatPipelineImages : public QObject {
    Q_OBJECT
private slots:
    void init() {
        m_home = TestKit::freshHome();
        PathUtils::init();
        // The links are shared by the whole process, so a cacher registered by one test must not
        // reach the next; cleanup() resets them for the same reason.
        ChatPipelineLinks::resetForTests();
    }
    void cleanup() { ChatPipelineLinks::resetForTests(); }

    void sizes_data();
    void sizes();
    void gifUnchanged();
    void transparencyOnWhite();
    void corruptAndMissingAreLeftOut();
    void cachedPicturesInUserRow_data();
    void cachedPicturesInUserRow();

private:
    QString m_home;
    // Lives as long as the test object, so files written by one test or data row remain for later
    // ones, and a reused name such as p.png is overwritten.
    QTemporaryDir m_dir;
};

// The longer side is limited to 1024 and the ratio is kept: 2048 x 1000 is halved to 1024 x 500.
// For 1000 x 3000 the width becomes 1000 * 1024 / 3000 = 341.3, expected as 341. A picture within
// the limit is not enlarged.
void TestChatPipelineImages::sizes_data() {
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("sent");
    QTest::newRow("2048 x 1000") << QSize(2048, 1000) << QSize(1024, 500);
    QTest::newRow("800 x 600") << QSize(800, 600) << QSize(800, 600);
    QTest::newRow("1000 x 3000 rounds") << QSize(1000, 3000) << QSize(341, 1024);
}

void TestChatPipelineImages::sizes() {
    QFETCH(QSize, source);
    QFETCH(QSize, sent);
    QImage image(source, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 200));
    const QString path = writePicture(m_dir.path(), QStringLiteral("p.png"), image, "PNG");
    const QString url = TestKit::wait(ChatImageEncoder::processImage(path));
    // The source is a PNG but the expected prefix is JPEG, so the picture has to be re-encoded
    // even when its size stays the same.
    const QImage decoded = decodeDataUrl(url, QStringLiteral("data:image/jpeg;base64,"));
    QVERIFY(!decoded.isNull());
    QCOMPARE(decoded.size(), sent);
}

void TestChatPipelineImages::gifUnchanged() {
    // The upper-case extension checks that GIF detection ignores case. The content has only a GIF
    // signature and no real image, so equal bytes in the result show that it was passed through
    // without decoding.
    const QString path = m_dir.path() + QStringLiteral("/anim.GIF");
    const QByteArray bytes("GIF89a-not-decoded-at-all");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing flushes the bytes to disk before the encoder opens the file by its path.
    file.close();
    const QString url = TestKit::wait(ChatImageEncoder::processImage(path));
    QCOMPARE(url, QStringLiteral("data:image/gif;base64,") + QString::fromLatin1(bytes.toBase64()));
}

void TestChatPipelineImages::transparencyOnWhite() {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Paints columns 0 to 19 opaque red and leaves columns 20 to 39 transparent.
    for (int x = 0; x < 20; ++x)
        for (int y = 0; y < 40; ++y) image.setPixelColor(x, y, QColor(200, 0, 0));
    const QString path = writePicture(m_dir.path(), QStringLiteral("alpha.png"), image, "PNG");
    const QImage decoded = decodeDataUrl(TestKit::wait(ChatImageEncoder::processImage(path)),
                                         QStringLiteral("data:image/jpeg;base64,"));
    // Both samples lie 15 pixels from the edge at column 20, and the checks use ranges, because
    // JPEG is lossy and smears colours near an edge. Qt::transparent has black colour channels, so
    // simply dropping the alpha would give black here instead of white.
    const QColor clear = decoded.pixelColor(35, 20);
    QVERIFY2(clear.red() > 240 && clear.green() > 240 && clear.blue() > 240, qPrintable(clear.name()));
    const QColor red = decoded.pixelColor(5, 20);
    QVERIFY(red.red() > 150 && red.green() < 60);
}

void TestChatPipelineImages::corruptAndMissingAreLeftOut() {
    const QString corrupt = m_dir.path() + QStringLiteral("/broken.png");
    QFile file(corrupt);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is not a picture");
    file.close();
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::green);
    const QString good = writePicture(m_dir.path(), QStringLiteral("good.png"), image, "PNG");
    QDir().mkpath(m_home + QStringLiteral("/image_cache"));
    QVERIFY(QFile::copy(good, m_home + QStringLiteral("/image_cache/rel.png")));
    const QStringList urls = TestKit::wait(ChatImageEncoder::convertImagePathsToBase64(
        {corrupt, QStringLiteral("rel://image_cache/missing.png"), QStringLiteral("data:image/png;base64,AAAA"),
         QStringLiteral("rel://image_cache/rel.png"), QStringLiteral("/no/such/file.png")}));
    // Of five inputs two remain, in input order: the data URL, passed on unchanged although its
    // payload is no picture, and the cached PNG as a JPEG. The corrupt file, the missing cached
    // file and the missing absolute path drop out without failing the whole list.
    QCOMPARE(urls.size(), 2);
    QCOMPARE(urls[0], QStringLiteral("data:image/png;base64,AAAA"));
    QVERIFY(urls[1].startsWith(QStringLiteral("data:image/jpeg;base64,")));
}

// A configured vision model is expected in the request when pictures are sent; with an empty one
// the chat model is used. The second row also covers a message without text.
void TestChatPipelineImages::cachedPicturesInUserRow_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("visionModel");
    QTest::addColumn<QString>("model");
    QTest::newRow("text and picture, vision model") << "hi"
                                                    << "eye-model"
                                                    << "eye-model";
    QTest::newRow("picture alone, no vision model") << ""
                                                    << ""
                                                    << "chat-model";
}

void TestChatPipelineImages::cachedPicturesInUserRow() {
    QFETCH(QString, text);
    QFETCH(QString, visionModel);
    QFETCH(QString, model);
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QString picture = writePicture(m_dir.path(), QStringLiteral("pick.png"), image, "PNG");
    const QString cacheDir = m_home + QStringLiteral("/image_cache");
    // Copies the picture under a fixed name so the expected image line is known beforehand, and
    // answers nullopt for a missing source. The directory is captured by value because the
    // callback is kept beyond this statement.
    ChatPipelineLinks::registerImageCacher([cacheDir](QString path) -> QCoro::Task<std::optional<QString>> {
        if (!QFileInfo::exists(path)) co_return std::nullopt;
        QDir().mkpath(cacheDir);
        const QString target = cacheDir + QStringLiteral("/abc123.png");
        // QFile::copy() refuses to overwrite, so an existing target has to go first.
        QFile::remove(target);
        if (!QFile::copy(path, target)) co_return std::nullopt;
        co_return target;
    });
    Json record = Json::object();
    record["id"] = "chat-1";
    // The row is compared for exact equality below, so the time prompt is switched off.
    record["enable_time_prompt"] = false;
    record["api"] = Json::object(
        {{"apiKey", "k-1234"}, {"chatModel", "chat-model"}, {"visionModel", fromQString(visionModel)}});
    PipelineRig rig(record);
    auto service = std::make_shared<OneReplyService>();
    rig.pipeline->setChatServiceForTests(service);
    // The second path does not exist, so just one image line and one image URL may come out of the
    // two selections.
    rig.pipeline->setSelectedImages({picture, m_dir.path() + QStringLiteral("/vanished.png")});
    rig.view.input = text;
    TestKit::wait(rig.pipeline->sendMessage());
    // Waits for the pipeline to go idle, as the checks below read state that belongs to the
    // finished send.
    QVERIFY(TestKit::waitFor([&] { return !rig.pipeline->isProcessing(); }));
    const QString line = QStringLiteral("![Image](rel://image_cache/abc123.png)");
    // With text, a blank line separates it from the picture; without text the row is the image
    // line alone, with no leading line breaks.
    const QString expected = text.isEmpty() ? line : text + QStringLiteral("\n\n") + line;
    QCOMPARE(contents(rig.store->live()).first(), expected);
    QVERIFY(rig.pipeline->selectedImages().isEmpty());
    QCOMPARE(service->requests.size(), 1);
    QCOMPARE(service->requests[0].model, model);
    // The newest user message is the last row of the request, and it carries the picture both as a
    // line of text and as encoded data.
    const AIMessage &sent = service->requests[0].messages.last();
    QCOMPARE(sent.content, expected);
    QVERIFY(sent.imageUrls && sent.imageUrls->size() == 1);
    QVERIFY(sent.imageUrls->first().startsWith(QStringLiteral("data:image/jpeg;base64,")));
}

KOVRA_TEST_MAIN(TestChatPipelineImages)
#include "tst_chat_pipeline_images.moc"
