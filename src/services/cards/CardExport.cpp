/*
 * Builds a character card from the role editor's fields and exports it as JSON or inside a PNG. On
 * the PNG road, pngOf turns the picked picture into PNG bytes, embed puts the card in, and only
 * then does exportPng choose a path and write, so a picture that fails leaves no file behind.
 * avatarCard shares the first two steps but hands the bytes back unwritten. Read errors and codec
 * errors become RoleError here, while folder and write errors pass through as thrown.
 */
#include "services/cards/CardExport.h"

#include "core/SafePath.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "services/roles/RoleEditorState.h"
#include "services/roles/RolePictures.h"
#include "services/storage/StorageFiles.h"
#include "utils/cards/CardReader.h"
#include "utils/cards/PngChunks.h"
#include "utils/cards/PngProcessor.h"
#include "utils/files/FileNameUtils.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QImage>
#include <QtConcurrent/QtConcurrentRun>

namespace CardExport {

namespace {

// Decodes a picture and encodes it as PNG; an empty result when it does not decode.
QByteArray reencode(const QByteArray &bytes) {
    QImage image;
    if (!image.loadFromData(bytes)) return {};
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // A failed encode gives the same empty result as a failed decode, so the caller has only
    // isEmpty() to test.
    if (!image.save(&buffer, "PNG")) return {};
    return out;
}

// A picture of up to and including kWorkerThreshold bytes is converted on the calling thread; a
// larger one goes to the thread pool so that the caller's thread is not held up.
QCoro::Task<QByteArray> reencodeAsync(QByteArray bytes) {
    if (bytes.size() <= PngProcessor::kWorkerThreshold) co_return reencode(bytes);
    // The future is made outside the awaited expression (see PngProcessor).
    QFuture<QByteArray> work = QtConcurrent::run([bytes] { return reencode(bytes); });
    co_return co_await work;
}

QByteArray readPicture(const QString &path) {
    try {
        return StorageFiles::readAll(path);
    } catch (const std::exception &e) {
        throw RoleError(QString::fromUtf8(e.what()));
    }
}

// The co_await has to stay inside the try: the task's exception surfaces where it is awaited, so
// returning the bare task would carry a CardCodecError past this catch. Other exception types pass
// through unchanged.
QCoro::Task<QByteArray> embed(QByteArray png, Json card, QString path) {
    try {
        co_return co_await PngProcessor::embedJsonInPngAsync(std::move(png), std::move(card), std::move(path));
    } catch (const CardCodecError &e) {
        throw RoleError(e.message());
    }
}

} // namespace

// Copies the raw editor values; nothing is trimmed or checked here, that is left to CardWriter.
Json cardOf(const RoleEditorState &s) {
    CardWriter::Fields f;
    f.name = s.name;
    f.description = s.desp;
    f.personality = s.personality;
    f.scenario = s.scenario;
    f.firstMes = s.firstMessage;
    f.mesExample = s.mesExample;
    f.creatorNotes = s.creatorNotes;
    f.systemPrompt = s.systemPrompt;
    f.postHistoryInstructions = s.postHistoryInstructions;
    f.greetings = s.greetings;
    return CardWriter::writeCard(f);
}

QString freeExportPath(const QString &name, const QString &extension) {
    const QString folder = DataRoot::documentsRoot();
    StorageFiles::ensureFolder(folder);
    qint64 ms = Clock::nowMillis();
    QString path;
    do {
        // The whole name is sanitised, extension included. With name "Mia" and ms 1000 the first
        // try is "Mia_1000.json"; if that exists, the next is "Mia_1001.json".
        path = safeChildPath(
            folder, FileNameUtils::sanitizeFileName(name + QLatin1Char('_') + QString::number(ms++) + extension));
    } while (QFileInfo::exists(path));
    return path;
}

QString exportJson(const Json &card, const QString &name) {
    const QString path = freeExportPath(name, QStringLiteral(".json"));
    StorageFiles::writeAtomically(path, QByteArray::fromStdString(card.dump()));
    return path;
}

QCoro::Task<QByteArray> pngOf(QString path, Picture kind) {
    QByteArray bytes = readPicture(path);
    // The content is tested before the name, so a PNG called "photo.jpg" is returned untouched and
    // not encoded again.
    if (PngChunks::hasSignature(bytes)) co_return bytes;
    const QString lower = path.toLower();
    const bool avatar = kind == Picture::Avatar;
    // The dot is looked for in the file name alone, so "/my.pics/photo" has no extension, while
    // "/my.pics/Photo.JPG" gives "jpg".
    const QString extension = QFileInfo(lower).fileName().contains(QLatin1Char('.'))
                                  ? lower.mid(lower.lastIndexOf(QLatin1Char('.')) + 1)
                                  : QString();
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg")) {
        QByteArray png = co_await reencodeAsync(std::move(bytes));
        if (png.isEmpty())
            throw RoleError(avatar ? L("无法解码头像图片", "Cannot decode avatar image")
                                   : L("无法解码图片文件", "Cannot decode image file"));
        co_return png;
    }
    if (extension == QLatin1String("png")) co_return bytes;
    if (avatar) throw RoleError(L("不支持的头像图片格式: ", "Unsupported avatar image format: ") + extension);
    throw RoleError(L("不支持的图片格式，请选择PNG或JPG文件", "Unsupported image format, please select PNG or JPG file"));
}

QCoro::Task<QString> exportPng(Json card, QString name, QString backgroundPath) {
    if (backgroundPath.isEmpty()) throw RoleError(L("请先选择背景图片", "Please select background image first"));
    QByteArray png = co_await pngOf(backgroundPath, Picture::Background);
    const QByteArray out = co_await embed(std::move(png), std::move(card), backgroundPath);
    // The path is chosen after the awaits, right before the write, so the check for a free name is
    // still fresh.
    const QString path = freeExportPath(name, QStringLiteral(".png"));
    StorageFiles::writeAtomically(path, out);
    co_return path;
}

QCoro::Task<QByteArray> avatarCard(Json card, QString avatarPath) {
    QByteArray png = co_await pngOf(avatarPath, Picture::Avatar);
    co_return co_await embed(std::move(png), std::move(card), avatarPath);
}

QString suggestedAvatarName(const QString &name) {
    return name + QStringLiteral("_avatar_") + QString::number(Clock::nowMillis()) + QStringLiteral(".png");
}

} // namespace CardExport
