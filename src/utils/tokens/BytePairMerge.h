#pragma once
// The byte-pair merge of one piece: repeatedly joins the adjacent pair of parts whose bytes
// have the lowest rank (the leftmost among equal ranks) until no pair has a rank, and gives
// the rank of every part left, in order.
//
// `rank(const char *bytes, size_t n)` gives the rank of the bytes, or kNoRank; `sink(int)`
// takes the ranks of the parts. Short pieces (nearly all) go through a scan of the parts after
// every join, which is quadratic in the length but cheapest when short; long ones through a
// queue of the adjacent pairs, O(n log n). Starts are 32-bit: a piece is under 4 GiB.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace BytePair {

inline constexpr int kNoRank = INT_MAX;
// Pieces of this many bytes and more are merged through the queue: the two cost about the same
// a byte at 400 (CJK) to 700 (random letters) bytes, the scan less below, the queue above.
inline constexpr size_t kHeapFrom = 512;

template <typename Rank, typename Sink>
void mergeByScan(const char *p, size_t n, const Rank &rank, const Sink &sink) {
    // The parts in order: where each starts, its own rank, and the rank of it joined with the
    // next one. parts[count] only marks the end.
    struct Part {
        uint32_t start;
        int self;
        int pair;
    };
    constexpr size_t kStack = kHeapFrom + 1;
    Part stack[kStack];
    std::vector<Part> onHeap;
    Part *parts = stack;
    if (n + 1 > kStack) {
        onHeap.resize(n + 1);
        parts = onHeap.data();
    }
    size_t count = n;
    for (size_t i = 0; i < n; ++i) parts[i] = {uint32_t(i), rank(p + i, 1), i + 1 < n ? rank(p + i, 2) : kNoRank};
    parts[n] = {uint32_t(n), kNoRank, kNoRank};
    while (count > 1) {
        int best = kNoRank;
        size_t at = 0;
        for (size_t i = 0; i + 1 < count; ++i) {
            if (parts[i].pair < best) {
                best = parts[i].pair;
                at = i;
            }
        }
        if (best == kNoRank) break;
        // Part at + 1 joins part at, which takes the pair's rank as its own.
        std::copy(parts + at + 2, parts + count + 1, parts + at + 1);
        --count;
        parts[at].self = best;
        parts[at].pair = at + 1 < count ? rank(p + parts[at].start, parts[at + 2].start - parts[at].start) : kNoRank;
        if (at > 0) parts[at - 1].pair = rank(p + parts[at - 1].start, parts[at + 1].start - parts[at - 1].start);
    }
    for (size_t i = 0; i < count; ++i) sink(parts[i].self);
}

// The queue of the pairs: keys rank << 32 | start, least first. Nearly every key pushed is
// above the last one taken (a join makes a longer token, which has a later rank), so the keys
// wait in the buckets of a radix heap over their rank, which are read and written in sequence
// rather than at random. The keys of the least rank are then taken as one sorted run, in the
// order of their starts, which also tells which memory the next joins read. A key pushed below
// the run's last key goes to a small binary heap beside it, which the run gives way to.
class PairQueue {
public:
    bool empty() const { return m_runAt == m_run.size() && m_below.empty() && m_inBuckets == 0; }
    void push(uint64_t key) {
        if (key < m_last) {
            m_below.push_back(key);
            std::push_heap(m_below.begin(), m_below.end(), std::greater<>());
            return;
        }
        m_buckets[bucketOf(key)].push_back(key);
        ++m_inBuckets;
    }
    uint64_t pop() {
        if (m_runAt == m_run.size() && m_below.empty()) nextRun();
        if (!m_below.empty() && (m_runAt == m_run.size() || m_below.front() < m_run[m_runAt])) {
            std::pop_heap(m_below.begin(), m_below.end(), std::greater<>());
            const uint64_t key = m_below.back();
            m_below.pop_back();
            return key;
        }
        return m_run[m_runAt++];
    }
    // The key `ahead` places further on in the run, if the run has it (what comes soon).
    bool peek(size_t ahead, uint64_t &key) const {
        if (m_runAt + ahead >= m_run.size()) return false;
        key = m_run[m_runAt + ahead];
        return true;
    }

private:
    static constexpr size_t kTop = 64;
    // Bucket b > 0 holds the keys whose highest bit that differs from m_last is bit b - 1, so
    // every key of a bucket is less than every key of a higher one. Buckets 1 to 32 (and 0, the
    // key m_last itself) hold keys of m_last's rank.
    static constexpr size_t kSameRank = 32;
    size_t bucketOf(uint64_t key) const { return key == m_last ? 0 : size_t(64 - __builtin_clzll(key ^ m_last)); }

