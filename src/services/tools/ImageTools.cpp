#include "services/tools/ImageTools.h"

#include "core/Redact.h"
#include "core/Uuid.h"
#include "l10n/L.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/ai/AIService.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/http/HttpClient.h"
#include "services/storage/StorageFiles.h"
#include "services/storage/StorageService.h"
#include "services/tools/ImageSearchTool.h"
#include "services/tools/ToolArgs.h"
#include "services/tools/ToolSchema.h"
#include "services/tools/ToolService.h"

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <memory>
#include <stdexcept>

namespace {

// This is 20971520 bytes, and a body of exactly that size still passes. The wording in tooLarge
// repeats the figure and has to change with it.
constexpr qint64 kMaxDownload = 20LL * 1024 * 1024;
constexpr int kDownloadTimeoutMs = 60000;

// A failure whose text is shown to the model as it is.
class ImageFailure : public std::runtime_error {
public:
    explicit ImageFailure(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// The error is taken as Json rather than text so that generate can hand on an image service's
// error in whatever shape it has.
Json failure(const Json &error) {
    Json out = Json::object();
    out["error"] = error;
    out["success"] = false;
    return out;
}

QString tooLarge() { return L("图片超过 20 MB", "Image larger than 20 MB"); }
QString unsupportedUrl() { return L("不支持的图片地址", "Unsupported image URL"); }
QString notAnImage() { return L("图片数据不是有效的图片", "The image data is not a valid image"); }
QString notBase64() { return L("图片数据不是有效的 Base64", "The image data is not valid Base64"); }

QByteArray headerOf(const HttpHeaderList &headers, const QByteArray &name) {
    // Header names are compared without regard to case and the first match wins; no match gives
    // empty bytes.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

// Strict Base64 (line breaks and blanks between the characters are allowed).
QByteArray decodeBase64(QString text) {
    text.remove(QLatin1Char('\n')).remove(QLatin1Char('\r')).remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
    // Text outside ASCII is refused before toLatin1, which cannot represent characters beyond
    // Latin-1.
    bool latin = true;
    for (const QChar c : std::as_const(text))
        if (c.unicode() > 0x7f) latin = false;
    if (!latin) throw ImageFailure(notBase64());
    // The abort option turns a stray character into an error; by default Qt would skip it and
    // return different bytes. Empty text decodes to empty bytes, which readsAsImage refuses later.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw ImageFailure(notBase64());
    return std::move(*decoded);
}

// Progress shared between the download coroutine and the data handler; both hold it through a
// shared_ptr, so it lasts as long as either needs it.
struct Download {
    QByteArray body;
    bool tooLarge = false;
};

QCoro::Task<std::pair<QByteArray, QByteArray>> download(QString address) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || !Http::isAllowedUrl(url)) throw ImageFailure(unsupportedUrl());
    HttpRequest request;
    request.url = url;
    request.timeoutMs = kDownloadTimeoutMs;
    request.anyOriginRedirects = 5;
    auto state = std::make_shared<Download>();
    HttpCallPtr call(new HttpCall(std::move(request)));
    // The handler is given to the call itself, so it holds a non-owning pointer that turns null
    // once the call is destroyed; it must not keep the call alive.
    QPointer<HttpCall> guard(call.get());
    call->setDataHandler([state, guard](QByteArrayView bytes) {
        if (state->tooLarge) return;
        // Checked before appending, so the body never grows past the limit: with 20971000 bytes
        // held, a chunk of 1000 is refused. The flag is raised before fail, so it is already
        // visible if fail finishes the call at once.
        if (state->body.size() + bytes.size() > kMaxDownload) {
            state->tooLarge = true;
            state->body.clear();
            if (guard) guard->fail(tooLarge());
            return;
        }
        state->body.append(bytes.data(), bytes.size());
    });
    call->start();
    if (!call->isFinished()) co_await qCoro(call.get(), &HttpCall::finished);
    // Tested before the call's error, so an oversized picture is reported in its own words and not
    // as a general download failure.
    if (state->tooLarge) throw ImageFailure(tooLarge());
    if (call->error()) {
        QString word;
        // The order sets which cause is named: timeout, then HTTP status, then connection. The
        // call's own text is used when none of these applies, and it passes through redactSecrets
        // first.
        if (call->timedOut()) word = L("连接超时", "Connection timeout");
        else if (call->errorStatus() != 0) word = QStringLiteral("HTTP ") + QString::number(call->errorStatus());
        else if (call->connectionFailed()) word = L("网络连接错误", "Connection error");
        else word = call->error()->isEmpty() ? L("未知错误", "Unknown error") : redactSecrets(*call->error());
        throw ImageFailure(L("图片下载失败: ", "Image download failed: ") + word);
    }
    co_return std::make_pair(std::move(state->body), headerOf(call->headers(), "Content-Type"));
}

// The chat's own configuration when its record has one, else the active one.
QCoro::Task<Json> apiConfigOf(QString chatId) {
    StorageService storage(Preferences::instance());
    try {
        const Json record = co_await storage.chats().getLatestChatRecordById(chatId);
        if (record.is_object()) {
            const auto api = record.find("api");
            // An empty api object counts as no configuration and leads to the default one.
            if (api != record.end() && api->is_object() && !api->empty()) co_return *api;
        }
    } catch (const std::exception &e) {
        // A failed read is logged and not passed on. The default is fetched after this block
        // because C++ does not allow co_await inside a catch handler.
        qDebug().noquote() << QStringLiteral("🎨 [图片生成] 读取聊天记录失败: ") +
                                  redactSecrets(QString::fromUtf8(e.what()));
    }
    Json fallback = co_await storage.apiConfigs().getDefaultApiConfig();
    co_return fallback;
}

bool readsAsImage(const QByteArray &bytes) {
    if (bytes.isEmpty()) return false;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // canRead checks that a Qt image handler recognises the data; it does not decode the whole
    // picture. Which formats pass depends on the image plugins available at run time.
    return reader.canRead();
}

} // namespace

qint64 ImageTools::maxDownloadBytes() { return kMaxDownload; }

void ImageTools::registerCreators() {
    // The names registered here equal the "creator" values in the tools' bindings, so the two must
    // change together. The search tool has no use for the chat id.
    ToolService::instance().registerCreator(QStringLiteral("generate_image"),
                                            [](const QString &chatId) { return createImageGenerationTool(chatId); });
    ToolService::instance().registerCreator(QStringLiteral("search_unsplash_images"), [](const QString &) {
        return ImageSearchTool::createStoredKeySearchTool();
    });
}

ToolDefinition ImageTools::createImageGenerationTool(const QString &chatId) {
    using ToolSchema::property;
    ToolDefinition tool;
    tool.name = QStringLiteral("generate_image");
    tool.description = L("根据文字描述生成图片", "Generate an image based on text description");
    Json props = Json::object();
    props["prompt"] = property("string", L("生成图片的文字描述", "The text description of the image to generate"));
    props["options"] = property("object", L("图片生成的选项参数", "Optional parameters for image generation"));
    tool.argumentSchema = ToolSchema::object(std::move(props), {QStringLiteral("prompt")});
    // The chat id is stored beside the creator name because it is the one argument the registered
    // creator takes.
    tool.binding = Json{{"creator", "generate_image"}, {"chatId", fromQString(chatId)}};
    tool.handler = [chatId](Json args) { return generate(chatId, std::move(args)); };
    return tool;
}

QString ImageTools::extensionOfMime(const QString &mime) {
    if (mime.contains(QLatin1String("jpeg")) || mime.contains(QLatin1String("jpg"))) return QStringLiteral("jpg");
    if (mime.contains(QLatin1String("webp"))) return QStringLiteral("webp");
    // An unrecognised type falls back to png here, whereas extensionOfDownload returns empty text
    // so that its caller can keep the extension it had.
    return QStringLiteral("png");
}

QString ImageTools::extensionOfDownload(const QByteArray &contentType, const QUrl &url) {
    const QString type = QString::fromLatin1(contentType);
    if (type.contains(QLatin1String("jpeg")) || type.contains(QLatin1String("jpg"))) return QStringLiteral("jpg");
    if (type.contains(QLatin1String("webp"))) return QStringLiteral("webp");
    if (type.contains(QLatin1String("png"))) return QStringLiteral("png");
    // The header's type has priority, and the suffix is consulted when it names none of the three
    // formats. Only the path is inspected, so a query string does not disturb it:
    // application/octet-stream with the path /a/pic.JPEG gives jpg.
    const QString suffix = QFileInfo(url.path()).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) return QStringLiteral("jpg");
    if (suffix == QLatin1String("png")) return QStringLiteral("png");
    if (suffix == QLatin1String("webp")) return QStringLiteral("webp");
    return {};
}

