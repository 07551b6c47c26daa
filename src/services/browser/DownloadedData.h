#pragma once
// What a browser download is (a card in JSON, a PNG that may hold a card, or a plain file),
// the payload of the page's "downloadData" call, and saving into the documents folder.
#include "core/Json.h"
#include "services/browser/TemporaryPng.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace DownloadedData {

enum class Kind { Json, Png, Other };
// JSON when the media type names "application/json" or the name ends in ".json" (case-blind);
// else PNG for "image/png" or ".png"; else Other. The JSON test comes first.
Kind kindOf(const QString &fileName, const QString &mediaType);

// A spec "chara_card_v2" / "chara_card_v3" object, or one with both `name` and `description`.
bool isCharacterCardJson(const Json &object);
// The JSON object of a JSON download; none for bytes that are not strict UTF-8, not JSON
// (through parseOutsideJson, 64 MB) or not an object.
std::optional<Json> cardObjectOf(const QByteArray &bytes);
// Throws DownloadError "Invalid card: no data object" for a versioned card whose `data` is
// missing or no object.
void checkVersionedData(const Json &card);
QString noDataText();

// The page's "downloadData" argument {data: base64, filename, mimeType}.
struct Payload {
    QByteArray bytes;
    QString fileName = QStringLiteral("download");
    QString mediaType = QStringLiteral("application/octet-stream");
};
// Throws DownloadError for an argument that is not an object and for `data` that is not
// Base64 (or decodes past the download limit).
Payload payloadOf(const Json &argument);

// Writes the bytes under the documents root as DownloadNames::safeSaveName(fileName), never
// replacing a file ("x (1).json"); returns the path. Throws on a failed write.
QString saveToDocuments(const QByteArray &bytes, const QString &fileName);
// Writes a PNG card as "<epoch ms>.png" under the temporary root, for its import; the file
// goes with the answer (TemporaryPng). Throws on a failed write.
TemporaryPng saveTemporaryPng(const QByteArray &bytes);

} // namespace DownloadedData
