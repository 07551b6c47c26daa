#pragma once
// The card hub catalogue behind the Discovery tab: reads the hub list, fetches every hub's
// `cards.json` one after the other, and merges their cards by id into one list. It holds
// the tab's state (hubs, the hub being fetched, the cards, loading, the failure text) and
// reports each change; the grid follows it through CardGridModel.
//
// A full load empties the list and takes a new generation: an earlier load still running
// stops before its next hub and merges nothing more, so only the newest load fills the list
// and ends the loading state. Large catalogues are read on a worker.
#include "core/Json.h"
#include "utils/card_hub/CardList.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>
#include <vector>

class CardHubCatalogue : public QObject {
    Q_OBJECT
public:
    explicit CardHubCatalogue(QObject *parent = nullptr);
    ~CardHubCatalogue() override;

    // The tab's start-up: the application's build number, then a full load.
    QCoro::Task<> initialize();
    // A full load (also pull-to-refresh, "Reload data" and a language change). Throws, before
    // any state changes, when the stored hub list cannot be read (CardHubSourcesError).
    QCoro::Task<> fetchCharactersFromAllApis();

    const std::vector<Json> &apiUrls() const { return m_apiUrls; }
    int totalApis() const { return m_totalApis; }
    int currentApiIndex() const { return m_currentApiIndex; }
    const CardList &characters() const { return m_characters; }
    bool isLoading() const { return m_isLoading; }
    // The failure view's text; none while there is no failure.
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // The application's build number (0 when it is not a number); none until read.
    std::optional<qint64> currentBuildNumber() const { return m_currentBuildNumber; }
    // The build number the first hub's catalogue declared in the last load, when it gave one.
    std::optional<qint64> catalogueBuild() const { return m_catalogueBuild; }
    // How many full loads have started.
    quint64 loadCount() const { return m_generation; }

    // The build number this application was built with (the CMake value KOVRA_BUILD_NUMBER).
    static QString applicationBuild();

    // Catalogues larger than this are read on a worker (tests lower it).
    static void setWorkerThresholdForTests(qint64 bytes);

signals:
    // The list was emptied (a full load began).
    void cardsReset();
    // One hub's cards were merged: positions replaced, and the range appended.
    void cardsMerged(const QList<int> &replaced, int firstAppended, int appended);
    // Loading, the hub index, the hub count or the failure text changed.
    void stateChanged();

private:
    // One hub; false when it failed in any way (no cards from it).
    QCoro::Task<bool> fetchCharactersFromApi(int index, quint64 generation, Json entry);
    void getCurrentAppVersion();

    std::vector<Json> m_apiUrls;
    int m_totalApis = 0;
    int m_currentApiIndex = 0;
    CardList m_characters;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    std::optional<qint64> m_currentBuildNumber;
    std::optional<qint64> m_catalogueBuild;
    quint64 m_generation = 0;
};
