/*
 * Cuts clamped ranges out of an audio buffer held in memory.
 */
#include "services/voice/ByteStreamAudioSource.h"

#include <algorithm>

ByteStreamAudioSource::ByteStreamAudioSource(QByteArray bytes) : m_bytes(std::move(bytes)) {}

ByteStreamAudioSource::Range ByteStreamAudioSource::request(std::optional<qint64> start, std::optional<qint64> end) const {
    const qint64 length = m_bytes.size();
    const qint64 from = std::clamp<qint64>(start.value_or(0), 0, length);
    // The lower bound is from, so the length is never negative: of 10 bytes, (4, 20) gives 6 bytes
    // at 4 and (8, 3) gives none at 8.
    const qint64 to = std::clamp<qint64>(end.value_or(length), from, length);
    Range range;
    range.sourceLength = length;
    range.contentLength = to - from;
    range.offset = from;
    range.data = m_bytes.mid(from, to - from);
    range.contentType = QStringLiteral("audio/mpeg");
    return range;
}
