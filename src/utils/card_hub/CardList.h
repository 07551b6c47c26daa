#pragma once
// The merged cards of all hubs, in display order, with an id → position index: a card whose
// id is listed takes that position (the last hub, or the last duplicate, that served the id
// wins), any other card is appended.
#include "utils/card_hub/CharacterCard.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

using CardPtr = std::shared_ptr<const CharacterCard>;

class CardList {
public:
    struct Merged {
        // Positions whose card was replaced, ascending, each once.
        QList<int> replaced;
        // The cards appended: positions [firstAppended, firstAppended + appended).
        int firstAppended = 0;
        int appended = 0;
    };

    Merged merge(const std::vector<CardPtr> &cards);
    void clear();

    const std::vector<CardPtr> &cards() const { return m_cards; }
    int size() const { return int(m_cards.size()); }
    bool isEmpty() const { return m_cards.empty(); }
    const CardPtr &at(int index) const { return m_cards[size_t(index)]; }
    // The position of the card with this id, or -1.
    int indexOf(const QString &id) const { return m_index.value(id, -1); }

private:
    std::vector<CardPtr> m_cards;
    QHash<QString, int> m_index;
};