QCoro::Task<Json> ImageTools::generate(QString chatId, Json args) {
    try {
        const QString prompt = ToolArgs::requiredText(args, "prompt");
        const Json options = ToolArgs::value(args, "options");
        if (!options.is_null() && !options.is_object())
            throw std::invalid_argument("argument \"options\" must be an object");
        if (prompt.trimmed().isEmpty()) co_return failure(fromQString(L("提示词不能为空", "Prompt cannot be empty")));

        const Json config = co_await apiConfigOf(chatId);
        // The custom deleter makes dispose run before delete on every way out, including
        // exceptions. A shared_ptr calls its deleter even for a null pointer, hence the test
        // inside it.
        std::shared_ptr<AIService> service(AIServiceFactory::createImageService(config).release(), [](AIService *s) {
            if (!s) return;
            s->dispose();
            delete s;
        });
        if (!service) throw std::runtime_error("no image service");
        const Json answer = co_await service->createImage(prompt, options.is_object() ? std::optional<Json>(options)
                                                                                      : std::nullopt);
        // The presence of the key decides, and its value is returned unchanged.
        if (answer.is_object() && answer.contains("error")) co_return failure(answer["error"]);

        // The extension starts as png and is overridden by better knowledge: first the answer's
        // mime, then the data URL's head or the download's type. With mime image/webp and a
        // download typed image/jpeg, the file ends in jpg.
        QString extension = QStringLiteral("png");
        const QString mime = answer.is_object() ? str(answer, "mime") : QString();
        if (!mime.isEmpty()) extension = extensionOfMime(mime);

        QByteArray bytes;
        bool hasPicture = false;
        const QString base64 = answer.is_object() ? str(answer, "base64") : QString();
        const QString url = answer.is_object() ? str(answer, "url") : QString();
        if (!base64.isEmpty()) {
            // The field may hold bare Base64 or a whole data URL. A comma is not in the Base64
            // alphabet, so what follows the last one is the payload: "data:image/png;base64,AAAA"
            // leaves "AAAA".
            const qsizetype comma = base64.lastIndexOf(QLatin1Char(','));
            bytes = decodeBase64(comma >= 0 ? base64.mid(comma + 1) : base64);
            hasPicture = true;
        } else if (url.startsWith(QLatin1String("data:image"))) {
            const qsizetype comma = url.indexOf(QLatin1Char(','));
            // Without a comma the whole address goes to decodeBase64, which rejects it because of
            // the colon in "data:".
            const QString head = comma >= 0 ? url.left(comma) : url;
            if (head.contains(QLatin1String("image/jpeg"))) extension = QStringLiteral("jpg");
            else if (head.contains(QLatin1String("image/webp"))) extension = QStringLiteral("webp");
            else if (head.contains(QLatin1String("image/png"))) extension = QStringLiteral("png");
            bytes = decodeBase64(comma >= 0 ? url.mid(comma + 1) : url);
            hasPicture = true;
        } else if (!url.isEmpty()) {
            auto [body, contentType] = co_await download(url);
            const QString fromDownload = extensionOfDownload(contentType, QUrl(url));
            if (!fromDownload.isEmpty()) extension = fromDownload;
            bytes = std::move(body);
            hasPicture = true;
        }

        Json images = Json::array();
        if (hasPicture) {
            // Checked before the folder or file is touched, so data that is not an image leaves
            // nothing on disk.
            if (!readsAsImage(bytes)) throw ImageFailure(notAnImage());
            const QString folder = QDir(DataRoot::documentsRoot()).filePath(QStringLiteral("image_cache"));
            StorageFiles::ensureFolder(folder);
            const QString name = uuidV4() + QLatin1Char('.') + extension;
            // The link is added after the write has returned, so a write that throws yields a
            // failure and no link. The fresh UUID keeps pictures from overwriting one another.
            StorageFiles::writeAtomically(QDir(folder).filePath(name), bytes);
            images.push_back(fromQString(QStringLiteral("rel://image_cache/") + name));
        }
        Json out = Json::object();
        out["images"] = std::move(images);
        out["success"] = true;
        co_return out;
    } catch (const std::exception &e) {
        co_return failure(fromQString(ToolArgs::failureText(e)));
    }
}
