/*
 * Turns a book's text into searchable records and ranks them against a query vector. Text is cut
 * into chunks, the chunks go in batches to an embeddings endpoint, and chunks and vectors are then
 * joined by position into records with "content" and "embeddings", which the search scores by
 * cosine similarity. Cutting and record building have pool variants that keep the heavy work off
 * the event loop. Each reply is first tried by a narrow byte reader, and whatever that reader
 * declines goes to the JSON parser, which alone decides what is an error. VectorBook reproduces
 * the scoring here, so the order of the sums, the threshold test and the tie order must stay in
 * step with it.
 */
#include "services/memory/VectorizationService.h"

#include "l10n/L.h"
#include "services/http/HttpClient.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>

VectorizationProgress &VectorizationProgress::instance() {
    static VectorizationProgress *progress = new VectorizationProgress; // lives for the process
    return *progress;
}

VectorizationService::VectorizationService(QString apiKey, QString baseUrl, QString model)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_model(std::move(model)) {}

namespace {

// The seven sentence ends of window mode.
bool isSentenceEnd(QChar c) {
    switch (c.unicode()) {
    case 0x3002: // 。
    case u'\n':
    case 0xFF01: // ！
    case 0xFF1F: // ？
    case u'.':
    case u'!':
    case u'?': return true;
    default: return false;
    }
}

} // namespace

QStringList VectorizationService::splitTextIntoChunks(const QString &text) { return chunkBook(text).chunks; }

// A text holding the separator even once is cut only at separators; any other text is cut into
// consecutive windows. Blank parts are dropped in separator mode, so a text of separators alone
// gives no chunks, while a blank window stays in the list as an empty string.
VectorizationService::Chunking VectorizationService::chunkBook(const QString &text) {
    Chunking out;
    QStringList &chunks = out.chunks;
    const QString separator = QString::fromLatin1(kSeparator);
    out.separatorMode = text.contains(separator);
    if (out.separatorMode) {
        for (const QString &part : text.split(separator)) {
            if (part.trimmed().isEmpty()) continue;
            // The part is cut before it is trimmed, so leading blanks count towards the limit, and
            // what lies past the limit is dropped rather than carried into another chunk.
            chunks << (part.size() > kSeparatorPartUnits ? part.left(kSeparatorPartUnits) : part).trimmed();
        }
        return out;
    }
    const qsizetype n = text.size();
    const QChar *units = text.constData();
    chunks.reserve(n / kWindowUnits + 1);
    qsizetype start = 0;
    while (start < n) {
        // The last window reaches the end of the text and is taken whole, without looking for a
        // sentence end.
        const qsizetype provisional = std::min<qsizetype>(start + kWindowUnits, n);
        qsizetype end = provisional;
        if (provisional < n) {
            // The chunk ends after the last sentence end inside (start, provisional). Of each
            // end character only its last place up to the provisional end counts, so the one
            // standing at the provisional end itself is refused there and hides its earlier
            // places: a search of the window alone, never of the text before it.
            const QChar hidden = units[provisional];
            // With a window of 10 units, start 0, '.' at 2, '!' at 6 and another '.' at 10, the
            // '.' is hidden, so the cut falls after the '!' and end is 7. Without the '!' nothing
            // qualifies and end stays 10. The unit at start is not tried; either way end is
            // greater than start, which keeps the outer loop moving.
            for (qsizetype pos = provisional - 1; pos > start; --pos) {
                if (units[pos] != hidden && isSentenceEnd(units[pos])) {
                    end = pos + 1;
                    break;
                }
            }
        }
        chunks << text.mid(start, end - start).trimmed();
        // Windows neither overlap nor leave gaps; only the blanks trimmed from a chunk's edges are
        // lost.
        start = end;
    }
    return out;
}

// The text is taken by value so that the coroutine owns it across the suspension, whatever the
// caller does with its own string.
QCoro::Task<VectorizationService::Chunking> VectorizationService::chunkBookOnPool(QString text) {
    // The future is made outside the awaited expression (temporaries there are not safe across
    // the suspension with this compiler); the text is moved in, so the pool lets it go.
    QFuture<Chunking> cutting = QtConcurrent::run([text = std::move(text)] { return chunkBook(text); });
    co_return co_await cutting;
}

