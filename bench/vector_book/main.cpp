// What recall pays for a large vectorised book: a side file of 5,000 chunks of 1,024
// numbers, read cold (parsed), read again (from the parsed-file cache) and appended to.
// `--chunks N` and `--numbers N` change the sizes.

#include "BenchKit.h"
#include "BenchTask.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/storage/StorageService.h"
#include "services/storage/VectorFileCache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <random>

using BenchKit::run;

namespace {

// Embedding-like values: single-precision numbers as an endpoint returns them.
Json chunks(int count, int dimensions, std::mt19937 &rng, int first = 0) {
    // Mean 0 and deviation 0.05, so most values lie between -0.1 and 0.1.
    std::normal_distribution<float> value(0.0f, 0.05f);
    Json out = Json::array();
    for (int i = 0; i < count; ++i) {
        Json embedding = Json::array();
        for (int d = 0; d < dimensions; ++d) embedding.push_back(double(value(rng)));
        Json chunk = Json::object();
        // The first argument shifts the numbering, so that appended text carries on from the saved
        // book: with 5,000 chunks numbered 0 to 4999, an append starting at 5000 reads "Segment
        // 5000".
        chunk["content"] = "Segment " + std::to_string(first + i) + " of the book, a paragraph of remembered text.";
        chunk["embeddings"] = std::move(embedding);
        out.push_back(std::move(chunk));
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    BenchKit::privateHome();
    SecureStore::resetInstance(SecureStore::Mode::Memory);
    try {
        // One generator serves the save and the appends, so an appended chunk gets new numbers
        // rather than those of the first chunk; the fixed seed keeps runs comparable.
        std::mt19937 rng(7);
        StorageService storage(Preferences::instance());
        const QString book = QStringLiteral("bench.txt");
        run(storage.knowledgeBooks().updateKnowledgeBookContent(book, QStringLiteral("text")));

        // Both sizes are held to at least 1, so neither the book nor an embedding can be empty.
        const int count = std::max(1, BenchKit::intOption("chunks", 5000));
        const int numbers = std::max(1, BenchKit::intOption("numbers", 1024));
        QElapsedTimer timer;
        timer.start();
        run(storage.knowledgeBooks().saveVectorizedContent(book, chunks(count, numbers, rng)));
        BenchKit::report(QStringLiteral("saveVectorizedContent %1 x %2").arg(count).arg(numbers),
                         {timer.nsecsElapsed() / 1e6});
        const QString path = KnowledgeBookStore::getVectorBookDirectory() + QStringLiteral("/bench.txt.vector.json");
        // Decimal megabytes: 1 MB is 1,000,000 bytes here.
        std::printf("side file: %.1f MB\n", QFileInfo(path).size() / 1e6);

        BenchKit::measure(QStringLiteral("readVectorizedContent, cold (parse)"), 3, [&] {
            // Has to happen inside the measured body: each read leaves the parsed file in the
            // cache, so clearing it once beforehand would make only the first round cold.
            VectorFileCache::instance().clear();
            const VectorChunks read = run(storage.knowledgeBooks().readVectorizedContent(book));
            if (read->size() != size_t(count)) throw std::runtime_error("wrong chunk count");
        });
        // Relies on the cold reads above having filled the cache, and does not clear it.
        BenchKit::measure(QStringLiteral("readVectorizedContent, cached"), 50, [&] {
            const VectorChunks read = run(storage.knowledgeBooks().readVectorizedContent(book));
            if (read->size() < size_t(count)) throw std::runtime_error("wrong chunk count");
        });
        // Lives outside the lambdas because it outlasts them: the append counts it up and the last
        // check reads it.
        int appended = 0;
        BenchKit::measure(QStringLiteral("appendVectorizedContent, one chunk"), 3, [&] {
            // The number is taken before it is raised, so with 5,000 chunks the appends are
            // numbered 5000, 5001, 5002.
            run(storage.knowledgeBooks().appendVectorizedContent(book, chunks(1, numbers, rng, count + appended++)));
        });
        BenchKit::measure(QStringLiteral("readVectorizedContent after the append, cached"), 50, [&] {
            const VectorChunks read = run(storage.knowledgeBooks().readVectorizedContent(book));
            // Three appends to 5,000 chunks must read as 5,003. A cached copy from before the
            // appends would still hold 5,000 and end the run here. Using the counter keeps the
            // check right if the number of appends changes.
            if (read->size() != size_t(count + appended)) throw std::runtime_error("wrong chunk count");
        });
    } catch (const std::exception &e) {
        // A wrong chunk count arrives here too, so it gives a failing exit code and not just an
        // odd figure.
        std::fprintf(stderr, "bench_vector_book failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
