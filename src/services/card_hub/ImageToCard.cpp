/*
 * Turns a picture into a role map and stores the finished role, calling the configured models on
 * the way. summarise and createRoleMap follow the same path: activeConfig picks the configuration,
 * a prompt is filled in, serviceFor builds a service and complete awaits its one answer;
 * createRoleMap then passes that answer to roleMapFromAnswer. saveRole is a separate last step
 * that takes whatever map the caller ends up with. Nothing is kept between calls, and the storage
 * is held by reference, so it must outlive each running coroutine. Failures travel as exceptions,
 * except in hasVisionModel, which answers false for standard ones.
 */
#include "services/card_hub/ImageToCard.h"

#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/card_hub/CardHubHttp.h"
#include "services/roles/RoleLibrary.h"
#include "services/storage/StorageFiles.h"
#include "services/storage/StorageService.h"
#include "utils/filters/MarkdownUtils.h"
#include "utils/prompts/PromptOverrides.h"
#include "utils/prompts/PromptTemplates.h"

#include <QFile>
#include <QUrl>
#include <algorithm>
#include <stdexcept>

namespace ImageToCard {

const char *const kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                               "Chrome/91.0.4472.124 Safari/537.36";

namespace {

// Reads strictly: a number, a boolean, null, a missing key and a map that is no object all give
// "". Callers therefore treat "" as "not set".
QString textOf(const Json &map, const char *key) {
    const auto it = map.is_object() ? map.find(key) : map.end();
    return it != map.end() && it->is_string() ? toQString(it->get_ref<const std::string &>()) : QString();
}

// A value's text form: text as is, anything else as JSON; "" when absent or null.
QString textForm(const Json &map, const char *key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return {};
    // Keeps a field the model answered with another JSON type: 25 becomes "25" and a list becomes
    // its JSON text instead of being lost.
    return it->is_string() ? toQString(it->get_ref<const std::string &>()) : toQString(it->dump());
}

QString promptChoice(const QString &key, const QString &builtIn) {
    return PromptOverrides::resolveExpanding(PromptOverrides::loadOrEmpty(), key, builtIn);
}

// The service's one-shot answer; the service is disposed whatever happens.
// A service over the configuration's endpoint (the keys name where spec, key and address
// are read, first found wins) whose requests carry these extra parameters on every protocol.
std::unique_ptr<AIService> serviceFor(const Json &config, std::initializer_list<const char *> specKeys,
                                      std::initializer_list<const char *> keyKeys,
                                      std::initializer_list<const char *> urlKeys, Json params, const QString &model) {
    using namespace AIServiceFactory;
    const AIApiSpec spec = parseApiSpec(configValue(config, specKeys, QStringLiteral("openai")));
    const QString key = configValue(config, keyKeys);
    // The fallback address depends on the protocol, so the spec has to be parsed before this line.
    const QString base = normalizeBaseUrl(configValue(config, urlKeys, defaultBaseUrl(spec)));
    return createServiceInstance(spec, key, base, std::move(params), model);
}

// Owns the service, which therefore stays alive in the coroutine's frame while the request is
// pending.
QCoro::Task<QString> complete(std::unique_ptr<AIService> service, AIChatRequest request) {
    // The exception is parked here so that success and failure share the one dispose call below;
    // rethrowing it afterwards keeps its original type for the caller.
    std::exception_ptr failure;
    QString content;
    try {
        const AIChatResponse response = co_await service->createChatCompletion(std::move(request));
        content = response.content;
    } catch (...) {
        failure = std::current_exception();
    }
    service->dispose();
    if (failure) std::rethrow_exception(failure);
    co_return content;
}

} // namespace

// Missing or non-text arguments become empty strings, which createRoleMap reads as "not given".
Inputs Inputs::fromArguments(const Json &arguments) {
    Inputs in;
    in.localPicturePath = textOf(arguments, "localPicturePath");
    in.pictureUrl = textOf(arguments, "pictureUrl");
    in.sourcePageUrl = textOf(arguments, "sourcePageUrl");
    in.pageContextText = textOf(arguments, "pageContextText");
    return in;
}

QString refererOf(const QString &sourcePageUrl) {
    const QUrl url(sourcePageUrl);
    // Text without a scheme or host, such as "gallery/12", comes back unchanged.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return sourcePageUrl;
    QString out = url.scheme() + QStringLiteral("://") + url.host();
    // QUrl reports -1 when the address names no port, so a default port is not written out.
    if (url.port() >= 0) out += QLatin1Char(':') + QString::number(url.port());
    return out;
}

QString pictureMimeType(const QByteArray &bytes) {
    if (bytes.startsWith("\x89PNG\r\n\x1a\n")) return QStringLiteral("image/png");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) return QStringLiteral("image/gif");
    // RIFF is a container shared with other formats such as WAV: bytes 0 to 3 hold "RIFF", 4 to 7
    // a size and 8 to 11 the actual format, hence the minimum of 12 bytes and the second
    // comparison.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

QCoro::Task<Json> activeConfig(StorageService &storage) {
    const Json configs = co_await storage.apiConfigs().getApiConfigs();
    // Callers recognise "no configuration" by the empty object, so a missing or empty list is not
    // an error here.
    if (!configs.is_array() || configs.empty()) co_return Json::object();
    // The flag must be the text "true"; a JSON boolean reads as "" through textOf and does not
    // match. With several active entries the first one wins.
    for (const Json &config : configs)
        if (config.is_object() && textOf(config, "isActive") == QLatin1String("true")) co_return config;
    co_return configs.front().is_object() ? configs.front() : Json::object();
}

QCoro::Task<bool> hasVisionModel(StorageService &storage) {
    try {
        const Json config = co_await activeConfig(storage);
        // Without any configuration activeConfig gives {}, which reads as an empty model name and
        // so as false.
        co_return !textOf(config, "visionModel").isEmpty();
    } catch (const std::exception &) {
        co_return false;
    }
}

QString summaryFallback(const QString &pageContextText) {
    return L("根据网页信息：", "Generate role description from web info: ") + pageContextText;
}

QCoro::Task<QString> summarise(StorageService &storage, QString pageContextText) {
    const Json config = co_await activeConfig(storage);
    if (config.empty()) throw std::runtime_error("no API configuration");
    Json values = Json::object();
    values["image_context"] = fromQString(pageContextText);
    const QString prompt = PromptTemplates::evalWithConditions(
        promptChoice(QStringLiteral("imageContextSummaryPrompt"), PromptTemplates::current().imageContextSummaryPrompt()),
        values);
    AIChatRequest request;
    request.messages.append(AIMessage{AIMessageRole::user, prompt, std::nullopt});
    // Falls back step by step: the summary model, the chat model, then a fixed name, so the
    // request is sent with a model name even from a sparse configuration.
    QString model = textOf(config, "summaryModel");
    if (model.isEmpty()) model = textOf(config, "chatModel");
    if (model.isEmpty()) model = QStringLiteral("gpt-3.5-turbo");
    request.model = model;
    Json extras = Json::object();
    extras["max_tokens"] = 300;
    request.extras = extras;
    request.temperature = 0.7;
    // Copied from the request's extras so that the token limit is the same in both places; the
    // temperature is added only to the service's parameters because the request has its own field
    // for it.
    Json params = extras;
    params["temperature"] = 0.7;
    // Each setting falls back on its own: a configuration with a summaryApiUrl but no
    // summaryApiKey uses that address with the general apiKey.
    std::unique_ptr<AIService> service = serviceFor(config, {"summaryApiSpec", "apiSpec"}, {"summaryApiKey", "apiKey"},
                                                    {"summaryApiUrl", "apiBaseUrl"}, std::move(params), model);
    const QString answer = co_await complete(std::move(service), std::move(request));
    co_return answer.trimmed();
}

Json roleMapFromAnswer(const QString &answer, const QString &importedImage) {
    const QString cleaned = MarkdownUtils::cleanCodeBlocks(answer.trimmed()).trimmed();
    QString error;
    const std::optional<Json> parsed = parseOutsideJson(cleaned, OutsideJson::kMaxTextBytes, &error);
    if (!parsed) throw std::runtime_error(error.isEmpty() ? "The answer is not JSON" : error.toStdString());
    if (!parsed->is_object())
        throw std::runtime_error(L("回答不是 JSON 对象", "The answer is not a JSON object").toStdString());
    Json role = Json::object();
    QString name = textForm(*parsed, "name");
    // textForm gives "" for an absent, a null and an empty name alike, so the answer is looked at
    // again: null or absent becomes the unnamed label, while "" stays empty. contains has to come
    // first, because operator[] on a const object requires the key to exist.
    if (!parsed->contains("name") || (*parsed)["name"].is_null()) name = L("未命名角色", "Unnamed Role");
    role["name"] = fromQString(name);
    // The card's field names change here to the role map's: description becomes desp, and
    // first_mes below becomes first_message.
    role["desp"] = fromQString(textForm(*parsed, "description"));
    role["personality"] = fromQString(textForm(*parsed, "personality"));
    role["scenario"] = fromQString(textForm(*parsed, "scenario"));
    role["first_message"] = fromQString(textForm(*parsed, "first_mes"));
    role["mes_example"] = fromQString(textForm(*parsed, "mes_example"));
    role["imported_image"] = fromQString(importedImage);
    return role;
}

QString createFailureText(const QString &error) {
    QString text = error;
    // Removes the prefix wherever it occurs: "Exception: a: Exception: b" becomes "a: b".
    text.remove(QStringLiteral("Exception: "));
    return L("创建角色失败: ", "Create role failed: ") + redactSecrets(text);
}

QCoro::Task<Json> createRoleMap(StorageService &storage, Inputs inputs, QString description) {
    const Json config = co_await activeConfig(storage);
    // Settled before the picture is touched, so a missing vision model costs no file read or
    // download. An empty configuration ends in the same message as one without a vision part.
    const std::optional<Json> vision = config.empty() ? std::nullopt : visionConfig(config);
    if (!vision) throw std::runtime_error(L("未找到有效的视觉模型配置", "No valid vision model config").toStdString());

    QByteArray bytes;
    // A local file wins when both sources are given; the picture address is then not requested.
    if (!inputs.localPicturePath.isEmpty()) {
        QFile file(inputs.localPicturePath);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(
                (L("无法读取图片: ", "Cannot read the picture: ") + file.errorString()).toStdString());
        bytes = file.readAll();
    } else if (!inputs.pictureUrl.isEmpty()) {
        HttpHeaderList headers;
        headers.append(std::pair<QByteArray, QByteArray>(QByteArrayLiteral("User-Agent"), QByteArray(kUserAgent)));
        if (!inputs.sourcePageUrl.isEmpty())
            headers.append(std::pair<QByteArray, QByteArray>(QByteArrayLiteral("Referer"),
                                                             refererOf(inputs.sourcePageUrl).toUtf8()));
        try {
            const HttpResponse response = co_await CardHubHttp::get(inputs.pictureUrl, CardHubHttp::kDownloadBytes,
                                                                    std::move(headers));
            bytes = response.body;
        } catch (const std::exception &e) {
            // Wrapped again so that the user's message says which step failed, with the cause
            // behind it.
            throw std::runtime_error(
                (L("下载图片失败: ", "Download image failed: ") + QString::fromUtf8(e.what())).toStdString());
        }
    } else {
        throw std::runtime_error(L("没有可用的图片数据", "No available image data").toStdString());
    }

    Json values = Json::object();
    // A blank description leaves the key out instead of setting it to "", so the template's
    // conditions see no value at all.
    if (const QString text = description.trimmed(); !text.isEmpty()) values["user_description"] = fromQString(text);
    const QString prompt = PromptTemplates::evalWithConditions(
        promptChoice(QStringLiteral("imageToCharacterPrompt"), PromptTemplates::current().imageToCharacterPrompt()),
        values);

    QString imported = inputs.localPicturePath;
    // Decided by the address, not by where the bytes came from: with both sources given, the local
    // file's bytes are copied too. With only a local path the role points at that file itself.
    if (!inputs.pictureUrl.isEmpty()) {
        // A unique name: two pages at the same millisecond keep their own pictures.
        const QString folder = DataRoot::temporaryRoot();
        StorageFiles::ensureFolder(folder);
        qint64 ms = Clock::nowMillis();
        QString path;
        // If temp_character_1000.jpg exists, the next try is temp_character_1001.jpg. There is no
        // co_await between this check and the write, so another coroutine on the same thread
        // cannot take the name in between.
        do {
            path = folder + QStringLiteral("/temp_character_%1.jpg").arg(ms++);
        } while (QFile::exists(path));
        StorageFiles::writeAtomically(path, bytes);
        imported = path;
    }

    AIChatRequest request;
    // The picture travels inside the message as a data URL. Its type comes from the bytes, since
    // the .jpg name above is given to every format; base64 makes it about a third larger, so 3 MB
    // is sent as 4 MB.
    request.messages.append(AIMessage{AIMessageRole::user, prompt,
                                      QStringList{QStringLiteral("data:") + pictureMimeType(bytes) +
                                                  QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64())}});
    QString model = textOf(*vision, "chatModel");
    if (model.isEmpty()) model = textOf(*vision, "visionModel");
    if (model.isEmpty()) model = QStringLiteral("gpt-4o");
    request.model = model;
    Json extras = Json::object();
    extras["max_tokens"] = 1000;
    request.extras = extras;
    std::unique_ptr<AIService> service = serviceFor(*vision, {"apiSpec"}, {"apiKey"}, {"apiBaseUrl"}, extras, model);
    const QString answer = co_await complete(std::move(service), std::move(request));
    co_return roleMapFromAnswer(answer, imported);
}

QCoro::Task<> saveRole(StorageService &storage, Json role) {
    // The lambda may hold role by reference because role lives in this coroutine's frame, which
    // stays in place while the update is awaited.
    co_await RoleLibrary::updateStored(storage, [&role](std::vector<Json> &roles) {
        // The editor gives a new role a new id; a role of the same name that it replaces
        // keeps the stored one, so chats and moments of that role still find it.
        const QString id = textOf(role, "id");
        const QString name = textOf(role, "name");
        const auto byId = std::find_if(roles.begin(), roles.end(), [&](const Json &r) { return textOf(r, "id") == id; });
        if (byId == roles.end()) {
            // Reached only when no stored id matches. A new role with id "9" named "Ann" takes
            // over id "3" if a stored "Ann" has it, and must do so before putAdded runs. Names are
            // compared exactly, including case.
            const auto byName = std::find_if(roles.begin(), roles.end(),
                                             [&](const Json &r) { return r.is_object() && textOf(r, "name") == name; });
            if (byName != roles.end() && byName->contains("id")) role["id"] = (*byName)["id"];
        }
        RoleLibrary::putAdded(roles, role);
        return true;
    });
}

} // namespace ImageToCard
