// One provider's reading of a streamed reply: the body goes through the event-stream reader,
// and every data line to the provider's mapper, as in a request. Any input must end in items,
// a failure or the end, with bounded error texts.

#include "services/ai/EventStream.h"
#include "services/http/SseReader.h"

#if defined(KOVRA_FUZZ_OPENAI)
#include "services/ai/OpenAIService.h"
using Mapper = OpenAIChunkMapper;
#elif defined(KOVRA_FUZZ_CLAUDE)
#include "services/ai/ClaudeService.h"
using Mapper = ClaudeEventMapper;
#elif defined(KOVRA_FUZZ_GEMINI)
#include "services/ai/GeminiService.h"
using Mapper = GeminiChunkMapper;
#endif

#include <cstdint>
#include <cstdlib>

namespace {

class Collector final : public StreamOut {
public:
    void item(const QString &content, bool) override {
        if (m_failed) std::abort(); // nothing after a failure
        m_text += content;
    }
    void fail(const QString &message) override {
        if (m_failed) return;
        // A quote of the server's value is bounded; the fixed texts around it are short.
        if (message.size() > StreamText::kMaxQuoteChars + 1000) std::abort();
        m_failed = true;
    }
    bool failed() const override { return m_failed; }

private:
    QString m_text;
    bool m_failed = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArrayView body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    Mapper mapper;
    Collector out;
    SseReader reader(64 * 1024);
    const auto handler = [&](QByteArrayView event, QByteArrayView payload) {
        return mapper.onData(event, payload, out) && !out.failed();
    };
    SseReader::Status status = reader.feed(body, handler);
    if (status == SseReader::Status::Ok) status = reader.finish(handler);
    if (status == SseReader::Status::LineTooLong) mapper.beforeFailure(out);
    else if (status == SseReader::Status::Ok && !out.failed()) mapper.onEnd(out);
    return 0;
}