// Chunk i is paired with vector i, and the shorter list sets the count: 5 chunks with 3 vectors
// give 3 records. The two key names are the ones searchSimilarContent and VectorBook::pack look
// up, so they must change together.
Json VectorizationService::segmentsOf(const QStringList &chunks, const std::vector<Vector> &vectors) {
    Json segments = Json::array();
    const size_t count = std::min(size_t(chunks.size()), vectors.size());
    segments.get_ref<Json::array_t &>().reserve(count);
    for (size_t i = 0; i < count; ++i) {
        Json segment = Json::object();
        segment["content"] = fromQString(chunks[qsizetype(i)]);
        segment["embeddings"] = vectors[i];
        segments.push_back(std::move(segment));
    }
    return segments;
}

QCoro::Task<Json> VectorizationService::segmentsOnPool(QStringList chunks, std::vector<Vector> vectors) {
    // The records come back behind a pointer: awaiting a future copies its value, and a copy of
    // a large book's records would take the event loop as long as building them.
    QFuture<std::shared_ptr<Json>> building = QtConcurrent::run(
        [chunks = std::move(chunks), vectors = std::move(vectors)]() mutable {
            // segmentsOf copies from both captures, so they can be released right after it; the
            // lambda is mutable to allow that.
            auto segments = std::make_shared<Json>(segmentsOf(chunks, vectors));
            // The inputs go here, not on the event loop: many thousands of small blocks.
            chunks = QStringList();
            vectors = std::vector<Vector>();
            return segments;
        });
    const std::shared_ptr<Json> segments = co_await building;
    // The pointer is const but the Json behind it is not, so the records are moved out. The
    // future's own pointer is then left with a moved-from value, which nothing here reads.
    co_return std::move(*segments);
}

