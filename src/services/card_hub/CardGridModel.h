#pragma once
// The catalogue's cards as an item model for the Discovery grid, and the filter of one gender
// tab with the name search. The model follows the catalogue's changes row by row (a hub that
// re-serves ids changes those rows only), so the views never rebuild what did not change.
#include "utils/card_hub/CardList.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <vector>

class CardHubCatalogue;

class CardGridModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        IntroRole,
        PictureRole,    // the cover when there is one, else the card picture
        HasStoriesRole, // bool
    };

    explicit CardGridModel(CardHubCatalogue *catalogue, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The card of a row (nullptr out of range).
    const CharacterCard *cardAt(int row) const;
    // The row of the card with this id, or -1.
    int rowOf(const QString &id) const;

private:
    void reset();
    void merged(const QList<int> &replaced, int firstAppended, int appended);

    QPointer<CardHubCatalogue> m_catalogue;
    std::vector<CardPtr> m_cards;
};

class CardGridFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    // Tab 0: every card; 1, 2, 3: `gender` equal, ignoring case, to "male", "female", "other".
    explicit CardGridFilter(int tab, QObject *parent = nullptr);

    int tab() const { return m_tab; }
    // The search text as typed; cards whose lower-case name holds it trimmed and in lower
    // case are kept (a blank text keeps all).
    void setQuery(const QString &query);
    QString query() const { return m_query; }

    // The filter as a rule over one card.
    static bool matches(const CharacterCard &card, int tab, const QString &trimmedLowerQuery);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    int m_tab;
    QString m_query;
    QString m_needle;
};
