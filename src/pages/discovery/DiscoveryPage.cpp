/*
 * Shows the cards of the card hubs and opens a chosen card's detail page. One catalogue feeds one
 * model, four filters each read that model, and each filter feeds its own grid, so the tab number
 * picks filter, grid and stack page alike. The catalogue's signals lead to refreshState, which
 * chooses between the status view and the grids. Typed text becomes m_query, which reaches a
 * filter through applyQuery when its tab is shown. A result from the detail page travels through
 * handOn to the test sink or the home page.
 */
#include "pages/discovery/DiscoveryPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "l10n/LocaleService.h"
#include "pages/discovery/CardGridView.h"
#include "pages/discovery/CharacterDetailPage.h"
#include "pages/home/MyHomePage.h"
#include "services/card_hub/CardGridModel.h"
#include "services/card_hub/CardHubCatalogue.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/HomeTabs.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace {

const QString kBrowserRoute = QStringLiteral("/browser");

// Built on first use, whatever the order in which other files' statics start. It begins as an
// empty function, which tests false in handOn.
DiscoveryPage::ImportSink &importSink() {
    static DiscoveryPage::ImportSink sink;
    return sink;
}

// A set sink takes the result alone, and the home page is not touched. With neither a sink nor a
// current home page the result is dropped.
void handOn(QWidget *context, const Json &result) {
    if (importSink()) {
        importSink()(context, result);
        return;
    }
    if (MyHomePage *home = MyHomePage::current()) home->handleImport(result);
}

} // namespace

void DiscoveryPage::registerTab() {
    // Only the factory is stored here; a page, and with it the first load, comes into being when
    // the tabs call it.
    HomeTabs::setFactory(HomeTabs::Discovery, [] { return new DiscoveryPage; });
}

void DiscoveryPage::setImportSinkForTests(ImportSink sink) { importSink() = std::move(sink); }

QStringList DiscoveryPage::genderTabs() {
    // The position is the tab number, which the constructor also gives to each CardGridFilter, so
    // labels and filters must keep the same order.
    return {L("全部", "All"), L("男性角色", "Male"), L("女性角色", "Female"), L("其他", "Other")};
}

DiscoveryPage::DiscoveryPage(QWidget *parent)
    : QWidget(parent), m_catalogue(new CardHubCatalogue(this)), m_model(new CardGridModel(m_catalogue, this)) {
    setObjectName(QStringLiteral("DiscoveryPage"));
    // The filters come before buildUi, which sets them as the grids' models.
    for (int tab = 0; tab < 4; ++tab) {
        m_filters[size_t(tab)] = new CardGridFilter(tab, this);
        m_filters[size_t(tab)]->setSourceModel(m_model);
    }
    buildUi();
    connect(m_catalogue, &CardHubCatalogue::stateChanged, this, &DiscoveryPage::refreshState);
    connect(m_catalogue, &CardHubCatalogue::cardsMerged, this, &DiscoveryPage::refreshState);
    connect(&LocaleService::instance(), &LocaleService::localeChanged, this, &DiscoveryPage::onLocaleChanged);
    refreshState();
    QPointer<DiscoveryPage> self(this);
    // The pointer is a parameter and not a capture: the lambda object is gone at the end of this
    // statement, while parameters are copied into the coroutine's frame and last across the
    // co_await. The page may be closed before the load ends, hence the test before the toast.
    fireAndForget([](QPointer<DiscoveryPage> page) -> QCoro::Task<> {
        try {
            co_await page->m_catalogue->initialize();
        } catch (const std::exception &e) {
            if (page) ToastUtils::showError(QString::fromUtf8(e.what()));
        }
    }(self));
}

DiscoveryPage::~DiscoveryPage() = default;

