#pragma once
// The steps of turning a picture into a role: whether the active API configuration has a
// vision model, the role description written from the page text by the summary model, the
// vision model's card fields as the editor's role map, and the save into the role library.
// The image-to-card page runs them; nothing here touches a widget.
#include "core/Json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

class StorageService;

namespace ImageToCard {

struct Inputs {
    QString localPicturePath;
    QString pictureUrl;
    QString sourcePageUrl;
    QString pageContextText;

    static Inputs fromArguments(const Json &arguments);
};

// The User-Agent of the picture download.
extern const char *const kUserAgent;

// "scheme://host" of the source page (with the port when it has one); the whole address when
// it does not parse as one.
QString refererOf(const QString &sourcePageUrl);
// The picture's type by its bytes: "image/png", "image/jpeg", "image/gif", "image/webp";
// "image/jpeg" for anything else.
QString pictureMimeType(const QByteArray &bytes);

// The first configuration whose `isActive` is "true", else the first; {} without one.
QCoro::Task<Json> activeConfig(StorageService &storage);
// Whether the active configuration has a non-empty `visionModel` (false when unreadable).
QCoro::Task<bool> hasVisionModel(StorageService &storage);

// The role description from the page text through the summary model. Throws on any failure
// (the page then uses summaryFallback) and when there is no configuration.
QCoro::Task<QString> summarise(StorageService &storage, QString pageContextText);
// "Generate role description from web info: " / "根据网页信息：" + the text.
QString summaryFallback(const QString &pageContextText);

// The editor's role map from a model answer (fences unwrapped): name (text form, "Unnamed
// Role" / "未命名角色" when absent), desp, personality, scenario, first_message, mes_example,
// imported_image. Throws std::runtime_error when the answer is no JSON object.
Json roleMapFromAnswer(const QString &answer, const QString &importedImage);

// Creates the role map: the picture (file, else downloaded), the vision model's answer.
// Throws with the user's message ("No valid vision model config", "No available image data",
// "Download image failed: ...", the model's failure, the parser's error).
QCoro::Task<Json> createRoleMap(StorageService &storage, Inputs inputs, QString description);

// "Create role failed: " / "创建角色失败: " + the error without any "Exception: ".
QString createFailureText(const QString &error);

// Stores the saved role: the stored role with its `id`, else its name, is replaced in place
// (keeping that role's `id`), else the role is appended last.
QCoro::Task<> saveRole(StorageService &storage, Json role);

} // namespace ImageToCard
