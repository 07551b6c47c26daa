#pragma once
// The role editor's card exports: the V2 card of its current fields as a JSON file or
// embedded in a PNG of its background or avatar. Files go to the documents folder under
// sanitised names (name + "_" + epoch ms + extension; a taken millisecond takes the next),
// written atomically. Failures the exports raise themselves are RoleError.
#include "core/Json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

class RoleEditorState;

namespace CardExport {

// The V2 card of the editor's current fields (blank greetings left out, the rest trimmed).
Json cardOf(const RoleEditorState &state);

// FileNameUtils::sanitizeFileName(name + "_" + ms + extension) in the documents folder, the
// first free one from now.
QString freeExportPath(const QString &name, const QString &extension);

// Writes the compact card and answers the file's path.
QString exportJson(const Json &card, const QString &name);

// PNG bytes of a picture for a card: PNG bytes are taken as they are whatever the name;
// otherwise a name ending in ".jpg"/".jpeg" is decoded and encoded as PNG, one ending in
// ".png" is taken as it is (embedding then refuses it), and any other fails.
enum class Picture { Background, Avatar };
QCoro::Task<QByteArray> pngOf(QString path, Picture kind);

// The card embedded into the background picture, written; answers the file's path.
// Throws RoleError "Please select background image first" without a background.
QCoro::Task<QString> exportPng(Json card, QString name, QString backgroundPath);

// The card embedded into the avatar picture (the bytes; the caller asks where to save them).
QCoro::Task<QByteArray> avatarCard(Json card, QString avatarPath);

// name + "_avatar_" + ms + ".png" (not sanitised: the save dialog only suggests it).
QString suggestedAvatarName(const QString &name);

} // namespace CardExport
