// The event-stream reader: the body read whole and read in pieces (cut where the first byte
// says) must give the same events, and a line over the limit must stop both alike.

#include "services/http/SseReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using Events = std::vector<std::pair<QByteArray, QByteArray>>;

struct Outcome {
    Events events;
    SseReader::Status status = SseReader::Status::Ok;
};

constexpr qint64 kMaxLine = 256;

Outcome read(QByteArrayView body, qsizetype step) {
    Outcome out;
    SseReader reader(kMaxLine);
    const auto handler = [&out](QByteArrayView event, QByteArrayView data) {
        out.events.emplace_back(event.toByteArray(), data.toByteArray());
        return true;
    };
    for (qsizetype at = 0; at < body.size(); at += step) {
        out.status = reader.feed(body.sliced(at, std::min(step, body.size() - at)), handler);
        if (out.status != SseReader::Status::Ok) return out;
    }
    out.status = reader.finish(handler);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const qsizetype step = 1 + data[0] % 17;
    const QByteArrayView body(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1));
    const Outcome whole = read(body, std::max<qsizetype>(body.size(), 1));
    const Outcome pieces = read(body, step);
    if (whole.status != pieces.status) std::abort();
    // A too long line ends the read where it is found, which pieces may find earlier.
    if (whole.status == SseReader::Status::Ok && whole.events != pieces.events) std::abort();
    return 0;
}
