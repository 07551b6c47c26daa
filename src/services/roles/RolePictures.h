#pragma once
// Pictures of a role: the editor's own copies in the documents folder ("avatar_" and
// "background_" + epoch milliseconds + ".jpg"), the AI avatar through the configuration's
// image model, and the failure texts of these steps.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <stdexcept>

// A failure the role editor raises itself; its toast text reads "Exception: " + message.
class RoleError : public std::runtime_error {
public:
    explicit RoleError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

namespace RolePictures {

// folder + "/" + prefix + epoch ms + suffix, the milliseconds counted up until the name is free.
QString freeFileName(const QString &folder, const QString &prefix, const QString &suffix);
// Copies a file byte for byte to a new "<prefix><ms>.jpg" directly in the documents folder
// and answers the copy's path; throws on failure.
QString copyToDocuments(const QString &source, const QString &prefix);

// The first configuration whose `isActive` is "true", else the first, else an empty map.
Json activeConfig(const Json &configs);
bool hasImageModel(const Json &config);

// The text of a failure for a toast after a fixed prefix (redacted).
QString errorText(const std::exception &e);

// Largest image download.
constexpr qint64 kMaxImageBytes = 20LL * 1024 * 1024;

// One image-creation request (`prompt`, `model`, `size`) with the active configuration; the
// picture is written to a new "generated_avatar_<ms>.jpg" in the temporary folder, whose path
// is answered. A `url` is downloaded (http or https only, size-limited); inline `b64_json`
// data is decoded. Throws RoleError for a missing model, key or picture.
QCoro::Task<QString> generateAvatar(Json config, QString prompt, QString size);

// The toast of a failed generation: the key message for an "invalid token" error, else
// "Generate image failed: " + the error text.
QString generateFailureToast(const QString &errorText);

} // namespace RolePictures
