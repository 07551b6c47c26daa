/*
 * Shows visits grouped by day below a search field, and lets the user open, delete or clear them.
 * m_history is the page's own list; m_filtered holds the positions in it that match m_query, and
 * the rows are built from those. A change to the history therefore has to renew m_filtered and
 * then rebuild the rows, whose handlers carry positions too. Deletions ask first in a coroutine
 * and hand the remaining list to m_onChanged; opening a visit reports its address and closes the
 * page, which lets show() finish.
 */
#include "pages/browser_lists/HistoryManager.h"

#include "pages/browser_lists/BrowserEntryCard.h"
#include "pages/browser_lists/RowMenu.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/browser_lists/BrowserHistoryView.h"
#include "services/browser_lists/BrowserListCodec.h"
#include "services/browser_lists/BrowserListText.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/rows/EmptyState.h"
#include "widgets/rows/RowColumn.h"
#include "widgets/rows/RowGestures.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

using BrowserHistoryView::text;
using BrowserHistoryView::timestamp;

// Entries that cannot be normalised are dropped, so a position means a place in the kept list: if
// the second of three is unusable, the third becomes position 1. A history that is not an array
// gives an empty page.
HistoryManager::HistoryManager(Json history, Changed onHistoryChanged, QWidget *parent)
    : QWidget(parent), m_onChanged(std::move(onHistoryChanged)) {
    // Every row needs a text address and an integer time; the title may be absent.
    if (history.is_array())
        for (const Json &e : history)
            if (auto entry = BrowserListCodec::normalised(e)) m_history.push_back(std::move(*entry));
    setObjectName(QStringLiteral("HistoryManager"));
    const auto &colors = AppTheme::colors();
    const int gap = AppTheme::metrics().spacingLarge;
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new PageBar(this);
    m_bar->setBackHabits(this);
    m_clearAll = m_bar->addAction(QStringLiteral("HistoryClearAll"), QStringLiteral("trash-2"));
    connect(
        m_clearAll, &QToolButton::clicked, this, [this] { fireAndForget(clearAllHistory()); }, Qt::QueuedConnection);
    outer->addWidget(m_bar);

    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(gap, AppTheme::metrics().spacing, gap, AppTheme::metrics().spacing);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("HistorySearch"));
    m_search->addAction(AppIcons::feather(QStringLiteral("search"), colors.onSurfaceVariant), QLineEdit::LeadingPosition);
    m_search->setClearButtonEnabled(true);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: %2px; padding: 6px; }")
                                .arg(colors.outline.name())
                                .arg(AppTheme::metrics().radiusSmall));
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &t) { filterHistory(t); });
    searchRow->addWidget(m_search);
    auto *find = new QShortcut(QKeySequence::Find, this);
    // The shortcut works while the focus is on this page or on a widget inside it.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        m_search->setFocus();
        m_search->selectAll();
    });
    outer->addLayout(searchRow);

    m_empty = new EmptyState(QStringLiteral("HistoryEmpty"),
                             AppIcons::material(QStringLiteral("history"), colors.onSurfaceVariant, 80), this);
    outer->addWidget(m_empty, 1);
    m_noMatch = new EmptyState(QStringLiteral("HistoryNoMatch"),
                               AppIcons::material(QStringLiteral("search_off"), colors.onSurfaceVariant, 80), this);
    outer->addWidget(m_noMatch, 1);
    m_scroll = RowColumn::make(this, m_list, QMargins(gap, 0, gap, gap), 6, RowColumn::Bar::NoHorizontal);
    m_scroll->setObjectName(QStringLiteral("HistoryList"));
    // The stretch has to stay the last item, as rebuild() clears and inserts above it.
    m_list->addStretch(1);
    outer->addWidget(m_scroll, 1);

    // There is no query yet, so every position is shown: three visits give 0, 1, 2.
    for (int i = 0; i < int(m_history.size()); ++i) m_filtered << i;
    retranslate();
    rebuild();
}

