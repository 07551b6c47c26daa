#include "services/memory/VectorBook.h"

#include "services/memory/VectorizationService.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__linux__)
#include <immintrin.h>
#define KOVRA_AVX2_DOT 1
#endif

namespace {

// A value of a book is stored as a whole multiple of its segment's step, at most this many
// steps (one byte).
constexpr int kBookCodeLimit = 127;

// The largest code of a query of this many dimensions: the sum of the products of its codes
// and a book's stays inside 32 bits.
int queryCodeLimitFor(size_t dimensions) {
    return int(std::min<size_t>(32767, size_t(std::numeric_limits<std::int32_t>::max()) /
                                           (size_t(kBookCodeLimit) * std::max<size_t>(dimensions, 1))));
}

// Every sum and bound below is taken in doubles; their rounding stays far below these shares
// (relative to the bounds, and in units of similarity), which widen each bound.
constexpr double kRelativeSlack = 1e-9;
// Numbers whose squares, products and sums stay finite and normal with room to spare; a book
// or a query outside them is ranked the plain way.
constexpr double kLargest = 1e150;
constexpr double kSmallest = 1e-150;

thread_local size_t t_lastExact = 0;

// An upper bound of the norm whose computed sum of squares is given.
double normBound(double sumOfSquares) { return std::sqrt(sumOfSquares) * (1 + kRelativeSlack); }

// The whole multiple of `step` nearest to `value`, within the limit.
int codeOf(double value, double step, int limit) {
    if (step == 0) return 0;
    const double steps = std::nearbyint(value / step);
    return int(std::clamp(steps, -double(limit), double(limit)));
}

#if defined(KOVRA_AVX2_DOT)
// dotOfCodes on processors with AVX2: sixteen products a step into eight lanes, the same exact
// sum (every partial sum is within the sum of the absolute products).
__attribute__((target("avx2"))) std::int32_t dotOfCodesAvx2(const std::int16_t *query, const std::int8_t *codes,
                                                            size_t n) {
    __m256i lanes = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i wide = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(codes + i)));
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(query + i));
        lanes = _mm256_add_epi32(lanes, _mm256_madd_epi16(q, wide));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    std::int32_t total = _mm_cvtsi128_si32(sum);
    for (; i < n; ++i) total += std::int32_t(query[i]) * std::int32_t(codes[i]);
    return total;
}

const bool kHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The sum of the products of a query's codes and a segment's (exact: see queryCodeLimitFor).
std::int32_t dotOfCodes(const std::int16_t *query, const std::int8_t *codes, size_t n) {
#if defined(KOVRA_AVX2_DOT)
    if (kHasAvx2) return dotOfCodesAvx2(query, codes, n);
#endif
    std::int32_t sum = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen products at a time, summed in pairs into four lanes each; every partial sum is
    // within the sum of the absolute products, so within 32 bits.
    __m128i lanes = _mm_setzero_si128();
    __m128i more = _mm_setzero_si128();
    const auto at = [](const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); };
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = at(codes + i);
        // Each byte into the high half of a 16-bit lane, shifted down with its sign.
        const __m128i low = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
        const __m128i high = _mm_srai_epi16(_mm_unpackhi_epi8(bytes, bytes), 8);
        lanes = _mm_add_epi32(lanes, _mm_madd_epi16(at(query + i), low));
        more = _mm_add_epi32(more, _mm_madd_epi16(at(query + i + 8), high));
    }
    alignas(16) std::int32_t parts[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(parts), _mm_add_epi32(lanes, more));
    sum = parts[0] + parts[1] + parts[2] + parts[3];
#endif
    for (; i < n; ++i) sum += std::int32_t(query[i]) * std::int32_t(codes[i]);
    return sum;
}

std::vector<Json> plainRanking(const Json::array_t &segments, const std::vector<double> &query, int maxResults,
                               double threshold) {
    t_lastExact = segments.size();
    return VectorizationService::searchSimilarContent(segments, query, maxResults, threshold);
}

} // namespace

size_t VectorBook::lastExactCountForTests() { return t_lastExact; }

std::shared_ptr<const VectorBook> VectorBook::pack(const Json::array_t &segments) {
    if (segments.empty()) return {};
    std::shared_ptr<VectorBook> book(new VectorBook);
    const size_t n = segments.size();
    for (size_t s = 0; s < n; ++s) {
        const Json &segment = segments[s];
        if (!segment.is_object()) return {};
        const auto it = segment.find("embeddings");
        if (it == segment.end() || !it->is_array()) return {};
        const Json::array_t &list = it->get_ref<const Json::array_t &>();
        if (s == 0) {
            if (list.empty()) return {};
            book->m_dimensions = list.size();
            book->m_values.resize(n * list.size());
            book->m_codes.resize(n * list.size());
            book->m_steps.reserve(n);
            book->m_residuals.reserve(n);
            book->m_norms.reserve(n);
        } else if (list.size() != book->m_dimensions) {
            return {};
        }
        double *values = book->m_values.data() + s * book->m_dimensions;
        double norm = 0;
        double largest = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            const Json &x = list[i];
            if (!x.is_number()) return {};
            const double b = x.get<double>();
            values[i] = b;
            norm += b * b;
            largest = std::max(largest, std::abs(b));
        }
        if (!(largest <= kLargest) || (largest != 0 && largest < kSmallest)) book->m_bounded = false;
        const double step = largest / kBookCodeLimit;
        std::int8_t *codes = book->m_codes.data() + s * book->m_dimensions;
        double residual = 0;
        for (size_t i = 0; i < book->m_dimensions; ++i) {
            const int code = codeOf(values[i], step, kBookCodeLimit);
            codes[i] = std::int8_t(code);
            const double r = values[i] - step * code;
            residual += r * r;
        }
        book->m_steps.push_back(step);
        book->m_residuals.push_back(normBound(residual));
        book->m_norms.push_back(norm);
    }
    return book;
}

