#include "services/memory/VectorBook.h"

#include "services/memory/VectorizationService.h"

#include <algorithm>
#include <cmath>

std::shared_ptr<const VectorBook> VectorBook::pack(const Json::array_t &segments) {
    if (segments.empty()) return {};
    std::shared_ptr<VectorBook> book(new VectorBook);
    const size_t n = segments.size();
    for (size_t s = 0; s < n; ++s) {
        const Json &segment = segments[s];
        if (!segment.is_object()) return {};
        const auto it = segment.find("embeddings");
        if (it == segment.end() || !it->is_array()) return {};
        const Json::array_t &values = it->get_ref<const Json::array_t &>();
        if (s == 0) {
            if (values.empty()) return {};
            book->m_dimensions = values.size();
            const size_t blocks = (n + kLanes - 1) / kLanes;
            book->m_values.assign(blocks * kLanes * values.size(), 0.0);
            book->m_norms.reserve(n);
        } else if (values.size() != book->m_dimensions) {
            return {};
        }
        double *out = book->m_values.data() + (s / kLanes) * kLanes * book->m_dimensions + s % kLanes;
        double norm = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            const Json &x = values[i];
            if (!x.is_number()) return {};
            const double b = x.get<double>();
            out[i * kLanes] = b;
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
    // A block of segments at a time, one lane each: every lane's sum is still taken in order.
    const size_t blocks = (n + kLanes - 1) / kLanes;
    for (size_t b = 0; b < blocks; ++b) {
        const double *block = m_values.data() + b * kLanes * dims;
        double dots[kLanes] = {};
        for (size_t i = 0; i < dims; ++i) {
            const double qi = q[i];
            const double *row = block + i * kLanes;
            for (size_t lane = 0; lane < kLanes; ++lane) dots[lane] += qi * row[lane];
        }
        for (size_t lane = 0; lane < kLanes && b * kLanes + lane < n; ++lane) keep(b * kLanes + lane, dots[lane]);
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
