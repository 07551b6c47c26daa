#pragma once
// Synthesised audio held in memory, read by the player in ranges. The bytes never change
// after construction, so the player's reading threads may share one source.

#include <QByteArray>
#include <QString>
#include <optional>

class ByteStreamAudioSource {
public:
    struct Range {
        qint64 sourceLength = 0;
        qint64 contentLength = 0;
        qint64 offset = 0;
        QByteArray data;
        QString contentType;
        bool rangeRequestsSupported = true;
    };

    explicit ByteStreamAudioSource(QByteArray bytes = {});

    // The bytes from start (inclusive, absent: 0) to end (exclusive, absent: the length), as
    // one chunk. Bounds beyond the bytes are clamped to them, and an end before the start gives
    // an empty range at the start.
    Range request(std::optional<qint64> start = std::nullopt, std::optional<qint64> end = std::nullopt) const;
    const QByteArray &bytes() const { return m_bytes; }
    qint64 length() const { return m_bytes.size(); }

private:
    QByteArray m_bytes;
};
