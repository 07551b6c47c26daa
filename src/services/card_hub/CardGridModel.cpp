/*
 * Presents the catalogue's cards as list rows and filters them by gender tab and name. The model
 * keeps its own vector of card pointers, because the catalogue has already changed its list when
 * its signals arrive: rowCount must go on giving the old count until the begin/end calls here
 * announce the change. CardGridFilter reads the cards through cardAt, not through roles, so its
 * source must be a CardGridModel.
 */
#include "services/card_hub/CardGridModel.h"

#include "services/card_hub/CardHubCatalogue.h"

CardGridModel::CardGridModel(CardHubCatalogue *catalogue, QObject *parent)
    : QAbstractListModel(parent), m_catalogue(catalogue) {
    if (!catalogue) return;
    // Cards merged before this model existed are copied here, since the signals report later
    // changes only.
    m_cards = catalogue->characters().cards();
    connect(catalogue, &CardHubCatalogue::cardsReset, this, &CardGridModel::reset);
    connect(catalogue, &CardHubCatalogue::cardsMerged, this, &CardGridModel::merged);
}

int CardGridModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_cards.size()); }

const CharacterCard *CardGridModel::cardAt(int row) const {
    return row >= 0 && row < int(m_cards.size()) ? m_cards[size_t(row)].get() : nullptr;
}

int CardGridModel::rowOf(const QString &id) const { return m_catalogue ? m_catalogue->characters().indexOf(id) : -1; }

QVariant CardGridModel::data(const QModelIndex &index, int role) const {
    const CharacterCard *card = cardAt(index.row());
    if (!card || index.parent().isValid()) return {};
    switch (role) {
    case Qt::DisplayRole: return card->name;
    case Qt::ToolTipRole: return card->name;
    case IdRole: return card->id;
    case IntroRole: return card->intro;
    case PictureRole: return card->pictureUrl();
    case HasStoriesRole: return card->hasStories();
    default: return {};
    }
}

void CardGridModel::reset() {
    beginResetModel();
    m_cards.clear();
    endResetModel();
}

void CardGridModel::merged(const QList<int> &replaced, int firstAppended, int appended) {
    if (!m_catalogue) return;
    const CardList &list = m_catalogue->characters();
    for (int row : replaced) {
        if (row < 0 || row >= int(m_cards.size()) || row >= list.size()) continue;
        m_cards[size_t(row)] = list.at(row);
        emit dataChanged(index(row), index(row));
    }
    // An append is taken only when it starts right at the end: with 10 rows, firstAppended 10 and
    // appended 3 give rows 10 to 12, while another start is ignored.
    if (appended <= 0 || firstAppended != int(m_cards.size())) return;
    beginInsertRows({}, firstAppended, firstAppended + appended - 1);
    for (int row = firstAppended; row < firstAppended + appended && row < list.size(); ++row)
        m_cards.push_back(list.at(row));
    endInsertRows();
}

CardGridFilter::CardGridFilter(int tab, QObject *parent) : QSortFilterProxyModel(parent), m_tab(tab) {
    // Replaced cards are tested again on dataChanged, so a card with a new gender or name enters
    // or leaves the tab.
    setDynamicSortFilter(true);
}

void CardGridFilter::setQuery(const QString &query) {
    if (query == m_query) return;
    m_query = query;
    const QString needle = query.trimmed().toLower();
    // "Ann" and " ann " differ as typed but give the same needle, so the rows are not filtered
    // again.
    if (needle == m_needle) return;
    m_needle = needle;
    invalidateFilter();
}

bool CardGridFilter::matches(const CharacterCard &card, int tab, const QString &needle) {
    static const QString genders[] = {QString(), QStringLiteral("male"), QStringLiteral("female"),
                                      QStringLiteral("other")};
    // A tab outside 1 to 3 skips the gender test, which also keeps the index inside the array.
    if (tab >= 1 && tab <= 3 && card.genderLower != genders[tab]) return false;
    return needle.isEmpty() || card.nameLower.contains(needle);
}

bool CardGridFilter::filterAcceptsRow(int sourceRow, const QModelIndex &) const {
    const auto *model = qobject_cast<const CardGridModel *>(sourceModel());
    const CharacterCard *card = model ? model->cardAt(sourceRow) : nullptr;
    return card && matches(*card, m_tab, m_needle);
}
