#pragma once
// Knowledge books as vectors: cutting a book into chunks, embedding texts through an
// OpenAI-compatible endpoint (batches of 10, counted on one process-wide progress signal),
// and ranking vectorised segments ({content, embeddings}) against a query vector.

#include "core/Json.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

using Vector = std::vector<double>;

// The process-wide progress of embedding calls: after each answered batch, the number of
// vectors the call has collected so far. Calls that run at once interleave their counts.
class VectorizationProgress : public QObject {
    Q_OBJECT
public:
    static VectorizationProgress &instance();

signals:
    void progress(int count);

private:
    VectorizationProgress() = default;
};

class VectorizationService {
public:
    static constexpr const char *kSeparator = "===[Kovra]===";
    static constexpr int kBatchSize = 10;
    static constexpr int kWindowUnits = 500;
    static constexpr int kSeparatorPartUnits = 3000;

    VectorizationService(QString apiKey, QString baseUrl, QString model);

    // Separator mode when the text holds the separator (non-blank parts, each cut to 3000
    // units and trimmed), else windows of 500 units that end after the last sentence end
    // inside the window, trimmed (blank windows give empty chunks). A sentence end at the
    // window's end itself is not used, and hides that character's earlier ends in the window.
    // Linear in the text's length.
    static QStringList splitTextIntoChunks(const QString &text);

    // A book's chunks and how they were cut.
    struct Chunking {
        QStringList chunks;
        bool separatorMode = false;
    };
    static Chunking chunkBook(const QString &text);
    // chunkBook on the thread pool (a book of many megabytes takes a while).
    static QCoro::Task<Chunking> chunkBookOnPool(QString text);

    // The side file's records {content, embeddings}, one per chunk in order; vectors beyond
    // the chunks are ignored. The caller makes sure there are at least as many vectors.
    static Json segmentsOf(const QStringList &chunks, const std::vector<Vector> &vectors);
    // segmentsOf on the thread pool; the inputs are let go there too.
    static QCoro::Task<Json> segmentsOnPool(QStringList chunks, std::vector<Vector> vectors);

    // One vector per text, in order (fewer when the endpoint answers fewer items). The first
    // failing request ends the call with its error; later batches are not asked.
    QCoro::Task<std::vector<Vector>> getEmbeddings(QStringList texts) const;

    static VectorizationProgress &progressStream() { return VectorizationProgress::instance(); }

    // The vectors of one embeddings reply ({"data": [{"embedding": [numbers]}, ...]}), in the
    // order of its items; throws HttpError when the reply has another shape.
    static std::vector<Vector> embeddingsOf(const Json &reply);
    // The same read straight from the reply's bytes, a few times faster than parsing them: only
    // for a reply that it takes in whole (strict JSON, keys and texts printable ASCII without
    // escapes, no repeated key, numbers a double holds). Nothing otherwise: the reply then goes
    // through the JSON parser and embeddingsOf(), so that what it means and any error stay theirs.
    static std::optional<std::vector<Vector>> quickEmbeddingsOf(QByteArrayView reply);

    // 0 when either norm is 0; throws std::invalid_argument "Vector length mismatch: a vs b".
    static double cosineSimilarity(const Vector &a, const Vector &b);
    // Hits {content, similarity} at or above the threshold, best first, at most maxResults.
    // A segment whose vector has another length, or is not all numbers, fails the search.
    static std::vector<Json> searchSimilarContent(const std::vector<Json> &segments, const Vector &query,
                                                  int maxResults, double threshold);

    QString apiKey() const { return m_apiKey; }
    QString baseUrl() const { return m_baseUrl; }
    QString model() const { return m_model; }

private:
    // The base URL without user info and query (or "default"), for diagnostics.
    QString urlForLog() const;

    QString m_apiKey;
    QString m_baseUrl;
    QString m_model;
};