QCoro::Task<QString> HistoryManager::show(QWidget *context, Json history, Changed onHistoryChanged) {
    // Shared with the page's callback, so neither side depends on how long the other lives. It
    // stays empty when the page closes without a visit being opened.
    auto result = std::make_shared<QString>();
    auto *page = new HistoryManager(std::move(history), std::move(onHistoryChanged));
    page->setOnOpen([result](const QString &url) { *result = url; });
    co_await ScreenHost::show(context, page, QString());
    co_return *result;
}

void HistoryManager::retranslate() {
    m_bar->setTitle(L("浏览历史", "Browsing history"));
    m_clearAll->setToolTip(L("清空所有历史", "Clear all history"));
    m_search->setPlaceholderText(L("搜索历史记录...", "Search history record..."));
    m_empty->setTexts(L("暂无浏览历史", "No browser history"),
                      L("开始浏览网页后会显示历史记录", "Start browsing websites will display history records"));
    m_noMatch->setTexts(L("未找到匹配的历史记录", "No matching history records"));
}

void HistoryManager::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        rebuild();
    }
    QWidget::changeEvent(event);
}

void HistoryManager::filterHistory(const QString &query) {
    m_query = query;
    m_filtered = BrowserHistoryView::filter(m_history, m_query);
    // Typing arrives here with the texts already equal. A call from code sets the field, whose
    // textChanged enters this method once more; that inner call finds them equal and goes no
    // deeper.
    if (m_search->text() != query) m_search->setText(query);
    rebuild();
}

// `position` is the place in m_history, not among the visible rows. The handlers keep it, so it
// holds only until the history changes and the rows are rebuilt.
QWidget *HistoryManager::buildRow(const Json &entry, int position) {
    const auto &colors = AppTheme::colors();
    const QString url = text(entry, "url");
    const QString title = text(entry, "title");
    auto *card = new BrowserEntryCard(QStringLiteral("History"),
                                      AppIcons::feather(QStringLiteral("globe"), colors.primary),
                                      {title.isEmpty() ? L("无标题", "No title") : title, false, url,
                                       BrowserListText::clockTime(timestamp(entry)), QStringLiteral("HistoryTime")});
    QHBoxLayout *line = card->line();
    QPointer<HistoryManager> self(this);
    // The page and position go in as parameters, which are copied into the coroutine's frame.
    // Captures would live in the temporary lambda, which is gone while the dialog is still open.
    auto askDelete = [self, position] {
        if (self)
            fireAndForget([](QPointer<HistoryManager> page, int at) -> QCoro::Task<> {
                if (page) co_await page->deleteHistoryItem(at);
            }(self, position));
    };
    auto *del = AppIcons::toolButton(card, QStringLiteral("HistoryDelete"), QStringLiteral("trash-2"), colors.error,
                                     L("删除", "Delete"));
    connect(del, &QToolButton::clicked, card, askDelete, Qt::QueuedConnection);
    line->addWidget(del);
    RowGestures::install(card, this,
                         {[this, position] { open(position); },
                          [this, position, askDelete](const QPoint &at) {
                              RowMenu::popup(this, at,
                                             {{L("打开", "Open"), [this, position] { open(position); }},
                                              {L("删除", "Delete"), askDelete}});
                          },
                          askDelete, [this, position] { open(position); }});
    // A visit has nothing to edit, so the first coroutine ends at once. The second passes on
    // whether the visit was really removed, which is false after a cancelled dialog.
    auto *row = SwipeRow::editOrDelete(
        QStringLiteral("HistorySwipe"), card, this, []() -> QCoro::Task<> { co_return; },
        [self, position]() -> QCoro::Task<bool> {
            if (!self) co_return false;
            co_return co_await self->deleteHistoryItem(position);
        });
    row->setEnabledDirections(true, false);
    return row;
}

