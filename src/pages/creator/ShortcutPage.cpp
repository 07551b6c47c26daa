/*
 * Shows the shortcut board as two groups of tiles and writes changes back. start() waits for the
 * preferences, loads the stored favourites, makes the board and swaps the spinner for the page.
 * From then on the board holds the order: a drop asks it for the change, saves if it returns true,
 * and rebuild() lays out the tiles from it. A tap opens the chat settings or a route. Until the
 * board exists, drops and rebuilds do nothing.
 */
#include "pages/creator/ShortcutPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/creator/CreatorPrefsStep.h"
#include "pages/creator/FloatingPanelDialog.h"
#include "pages/creator/ShortcutEntries.h"
#include "pages/creator/ShortcutGroup.h"
#include "pages/creator/ShortcutTile.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/progress/Spinner.h"
#include "widgets/prompts/GlobalChatSettings.h"
#include "widgets/theme/AppTheme.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

ShortcutPage::ShortcutPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ShortcutPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    auto *loading = new QWidget(m_stack);
    auto *loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addWidget(new Spinner(36, 3, AppTheme::colors().primary, loading), 0, Qt::AlignCenter);
    // The loading page has to be added first: start() selects the board's page by its index, 1.
    m_stack->addWidget(loading);

    auto *scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    m_favorites = new ShortcutGroup(QStringLiteral("ShortcutFavorites"), body);
    connect(m_favorites, &ShortcutGroup::droppedOnGroup, this,
            [this](const QString &id) { dropOnGroup(id, ShortcutBoard::Group::Favorites); });
    m_others = new ShortcutGroup(QStringLiteral("ShortcutOthers"), body);
    connect(m_others, &ShortcutGroup::droppedOnGroup, this,
            [this](const QString &id) { dropOnGroup(id, ShortcutBoard::Group::Others); });
    auto *divider = new QFrame(body);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().outlineVariant.name()));
    m_hint = new QLabel(body);
    m_hint->setObjectName(QStringLiteral("ShortcutHint"));
    m_hint->setWordWrap(true);
    m_hint->setStyleSheet(QStringLiteral("font-size: 10pt; color: grey;"));
    column->addWidget(m_favorites);
    column->addWidget(divider);
    column->addWidget(m_others);
    column->addWidget(m_hint);
    column->addStretch(1);
    scroll->setWidget(body);
    m_stack->addWidget(scroll);
    // No board exists yet, so this sets the hint and makes no tiles.
    retranslate();
    fireAndForget(start());
}

ShortcutPage::~ShortcutPage() = default;

QCoro::Task<> ShortcutPage::start() {
    // The page can be destroyed during either wait; the check after each one comes before a member
    // is used.
    QPointer<ShortcutPage> self(this);
    co_await CreatorPrefsStep::opened();
    if (!self) co_return;
    m_storage = std::make_unique<StorageService>(Preferences::instance());
    const QStringList stored = co_await m_storage->lists().getShortcutFavorites();
    if (!self) co_return;
    m_board.emplace(stored);
    // The tiles are in place before the switch, so the spinner does not give way to empty groups.
    rebuild();
    m_stack->setCurrentIndex(1);
}

void ShortcutPage::retranslate() {
    m_hint->setText(L("长按按钮可在常用与备选之间移动", "Long-press to move between Favorites and Others"));
    // A tile takes its label when it is made, so the old ones are dropped and rebuild() makes new
    // ones. deleteLater() puts the deletion off until control returns to the event loop.
    for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it) it.value()->deleteLater();
    m_tiles.clear();
    if (m_board) rebuild();
}

void ShortcutPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// Keeps one tile per id: it is made and connected on first use, then reused, so its signals are
// not connected twice. The page is only the first parent; the group's layout takes the tile over.
ShortcutTile *ShortcutPage::tileFor(const QString &id) {
    if (ShortcutTile *tile = m_tiles.value(id)) return tile;
    auto *tile = new ShortcutTile(id, ShortcutEntries::labelFor(id), ShortcutEntries::iconFor(id), this);
    connect(tile, &ShortcutTile::tapped, this, &ShortcutPage::tap);
    connect(tile, &ShortcutTile::droppedOn, this, &ShortcutPage::dropOnTile);
    m_tiles.insert(id, tile);
    return tile;
}

void ShortcutPage::rebuild() {
    if (!m_board) return;
    // Tiles are kept and only moved between the groups: a drop arrives while its tile drags.
    QList<ShortcutTile *> favorites, others;
    for (const QString &id : m_board->shownFavorites()) favorites << tileFor(id);
    for (const QString &id : m_board->others()) others << tileFor(id);
    m_favorites->setTiles(favorites);
    m_others->setTiles(others);
}

void ShortcutPage::dropOnTile(const QString &dragged, const QString &target) {
    if (!m_board) return;
    if (m_board->dropOnTile(dragged, target)) saveFavorites();
    rebuild();
}

void ShortcutPage::dropOnGroup(const QString &dragged, ShortcutBoard::Group group) {
    if (!m_board) return;
    if (m_board->dropOnGroup(dragged, group)) saveFavorites();
    rebuild();
}

void ShortcutPage::saveFavorites() {
    // The write is not waited for, so rebuild() can move the tiles without it having finished.
    if (m_storage && m_board) fireAndForget(m_storage->lists().saveShortcutFavorites(m_board->favorites()));
}

void ShortcutPage::tap(const QString &id) {
    // routeFor() gives an empty route for this id, so it has to be caught first.
    if (id == QLatin1String("chat")) {
        fireAndForget(openChatSettings());
        return;
    }
    const QString route = ShortcutEntries::routeFor(id);
    if (!route.isEmpty()) openPanelRoute(route);
}

void ShortcutPage::openPanelRoute(const QString &route) {
    // Inside the panel the panel opens the route, so a tool without a page gets the titled empty
    // page of openRoute(). Elsewhere the navigator found for this page gets the name, and without
    // one the tap does nothing.
    if (FloatingPanelDialog *panel = FloatingPanelDialog::of(this)) {
        panel->openRoute(route);
        return;
    }
    if (AppNavigator *nav = AppNavigator::of(this)) nav->pushNamed(route);
}

QCoro::Task<> ShortcutPage::openChatSettings() { return GlobalChatSettings::open(this); }
