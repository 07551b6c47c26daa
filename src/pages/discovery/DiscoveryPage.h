#pragma once
// The Discovery tab: every configured card hub's cards as a grid under four gender tabs, a
// name search (Ctrl+F opens it, Esc closes it), a reload (F5 and "Reload data"), and the
// in-app browser's button. A card opens its detail page; the role or stories it hands back
// go to the home page's import. The tab keeps its cards and search while other tabs show,
// and reloads every hub when the language changes (the built-in hub follows the language).
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <array>
#include <functional>

class CardGridFilter;
class CardGridModel;
class CardGridView;
class CardHubCatalogue;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class Spinner;

class DiscoveryPage : public QWidget {
    Q_OBJECT
public:
    explicit DiscoveryPage(QWidget *parent = nullptr);
    ~DiscoveryPage() override;

    // The Discovery tab's factory, in the home page's tabs.
    static void registerTab();
    // Where a detail page's result goes; by default the home page's import (tests record it).
    using ImportSink = std::function<void(QWidget *context, const Json &result)>;
    static void setImportSinkForTests(ImportSink sink);

    CardHubCatalogue *catalogue() const { return m_catalogue; }
    CardGridFilter *filter(int tab) const { return m_filters[size_t(tab)]; }
    CardGridView *grid(int tab) const { return m_grids[size_t(tab)]; }
    int currentTab() const;
    QString searchQuery() const { return m_query; }
    bool isSearching() const { return m_searching; }
    // The tab labels in the current language: All, Male, Female, Other.
    static QStringList genderTabs();

    void setSearching(bool on);
    void setSearchQuery(const QString &query);
    // A full load (F5, "Reload data").
    void reload();
    // Opens the detail page of the card in this row of the tab's grid and hands its result on.
    QCoro::Task<> openCard(int tab, int row);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildUi();
    void retranslate();
    void refreshState();
    void onLocaleChanged();
    void updateBrowserButton();
    // Hands the search text to a tab's filter when it differs.
    void applyQuery(int tab);

    CardHubCatalogue *m_catalogue;
    CardGridModel *m_model;
    std::array<CardGridFilter *, 4> m_filters{};
    std::array<CardGridView *, 4> m_grids{};
    QWidget *m_searchRow = nullptr;
    QLineEdit *m_searchField = nullptr;
    QTabBar *m_tabs = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_browserButton = nullptr;
    QStackedWidget *m_views = nullptr; // status view or grids
    QStackedWidget *m_gridStack = nullptr;
    QLabel *m_statusText = nullptr;
    QLabel *m_loadedText = nullptr;
    Spinner *m_spinner = nullptr;
    QPushButton *m_reloadButton = nullptr;
    QString m_query;
    bool m_searching = false;
};