void DiscoveryPage::buildUi() {
    const auto &colors = AppTheme::colors();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The search field, shown while searching.
    m_searchRow = new QWidget(this);
    auto *searchLayout = new QHBoxLayout(m_searchRow);
    searchLayout->setContentsMargins(12, 8, 12, 0);
    m_searchField = new QLineEdit(m_searchRow);
    m_searchField->setObjectName(QStringLiteral("DiscoverySearchField"));
    m_searchField->addAction(AppIcons::feather(QStringLiteral("search"), colors.onSurfaceVariant),
                             QLineEdit::LeadingPosition);
    searchLayout->addWidget(m_searchField, 1);
    auto *close = AppIcons::toolButton(m_searchRow, QStringLiteral("DiscoverySearchClose"), QStringLiteral("x"),
                                       colors.onSurface);
    searchLayout->addWidget(close);
    m_searchRow->setMaximumHeight(0);
    m_searchRow->hide();
    outer->addWidget(m_searchRow);
    connect(m_searchField, &QLineEdit::textChanged, this, &DiscoveryPage::setSearchQuery);
    connect(close, &QToolButton::clicked, this, [this] { setSearching(false); });

    // Tabs, search and browser buttons.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(8, 4, 8, 4);
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("DiscoveryGenderTabs"));
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(false);
    for (const QString &label : genderTabs()) m_tabs->addTab(label);
    row->addWidget(m_tabs, 1);
    m_searchButton = AppIcons::toolButton(this, QStringLiteral("DiscoverySearch"), QStringLiteral("search"),
                                          colors.onSurface);
    m_browserButton = AppIcons::toolButton(this, QStringLiteral("DiscoveryBrowser"), QStringLiteral("globe"),
                                           colors.onSurface);
    row->addWidget(m_searchButton);
    row->addWidget(m_browserButton);
    outer->addLayout(row);
    connect(m_searchButton, &QToolButton::clicked, this, [this] { setSearching(true); });
    connect(m_browserButton, &QToolButton::clicked, this, [this] {
        if (AppNavigator *nav = AppNavigator::of(this); nav && AppNavigator::hasRoute(kBrowserRoute))
            nav->pushNamed(kBrowserRoute);
    });

    // The status view (loading, failure) or the grids.
    m_views = new QStackedWidget(this);
    auto *status = new QWidget(m_views);
    status->setObjectName(QStringLiteral("DiscoveryStatusView"));
    auto *statusLayout = new QVBoxLayout(status);
    statusLayout->addStretch(1);
    m_spinner = new Spinner(36, 3, colors.primary, status);
    statusLayout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_statusText = new QLabel(status);
    m_statusText->setObjectName(QStringLiteral("DiscoveryStatusText"));
    m_statusText->setTextFormat(Qt::PlainText);
    m_statusText->setWordWrap(true);
    m_statusText->setAlignment(Qt::AlignCenter);
    statusLayout->addWidget(m_statusText);
    m_loadedText = new QLabel(status);
    m_loadedText->setObjectName(QStringLiteral("DiscoveryLoadedText"));
    m_loadedText->setAlignment(Qt::AlignCenter);
    statusLayout->addWidget(m_loadedText);
    m_reloadButton = new QPushButton(status);
    m_reloadButton->setObjectName(QStringLiteral("DiscoveryReload"));
    statusLayout->addWidget(m_reloadButton, 0, Qt::AlignHCenter);
    statusLayout->addStretch(1);
    connect(m_reloadButton, &QPushButton::clicked, this, &DiscoveryPage::reload);
    // The status view must be added first: refreshState selects by number, 0 for this view and 1
    // for the grids.
    m_views->addWidget(status);

    m_gridStack = new QStackedWidget(m_views);
    for (int tab = 0; tab < 4; ++tab) {
        auto *grid = new CardGridView(m_gridStack);
        grid->setObjectName(QStringLiteral("DiscoveryGrid%1").arg(tab));
        grid->setModel(m_filters[size_t(tab)]);
        m_grids[size_t(tab)] = grid;
        m_gridStack->addWidget(grid);
        connect(grid, &QListView::activated, this,
                [this, tab](const QModelIndex &index) { fireAndForget(openCard(tab, index.row())); });
        connect(grid, &QListView::clicked, this,
                [this, tab](const QModelIndex &index) { fireAndForget(openCard(tab, index.row())); });
    }
    m_views->addWidget(m_gridStack);
    outer->addWidget(m_views, 1);
    // Connected after the tabs and grids are in place, because adding the first tab already emits
    // currentChanged. The newly shown tab gets the query first, so its grid appears filtered.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int tab) {
        applyQuery(tab);
        m_gridStack->setCurrentIndex(tab);
    });

    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] { setSearching(true); });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_searchField);
    // Esc closes the search only while the field itself has the focus.
    escape->setContext(Qt::WidgetShortcut);
    connect(escape, &QShortcut::activated, this, [this] { setSearching(false); });
    auto *refresh = new QShortcut(QKeySequence::Refresh, this);
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, &DiscoveryPage::reload);
    retranslate();
}

int DiscoveryPage::currentTab() const { return m_tabs->currentIndex(); }

void DiscoveryPage::updateBrowserButton() {
    const bool available = AppNavigator::hasRoute(kBrowserRoute);
    m_browserButton->setEnabled(available);
    m_browserButton->setToolTip(available ? L("浏览器", "Browser")
                                          : L("内置浏览器尚不可用", "The in-app browser is not available yet"));
}

// Runs at the end of buildUi and again for a language change. That change can arrive twice,
// through changeEvent and through onLocaleChanged; the second pass finds equal labels and leaves
// the tab alone.
void DiscoveryPage::retranslate() {
    const QStringList labels = genderTabs();
    bool changed = false;
    for (int i = 0; i < 4; ++i) {
        if (m_tabs->tabText(i) == labels[i]) continue;
        m_tabs->setTabText(i, labels[i]);
        changed = true;
    }
    // New labels start on the first tab again.
    if (changed) m_tabs->setCurrentIndex(0);
    m_searchField->setPlaceholderText(L("搜索角色...", "Search role..."));
    m_searchButton->setToolTip(L("搜索", "Search"));
    m_reloadButton->setText(L("重新加载", "Reload data"));
    updateBrowserButton();
    refreshState();
}

void DiscoveryPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void DiscoveryPage::showEvent(QShowEvent *event) {
    // Routes may be registered after this page was built, so the button is brought up to date at
    // each showing.
    updateBrowserButton();
    QWidget::showEvent(event);
}

void DiscoveryPage::onLocaleChanged() {
    retranslate();
    reload();
}

void DiscoveryPage::reload() {
    QPointer<DiscoveryPage> self(this);
    fireAndForget([](QPointer<DiscoveryPage> page) -> QCoro::Task<> {
        try {
            co_await page->m_catalogue->fetchCharactersFromAllApis();
        } catch (const std::exception &e) {
            if (page) ToastUtils::showError(QString::fromUtf8(e.what()));
        }
    }(self));
}

// Loading wins over an error, and an error over the grids, so a reload after a failure shows
// progress again. With neither, the grids show even when there is no card.
void DiscoveryPage::refreshState() {
    if (!m_views) return;
    const bool loading = m_catalogue->isLoading();
    const auto &error = m_catalogue->errorMessage();
    if (loading) {
        // The hub index counts from 0 and the text from 1: index 0 of 3 hubs reads as 1/3.
        m_statusText->setText(L("正在加载数据 (", "Loading data (") + QString::number(m_catalogue->currentApiIndex() + 1) +
                              QLatin1Char('/') + QString::number(m_catalogue->totalApis()) + QLatin1Char(')'));
        const int loaded = m_catalogue->characters().size();
        m_loadedText->setText(loaded > 0 ? L("已加载 ", "Loaded ") + QString::number(loaded) + L(" 个角色", " roles")
                                         : QString());
        m_loadedText->setVisible(loaded > 0);
        m_spinner->show();
        m_views->setCurrentIndex(0);
    } else if (error) {
        m_statusText->setText(*error);
        m_loadedText->hide();
        m_spinner->hide();
        m_views->setCurrentIndex(0);
    } else {
        m_views->setCurrentIndex(1);
    }
}

void DiscoveryPage::setSearching(bool on) {
    if (on == m_searching) {
        if (on) m_searchField->setFocus();
        return;
    }
    m_searching = on;
    m_searchButton->setVisible(!on);
    auto *animation = new QPropertyAnimation(m_searchRow, "maximumHeight", m_searchRow);
    animation->setDuration(200);
    // The hint comes from the row's layout and is not cut by the maximum height, so it gives the
    // full height even while the row is closed at 0.
    const int height = m_searchRow->sizeHint().height();
    animation->setStartValue(on ? 0 : height);
    animation->setEndValue(on ? height : 0);
    if (on) {
        m_searchRow->show();
        m_searchField->setFocus();
    } else {
        connect(animation, &QPropertyAnimation::finished, m_searchRow, &QWidget::hide);
        // Clearing the text reaches setSearchQuery through textChanged; the direct call after it
        // then finds the query already empty and returns.
        m_searchField->clear();
        setSearchQuery(QString());
    }
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void DiscoveryPage::setSearchQuery(const QString &query) {
    // Also ends the round trip with the field: setText below emits textChanged, which calls back
    // here with the text m_query already holds.
    if (query == m_query) return;
    m_query = query;
    if (m_searchField->text() != query) m_searchField->setText(query);
    // The shown tab filters at once; the others when they are shown (a keystroke then costs
    // one filter, not four).
    applyQuery(currentTab());
}

void DiscoveryPage::applyQuery(int tab) {
    // The tab can be -1, QTabBar's index when no tab is current. An equal query is skipped, so
    // returning to a tab does not scroll it to the top unless the search changed meanwhile.
    if (tab < 0 || tab >= 4 || m_filters[size_t(tab)]->query() == m_query) return;
    m_filters[size_t(tab)]->setQuery(m_query);
    m_grids[size_t(tab)]->scrollToTop();
}

QCoro::Task<> DiscoveryPage::openCard(int tab, int row) {
    // The row counts in the filtered grid, so it is mapped to the model's own row: if the filter
    // keeps the order but drops the model's first two cards, grid row 0 is model row 2.
    const QModelIndex proxyIndex = m_filters[size_t(tab)]->index(row, 0);
    const CharacterCard *card = m_model->cardAt(m_filters[size_t(tab)]->mapToSource(proxyIndex).row());
    if (!card) co_return;
    // Shared between the page's callback and this coroutine, since either may outlast the other;
    // it stays empty when the page closes without a result.
    auto result = std::make_shared<std::optional<Json>>();
    // The map is taken from the card now, and the card pointer is not used after the wait, when a
    // reload may have changed the model.
    auto *page = new CharacterDetailPage(card->handOverMap(), [result](const Json &r) { *result = r; });
    QPointer<DiscoveryPage> self(this);
    co_await ScreenHost::show(this, page, QStringLiteral("/character_detail"));
    // After the wait this tab may be gone. The inner optional tells a page closed without a result
    // from one that handed back data.
    if (!self || !*result) co_return;
    handOn(this, **result);
}
