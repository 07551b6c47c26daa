/*
 * Cuts a body that arrives in arbitrary pieces into lines and turns each data line into a handler
 * call. feed scans for line ends and keeps an unfinished tail in m_partial for the next piece;
 * finish hands over the tail that is left at the end. Once the handler declines or a line is too
 * long, the reader stays stopped and later calls return Stopped without reading.
 */
#include "services/http/SseReader.h"

#include <cstring>
#include <utility>

SseReader::SseReader(qint64 maxLineBytes) : m_maxLine(maxLineBytes) {}

SseReader::Status SseReader::feed(QByteArrayView bytes, const Handler &onData) {
    if (m_stopped) return Status::Stopped;
    const char *p = bytes.data();
    const char *const end = p + bytes.size();
    // An LF that opens this piece completes a CRLF split between pieces. Taken as a line of its
    // own it would be a blank line and clear m_event. An empty piece leaves the flag set.
    if (m_skipLf && p < end) {
        if (*p == '\n') ++p;
        m_skipLf = false;
    }
    while (p < end) {
        const char *q = p;
        while (q < end && *q != '\n' && *q != '\r') ++q;
        if (q == end) {
            // Checked before appending, so m_partial never grows past the limit even when no line
            // end comes.
            if (m_partial.size() + (end - p) > m_maxLine) {
                m_stopped = true;
                return Status::LineTooLong;
            }
            m_partial.append(p, end - p);
            break;
        }
        bool keepGoing;
        if (m_partial.isEmpty()) {
            if (q - p > m_maxLine) {
                m_stopped = true;
                return Status::LineTooLong;
            }
            keepGoing = line(QByteArrayView(p, q - p), onData);
        } else {
            if (m_partial.size() + (q - p) > m_maxLine) {
                m_stopped = true;
                return Status::LineTooLong;
            }
            m_partial.append(p, q - p);
            // The handler's view points into m_partial, which may therefore be cleared only after
            // the call.
            keepGoing = line(QByteArrayView(m_partial), onData);
            m_partial.clear();
        }
        if (*q == '\r') {
            if (q + 1 < end) {
                if (q[1] == '\n') ++q;
            } else {
                m_skipLf = true;
            }
        }
        p = q + 1;
        if (!keepGoing) {
            m_stopped = true;
            return Status::Stopped;
        }
    }
    return Status::Ok;
}

SseReader::Status SseReader::finish(const Handler &onData) {
    if (m_stopped) return Status::Stopped;
    if (!m_partial.isEmpty()) {
        const QByteArray last = std::exchange(m_partial, {});
        if (!line(QByteArrayView(last), onData)) {
            m_stopped = true;
            return Status::Stopped;
        }
    }
    return Status::Ok;
}

bool SseReader::line(QByteArrayView text, const Handler &onData) {
    if (text.isEmpty()) {
        m_event.clear();
        return true;
    }
    if (text.front() == ':') return true;
    const qsizetype colon = text.indexOf(':');
    const QByteArrayView field = colon < 0 ? text : text.first(colon);
    QByteArrayView value = colon < 0 ? QByteArrayView() : text.sliced(colon + 1);
    if (!value.isEmpty() && value.front() == ' ') value = value.sliced(1);
    if (field == "data") {
        ++m_dataLines;
        const bool go = onData(QByteArrayView(m_event), value);
        // An event name serves one data line: a second data line after the same event line gets an
        // empty name.
        m_event.clear();
        return go;
    }
    if (field == "event") m_event = value.toByteArray();
    else if (field != "id" && field != "retry") ++m_foreignLines;
    return true;
}
