#pragma once
// The vectors of one knowledge book's segments packed into one block of doubles, with each
// vector's squared norm, for recall that ranks the same unchanged book again and again. The
// ranking makes the same sums in the same order as VectorizationService::searchSimilarContent,
// so it returns the same hits with the same similarities.

#include "core/Json.h"

#include <memory>
#include <vector>

class VectorBook {
public:
    // Null when a segment has no list of numbers, when the lengths differ or when there are no
    // numbers at all: the plain ranking then reports (or handles) such books itself.
    static std::shared_ptr<const VectorBook> pack(const Json::array_t &segments);

    size_t size() const { return m_norms.size(); }
    size_t dimensions() const { return m_dimensions; }

    // Hits {content, similarity} as VectorizationService::searchSimilarContent gives them;
    // segments are the records this was packed from (their texts are read from there). A query
    // of another length, or other records, go to the plain ranking and its errors.
    std::vector<Json> search(const Json::array_t &segments, const std::vector<double> &query, int maxResults,
                             double threshold) const;

private:
    VectorBook() = default;

    // Segments are stored in blocks of this many, dimension by dimension within a block (the
    // last block padded with zeros), so one pass over a block sums all its segments at once.
    static constexpr size_t kLanes = 8;

    size_t m_dimensions = 0;
    std::vector<double> m_values;
    std::vector<double> m_norms; // sum of squares of each segment's vector, summed in order
};
