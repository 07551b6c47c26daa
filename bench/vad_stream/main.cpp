// The voice call's hot path: the detector's model and segmenter over 60 s of espeak-ng speech
// with pauses and noise, frame by frame as the microphone delivers them (time per frame,
// median and 99th percentile, and the real-time factor), and the call's knowledge recall over
// a 20 MB side file: the first utterance (the file parsed, the vectors packed) and later ones.

#include "BenchKit.h"
#include "BenchTask.h"
#include "SpeechClips.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/chat/pipeline/ChatPipelineStores.h"
#include "services/storage/StorageService.h"
#include "services/vad/SileroVadModel.h"
#include "services/vad/VadFrameProcessor.h"
#include "services/voice/VoiceCallContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
#include <cstdio>
#include <exception>
#include <random>

using BenchKit::run;

namespace {

constexpr int kFrame = 1536;
constexpr int kDimensions = 1024;

std::vector<float> clip(const QString &folder, int index, const std::function<bool(const QString &)> &make) {
    const QString path = folder + QStringLiteral("/clip%1.wav").arg(index);
    if (!make(path)) throw std::runtime_error("espeak-ng or ffmpeg failed");
    return TestKit::wavSamples(path);
}

// 60 s: sentences with silence around them, white and pink noise between.
std::vector<float> callAudio(const QString &folder) {
    const QStringList sentences{
        QStringLiteral("Hello, how are you doing today?"),
        QStringLiteral("I would like to hear a story about the sea and the old lighthouse."),
        QStringLiteral("Could you tell me what the weather will be like tomorrow morning?"),
        QStringLiteral("That sounds wonderful, please go on."),
        QStringLiteral("Wait, I did not catch the last part, say it again."),
        QStringLiteral("Thank you, that was a lovely conversation."),
    };
    std::vector<float> out;
    int index = 0;
    for (const QString &s : sentences) {
        const auto speech = clip(folder, index++, [&](const QString &p) { return TestKit::makeSentence(p, s, 1.0); });
        out.insert(out.end(), speech.begin(), speech.end());
        const bool white = index % 2 == 0;
        const auto noise = clip(folder, index++, [&](const QString &p) {
            return TestKit::makeNoise(p, white ? QStringLiteral("white") : QStringLiteral("pink"), white ? 0.05 : 0.1, 3.0);
        });
        out.insert(out.end(), noise.begin(), noise.end());
    }
    const size_t want = 60 * 16000;
    while (out.size() < want) out.insert(out.end(), out.begin(), out.begin() + std::min(out.size(), want - out.size()));
    out.resize(want);
    return out;
}

Json sideFile(int count, std::mt19937 &rng) {
    std::normal_distribution<float> value(0.0f, 0.05f);
    Json out = Json::array();
    for (int i = 0; i < count; ++i) {
        Json embedding = Json::array();
        for (int d = 0; d < kDimensions; ++d) embedding.push_back(double(value(rng)));
        out.push_back(Json{{"content", "Segment " + std::to_string(i) + " of the book, a paragraph of remembered text."},
                           {"embeddings", std::move(embedding)}});
    }
    return out;
}

// The real ranking and packing; the query's embedding is fixed (no endpoint).
class FixedQuerySearch : public VectorizationSearch {
public:
    explicit FixedQuerySearch(std::vector<double> query)
        : VectorizationSearch(QString(), QString(), QString()), m_query(std::move(query)) {}
    QCoro::Task<std::vector<std::vector<double>>> getEmbeddings(QStringList) override { co_return {m_query}; }

private:
    std::vector<double> m_query;
};

void detector(const QString &folder) {
    const std::vector<float> audio = callAudio(folder);
    SileroVadModel &model = SileroVadModel::shared();
    VadFrameProcessor processor(model, VadSettings{});
    std::vector<double> perFrame;
    int starts = 0, ends = 0;
    for (int round = 0; round < 3; ++round) {
        processor.reset();
        for (size_t at = 0; at + kFrame <= audio.size(); at += kFrame) {
            QElapsedTimer t;
            t.start();
            const auto events = processor.process(audio.data() + at);
            perFrame.push_back(double(t.nsecsElapsed()) / 1e6);
            for (const auto &e : events) {
                if (round != 0) continue;
                if (e.kind == VadSegmenter::Event::Kind::SpeechStart) ++starts;
                else ++ends;
            }
        }
    }
    double total = 0;
    for (double ms : perFrame) total += ms;
    BenchKit::report(QStringLiteral("detector frame (3 model runs + segmenter)"), perFrame, true);
    const double audioMs = 3 * 60000.0;
    std::printf("detector: %zu frames, real-time factor %.4f, %d starts / %d ends in 60 s\n", perFrame.size(),
                total / audioMs, starts, ends);
}

void recall() {
    std::mt19937 rng(7);
    StorageService storage(Preferences::instance());
    const QString book = QStringLiteral("call.txt");
    run(storage.updateKnowledgeBookContent(book, QStringLiteral("text")));
    run(storage.saveVectorizedContent(book, sideFile(1700, rng)));
    const QString path = StorageService::getVectorBookDirectory() + QStringLiteral("/call.txt.vector.json");
    std::printf("side file: %.1f MB\n", QFileInfo(path).size() / 1e6);

    std::normal_distribution<float> value(0.0f, 0.05f);
    std::vector<double> query(kDimensions);
    for (double &q : query) q = value(rng);
    auto search = std::make_shared<FixedQuerySearch>(query);
    const Json record{{"id", "c1"},
                      {"role_play_enabled", true},
                      {"role",
                       {{"name", "Alice"},
                        {"enabled_knowledge_books", "call.txt"},
                        {"similarity_threshold", "0"},
                        {"max_recall_count", "5"}}},
                      {"api", {{"embeddingModel", "embed"}}}};
    auto data = std::make_shared<StorageChatDataSource>(Preferences::instance());
    auto context = std::make_shared<VoiceCallContext>(record, record["api"], Preferences::instance(), data,
                                                      [search](const Json &) { return search; });
    run(context->loadChatConfigs());
    context->initializeKnowledgeSettings();
    context->appendUser(QStringLiteral("Tell me about the lighthouse."));
    QElapsedTimer t;
    t.start();
    const Json first = run(context->messages());
    BenchKit::report(QStringLiteral("recall, first utterance (parse)"), {double(t.nsecsElapsed()) / 1e6});
    if (first.empty()) throw std::runtime_error("no messages");
    // Let the packing started by the first recall finish, as the call's pause before the next
    // utterance does.
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    BenchKit::measure(QStringLiteral("recall, later utterance"), 20, [&] {
        const Json later = run(context->messages());
        if (later.empty()) throw std::runtime_error("no messages");
    }, true);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    BenchKit::privateHome();
    SecureStore::resetInstance(SecureStore::Mode::Memory);
    try {
        if (!TestKit::haveSpeechTools()) throw std::runtime_error("espeak-ng and ffmpeg are needed");
        const QString folder = QDir::temp().filePath(QStringLiteral("kovra_bench_vad"));
        QDir().mkpath(folder);
        detector(folder);
        recall();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_vad_stream failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