// User info, query and fragment can carry credentials, so they are removed before the address
// reaches a log. An address that does not parse is not echoed at all.
QString VectorizationService::urlForLog() const {
    if (m_baseUrl.trimmed().isEmpty()) return QStringLiteral("default");
    QUrl url(m_baseUrl);
    if (!url.isValid()) return QStringLiteral("(invalid URL)");
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

// Batches go out one at a time, each awaited before the next, and vectors are appended in the
// order the replies list them. A failure in any batch is logged and thrown on, so the caller gets
// no partial result from the batches before it.
QCoro::Task<std::vector<Vector>> VectorizationService::getEmbeddings(QStringList texts) const {
    std::vector<Vector> vectors;
    if (texts.isEmpty()) co_return vectors;
    // A copy of the endpoint: the caller may drop this service while a request is in flight.
    const QString apiKey = m_apiKey;
    const QString baseUrl = m_baseUrl;
    const QString model = m_model;
    // Worked out before the first suspension, because urlForLog reads a member and the handler
    // below may run after the service is gone.
    const QString logUrl = urlForLog();
    try {
        // Thrown inside the try so that this case is logged like a failed request.
        if (baseUrl.trimmed().isEmpty()) throw HttpError(L("嵌入API地址为空", "Embedding API URL is empty"));
        HttpHeaderList headers;
        // An empty key sends no Authorization header, rather than a Bearer with nothing after it.
        if (!apiKey.isEmpty()) headers.append({"Authorization", "Bearer " + apiKey.toUtf8()});
        const QUrl url(baseUrl + QStringLiteral("/embeddings"));
        // mid stops at the end of the list, so the last batch may be shorter: with a batch size of
        // 10, 25 texts go out as 10, 10 and 5.
        for (qsizetype from = 0; from < texts.size(); from += kBatchSize) {
            Json body = Json::object();
            body["model"] = fromQString(model);
            Json input = Json::array();
            for (const QString &t : texts.mid(from, kBatchSize)) input.push_back(fromQString(t));
            body["input"] = std::move(input);
            body["encoding_format"] = "float";
            HttpRequest request = HttpRequest::postJson(url, body, headers);
            // Read before the request is moved into send, since the limit is needed again once the
            // reply is here.
            const qint64 limit = Http::bodyLimitOf(request);
            const HttpResponse response = co_await Http::send(std::move(request));
            std::optional<std::vector<Vector>> batch;
            // A body over the limit skips the quick reader and goes to jsonOf together with the
            // limit. An empty batch afterwards means "not read here", not "bad reply".
            if (response.body.size() <= limit) batch = quickEmbeddingsOf(response.body);
            if (!batch) batch = embeddingsOf(Http::jsonOf(response, limit));
            for (Vector &v : *batch) vectors.push_back(std::move(v));
            // The number sent is the running total of vectors over all batches so far, not the
            // size of this batch.
            emit VectorizationProgress::instance().progress(int(vectors.size()));
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "VectorizationService.getEmbeddings failed:" << e.what() << "- base URL:" << logUrl
                             << "- model:" << model;
        throw;
    }
    co_return vectors;
}

// The full reading of a parsed reply, and the source of the error messages for a malformed one. An
// empty data list is accepted and gives no vectors; whole numbers are converted to double.
std::vector<Vector> VectorizationService::embeddingsOf(const Json &reply) {
    // contains must come before the const operator[], which may not be given a key the object
    // lacks; the short-circuit order keeps it so.
    if (!reply.is_object() || !reply.contains("data") || !reply["data"].is_array())
        throw HttpError(QStringLiteral("Embedding response has no data list"));
    std::vector<Vector> vectors;
    for (const Json &item : reply["data"]) {
        if (!item.is_object() || !item.contains("embedding") || !item["embedding"].is_array())
            throw HttpError(QStringLiteral("Embedding response item has no embedding"));
        Vector v;
        v.reserve(item["embedding"].size());
        for (const Json &x : item["embedding"]) {
            if (!x.is_number()) throw HttpError(QStringLiteral("Embedding response holds a non-number"));
            v.push_back(x.get<double>());
        }
        vectors.push_back(std::move(v));
    }
    return vectors;
}

namespace {

// Reads one embeddings reply from its bytes; every step answers false for what it leaves to the
// JSON parser. A reply of 1,536 numbers takes the parser most of a millisecond, nearly all of it
// in the numbers.
class QuickReply {
public:
    // Only pointers are kept, so the bytes must outlive the reader and any string_view it hands
    // out.
    explicit QuickReply(QByteArrayView text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    // Succeeds only for one object with exactly one "data" list and nothing but whitespace after
    // it. On false, vectors may already hold some items, so the caller has to discard them.
    bool read(std::vector<Vector> &vectors) {
        if (!eat('{')) return false;
        bool data = false;
        if (!eat('}')) {
            do {
                std::string_view key;
                if (!string(key) || !eat(':')) return false;
                if (key == "data") {
                    // A second "data" key is declined, leaving it to the parser which of the two
                    // counts.
                    if (data) return false;
                    data = true;
                    if (!items(vectors)) return false;
                } else if (!skipValue(1)) {
                    return false;
                }
            } while (eat(','));
            if (!eat('}')) return false;
        }
        space();
        return data && m_p == m_end;
    }

private:
    // Bounds the recursion of skipValue, so a deeply nested reply cannot exhaust the stack.
    // Members of the reply object count as depth 1, the items of "data" as 2 and their members as
    // 3.
    static constexpr int kMaxDepth = 32;

    void space() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
    }
    // Skips whitespace first and consumes the character only on a match, so a caller can try one
    // character and then another at the same place.
    bool eat(char c) {
        space();
        if (m_p == m_end || *m_p != c) return false;
        ++m_p;
        return true;
    }
    // Text running on after the word, as in "trueish", is caught by the caller, which next expects
    // a comma or a closing bracket.
    bool literal(std::string_view word) {
        if (size_t(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word) return false;
        m_p += word.size();
        return true;
    }
    static bool digit(char c) { return c >= '0' && c <= '9'; }
    void digits() {
        while (m_p < m_end && digit(*m_p)) ++m_p;
    }

    // Printable ASCII between quotes, without escapes.
    bool string(std::string_view &text) {
        if (!eat('"')) return false;
        const char *start = m_p;
        for (; m_p < m_end; ++m_p) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                text = std::string_view(start, size_t(m_p - start));
                ++m_p;
                return true;
            }
            // An escape could spell a key such as "data" in other characters, and bytes above
            // ASCII would need UTF-8 checking, so such strings are left to the parser.
            if (c < 0x20 || c >= 0x7F || c == '\\') return false;
        }
        return false;
    }

    // A number by JSON's grammar, as the parser's value reads as a double: a whole number that
    // 64 bits hold is held as such (so "-0" is 0), any other as the nearest double.
    bool number(double &value) {
        space();
        const char *start = m_p;
        if (m_p < m_end && *m_p == '-') ++m_p;
        if (m_p == m_end || !digit(*m_p)) return false;
        // Nothing more is taken after a leading zero, as JSON requires: "012" stops before the 1,
        // and the caller then finds no comma or bracket there.
        if (*m_p == '0') ++m_p;
        else digits();
        bool whole = true;
        if (m_p < m_end && *m_p == '.') {
            whole = false;
            ++m_p;
            if (m_p == m_end || !digit(*m_p)) return false;
            digits();
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            whole = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
            if (m_p == m_end || !digit(*m_p)) return false;
            digits();
        }
        if (whole) {
            if (*start == '-') {
                long long n = 0;
                const auto [end, ec] = std::from_chars(start, m_p, n);
                if (ec == std::errc() && end == m_p) {
                    value = double(n);
                    return true;
                }
            } else {
                unsigned long long n = 0;
                const auto [end, ec] = std::from_chars(start, m_p, n);
                if (ec == std::errc() && end == m_p) {
                    value = double(n);
                    return true;
                }
            }
        }
        // Fractions and exponents come here, and so do whole numbers too long for 64 bits, such as
        // 18446744073709551616. A value out of double's range, such as 1e999, is declined.
        const auto [end, ec] = std::from_chars(start, m_p, value);
        return ec == std::errc() && end == m_p && std::isfinite(value);
    }

    bool skipValue(int depth) {
        if (depth > kMaxDepth) return false;
        space();
        if (m_p == m_end) return false;
        switch (*m_p) {
        case '"': {
            std::string_view text;
            return string(text);
        }
        case '{':
            ++m_p;
            if (eat('}')) return true;
            do {
                std::string_view key;
                if (!string(key) || !eat(':') || !skipValue(depth + 1)) return false;
            } while (eat(','));
            return eat('}');
        case '[':
            ++m_p;
            if (eat(']')) return true;
            do {
                if (!skipValue(depth + 1)) return false;
            } while (eat(','));
            return eat(']');
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: {
            double ignored = 0;
            return number(ignored);
        }
        }
    }

    // [{"embedding": [numbers], ...}, ...]
    bool items(std::vector<Vector> &vectors) {
        if (!eat('[')) return false;
        if (eat(']')) return true;
        do {
            if (!eat('{')) return false;
            std::optional<Vector> embedding;
            if (!eat('}')) {
                do {
                    std::string_view key;
                    if (!string(key) || !eat(':')) return false;
                    if (key == "embedding") {
                        // As with "data", a repeated key is left to the parser.
                        if (embedding) return false;
                        // Set before the numbers are read, so that an empty list still counts as
                        // present, unlike an item with no "embedding" at all.
                        embedding.emplace();
                        if (!numbers(*embedding)) return false;
                    } else if (!skipValue(3)) {
                        return false;
                    }
                } while (eat(','));
                if (!eat('}')) return false;
            }
            // Declining here lets embeddingsOf raise its own error for the item.
            if (!embedding) return false;
            vectors.push_back(std::move(*embedding));
        } while (eat(','));
        return eat(']');
    }

    bool numbers(Vector &v) {
        if (!eat('[')) return false;
        if (eat(']')) return true;
        do {
            double x = 0;
            if (!number(x)) return false;
            v.push_back(x);
        } while (eat(','));
        return eat(']');
    }

    const char *m_p;
    const char *m_end;
};

} // namespace

// Vectors read before a refusal die with this call, so the caller never sees half a reply.
std::optional<std::vector<Vector>> VectorizationService::quickEmbeddingsOf(QByteArrayView reply) {
    std::vector<Vector> vectors;
    if (!QuickReply(reply).read(vectors)) return std::nullopt;
    return vectors;
}

// For (3, 4) and (4, 3) the dot product is 24 and both squared norms are 25, so the result is 24 /
// (5 * 5) = 0.96.
double VectorizationService::cosineSimilarity(const Vector &a, const Vector &b) {
    if (a.size() != b.size())
        throw std::invalid_argument(
            (L("向量长度不匹配: %1 vs %2", "Vector length mismatch: %1 vs %2").arg(a.size()).arg(b.size())).toStdString());
    double dot = 0, na = 0, nb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    // A zero vector has no direction; returning 0 avoids dividing by zero. Two empty vectors end
    // here too.
    if (na == 0 || nb == 0) return 0;
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

namespace {
[[noreturn]] void notNumbers() { throw std::invalid_argument("segment embeddings are not a list of numbers"); }

// cosineSimilarity of the query and a stored list of numbers, read in place (a warm book is
// scored without copying its vectors); the same sums in the same order, so the same value.
double similarityInPlace(const Vector &query, const Json *embeddings) {
    // Stands in for a record without embeddings, which then fails as a length mismatch, or scores
    // 0 if the query is empty too.
    static const Json::array_t none;
    if (embeddings && !embeddings->is_array()) notNumbers();
    const Json::array_t &values = embeddings ? embeddings->get_ref<const Json::array_t &>() : none;
    if (values.size() != query.size()) {
        // A non-number anywhere in the list is reported in preference to the length mismatch.
        for (const Json &x : values)
            if (!x.is_number()) notNumbers();
        throw std::invalid_argument(
            (L("向量长度不匹配: %1 vs %2", "Vector length mismatch: %1 vs %2").arg(query.size()).arg(values.size()))
                .toStdString());
    }
    double dot = 0, na = 0, nb = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        // get_ptr gives a pointer only when the element is stored as a double; whole numbers
        // stored as integers are converted by get below.
        const double *p = values[i].get_ptr<const double *>();
        if (!p && !values[i].is_number()) notNumbers();
        const double b = p ? *p : values[i].get<double>();
        dot += query[i] * b;
        na += query[i] * query[i];
        nb += b * b;
    }
    if (na == 0 || nb == 0) return 0;
    // The roots are taken separately, as in cosineSimilarity and VectorBook::search; the root of
    // na * nb could round differently and shift a hit across the threshold.
    return dot / (std::sqrt(na) * std::sqrt(nb));
}
} // namespace

// Scores all records before ranking, so one with unusable embeddings makes the whole search throw,
// even when maxResults is 0.
std::vector<Json> VectorizationService::searchSimilarContent(const std::vector<Json> &segments, const Vector &query,
                                                             int maxResults, double threshold) {
    struct Hit {
        // Points into segments, which stays unchanged during the call, so no record is copied for
        // ranking.
        const Json *segment;
        double similarity;
    };
    std::vector<Hit> hits;
    for (const Json &segment : segments) {
        const Json *embeddings = nullptr;
        if (segment.is_object())
            if (const auto it = segment.find("embeddings"); it != segment.end()) embeddings = &*it;
        const double similarity = similarityInPlace(query, embeddings);
        // The threshold itself counts as a hit. A NaN similarity fails this test, which also keeps
        // NaN out of the sort, where it would break the ordering.
        if (similarity >= threshold) hits.push_back({&segment, similarity});
    }
    // Stability leaves equal similarities in record order; VectorBook::search gets the same order
    // by comparing indexes.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.similarity > b.similarity; });
    std::vector<Json> out;
    for (const Hit &h : hits) {
        // Tested before a hit is added, so a zero or negative maxResults gives an empty list.
        if (int(out.size()) >= maxResults) break;
        Json hit = Json::object();
        hit["content"] = fromQString(str(*h.segment, "content"));
        hit["similarity"] = h.similarity;
        out.push_back(std::move(hit));
    }
    return out;
}
