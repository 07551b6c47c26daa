/*
 * Reads a character card out of a PNG's text chunks and writes one into them. Extraction and
 * embedding both walk the chunks, require the PNG structure and a full decode, and then go through
 * the chunks one by one. Extraction reports failure as an empty result, embedding as
 * CardCodecError. The Async forms call the same plain functions, directly for small inputs and on
 * a worker for larger ones. Embedding strips the chunks isCardKeyword names, so the new card is
 * the one a later extraction finds.
 */
#include "utils/cards/PngProcessor.h"

#include "utils/cards/CardJson.h"
#include "utils/cards/PngChunks.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QImage>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const char *kEmbedPrefix = "Failed to embed JSON in PNG: ";
const char *kInvalidPng = "Invalid PNG file";
constexpr char kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', char(0xAE), 0x42, 0x60, char(0x82)};

bool decodesFully(QByteArrayView bytes) {
    // Wraps the caller's memory without copying it; the view has to stay valid until the read is
    // over.
    QByteArray raw = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&raw);
    if (!buffer.open(QIODevice::ReadOnly)) return false;
    QImageReader reader(&buffer, "png");
    reader.setAutoTransform(false);
    QImage image;
    return reader.read(&image) && !image.isNull();
}

// Costs little next to a decode, so the callers test it first.
bool isStructurallyPng(const PngChunks::Walk &walk) {
    return walk.hasSignature && walk.endFound && !walk.chunks.isEmpty() && walk.chunks.first().isType("IHDR");
}

QByteArray embed(QByteArrayView bytes, const Json &card) {
    const PngChunks::Walk walk = PngChunks::walk(bytes);
    if (!isStructurallyPng(walk) || !decodesFully(bytes)) throw std::invalid_argument(kInvalidPng);
    const QByteArray cardChunk = PngChunks::createTextChunk(QByteArrayView("ccv3"),
                                                            QByteArrayView(CardJson::encodeEmbedded(card)));
    QByteArray out;
    // An upper bound: old chunks can drop out, and the IEND written is no longer than the one it
    // replaces.
    out.reserve(bytes.size() + cardChunk.size());
    out.append(PngChunks::signature());
    for (const PngChunks::Chunk &chunk : walk.chunks) {
        // textEntry gives none for chunks of other types, which then pass on to the checks below.
        if (const auto text = PngChunks::textEntry(bytes, chunk); text && PngProcessor::isCardKeyword(text->keyword))
            continue;
        if (chunk.isType("IEND")) {
            // Written in its one valid form: a file whose IEND alone was damaged still reads.
            out.append(cardChunk);
            out.append(kIend, sizeof kIend);
            break;
        }
        if (!PngChunks::crcMatches(bytes, chunk)) {
            // A reader skips an ancillary chunk it cannot trust; a critical one spoils the file.
            if (!chunk.isAncillary()) throw std::invalid_argument(kInvalidPng);
            continue;
        }
        // This span holds length, type, data and CRC, that is chunk.length + 12 bytes.
        out.append(bytes.sliced(chunk.offset, chunk.end() - chunk.offset));
    }
    return out;
}

} // namespace

// toStdString gives UTF-8, which message() decodes again, so non-ASCII text survives the trip
// through what().
CardCodecError::CardCodecError(const QString &message) : std::runtime_error(message.toStdString()) {}

bool PngProcessor::isCardKeyword(QByteArrayView keyword) {
    return keyword == QByteArrayView("chara") || keyword == QByteArrayView("ccv3") ||
           keyword.startsWith(QByteArrayView("chara-ext-asset_:"));
}

bool PngProcessor::isDecodablePng(QByteArrayView bytes) {
    return isStructurallyPng(PngChunks::walk(bytes)) && decodesFully(bytes);
}

std::optional<Json> PngProcessor::extractJsonFromPng(QByteArrayView bytes) {
    try {
        const PngChunks::Walk walk = PngChunks::walk(bytes);
        if (!isStructurallyPng(walk) || !decodesFully(bytes)) return std::nullopt;
        for (const PngChunks::Chunk &chunk : walk.chunks) {
            const auto text = PngChunks::textEntry(bytes, chunk);
            // A card chunk with empty text is passed over: an empty "chara" followed by a filled
            // "ccv3" yields the latter.
            if (!text || text->text.isEmpty()) continue;
            if (text->keyword != QByteArrayView("chara") && text->keyword != QByteArrayView("ccv3")) continue;
            // The first card chunk decides, valid or not.
            return CardJson::decodeEmbedded(text->text);
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "PngProcessor - extract failed:" << e.what();
    }
    return std::nullopt;
}

QByteArray PngProcessor::embedJsonInPng(QByteArrayView bytes, const Json &card, const QString &sourcePath) {
    try {
        return embed(bytes, card);
    } catch (const std::exception &e) {
        qWarning().noquote() << "PngProcessor - embedding into" << sourcePath << "failed:" << e.what();
        throw CardCodecError(QString::fromUtf8(kEmbedPrefix) + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<std::optional<Json>> PngProcessor::extractJsonFromPngAsync(QByteArray bytes) {
    // An input of exactly kWorkerThreshold bytes still runs here. The lambda below captures its
    // own QByteArray, so the view made from it refers to data that lives as long as the work.
    if (bytes.size() <= kWorkerThreshold) co_return extractJsonFromPng(bytes);
    // The future is made outside the awaited expression (temporaries there are not safe across
    // the suspension with this compiler).
    QFuture<std::optional<Json>> work = QtConcurrent::run([bytes] { return extractJsonFromPng(bytes); });
    co_return co_await work;
}

QCoro::Task<bool> PngProcessor::isDecodablePngAsync(QByteArray bytes) {
    if (bytes.size() <= kWorkerThreshold) co_return isDecodablePng(bytes);
    QFuture<bool> work = QtConcurrent::run([bytes] { return isDecodablePng(bytes); });
    co_return co_await work;
}

QCoro::Task<QByteArray> PngProcessor::embedJsonInPngAsync(QByteArray bytes, Json card, QString sourcePath) {
    if (bytes.size() <= kWorkerThreshold) co_return embedJsonInPng(bytes, card, sourcePath);
    // The failure crosses back as text.
    QFuture<std::pair<QByteArray, QString>> work = QtConcurrent::run(
        [bytes, card, sourcePath]() -> std::pair<QByteArray, QString> {
            try {
                return {embedJsonInPng(bytes, card, sourcePath), QString()};
            } catch (const CardCodecError &e) {
                return {QByteArray(), e.message()};
            }
        });
    auto result = co_await work;
    // An error text is not empty, since embedJsonInPng puts kEmbedPrefix in front; that is why an
    // empty second means success. The prefix is already in the text, so the error is rebuilt from
    // it unchanged.
    if (!result.second.isEmpty()) throw CardCodecError(result.second);
    co_return std::move(result.first);
}