    // Makes the keys of the least rank in the buckets the run.
    void nextRun() {
        size_t i = 0;
        while (m_buckets[i].empty()) ++i;
        if (i > kSameRank) {
            // A later rank: its least key becomes m_last and the bucket's keys move down.
            std::vector<uint64_t> &from = m_buckets[i];
            m_last = *std::min_element(from.begin(), from.end());
            for (const uint64_t key : from) m_buckets[bucketOf(key)].push_back(key);
            from.clear();
        }
        m_run.clear();
        m_runAt = 0;
        for (size_t b = 0; b <= kSameRank; ++b) {
            m_run.insert(m_run.end(), m_buckets[b].begin(), m_buckets[b].end());
            m_buckets[b].clear();
        }
        m_inBuckets -= m_run.size();
        // Mostly in order already: the first keys were added in the order of their starts.
        if (!std::is_sorted(m_run.begin(), m_run.end())) std::sort(m_run.begin(), m_run.end());
        // Still below every key left in the buckets, which keep their places.
        m_last = m_run.back();
    }

    std::vector<uint64_t> m_buckets[kTop + 1];
    std::vector<uint64_t> m_run;
    size_t m_runAt = 0;
    std::vector<uint64_t> m_below; // a heap, least first
    uint64_t m_last = 0;
    size_t m_inBuckets = 0;
};

template <typename Rank, typename Sink>
void mergeByHeap(const char *p, size_t n, const Rank &rank, const Sink &sink) {
    if (n == 0) return;
    // pairRank[i] is kGone when byte i is inside a part; at the start of a part it is the rank
    // of that part joined with the next one (kNoRank when they have none or it ends the piece).
    // The neighbours of a part are found by stepping over the kGone bytes: a part is a token,
    // a few bytes long, so the steps stay within a cache line or two where a list of links
    // would read far more memory. (Keeping each part's own rank beside it costs more in memory
    // read than the look-ups it saves at the end.)
    constexpr int kGone = -1;
    std::vector<int> pairRank(n + 1);
    pairRank[n] = kNoRank; // stops the steps forward
    const auto after = [&](size_t i) {
        do ++i;
        while (pairRank[i] == kGone);
        return i;
    };
    const auto before = [&](size_t i) {
        do --i;
        while (pairRank[i] == kGone);
        return i;
    };
    // The queue holds (rank << 32 | start) of pairs; an entry whose rank is no longer that of
    // its start's pair is stale and skipped when it comes up. Least first: the lowest rank,
    // and among equal ranks the leftmost pair.
    PairQueue queue;
    constexpr size_t kAhead = 8; // how far ahead the memory of a join is asked for
    for (size_t i = 0; i < n; ++i) {
        const int r = i + 1 < n ? rank(p + i, 2) : kNoRank;
        pairRank[i] = r;
        if (r != kNoRank) queue.push(uint64_t(uint32_t(r)) << 32 | i);
    }
    const auto set = [&](size_t at, int r) {
        pairRank[at] = r;
        if (r != kNoRank) queue.push(uint64_t(uint32_t(r)) << 32 | at);
    };
    while (!queue.empty()) {
        const uint64_t top = queue.pop();
        const size_t at = size_t(uint32_t(top));
        if (uint64_t soon; queue.peek(kAhead, soon)) {
            __builtin_prefetch(&pairRank[uint32_t(soon)]);
            __builtin_prefetch(p + uint32_t(soon));
        }
        if (pairRank[at] != int(top >> 32)) continue;
        // The part at `at` takes in the next one; the joined part ends at `end`.
        const size_t gone = after(at);
        const size_t end = after(gone);
        pairRank[gone] = kGone;
        set(at, end < n ? rank(p + at, after(end) - at) : kNoRank);
        if (at > 0) {
            const size_t left = before(at);
            set(left, rank(p + left, end - left));
        }
    }
    for (size_t i = 0; i < n;) {
        const size_t next = after(i);
        sink(rank(p + i, next - i));
        i = next;
    }
}

template <typename Rank, typename Sink>
void merge(const char *p, size_t n, const Rank &rank, const Sink &sink) {
    if (n < kHeapFrom) mergeByScan(p, n, rank, sink);
    else mergeByHeap(p, n, rank, sink);
}

} // namespace BytePair