std::vector<Json> VectorBook::search(const Json::array_t &segments, const std::vector<double> &query, int maxResults,
                                     double threshold) const {
    t_lastExact = 0;
    if (query.size() != m_dimensions || segments.size() != size())
        return plainRanking(segments, query, maxResults, threshold);
    if (maxResults <= 0) return {};
    const size_t n = size();
    const size_t dims = m_dimensions;
    const double *q = query.data();
    double queryNorm = 0;
    double largest = 0;
    for (size_t i = 0; i < dims; ++i) {
        queryNorm += q[i] * q[i];
        largest = std::max(largest, std::abs(q[i]));
    }
    // The query's codes are finer than a book's, within what keeps the sums inside 32 bits.
    const int queryLimit = queryCodeLimitFor(dims);
    if (!m_bounded || queryNorm == 0 || !(largest <= kLargest) || largest < kSmallest || queryLimit < 64 ||
        std::isnan(threshold))
        return plainRanking(segments, query, maxResults, threshold);

    const double queryStep = largest / queryLimit;
    std::vector<std::int16_t> queryCodes(dims);
    double queryResidual = 0;
    for (size_t i = 0; i < dims; ++i) {
        const int code = codeOf(q[i], queryStep, queryLimit);
        queryCodes[i] = std::int16_t(code);
        const double r = q[i] - queryStep * code;
        queryResidual += r * r;
    }
    const double queryLength = std::sqrt(queryNorm);
    const double queryError = normBound(queryResidual);
    // A bound of the coded query's norm: the query's, plus what the rounding moved.
    const double codedLength = (queryLength + queryError) * (1 + kRelativeSlack);
    // The plain ranking's own rounding (its sums of `dims` products) and that of the values
    // worked out here, in units of similarity.
    const double slack = 1e-12 + 4.0 * double(dims + 8) * std::numeric_limits<double>::epsilon();

    // Each segment's similarity lies within [lower, upper]: q.b differs from the product of the
    // codes by q'.e + f.b at most (q', e: the coded query and the segment's rounding; f: the
    // query's rounding), and |q'.e| <= |q'| |e|, |f.b| <= |f| |b|.
    std::vector<double> lower(n);
    std::vector<double> upper(n);
    const std::int16_t *qc = queryCodes.data();
    for (size_t s = 0; s < n; ++s) {
        const double norm = m_norms[s];
        if (norm == 0) continue; // similarity 0, as the plain ranking gives it
        const std::int8_t *codes = m_codes.data() + s * dims;
        const std::int32_t dot = dotOfCodes(qc, codes, dims);
        const double length = std::sqrt(norm);
        const double divisor = queryLength * length;
        const double estimate = queryStep * m_steps[s] * double(dot) / divisor;
        const double error = (codedLength * m_residuals[s] + queryError * length) / divisor * (1 + kRelativeSlack) +
                             slack;
        lower[s] = estimate - error;
        upper[s] = estimate + error;
    }

    // Only a segment that can reach the threshold, and the k-th best lower bound, can rank.
    const size_t k = size_t(maxResults);
    double cutoff = threshold;
    if (n >= k) {
        std::vector<double> best(lower);
        std::nth_element(best.begin(), best.begin() + qsizetype(k - 1), best.end(), std::greater<>());
        cutoff = std::max(cutoff, best[k - 1]);
    }

    struct Hit {
        size_t index;
        double similarity;
    };
    std::vector<Hit> hits;
    for (size_t s = 0; s < n; ++s) {
        if (upper[s] < cutoff) continue;
        ++t_lastExact;
        // The similarity exactly as the plain ranking works it out.
        const double *values = m_values.data() + s * dims;
        double dot = 0;
        for (size_t i = 0; i < dims; ++i) dot += q[i] * values[i];
        const double norm = m_norms[s];
        const double similarity = norm == 0 ? 0 : dot / (std::sqrt(queryNorm) * std::sqrt(norm));
        if (similarity >= threshold) hits.push_back({s, similarity});
    }

    // Best first; equal similarities keep the book's order (as a stable sort does).
    const auto better = [](const Hit &a, const Hit &b) {
        return a.similarity > b.similarity || (a.similarity == b.similarity && a.index < b.index);
    };
    const size_t take = std::min(hits.size(), k);
    std::partial_sort(hits.begin(), hits.begin() + qsizetype(take), hits.end(), better);
    std::vector<Json> out;
    out.reserve(take);
    for (size_t i = 0; i < take; ++i) {
        Json hit = Json::object();
        hit["content"] = fromQString(str(segments[hits[i].index], "content"));
        hit["similarity"] = hits[i].similarity;
        out.push_back(std::move(hit));
    }
    return out;
}
