/*
 * Merges hub cards into one list while the id index keeps pace with the positions.
 */
#include "utils/card_hub/CardList.h"

#include <algorithm>

CardList::Merged CardList::merge(const std::vector<CardPtr> &cards) {
    Merged out;
    out.firstAppended = size();
    for (const CardPtr &card : cards) {
        if (!card) continue;
        const auto it = m_index.constFind(card->id);
        if (it != m_index.constEnd()) {
            m_cards[size_t(*it)] = card;
            // Cards replaced within the block appended by this call are not reported: merging b,
            // c, c into a, b gives replaced [1], firstAppended 2 and appended 1.
            if (*it < out.firstAppended) out.replaced.append(*it);
            continue;
        }
        m_index.insert(card->id, size());
        m_cards.push_back(card);
    }
    out.appended = size() - out.firstAppended;
    std::sort(out.replaced.begin(), out.replaced.end());
    out.replaced.erase(std::unique(out.replaced.begin(), out.replaced.end()), out.replaced.end());
    return out;
}

void CardList::clear() {
    m_cards.clear();
    m_index.clear();
}