// One of three faces is visible: the empty state without history, the no-match state when the
// query excludes all visits, otherwise the list. This relies on m_filtered being empty whenever
// m_history is.
void HistoryManager::rebuild() {
    RowColumn::clearAboveStretch(m_list);
    m_clearAll->setVisible(!m_history.empty());
    m_empty->setVisible(m_history.empty());
    m_noMatch->setVisible(!m_history.empty() && m_filtered.isEmpty());
    m_scroll->setVisible(!m_filtered.isEmpty());
    if (m_filtered.isEmpty()) return;
    const auto groups = BrowserHistoryView::groupByDay(m_history, m_filtered, Clock::now().date());
    // Counts headings and rows together as the insert position: a first day with two visits uses
    // 0, 1 and 2, so the next heading goes to 3 and the stretch stays last.
    int at = 0;
    for (const auto &group : groups) {
        auto *heading = new QLabel(group.label);
        heading->setObjectName(QStringLiteral("HistoryDay"));
        heading->setStyleSheet(
            QStringLiteral("color: %1; font-weight: bold; padding-top: 8px;").arg(AppTheme::colors().primary.name()));
        m_list->insertWidget(at++, heading);
        heading->show();
        for (int position : group.positions) {
            QWidget *row = buildRow(m_history[size_t(position)], position);
            m_list->insertWidget(at++, row);
            row->show();
        }
    }
}

QCoro::Task<bool> HistoryManager::deleteHistoryItem(int originalIndex) {
    if (originalIndex < 0 || originalIndex >= int(m_history.size())) co_return false;
    // A copy, since the list may change while the dialog is open.
    const Json asked = m_history[size_t(originalIndex)];
    QPointer<HistoryManager> self(this);
    const bool yes = co_await DialogAwait::ask(
        this, QStringLiteral("HistoryDeleteDialog"), L("删除历史记录", "Delete history record"),
        L("确定要删除这条历史记录吗？", "Are you sure you want to delete this history record?"), L("取消", "Cancel"),
        L("删除", "Delete"));
    // The page may have been destroyed during the wait, so no member is touched before this check.
    if (!yes || !self) co_return false;
    // The visit asked about is the one removed, even if the list changed meanwhile.
    int at = originalIndex;
    // If visit 4 was asked about and visit 2 has gone meanwhile, place 4 holds another visit or
    // none; the search then finds the right one at 3. If it is no longer there, nothing is
    // removed.
    if (at >= int(m_history.size()) || m_history[size_t(at)] != asked) {
        at = -1;
        for (int i = 0; i < int(m_history.size()); ++i)
            if (m_history[size_t(i)] == asked) at = i;
    }
    if (at < 0) co_return false;
    m_history.erase(m_history.begin() + at);
    // The positions behind the removed visit have moved down by one, so the filter runs again on
    // the shortened list.
    m_filtered = BrowserHistoryView::filter(m_history, m_query);
    if (m_onChanged) m_onChanged(m_history);
    ToastUtils::showInfo(L("历史记录已删除", "History record deleted"));
    // Queued, because the row that was swiped may be awaiting this result; it gets the answer
    // before the rebuild replaces it.
    QMetaObject::invokeMethod(
        this, [this] { rebuild(); }, Qt::QueuedConnection);
    co_return true;
}

// Empties the whole history, including visits the current query hides. The search text stays as it
// is, and the rebuild can run at once since no row awaits the outcome.
QCoro::Task<> HistoryManager::clearAllHistory() {
    QPointer<HistoryManager> self(this);
    const bool yes = co_await DialogAwait::ask(
        this, QStringLiteral("HistoryClearDialog"), L("清空所有历史", "Clear all history"),
        L("确定要清空所有历史记录吗？", "Are you sure you want to clear all history records?"), L("取消", "Cancel"),
        L("清空所有历史", "Clear all history"));
    if (!yes || !self) co_return;
    m_history = Json::array();
    m_filtered.clear();
    if (m_onChanged) m_onChanged(m_history);
    ToastUtils::showInfo(L("历史记录已删除", "History record deleted"));
    rebuild();
}

void HistoryManager::open(int originalIndex) {
    // The flag lets only the first tap through, so a second one while the page closes reports
    // nothing.
    if (m_closing || originalIndex < 0 || originalIndex >= int(m_history.size())) return;
    m_closing = true;
    // The address is handed over before closing, so it is already stored when show() resumes.
    if (m_onOpen) m_onOpen(text(m_history[size_t(originalIndex)], "url"));
    ScreenHost::close(this);
}
