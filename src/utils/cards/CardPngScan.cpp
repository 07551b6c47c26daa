/*
 * Searches the bytes of a PNG for an embedded card in passes of falling priority and stops at the
 * first card that decodes. The chunk walk is made once and shared by the passes, and text chunks
 * are gathered only when the EXIF pass finds nothing. Scanning changes no card: it only raises a
 * flag for the V3 note, and adding the note is a separate call.
 */
#include "utils/cards/CardPngScan.h"

#include "l10n/L.h"
#include "utils/cards/CardJson.h"
#include "utils/cards/CardReader.h"
#include "utils/cards/ExifReader.h"
#include "utils/cards/PngChunks.h"
#include "utils/cards/PngProcessor.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <vector>

namespace CardPngScan {

namespace {

bool mentionsCard(const QString &text) {
    return text.contains(QLatin1String("chara")) || text.contains(QLatin1String("persona"));
}

std::optional<Json> exifPass(QByteArrayView bytes, const PngChunks::Walk &walk) {
    for (const PngChunks::Chunk &chunk : walk.chunks) {
        if (!chunk.isType("eXIf")) continue;
        const auto texts = ExifReader::textValues(PngChunks::dataOf(bytes, chunk));
        if (!texts) return std::nullopt;
        // A value that mentions a card but fails to decode does not end the pass; the next value
        // is tried.
        for (const QString &text : *texts)
            if (mentionsCard(text))
                if (auto card = CardJson::decodeEmbedded(text.toLatin1())) return card;
        return std::nullopt; // only the first eXIf chunk counts
    }
    return std::nullopt;
}

// The text is a view, not a copy, so the scanned bytes must outlive the list.
struct TextChunk {
    QString keyword;
    QByteArrayView text;
};

std::vector<TextChunk> textChunks(QByteArrayView bytes, const PngChunks::Walk &walk) {
    std::vector<TextChunk> out;
    for (const PngChunks::Chunk &chunk : walk.chunks) {
        const auto entry = PngChunks::textEntry(bytes, chunk);
        if (!entry) continue;
        const QString keyword = QString::fromLatin1(entry->keyword);
        auto same = std::find_if(out.begin(), out.end(), [&](const TextChunk &t) { return t.keyword == keyword; });
        // Chunks with the keywords chara, ccv3, chara give two entries: chara with the text of its
        // second chunk, then ccv3.
        if (same != out.end()) same->text = entry->text;
        else out.push_back({keyword, entry->text});
    }
    return out;
}

} // namespace

Result scan(QByteArrayView bytes) {
    Result result;
    try {
        if (!PngProcessor::isDecodablePng(bytes)) return result;
        result.decodes = true;
        const PngChunks::Walk walk = PngChunks::walk(bytes);
        if ((result.card = exifPass(bytes, walk))) return result;

        const std::vector<TextChunk> texts = textChunks(bytes, walk);
        bool brokenV3 = false;
        for (const TextChunk &t : texts) {
            if (t.keyword != QLatin1String("ccv3")) continue;
            if ((result.card = CardJson::decodeEmbedded(t.text))) return result;
            // The flag matters only if the next pass finds a card. That pass cannot retry this
            // chunk, as "ccv3" contains neither of its words.
            brokenV3 = true;
        }
        for (const TextChunk &t : texts) {
            if (!mentionsCard(t.keyword)) continue;
            if (auto card = CardJson::decodeEmbedded(t.text)) {
                // The shape must be read before the card is moved out on the next line.
                result.needsV3Note = brokenV3 && CardReader::shapeOf(*card) == CardReader::Shape::V2;
                result.card = std::move(card);
                return result;
            }
        }
    } catch (const std::exception &e) {
        // Whatever was set before the throw is still returned, so decodes may be true without a
        // card.
        qWarning().noquote() << "CardPngScan - the scan failed:" << e.what();
    }
    return result;
}

QCoro::Task<Result> scanAsync(QByteArray bytes) {
    if (bytes.size() <= PngProcessor::kWorkerThreshold) co_return scan(bytes);
    // The future is made outside the awaited expression (see PngProcessor).
    QFuture<Result> work = QtConcurrent::run([bytes] { return scan(bytes); });
    co_return co_await work;
}

QString v3Note() {
    return L("注意：这是一个 Character Card V3 角色卡，但目前以 V2 格式加载。请使用支持 V3 格式的应用程序以获得完整功能。",
             "Note: This is a Character Card V3 role card, but currently loaded as a V2 format. Please use an "
             "application that supports V3 format to get full functionality.");
}

void appendV3Note(Json &card, const QString &note) {
    const auto data = card.find("data");
    if (data == card.end() || !data->is_object()) return;
    const auto notes = data->find("creator_notes");
    std::string old;
    // Missing or null notes leave the old text empty, so the field then begins with the two line
    // breaks.
    if (notes != data->end() && notes->is_string()) old = notes->get<std::string>();
    else if (notes != data->end() && !notes->is_null()) return; // left for the reader to refuse
    (*data)["creator_notes"] = old + "\n\n" + fromQString(note);
}

} // namespace CardPngScan
