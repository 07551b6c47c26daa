#pragma once
// Incremental reader of server-sent events over raw body bytes.
//
// Lines end at LF, CRLF or CR (also when the CR and the LF arrive in different pieces).
// Only complete lines are handed on, so a UTF-8 character split between two pieces arrives
// whole. "data:" lines are payloads, one per line, with one optional space after the colon
// dropped; "event:" names the following data line; lines starting with ":" are comments;
// other fields are ignored. Each byte is scanned once; a line that lies inside one piece is
// handed on without copying.

#include <QByteArray>
#include <QByteArrayView>
#include <functional>

class SseReader {
public:
    // Called for each data line: the event name given by the "event:" line before it (empty
    // when none) and the payload bytes (UTF-8). Return false to stop reading.
    using Handler = std::function<bool(QByteArrayView event, QByteArrayView data)>;

    enum class Status { Ok, Stopped, LineTooLong };

    explicit SseReader(qint64 maxLineBytes);

    // Reads one more piece of the body.
    Status feed(QByteArrayView bytes, const Handler &onData);
    // The body ended: a last line without a line end still counts.
    Status finish(const Handler &onData);

    qint64 dataLineCount() const { return m_dataLines; }
    // Lines that are neither blank, comments nor event-stream fields (a body that is no
    // event stream at all, for example a JSON or HTML reply).
    qint64 foreignLineCount() const { return m_foreignLines; }
    qint64 maxLineBytes() const { return m_maxLine; }

private:
    bool line(QByteArrayView text, const Handler &onData);

    QByteArray m_partial;
    QByteArray m_event;
    qint64 m_maxLine;
    qint64 m_dataLines = 0;
    qint64 m_foreignLines = 0;
    bool m_skipLf = false; // the last piece ended with CR: a leading LF belongs to it
    bool m_stopped = false;
};
