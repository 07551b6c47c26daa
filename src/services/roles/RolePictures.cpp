/*
 * Obtains avatar pictures and stores them as files. generateAvatar checks the configuration, asks
 * an image service for a picture, and takes it from the returned address or from inline base64
 * data; either way the bytes end in a temporary file whose path is the result. Other functions
 * copy a chosen picture into the documents folder, pick the configuration to use and turn failures
 * into text for the user. Failures travel as exceptions, and errorText treats RoleError
 * differently from the rest.
 */
#include "services/roles/RolePictures.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/http/HttpClient.h"
#include "services/roles/RoleRecord.h"
#include "services/storage/StorageFiles.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace RolePictures {

// Starts at the current millisecond and counts up while the name is taken: if 1000 exists, 1001 is
// tried. The file is not created here, so the name is not reserved.
QString freeFileName(const QString &folder, const QString &prefix, const QString &suffix) {
    qint64 ms = Clock::nowMillis();
    QString path;
    do {
        path = folder + QLatin1Char('/') + prefix + QString::number(ms++) + suffix;
    } while (QFileInfo::exists(path));
    return path;
}

// The target is named .jpg whatever suffix the source has. The folder is created first, and a
// source that is missing or a directory is refused before the copy starts.
QString copyToDocuments(const QString &source, const QString &prefix) {
    const QString folder = DataRoot::documentsRoot();
    if (!QDir().mkpath(folder)) throw std::runtime_error("Cannot create the documents folder");
    const QString target = freeFileName(folder, prefix, QStringLiteral(".jpg"));
    if (!QFileInfo(source).isFile()) throw std::runtime_error(("Cannot read " + source + ": not a file").toStdString());
    StorageFiles::copyAtomically(source, target);
    return target;
}

// The first configuration marked active wins; with none marked, the first in the list is used. An
// empty object means there is nothing usable, which hasImageModel then rejects.
Json activeConfig(const Json &configs) {
    if (!configs.is_array() || configs.empty()) return Json::object();
    for (const Json &c : configs)
        if (RoleRecord::text(c, "isActive") == QLatin1String("true")) return c;
    return configs[0].is_object() ? configs[0] : Json::object();
}

bool hasImageModel(const Json &config) {
    return config.is_object() && !config.empty() && !RoleRecord::text(config, "imageModel").isEmpty();
}

// Only a RoleError gets the "Exception: " prefix. Both paths pass through redactSecrets, since a
// message may quote a key.
QString errorText(const std::exception &e) {
    const QString message = QString::fromUtf8(e.what());
    if (dynamic_cast<const RoleError *>(&e)) return redactSecrets(QStringLiteral("Exception: ") + message);
    return redactSecrets(message);
}

QString generateFailureToast(const QString &error) {
    // Matched in lower case, so "Invalid Token" is recognised too; the original error text is then
    // left out of the message.
    if (error.toLower().contains(QLatin1String("invalid token")))
        return L("API密钥无效，请核查API密钥是否正确、是否和供应商匹配",
                 "API key invalid, please check if the API key is correct and matches the supplier");
    return L("生成头像失败: ", "Generate image failed: ") + error;
}

namespace {

QString noImageText() { return L("生成头像失败：未返回有效的图像URL", "Generate image failed by no valid image url"); }

// GET of the picture with a size cap; the layer's inactivity time-out ends a stalled transfer.
QCoro::Task<QByteArray> download(QUrl url) {
    // The address comes from the service's reply, so it is checked before a request is made.
    if (!Http::isAllowedUrl(url)) throw HttpError(HttpText::unsupportedAddress(url));
    HttpRequest request;
    request.url = url;
    HttpCallPtr call(new HttpCall(std::move(request)));
    QByteArray bytes;
    bool tooLarge = false;
    HttpCall *raw = call.get();
    // The handler refers to locals of this coroutine; they stay alive across the wait because the
    // coroutine's frame holds them.
    call->setDataHandler([&bytes, &tooLarge, raw](QByteArrayView chunk) {
        if (tooLarge) return;
        // Checked before appending, so the buffer never grows past the cap. With a cap of 10 and 8
        // bytes held, a chunk of 2 is accepted and one of 3 ends the call.
        if (bytes.size() + chunk.size() > kMaxImageBytes) {
            tooLarge = true;
            raw->fail(HttpText::tooLarge(kMaxImageBytes));
            return;
        }
        bytes.append(chunk.data(), chunk.size());
    });
    call->start();
    // The call may be finished already when start returns; waiting then for a signal that has been
    // sent would never end.
    if (!call->isFinished()) co_await qCoro(call.get(), &HttpCall::finished);
    if (const auto error = call->error()) throw HttpError(*error, call->errorStatus());
    // Covers a call that went over the cap yet reports no error, so a cut-off picture is not
    // returned.
    if (tooLarge) throw HttpError(HttpText::tooLarge(kMaxImageBytes));
    co_return bytes;
}

QString writeTemp(const QByteArray &bytes) {
    const QString folder = DataRoot::temporaryRoot();
    const QString path = freeFileName(folder, QStringLiteral("generated_avatar_"), QStringLiteral(".jpg"));
    StorageFiles::writeAtomically(path, bytes);
    return path;
}

} // namespace

QCoro::Task<QString> generateAvatar(Json config, QString prompt, QString size) {
    if (!hasImageModel(config)) throw RoleError(L("未找到有效的图像模型配置", "No valid image model config"));
    // A key set for images alone takes precedence over the general one. The chosen key is written
    // back as apiKey below, before the client is built from the config.
    QString key = RoleRecord::text(config, "imageApiKey");
    if (key.isEmpty()) key = RoleRecord::text(config, "apiKey");
    if (key.isEmpty())
        throw RoleError(L("请先到「设置」→「API设置」处左滑设置卡片填写API密钥", "Please set API key before using"));
    // Registered before the request, ahead of any failure text that could contain the key.
    registerSecret(key);
    config["apiKey"] = fromQString(key);
    const OpenAIImageClient client = OpenAIClientFactory::createImageClient(config);

    Json body = Json::object();
    body["prompt"] = fromQString(prompt);
    body["model"] = config["imageModel"];
    body["size"] = fromQString(size);
    HttpHeaderList headers;
    headers.append(std::pair<QByteArray, QByteArray>("Authorization", "Bearer " + client.apiKey.toUtf8()));
    const Json reply = co_await Http::sendJson(
        HttpRequest::postJson(QUrl(client.baseUrl + QStringLiteral("/images/generations")), body, headers));

    // The reply's shape is checked step by step; anything unexpected falls through to the final
    // error.
    const auto data = reply.is_object() ? reply.find("data") : reply.end();
    if (reply.is_object() && data != reply.end() && data->is_array() && !data->empty() && (*data)[0].is_object()) {
        const Json &first = (*data)[0];
        const QString url = RoleRecord::text(first, "url");
        if (!url.isEmpty()) {
            // An address is preferred over inline data. If its download fails, that error is
            // thrown and the inline data is not tried.
            const QByteArray bytes = co_await download(QUrl(url));
            co_return writeTemp(bytes);
        }
        const QString inline64 = RoleRecord::text(first, "b64_json");
        if (!inline64.isEmpty()) {
            const auto decoded = QByteArray::fromBase64Encoding(inline64.toLatin1());
            // Qt's default decoding skips invalid characters instead of failing, so the test for
            // empty bytes is what rejects unusable text.
            if (decoded && !decoded.decoded.isEmpty()) co_return writeTemp(decoded.decoded);
        }
    }
    throw RoleError(noImageText());
}

} // namespace RolePictures
