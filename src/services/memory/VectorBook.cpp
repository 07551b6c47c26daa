#include "services/memory/VectorBook.h"

#include "services/memory/VectorizationService.h"

#include <algorithm>
#include <cmath>

std::shared_ptr<const VectorBook> VectorBook::pack(const Json::array_t &segments) {
    if (segments.empty()) return {};
    std::shared_ptr<VectorBook> book(new VectorBook);
    for (const Json &segment : segments) {
        if (!segment.is_object()) return {};
        const auto it = segment.find("embeddings");
        if (it == segment.end() || !it->is_array()) return {};
        const Json::array_t &values = it->get_ref<const Json::array_t &>();
        if (book->m_norms.empty()) {
            if (values.empty()) return {};
            book->m_dimensions = values.size();
            book->m_values.reserve(segments.size() * values.size());
            book->m_norms.reserve(segments.size());
        } else if (values.size() != book->m_dimensions) {
            return {};
        }
        double norm = 0;
        for (const Json &x : values) {
            if (!x.is_number()) return {};
            const double b = x.get<double>();
            book->m_values.push_back(b);
            norm += b * b;
        }
        book->m_norms.push_back(norm);
    }
    return book;
}

std::vector<Json> VectorBook::search(const Json::array_t &segments, const std::vector<double> &query, int maxResults,
                                     double threshold) const {
    if (query.size() != m_dimensions || segments.size() != size())
        return VectorizationService::searchSimilarContent(segments, query, maxResults, threshold);
    const size_t n = size();
    const size_t dims = m_dimensions;
    const double *q = query.data();
    double queryNorm = 0;
    for (size_t i = 0; i < dims; ++i) queryNorm += q[i] * q[i];

    struct Hit {
        size_t index;
        double similarity;
    };
    std::vector<Hit> hits;
    const auto keep = [&](size_t index, double dot) {
        const double norm = m_norms[index];
        const double similarity = queryNorm == 0 || norm == 0 ? 0 : dot / (std::sqrt(queryNorm) * std::sqrt(norm));
        if (similarity >= threshold) hits.push_back({index, similarity});
    };
    // Four segments at a time: four independent sums, each still taken in order.
    size_t s = 0;
    for (; s + 4 <= n; s += 4) {
        const double *r0 = m_values.data() + s * dims;
        const double *r1 = r0 + dims;
        const double *r2 = r1 + dims;
        const double *r3 = r2 + dims;
        double d0 = 0, d1 = 0, d2 = 0, d3 = 0;
        for (size_t i = 0; i < dims; ++i) {
            d0 += q[i] * r0[i];
            d1 += q[i] * r1[i];
            d2 += q[i] * r2[i];
            d3 += q[i] * r3[i];
        }
        keep(s, d0);
        keep(s + 1, d1);
        keep(s + 2, d2);
        keep(s + 3, d3);
    }
    for (; s < n; ++s) {
        const double *r = m_values.data() + s * dims;
        double d = 0;
        for (size_t i = 0; i < dims; ++i) d += q[i] * r[i];
        keep(s, d);
    }

    // Best first; equal similarities keep the book's order (as a stable sort does).
    const auto better = [](const Hit &a, const Hit &b) {
        return a.similarity > b.similarity || (a.similarity == b.similarity && a.index < b.index);
    };
    const size_t take = std::min(hits.size(), size_t(std::max(maxResults, 0)));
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
