/*
 * Sorts a browser download by kind, tells character cards from other JSON, unpacks the page's
 * download message and writes the bytes to disk. Recognising a card and requiring its data object
 * are separate steps, so a versioned card can pass the first and still be refused by the second
 * with DownloadError. The two save functions share one path: make the folder, ask for a free file
 * name, then write atomically. They differ in naming and lifetime, as the documents file stays
 * while the temporary picture is tied to the returned holder.
 */
#include "services/browser/DownloadedData.h"

#include "core/OutsideJson.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "services/browser/BrowserDownload.h"
#include "services/browser/DownloadNames.h"
#include "services/storage/StorageFiles.h"
#include "utils/cards/CardJson.h"

#include <QDir>
#include <QStringDecoder>

namespace DownloadedData {

Kind kindOf(const QString &fileName, const QString &mediaType) {
    const QString name = fileName.toLower();
    // The media type is searched, not compared whole, so "application/json; charset=utf-8" counts
    // as well. A file "a.png" sent with that type is Json.
    if (mediaType.contains(QStringLiteral("application/json"), Qt::CaseInsensitive) ||
        name.endsWith(QStringLiteral(".json")))
        return Kind::Json;
    if (mediaType.contains(QStringLiteral("image/png"), Qt::CaseInsensitive) || name.endsWith(QStringLiteral(".png")))
        return Kind::Png;
    return Kind::Other;
}

bool isCharacterCardJson(const Json &object) {
    if (!object.is_object()) return false;
    const auto spec = object.find("spec");
    if (spec != object.end() && spec->is_string()) {
        const std::string &text = spec->get_ref<const std::string &>();
        if (text == "chara_card_v2" || text == "chara_card_v3") return true;
    }
    // Reached also when `spec` is absent, not text or some other text; the two keys need only
    // exist, whatever their types.
    return object.contains("name") && object.contains("description");
}

std::optional<Json> cardObjectOf(const QByteArray &bytes) {
    // Strict UTF-8 first: a JSON text with a broken byte is saved as a file, not half read.
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)strict.decode(bytes);
    // The decoded text is thrown away, as only the error flag matters. Stateless makes a sequence
    // cut off at the end count as an error instead of waiting for more bytes.
    if (strict.hasError()) return std::nullopt;
    std::optional<Json> value = parseOutsideJson(bytes, BrowserDownload::kMaxBytes);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

QString noDataText() { return L("无效的角色卡：缺少 data 对象", "Invalid card: no data object"); }

void checkVersionedData(const Json &card) {
    const auto spec = card.find("spec");
    // A card without a known version in `spec` returns unchecked, since such cards may hold their
    // fields at the top level.
    if (spec == card.end() || !spec->is_string()) return;
    const std::string &text = spec->get_ref<const std::string &>();
    if (text != "chara_card_v2" && text != "chara_card_v3") return;
    const auto data = card.find("data");
    if (data == card.end() || !data->is_object()) throw DownloadError(noDataText());
}

Payload payloadOf(const Json &argument) {
    if (!argument.is_object()) throw DownloadError(L("下载数据不是对象", "Download data is not an object"));
    Payload out;
    // Absent and null both give none, so the defaults in Payload stay. A value that is not text is
    // used as its JSON text: the number 12 becomes "12".
    const auto textOf = [&argument](const char *key) -> std::optional<QString> {
        const auto it = argument.find(key);
        if (it == argument.end() || it->is_null()) return std::nullopt;
        if (it->is_string()) return toQString(it->get_ref<const std::string &>());
        return toQString(it->dump());
    };
    // The length is tested before decoding, so an oversized text costs no second buffer. With a
    // limit of 300 bytes, (300 / 3 + 1) * 4 + 4 allows 408 characters, a little above the 400 that
    // 300 bytes need.
    if (const std::optional<QString> data = textOf("data")) {
        // A base64 text longer than the limit's encoding cannot decode within it.
        if (data->size() > (BrowserDownload::maxBytes() / 3 + 1) * 4 + 4)
            throw DownloadError(BrowserDownload::tooLargeText());
        const std::optional<QByteArray> bytes = CardJson::decodeBase64(data->toLatin1());
        if (!bytes) throw DownloadError(L("数据不是有效的 Base64", "Data is not valid Base64"));
        out.bytes = *bytes;
    }
    if (const std::optional<QString> name = textOf("filename")) out.fileName = *name;
    if (const std::optional<QString> type = textOf("mimeType")) out.mediaType = *type;
    return out;
}

QString saveToDocuments(const QByteArray &bytes, const QString &fileName) {
    const QString folder = DataRoot::documentsRoot();
    QDir().mkpath(folder);
    // The name is cleaned before the search for a free path, so that search sees the name really
    // written and separators in the given name cannot choose another folder.
    const QString path = DownloadNames::uniquePath(folder, DownloadNames::safeSaveName(fileName));
    StorageFiles::writeAtomically(path, bytes);
    return path;
}

TemporaryPng saveTemporaryPng(const QByteArray &bytes) {
    const QString folder = DataRoot::temporaryRoot();
    DataRoot::ensurePrivateFolder(folder);
    // TemporaryPng::isOwnName recognises this form when leftovers are removed, so the two must
    // change together.
    const QString name = QString::number(Clock::nowMillis()) + QStringLiteral(".png");
    const QString path = DownloadNames::uniquePath(folder, name);
    StorageFiles::writeAtomically(path, bytes);
    return TemporaryPng(path);
}

} // namespace DownloadedData
