// Replays a recorded OpenAI-shaped event stream through the event-stream reader and the
// OpenAI chunk mapping, in 64 KB pieces and in 7-byte pieces. `--chunks N` changes the stream's
// 200,000 chunks.

#include "BenchKit.h"
#include "services/ai/OpenAIService.h"
#include "services/http/SseReader.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>

namespace {

// Stands in for the consumer of the reply: it tallies what the mapper hands over and keeps no
// text, so little beyond reading and mapping is timed. Once set, the failure flag stays set.
struct CountingOut final : StreamOut {
    qint64 items = 0;
    qint64 chars = 0;
    bool isFailed = false;
    void item(const QString &content, bool) override {
        ++items;
        chars += content.size();
    }
    void fail(const QString &) override { isFailed = true; }
    bool failed() const override { return isFailed; }
};

// Built once, before any timing. A content chunk takes 106 bytes with a three-digit number, or 112
// with the Chinese text in UTF-8, so 110 per chunk roughly fits the whole body.
QByteArray recordedStream(int chunks) {
    QByteArray body;
    body.reserve(qsizetype(chunks) * 110);
    body += "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"},"
            "\"finish_reason\":null}]}\n\n";
    for (int i = 0; i < chunks; ++i) {
        body += "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"tok";
        body += QByteArray::number(i % 1000);
        body += i % 7 == 0 ? " 你好" : " ";
        body += "\"},\"finish_reason\":null}]}\n\n";
    }
    // An empty choices list beside the usage makes the mapping meet a chunk without a delta.
    body += "data: {\"id\":\"c1\",\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":200000}}\n\n";
    body += "data: [DONE]\n\n";
    return body;
}

// Reader, mapper and counter are new on each call, so no state carries over between rounds.
qint64 replay(const QByteArray &body, qsizetype pieceSize) {
    SseReader reader(4LL * 1024 * 1024);
    OpenAIChunkMapper mapper;
    CountingOut out;
    const auto handler = [&](QByteArrayView event, QByteArrayView data) { return mapper.onData(event, data, out); };
    // The last piece is cut to what remains, as sliced() must stay in range: 20 bytes in sevens
    // give 7, 7 and 6.
    for (qsizetype at = 0; at < body.size(); at += pieceSize)
        reader.feed(QByteArrayView(body).sliced(at, std::min(pieceSize, body.size() - at)), handler);
    reader.finish(handler);
    if (out.isFailed) std::printf("the stream failed\n");
    return out.items;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int chunks = std::max(1, BenchKit::intOption("chunks", 200000));
    const QByteArray body = recordedStream(chunks);
    const double megabytes = body.size() / (1024.0 * 1024.0);
    std::printf("stream: %d chunks, %.1f MB\n", chunks, megabytes);
    for (const auto &[label, size] : {std::pair<const char *, qsizetype>{"64KB", 64 * 1024}, {"7B", 7}}) {
        // A plain copy, because lambdas cannot capture structured bindings before C++20.
        const qsizetype piece = size;
        qint64 items = 0;
        const double ms = BenchKit::measure(QStringLiteral("sse_read %1 pieces").arg(QLatin1String(label)), 5,
                                            [&] { items = replay(body, piece); });
        // For example, 20 MB in 100 ms is 200 MB/s, and with 200,000 items 0.5 us each.
        std::printf("sse_read %s pieces: %.1f MB/s, %.3f us per item (%lld items)\n", label, megabytes / (ms / 1000.0),
                    ms * 1000.0 / double(items), static_cast<long long>(items));
    }
    return 0;
}
