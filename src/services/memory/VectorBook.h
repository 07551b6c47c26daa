#pragma once
// The vectors of one knowledge book's segments packed for recall that ranks the same unchanged
// book again and again: its numbers, and each vector again as small whole multiples of its own
// step (a byte a value), with a bound of what that rounding changed, and its squared norm. A
// search ranks every segment on the small form (an eighth of the memory to read), keeps the few
// whose similarity can still reach the best ones or the threshold within those bounds, and works
// out the similarity of those from the numbers, with the same sums in the same order as
// VectorizationService::searchSimilarContent; so it returns the same hits with the same
// similarities.

#include "core/Json.h"

#include <cstdint>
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

    // How many segments the last search on this thread worked out in full.
    static size_t lastExactCountForTests();

private:
    VectorBook() = default;

    size_t m_dimensions = 0;
    // False when a book's numbers are too large or too small for the bounds to hold: every
    // search is then the plain ranking.
    bool m_bounded = true;
    std::vector<double> m_values;     // segment by segment, the numbers as the records hold them
    std::vector<std::int8_t> m_codes; // the same, each as a multiple of its segment's step
    std::vector<double> m_steps;      // each segment's step
    std::vector<double> m_residuals;  // each segment's bound of |value - step * code| over its vector
    std::vector<double> m_norms;      // sum of squares of each segment's vector, summed in order
};
