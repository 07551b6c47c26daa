/*
 * Shows the stored injected prompts as rows that can be filtered, expanded, reordered, edited and
 * changed in bulk. Small methods change the held state (prompts, group, query, ticks, expanded
 * ids) and end in rebuild(), which discards the rows and builds new ones from it. Writes go
 * through InjectedPromptActions and are followed by loadPrompts(), so the list ends up showing
 * what is stored. A rebuild discards the widget that was clicked, so clicks on a row, its chips
 * and its buttons are queued; the page can close during an await, so coroutines test a QPointer
 * before using it again.
 */
#include "pages/prompts/InjectedPromptsPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/prompts/InjectedPromptImportExport.h"
#include "pages/prompts/PromptEditScreen.h"
#include "platform/Preferences.h"
#include "services/prompts/InjectedPromptActions.h"
#include "services/storage/StorageService.h"
#include "utils/prompts/InjectedPrompt.h"
#include "utils/prompts/InjectedPromptRules.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/GroupSelector.h"
#include "widgets/layout/FlowLayout.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/progress/ModalProgress.h"
#include "widgets/rows/RowReorder.h"
#include "widgets/rows/SelectionBar.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>

namespace {

QString describe(const std::exception &e) { return QString::fromUtf8(e.what()); }

// Builds the small rounded button used for the status, role, position, depth and group of a
// prompt. It connects nothing: tappable changes the cursor only, and the caller adds the click
// handler. The callers here pass a null parent and leave it to the layout to adopt the chip.
QToolButton *chip(QWidget *parent, const QString &name, const QString &text, const QColor &colour, bool tappable,
                  const QIcon &icon = {}) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    if (!icon.isNull()) {
        b->setIcon(icon);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setIconSize(QSize(14, 14));
    }
    // A chip that can't be tapped stays enabled too, so that it isn't drawn in the greyed look of
    // a disabled button.
    b->setEnabled(true);
    b->setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    b->setStyleSheet(QStringLiteral("QToolButton { font-size: 10pt; color: %1; border: 1px solid %1; "
                                    "border-radius: 10px; padding: 1px 8px; }")
                         .arg(colour.name()));
    return b;
}

// Runs deletePrompt for callers that start it without waiting. The pointer and the id are taken by
// value and live in the coroutine, so the row that asked may vanish meanwhile. A page that is
// already gone counts as not deleted.
QCoro::Task<> deleteRow(QPointer<InjectedPromptsPage> page, QString id, std::function<void(bool)> reply = {}) {
    bool deleted = false;
    if (page) deleted = co_await page->deletePrompt(id);
    if (reply) reply(deleted);
}

} // namespace

InjectedPromptsPage::InjectedPromptsPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("InjectedPromptsPage"));
    // The translated all label is also the value that means no group filter. The group list, the
    // selected group and the filter must therefore hold the same text; changeEvent renews them
    // together when the language changes.
    m_allLabel = GroupSelector::allLabel();
    m_groups = {m_allLabel};
    m_selectedGroup = m_allLabel;
    // The page is passed twice, once as the widget that dialogs open over and once as the list to
    // read and reload.
    m_exchange = std::make_unique<InjectedPromptImportExport>(*this, *this);
    setFocusPolicy(Qt::StrongFocus);
    auto *find = new QShortcut(QKeySequence::Find, this);
    // The shortcut works only while the focus is on the page or inside it, so it doesn't take the
    // key from other screens in the same window.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        if (!m_multiSelect) setSearchVisible(true);
    });
    buildUi();
    retranslate();
    // Puts the page in a complete state before any prompt has been read. The load is started
    // afterwards and calls rebuild() again when it ends.
    rebuild();
    fireAndForget(loadPrompts());
}

InjectedPromptsPage::~InjectedPromptsPage() = default;

// Registers the route that creates the page and a settings entry that merely pushes that route.
// The entry's title is a function, so its text is looked up when it is asked for and can follow
// the language.
void InjectedPromptsPage::registerFeature() {
    AppNavigator::registerRoute(QStringLiteral("/creator/injected_prompts"),
                                [](const Json &) { return new InjectedPromptsPage(); });
    SettingsEntries::add({SettingsEntries::PromptInjection,
                          [] { return L("提示词注入", "Prompt Injection"); },
                          [](QWidget *tab) {
                              if (AppNavigator *nav = AppNavigator::of(tab))
                                  nav->pushNamed(QStringLiteral("/creator/injected_prompts"));
                          },
                          {},
                          {}});
}

void InjectedPromptsPage::buildUi() {
    const auto &colors = AppTheme::colors();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_bar = new PageBar(this);
    // Closing the selection and entering it use the same toggle, so the ticks are dropped on the
    // way out as well.
    m_bar->setSelectionClose(QStringLiteral("IpCloseSelection"), [this] { toggleMultiSelectMode(); });
    m_add = m_bar->addAction(QStringLiteral("IpAdd"), QStringLiteral("plus"));
    connect(m_add, &QToolButton::clicked, this, [this] { fireAndForget(addPrompt()); });
    m_search = m_bar->addAction(QStringLiteral("IpSearch"), QStringLiteral("search"));
    connect(m_search, &QToolButton::clicked, this, [this] { setSearchVisible(true); });
    m_menuButton = m_bar->addAction(QStringLiteral("IpMenu"), QStringLiteral("more-vertical"));
    m_menu = new QMenu(m_menuButton);
    m_menu->setObjectName(QStringLiteral("IpMenuList"));
    m_menuButton->setMenu(m_menu);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    outer->addWidget(m_bar);

    m_searchRow = new QWidget(this);
    m_searchRow->setObjectName(QStringLiteral("IpSearchRow"));
    auto *searchLine = new QHBoxLayout(m_searchRow);
    searchLine->setContentsMargins(16, 4, 16, 4);
    m_searchField = new QLineEdit(m_searchRow);
    m_searchField->setObjectName(QStringLiteral("IpSearchField"));
    m_searchField->addAction(AppIcons::feather(QStringLiteral("search"), colors.onSurfaceVariant, 18),
                             QLineEdit::LeadingPosition);
    // textChanged also fires when the text is changed by code, so clearing the field in
    // setSearchVisible reaches setQuery by this connection too.
    connect(m_searchField, &QLineEdit::textChanged, this, &InjectedPromptsPage::setQuery);
    auto *closeSearch = AppIcons::toolButton(m_searchRow, QStringLiteral("IpSearchClose"), QStringLiteral("x"),
                                             colors.onSurface);
    connect(closeSearch, &QToolButton::clicked, this, [this] { setSearchVisible(false); });
    searchLine->addWidget(m_searchField, 1);
    searchLine->addWidget(closeSearch);
    // The closed state is height 0 and hidden. The opening animation takes the current maximum
    // height as its start, so it grows from 0 the first time.
    m_searchRow->setMaximumHeight(0);
    m_searchRow->hide();
    outer->addWidget(m_searchRow);

    // Created without options; rebuild() supplies the groups and the callback and decides whether
    // the row is visible.
    m_groupRow = new GroupSelector({}, this);
    m_groupRow->setObjectName(QStringLiteral("IpGroups"));
    outer->addWidget(m_groupRow);

    // This label and the scroll area below both have stretch 1 and share one place: rebuild()
    // shows the label when no prompt passes the filter and the scroll area otherwise.
    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("IpEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_empty, 1);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listHost = new QWidget(m_scroll);
    m_list = new QVBoxLayout(m_listHost);
    m_list->setContentsMargins(8, 0, 8, 8);
    m_list->setSpacing(4);
    // Stays the last item and pushes short lists to the top. rebuild() inserts the rows at 0, 1, 2
    // and so on, hence in front of it.
    m_list->addStretch(1);
    m_scroll->setWidget(m_listHost);
    // The two numbers are positions among the rows shown, not among the stored prompts;
    // reorderPrompts translates them.
    m_reorder = new RowReorder(m_listHost, [this](int from, int to) { fireAndForget(reorderPrompts(from, to)); });
    outer->addWidget(m_scroll, 1);

    // Select all and none are icon buttons here, with the bulk menu beside them.
    m_bottomBar = new SelectionBar(QStringLiteral("Ip"), this);
    m_bottomBar->setObjectName(QStringLiteral("IpBottomBar"));
    m_selectAll = AppIcons::toolButton(m_bottomBar, QStringLiteral("IpSelectAll"),
                                       AppIcons::material(QStringLiteral("select_all"), colors.onSurface));
    connect(m_selectAll, &QToolButton::clicked, this, &InjectedPromptsPage::selectAll);
    m_deselectAll = AppIcons::toolButton(m_bottomBar, QStringLiteral("IpDeselectAll"),
                                         AppIcons::material(QStringLiteral("deselect"), colors.onSurface));
    connect(m_deselectAll, &QToolButton::clicked, this, &InjectedPromptsPage::deselectAll);
    m_bulkMenu = AppIcons::toolButton(m_bottomBar, QStringLiteral("IpBulkMenu"), QStringLiteral("more-vertical"),
                                      colors.onSurface);
    m_bulkMenu->setPopupMode(QToolButton::InstantPopup);
    auto *bulk = new QMenu(m_bulkMenu);
    bulk->setObjectName(QStringLiteral("IpBulkMenuList"));
    m_bulkMenu->setMenu(bulk);
    m_bottomBar->addWidget(m_selectAll);
    m_bottomBar->addWidget(m_deselectAll);
    m_bottomBar->addWidget(m_bulkMenu);
    m_bottomBar->setFlatButtons(false);
    m_bottomBar->addDelete([this] { fireAndForget(deleteSelectedPrompts()); });
    outer->addWidget(m_bottomBar);
}

// Sets the texts that rebuild() doesn't touch. The overflow menu, the group row and the prompt
// rows are translated by being rebuilt, which is why changeEvent calls both methods.
void InjectedPromptsPage::retranslate() {
    m_bar->setTitle(L("注入提示词管理", "Injected Prompt Management"));
    m_add->setToolTip(L("添加", "Add"));
    m_search->setToolTip(L("搜索", "Search") + QStringLiteral(" (") +
                         QKeySequence(QKeySequence::Find).toString(QKeySequence::NativeText) + u')');
    m_searchField->setPlaceholderText(L("搜索提示词...", "Search prompts..."));
    m_empty->setText(L("暂无注入提示词", "No injected prompts"));
    m_selectAll->setToolTip(L("全选", "Select All"));
    m_deselectAll->setToolTip(L("取消全选", "Deselect All"));
    QMenu *bulk = m_bulkMenu->menu();
    // The bulk menu is filled only here, so the old entries have to go first or each language
    // change would add a second set.
    bulk->clear();
    bulk->addAction(L("设为全局启用", "Set as Global"), this,
                    [this] { fireAndForget(bulkChangeEnableStatus(QStringLiteral("global"))); });
    bulk->addAction(L("设为手动启用", "Set as Manual"), this,
                    [this] { fireAndForget(bulkChangeEnableStatus(QStringLiteral("manual"))); });
    bulk->addAction(L("设为停用", "Set as Disabled"), this,
                    [this] { fireAndForget(bulkChangeEnableStatus(QStringLiteral("disabled"))); });
    bulk->addSeparator();
    bulk->addAction(L("导出选中", "Export Selected"), this,
                    [this] { fireAndForget(m_exchange->exportSelectedPrompts()); });
}

void InjectedPromptsPage::rebuildMenu() {
    // Queued: an entry's action rebuilds this menu, its own entry included.
    m_menu->clear();
    // Ticking and clearing are offered from two prompts on. The count is of all loaded prompts, so
    // a filter that leaves a single row doesn't remove these entries.
    if (m_prompts.size() > 1) {
        m_menu->addAction(L("多选模式", "Multi Select Mode"), this, &InjectedPromptsPage::toggleMultiSelectMode,
                          Qt::QueuedConnection);
        m_menu->addAction(
            L("清空提示词", "Clear Prompts"), this, [this] { fireAndForget(clearPrompts()); }, Qt::QueuedConnection);
        m_menu->addSeparator();
    }
    m_menu->addAction(
        L("导出提示词", "Export Prompts"), this, [this] { fireAndForget(m_exchange->exportPrompts()); },
        Qt::QueuedConnection);
    m_menu->addAction(
        L("导入提示词", "Import Prompts"), this, [this] { fireAndForget(m_exchange->importPrompts()); },
        Qt::QueuedConnection);
}

void InjectedPromptsPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        const QString all = GroupSelector::allLabel();
        // Has to run before m_allLabel is overwritten: the comparison with the old label is the
        // only way to tell that no group was selected. With the order reversed, the old text would
        // be looked for as if it were a real group.
        if (m_selectedGroup == m_allLabel) m_selectedGroup = all;
        m_allLabel = all;
        m_groups = InjectedPromptRules::groupSet(m_prompts, all);
        // A real group keeps its selection across the language change as long as a prompt still
        // carries it.
        if (!m_groups.contains(m_selectedGroup)) m_selectedGroup = all;
        retranslate();
        rebuild();
    }
    QWidget::changeEvent(event);
}

void InjectedPromptsPage::keyPressEvent(QKeyEvent *event) {
    if (event->matches(QKeySequence::Find) && !m_multiSelect) {
        setSearchVisible(true);
        return;
    }
    // Escape undoes one layer at a time. With the search open during multi-select, the first press
    // closes the search, the second leaves the selection, and a third goes on to the base class.
    if (event->key() == Qt::Key_Escape) {
        if (m_searchOn) {
            setSearchVisible(false);
            return;
        }
        if (m_multiSelect) {
            toggleMultiSelectMode();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// Replaces the held prompts with a fresh read and brings the groups and rows in line. A failed
// read is logged and not thrown, so callers can await this without a catch of their own; the list
// is then empty and loaded() is still emitted.
QCoro::Task<> InjectedPromptsPage::loadPrompts() {
    QPointer<InjectedPromptsPage> self(this);
    Json prompts = Json::array();
    try {
        StorageService storage(Preferences::instance());
        prompts = co_await InjectedPromptActions::load(storage);
    } catch (const std::exception &e) {
        qWarning().noquote() << "InjectedPromptsPage - prompts not read:" << e.what();
    }
    if (!self) co_return;
    m_prompts = std::move(prompts);
    m_groups = InjectedPromptRules::groupSet(m_prompts, m_allLabel);
    // The selected group disappears when its last prompt is deleted or moved to another group.
    // Falling back to the all label keeps the page from filtering by a group that can no longer be
    // chosen.
    if (!m_groups.contains(m_selectedGroup)) m_selectedGroup = m_allLabel;
    m_loaded = true;
    rebuild();
    emit loaded();
}

// Applies the group and the search text to the held prompts. The order of this result defines the
// row numbers, so rebuild() and reorderPrompts() must both go through it.
Json InjectedPromptsPage::filteredPrompts() const {
    return InjectedPromptRules::filtered(m_prompts, m_selectedGroup, m_allLabel, m_query);
}

// Leaves the ticks alone, so prompts from several groups can be gathered in one selection.
void InjectedPromptsPage::chooseGroup(const QString &group) {
    m_selectedGroup = group;
    rebuild();
}

// Opens or closes the search row over 200 ms. Closing also drops the query, so a hidden search
// never goes on filtering the list.
void InjectedPromptsPage::setSearchVisible(bool visible) {
    // Asking again for an open search only moves the focus back to the field; no new animation is
    // started.
    if (visible == m_searchOn) {
        if (visible) m_searchField->setFocus();
        return;
    }
    m_searchOn = visible;
    auto *anim = new QPropertyAnimation(m_searchRow, "maximumHeight", m_searchRow);
    anim->setDuration(200);
    // Starts from the present height, not from a fixed end. If a closing row has shrunk to 20
    // pixels when the search is reopened, it grows on from 20 without a jump.
    anim->setStartValue(m_searchRow->maximumHeight());
    anim->setEndValue(visible ? m_searchRow->sizeHint().height() : 0);
    if (visible) {
        m_searchRow->show();
        m_searchField->setFocus();
    } else {
        // Clearing a field with text in it runs setQuery and so filters anew at once; m_query is
        // then already empty when the next line is reached.
        m_searchField->clear();
        m_query.clear();
        // The row is hidden only after it has shrunk, as hiding it first would make the animation
        // invisible. The test covers a search that was opened again in the meantime.
        connect(anim, &QPropertyAnimation::finished, m_searchRow, [this] {
            if (!m_searchOn) m_searchRow->hide();
        });
    }
    anim->start(QAbstractAnimation::DeleteWhenStopped);
    m_search->setVisible(!m_searchOn && !m_multiSelect);
    rebuild();
}

void InjectedPromptsPage::setQuery(const QString &query) {
    // Skips the rebuild when nothing changed, which matters because a rebuild recreates all the
    // rows.
    if (query == m_query) return;
    m_query = query;
    rebuild();
}

// The ticks are cleared in both directions, so a new selection starts empty and no ids linger
// after the mode is left.
void InjectedPromptsPage::toggleMultiSelectMode() {
    m_multiSelect = !m_multiSelect;
    m_selected.clear();
    rebuild();
}

// The ids are kept in the order of ticking. rebuild() then redraws the tick from this list and
// updates the count in the bottom bar.
void InjectedPromptsPage::togglePromptSelection(const QString &id) {
    if (m_selected.contains(id)) m_selected.removeAll(id);
    else m_selected << id;
    rebuild();
}

// Adds the prompts that pass the filter to what is already ticked. With a and b ticked and the
// filter changed to show b and c, the result is a, b and c; the contains test keeps b from being
// listed twice.
void InjectedPromptsPage::selectAll() {
    for (const Json &p : filteredPrompts()) {
        const QString id = InjectedPrompt::id(p);
        if (!m_selected.contains(id)) m_selected << id;
    }
    rebuild();
}

// Drops all ticks, those on prompts hidden by the filter included, unlike selectAll, which works
// on the shown ones.
void InjectedPromptsPage::deselectAll() {
    m_selected.clear();
    rebuild();
}

// Expansion is remembered by id and not by row, so it survives filtering, reordering and
// reloading.
void InjectedPromptsPage::toggleExpand(const QString &id) {
    if (m_expanded.contains(id)) m_expanded.remove(id);
    else m_expanded.insert(id);
    rebuild();
}

// Makes the whole page match the held state. Methods change the state first and call this last; it
// reads no widget and writes nothing to storage, so it may be called at any time after buildUi().
void InjectedPromptsPage::rebuild() {
    m_bar->setSelectionMode(m_multiSelect);
    m_search->setVisible(!m_multiSelect && !m_searchOn);
    rebuildMenu();

    GroupSelector::Options options;
    options.groups = m_groups;
    options.selectedGroup = m_selectedGroup;
    options.allLabel = m_allLabel;
    // Choosing a group leads back into rebuild(), which sets new options on the selector. The call
    // is queued so that the selector has finished with the click before that happens.
    options.onGroupSelected = [this](const QString &g) {
        QMetaObject::invokeMethod(
            this, [this, g] { chooseGroup(g); }, Qt::QueuedConnection);
    };
    m_groupRow->setOptions(std::move(options));
    // m_groups contains the all label even without real groups, so a size of 1 means there is
    // nothing to choose between.
    m_groupRow->setVisible(m_groups.size() > 1);

    m_bottomBar->setVisible(m_multiSelect);
    // Counts all ticks, also those on prompts the filter hides, because the bulk actions work on
    // that same list.
    m_bottomBar->setCount(int(m_selected.size()));

    for (QWidget *w : std::as_const(m_rows)) {
        m_list->removeWidget(w);
        // Hidden first, since a widget without a parent is a window of its own. deleteLater()
        // leaves the object alive until control returns to the event loop, in case one of its
        // events is still being handled.
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    m_rows.clear();
    const Json shown = filteredPrompts();
    const bool empty = shown.empty();
    m_empty->setVisible(empty);
    m_scroll->setVisible(!empty);
    int row = 0;
    for (const Json &p : shown) {
        // The mode decides the kind of row. Both kinds carry the prompt's id and row number as
        // properties, which eventFilter() reads.
        QWidget *w = m_multiSelect ? buildSelectRow(p, row) : buildRow(p, row);
        m_list->insertWidget(row, w);
        m_rows << w;
        ++row;
    }
    // Given last, when m_rows is complete, because the rows handed over earlier have just been
    // discarded.
    m_reorder->setRows(m_rows);
}

// Shows the enable status with its own text, icon and colour. A status other than the three known
// ones keeps its raw text with the check icon and the primary colour, so unexpected data stays
// visible.
QToolButton *InjectedPromptsPage::statusChip(const Json &prompt, bool tappable) {
    const auto &colors = AppTheme::colors();
    const QString status = InjectedPrompt::enableStatus(prompt);
    QString text = status;
    QString icon = QStringLiteral("check_circle");
    QColor colour = colors.primary;
    if (status == QLatin1String("global")) {
        text = L("全局启用", "Global");
    } else if (status == QLatin1String("manual")) {
        text = L("手动启用", "Manual");
        icon = QStringLiteral("published_with_changes");
        // A theme may leave the tertiary colour unset; the secondary one takes its place, here and
        // in the depth chip.
        colour = colors.tertiary.isValid() ? colors.tertiary : colors.secondary;
    } else if (status == QLatin1String("disabled")) {
        text = L("停用", "Disabled");
        icon = QStringLiteral("do_not_disturb_on");
        colour = colors.onSurface;
        colour.setAlphaF(0.5f);
    }
    auto *b = chip(nullptr, QStringLiteral("IpStatusChip"), text, colour, tappable, AppIcons::material(icon, colour, 14));
    if (tappable) {
        // The id is copied into the handler because the Json it comes from belongs to the filtered
        // list of one rebuild and is gone by the time of a click.
        const QString id = InjectedPrompt::id(prompt);
        connect(
            b, &QToolButton::clicked, this, [this, id] { fireAndForget(toggleEnableStatus(id)); }, Qt::QueuedConnection);
    }
    return b;
}

// Works like statusChip, but without an icon. An unknown role is shown by its raw text in the
// plain text colour.
QToolButton *InjectedPromptsPage::roleChip(const Json &prompt, bool tappable) {
    const auto &colors = AppTheme::colors();
    const QString role = InjectedPrompt::role(prompt);
    QString text = role;
    QColor colour = colors.secondary;
    if (role == QLatin1String("system")) text = L("系统", "System");
    else if (role == QLatin1String("user")) text = L("用户", "User");
    else if (role == QLatin1String("assistant")) text = L("助手", "Assistant");
    else colour = colors.onSurface;
    auto *b = chip(nullptr, QStringLiteral("IpRoleChip"), text, colour, tappable);
    if (tappable) {
        const QString id = InjectedPrompt::id(prompt);
        connect(
            b, &QToolButton::clicked, this, [this, id] { fireAndForget(toggleRoleType(id)); }, Qt::QueuedConnection);
    }
    return b;
}

// Tapping the chip filters the list by its group, the same as choosing that group in the selector.
QToolButton *InjectedPromptsPage::groupChip(const QString &group, bool tappable) {
    auto *b = chip(nullptr, QStringLiteral("IpGroupChip"), group, AppTheme::colors().primary, tappable);
    if (tappable)
        connect(b, &QToolButton::clicked, this, [this, group] {
            // Queued because chooseGroup() rebuilds the rows, and with them the chip whose click
            // is being handled.
            QMetaObject::invokeMethod(
                this, [this, group] { chooseGroup(group); }, Qt::QueuedConnection);
        });
    return b;
}

// Builds the normal row: drag handle, name with chips, buttons and, when expanded, the content,
// all wrapped in a swipe row. The wrapper is what is returned, put into the list and recorded in
// m_rows. Handlers capture the id rather than the prompt or the row number, both of which can be
// outdated when they run.
QWidget *InjectedPromptsPage::buildRow(const Json &prompt, int row) {
    const auto &colors = AppTheme::colors();
    const QString id = InjectedPrompt::id(prompt);
    const QString position = InjectedPrompt::position(prompt);
    const QString group = InjectedPrompt::group(prompt);
    const bool expanded = m_expanded.contains(id);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("IpRow"));
    content->setProperty("promptId", id);
    content->setProperty("row", row);
    // A click gives the row the keyboard focus, which is what lets the Delete key reach
    // eventFilter() for this prompt.
    content->setFocusPolicy(Qt::ClickFocus);
    content->setAutoFillBackground(true);
    content->installEventFilter(this);
    m_reorder->watchKeys(content, row);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(8, 6, 8, 6);
    auto *line = new QHBoxLayout;
    line->addWidget(m_reorder->handle(row, QStringLiteral("IpDragHandle")));
    auto *texts = new QVBoxLayout;
    auto *name = new QLabel(InjectedPrompt::name(prompt), content);
    name->setObjectName(QStringLiteral("IpName"));
    // Names and contents are free text, so they are shown literally; otherwise a label could take
    // text such as <b> for markup.
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    name->setStyleSheet(QStringLiteral("font-weight: bold;"));
    texts->addWidget(name);
    // The chips break into lines rather than widen the row past a narrow panel.
    auto *chipBox = new QWidget(content);
    auto *chips = new FlowLayout(chipBox, 6, 6);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->addWidget(statusChip(prompt, true));
    chips->addWidget(roleChip(prompt, true));
    // A position other than the two known ones is shown by its raw text.
    QString positionText = position;
    if (position == QLatin1String("relative")) positionText = L("相对", "Relative");
    else if (position == QLatin1String("chat_history")) positionText = L("聊天记录", "Chat History");
    chips->addWidget(chip(nullptr, QStringLiteral("IpPositionChip"), positionText, colors.secondary, false));
    // The depth is shown only for prompts placed in the chat history; the others get no depth
    // chip, whatever value they hold.
    if (position == QLatin1String("chat_history"))
        chips->addWidget(chip(nullptr, QStringLiteral("IpDepthChip"),
                              L("深度: ", "Depth: ") + QString::number(InjectedPrompt::depth(prompt)),
                              colors.tertiary.isValid() ? colors.tertiary : colors.secondary, false));
    if (!group.isEmpty()) chips->addWidget(groupChip(group, true));
    texts->addWidget(chipBox);
    line->addLayout(texts, 1);
    auto *edit = AppIcons::toolButton(content, QStringLiteral("IpEdit"), QStringLiteral("edit-2"),
                                      colors.onSurfaceVariant, L("编辑", "Edit"));
    connect(
        edit, &QToolButton::clicked, this, [this, id] { fireAndForget(editPrompt(id)); }, Qt::QueuedConnection);
    auto *del = AppIcons::toolButton(content, QStringLiteral("IpDelete"), QStringLiteral("trash-2"), colors.error,
                                     L("删除", "Delete"));
    connect(
        del, &QToolButton::clicked, this, [this, id] { fireAndForget(deleteRow(this, id)); }, Qt::QueuedConnection);
    auto *arrow = AppIcons::toolButton(content, QStringLiteral("IpExpand"),
                                       expanded ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"),
                                       colors.onSurfaceVariant, expanded ? L("收起", "Collapse") : L("展开", "Expand"));
    connect(
        arrow, &QToolButton::clicked, this, [this, id] { toggleExpand(id); }, Qt::QueuedConnection);
    line->addWidget(edit);
    line->addWidget(del);
    line->addWidget(arrow);
    column->addLayout(line);
    if (expanded) {
        auto *divider = new QFrame(content);
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
        auto *box = new QLabel(InjectedPrompt::content(prompt), content);
        box->setObjectName(QStringLiteral("IpContent"));
        box->setTextFormat(Qt::PlainText);
        box->setWordWrap(true);
        box->setTextInteractionFlags(Qt::TextSelectableByMouse);
        box->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; padding: 10px;")
                               .arg(colors.surfaceContainerHighest.name()));
        column->addWidget(box);
    }

    // The swipe callbacks are kept by another widget, so they hold a guarded pointer and not this.
    QPointer<InjectedPromptsPage> self(this);
    auto *swipe = SwipeRow::editOrDelete(
        content,
        [self, id] {
            if (self) fireAndForget(self->editPrompt(id));
        },
        [self, id]() -> QCoro::Task<bool> {
            // The result tells the swipe row whether the prompt was really deleted. It is false
            // when the page is gone or the confirmation was not given.
            if (!self) co_return false;
            co_return co_await self->deletePrompt(id);
        });
    swipe->setObjectName(QStringLiteral("IpSwipeRow"));
    swipe->setProperty("promptId", id);
    return swipe;
}

// Builds the multi-select row: a tick box, the name, and chips for status, role and group that
// only inform. It has no edit, delete or expand button and no swipe, so a click on it can only
// mean the tick.
QWidget *InjectedPromptsPage::buildSelectRow(const Json &prompt, int row) {
    const QString id = InjectedPrompt::id(prompt);
    const QString group = InjectedPrompt::group(prompt);
    auto *tile = new QWidget;
    tile->setObjectName(QStringLiteral("IpSelectRow"));
    tile->setProperty("promptId", id);
    tile->setProperty("row", row);
    tile->installEventFilter(this);
    m_reorder->watchKeys(tile, row);
    auto *line = new QHBoxLayout(tile);
    line->addWidget(m_reorder->handle(row, QStringLiteral("IpDragHandle")));
    auto *box = new QCheckBox(tile);
    box->setObjectName(QStringLiteral("IpTick"));
    box->setChecked(m_selected.contains(id));
    // The handler doesn't read the box. It flips the id in m_selected, and the rebuild that
    // follows creates a box with the matching tick, so the list of ids alone decides.
    connect(box, &QCheckBox::clicked, this, [this, id] {
        QMetaObject::invokeMethod(
            this, [this, id] { togglePromptSelection(id); }, Qt::QueuedConnection);
    });
    line->addWidget(box);
    auto *texts = new QVBoxLayout;
    auto *name = new QLabel(InjectedPrompt::name(prompt), tile);
    name->setObjectName(QStringLiteral("IpName"));
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    texts->addWidget(name);
    auto *chipBox = new QWidget(tile);
    // Lets clicks pass through the chips to the tile, where eventFilter() turns them into a tick;
    // otherwise the chips would swallow them.
    chipBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *chips = new FlowLayout(chipBox, 6, 6);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->addWidget(statusChip(prompt, false));
    chips->addWidget(roleChip(prompt, false));
    if (!group.isEmpty()) chips->addWidget(groupChip(group, false));
    for (int i = 0; i < chips->count(); ++i)
        if (QWidget *w = chips->itemAt(i)->widget()) w->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(chipBox);
    line->addLayout(texts, 1);
    return tile;
}

// Handles clicks, the context menu and the Delete key for both kinds of row. The object name tells
// a selection row from a normal one, and the promptId property says which prompt is meant.
// Returning true ends the event here; the other cases go on to the base class.
bool InjectedPromptsPage::eventFilter(QObject *watched, QEvent *event) {
    auto *w = qobject_cast<QWidget *>(watched);
    if (!w) return QWidget::eventFilter(watched, event);
    const QString id = w->property("promptId").toString();
    // A widget without the property is not a row. A prompt whose id is an empty string still is
    // one, so testing for an empty id alone would make its row dead to clicks.
    if (id.isEmpty() && !w->property("promptId").isValid()) return QWidget::eventFilter(watched, event);
    const bool selectRow = w->objectName() == QLatin1String("IpSelectRow");
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton) break;
        // Queued because both actions rebuild the list and discard the watched row, which is still
        // in the middle of its own event. The id is captured by value, as the row can't be asked
        // for it later.
        QMetaObject::invokeMethod(
            this, [this, id, selectRow] { selectRow ? togglePromptSelection(id) : toggleExpand(id); },
            Qt::QueuedConnection);
        return true;
    }
    case QEvent::ContextMenu:
        // In multi-select the row menu is left out, and so is the Delete key below; deleting there
        // goes through the bottom bar.
        if (!selectRow) {
            showRowMenu(id, static_cast<QContextMenuEvent *>(event)->globalPos());
            return true;
        }
        break;
    case QEvent::KeyPress: {
        auto *ke = static_cast<QKeyEvent *>(event);
        if (!selectRow && ke->key() == Qt::Key_Delete) {
            QMetaObject::invokeMethod(
                this, [this, id] { fireAndForget(deleteRow(this, id)); }, Qt::QueuedConnection);
            return true;
        }
        break;
    }
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

// The menu belongs to the page and not to the row, so it outlives a rebuild that happens while it
// is open. Its actions therefore needn't be queued.
void InjectedPromptsPage::showRowMenu(const QString &id, const QPoint &globalPos) {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("IpRowMenu"));
    // popup() returns at once, so nothing here could delete the menu afterwards; it removes itself
    // when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(L("编辑", "Edit"), this, [this, id] { fireAndForget(editPrompt(id)); });
    menu->addAction(L("删除", "Delete"), this, [this, id] { fireAndForget(deleteRow(this, id)); });
    menu->popup(globalPos);
}

// Awaits a change under a progress ring, reloads on success and reports a failure with the given
// prefix. The work and the text are taken by value, so they live as long as this coroutine. QCoro
// tasks begin to run when they are called, so the change may already be under way on entry; an
// exception from it is held until the co_await.
QCoro::Task<> InjectedPromptsPage::rewrite(QCoro::Task<> work, QString failurePrefix) {
    QPointer<InjectedPromptsPage> self(this);
    QPointer<ModalProgress> progress = ModalProgress::open(this);
    QString failure;
    try {
        co_await std::move(work);
        // Reloads only after a successful change. If the work throws, this line is skipped and the
        // rows stay as they were.
        if (self) co_await loadPrompts();
    } catch (const std::exception &e) {
        failure = failurePrefix + describe(e);
    }
    // Reached on success and failure alike, because the catch only records the message. The
    // pointer is guarded, as the ring can disappear together with the page.
    if (progress) progress->finish();
    // After the ring is gone: a toast raised while it is the front window would go with it.
    if (!failure.isEmpty()) ToastUtils::showError(failure);
}

namespace {
// The chip, bulk and edit rewrites, each on a facade of its own that lives as long as the task.
QCoro::Task<> cycleRoleOf(std::shared_ptr<StorageService> storage, QString id) {
    // The parameter in the coroutine's frame shares ownership of the facade, so the reference
    // passed on stays valid until the action has finished, even if the page closes first.
    co_await InjectedPromptActions::cycleRole(*storage, id);
}
QCoro::Task<> cycleStatusOf(std::shared_ptr<StorageService> storage, QString id) {
    co_await InjectedPromptActions::cycleStatus(*storage, id);
}
QCoro::Task<> setStatusOf(std::shared_ptr<StorageService> storage, QSet<QString> ids, QString status) {
    co_await InjectedPromptActions::setStatus(*storage, ids, status);
}
QCoro::Task<> updateOf(std::shared_ptr<StorageService> storage, Json before, Json after) {
    co_await InjectedPromptActions::update(*storage, std::move(before), std::move(after));
}
} // namespace

// Moves the role on by one step through the cycleRole action. The id is passed instead of a
// prompt, so nothing held by the page is written back.
QCoro::Task<> InjectedPromptsPage::toggleRoleType(QString id) {
    QCoro::Task<> work = cycleRoleOf(std::make_shared<StorageService>(Preferences::instance()), id);
    const QString prefix = L("更新角色失败: ", "Update role failed: ");
    co_await rewrite(std::move(work), prefix);
}

QCoro::Task<> InjectedPromptsPage::toggleEnableStatus(QString id) {
    QCoro::Task<> work = cycleStatusOf(std::make_shared<StorageService>(Preferences::instance()), id);
    const QString prefix = L("更新状态失败: ", "Update status failed: ");
    co_await rewrite(std::move(work), prefix);
}

QCoro::Task<> InjectedPromptsPage::bulkChangeEnableStatus(QString status) {
    // A copy taken before the first await, so ticks changed while the work runs don't alter which
    // prompts are written. The selection itself is kept, and a further bulk action can follow.
    const QSet<QString> ids(m_selected.begin(), m_selected.end());
    QCoro::Task<> work = setStatusOf(std::make_shared<StorageService>(Preferences::instance()), ids, status);
    const QString prefix = L("更新状态失败: ", "Update status failed: ");
    co_await rewrite(std::move(work), prefix);
}

// Turns a drag between two shown rows into a move in the full list, shows it and then stores it.
// The reload at the end replaces the local order with the stored one.
QCoro::Task<> InjectedPromptsPage::reorderPrompts(int oldRow, int newRow) {
    QPointer<InjectedPromptsPage> self(this);
    // The rows count shown prompts only. When a filter shows 2 of 5 prompts, rows 0 and 1 may be
    // the second and fifth stored ones, so the filtered list is needed to find what was moved. No
    // result means there is nothing to move.
    const auto move = InjectedPromptRules::moveFromRows(filteredPrompts(), oldRow, newRow);
    if (!move) co_return;
    // Shown at once; the stored order follows from a fresh read.
    Json local = m_prompts;
    // Tried on a copy, so a move that can't be applied leaves the held list and the rows as they
    // are.
    if (InjectedPromptRules::applyMove(local, *move)) {
        m_prompts = std::move(local);
        rebuild();
    }
    StorageService storage(Preferences::instance());
    co_await InjectedPromptActions::move(storage, *move);
    if (self) co_await loadPrompts();
}

QCoro::Task<bool> InjectedPromptsPage::confirmWord(QString name, QString title, QString text, QString word,
                                                   QString mismatch, QString yesText) {
    TypedConfirmDialog::Options o;
    o.name = name;
    o.title = title;
    o.lines = {text};
    // The same sentence appears above the field and as its hint, which is why clearPrompts(),
    // whose two texts differ, fills the options itself.
    o.hint = text;
    o.word = word;
    o.wrongWord = mismatch;
    o.yesText = yesText;
    co_return co_await TypedConfirmDialog::ask(this, o);
}

// Asks for the typed word, deletes one prompt and reloads. The result is false when the user
// declines or the page has closed during the question, and nothing is deleted then; it is true
// once the delete has gone through, even if the page closed meanwhile.
QCoro::Task<bool> InjectedPromptsPage::deletePrompt(QString id) {
    QPointer<InjectedPromptsPage> self(this);
    const QString text = L("请输入'delete'以确认删除:", "Please enter 'delete' to confirm deletion:");
    const bool yes = co_await confirmWord(QStringLiteral("IpDeleteDialog"), L("确认删除", "Confirm Delete"), text,
                                          QStringLiteral("delete"),
                                          L("输入的确认词不正确", "Incorrect confirmation word"), L("删除", "Delete"));
    if (!self || !yes) co_return false;
    StorageService storage(Preferences::instance());
    co_await InjectedPromptActions::deleteIds(storage, {id});
    if (self) co_await loadPrompts();
    co_return true;
}

QCoro::Task<> InjectedPromptsPage::deleteSelectedPrompts() {
    QPointer<InjectedPromptsPage> self(this);
    // Tested before the question, so the user isn't made to type the word for nothing.
    if (m_selected.isEmpty()) {
        ToastUtils::showWarning(L("请先选择要删除的提示词", "Please select prompts to delete first"));
        co_return;
    }
    const QString text = L("请输入 \"delete\" 以确认删除", "Please enter \"delete\" to confirm deleting");
    const bool yes = co_await confirmWord(QStringLiteral("IpDeleteSelectedDialog"), L("确认删除", "Confirm Delete"),
                                          text, QStringLiteral("delete"), L("输入不匹配", "Input not match"),
                                          L("删除", "Delete"));
    if (!self || !yes) co_return;
    // Read after the confirmation and copied, because m_selected can change while the delete is
    // awaited. It includes ticked prompts that the filter hides at the moment.
    const QStringList ids = m_selected;
    StorageService storage(Preferences::instance());
    co_await InjectedPromptActions::deleteIds(storage, ids);
    if (!self) co_return;
    // Emptied before the reload, so the rebuild in loadPrompts() doesn't count ids that no longer
    // exist.
    m_selected.clear();
    co_await loadPrompts();
    if (!self) co_return;
    // Tested because the method is a toggle: if the user left the mode during the reload, an
    // unconditional call would switch it on again.
    if (m_multiSelect) toggleMultiSelectMode();
}

// Empties the whole store after the word has been typed. Group, search and ticks play no part, so
// prompts that are not shown are removed too.
QCoro::Task<> InjectedPromptsPage::clearPrompts() {
    QPointer<InjectedPromptsPage> self(this);
    const QString hint = L("请输入\"clear\"以确认清空", "Please enter \"clear\" to confirm clearing");
    TypedConfirmDialog::Options o;
    o.name = QStringLiteral("IpClearDialog");
    o.title = L("确认清空", "Confirm Clear");
    o.lines = {
        L("清空将删除所有数据，此操作不可恢复。", "Clearing will delete all data, this operation cannot be restored.")};
    o.hint = hint;
    o.word = QStringLiteral("clear");
    o.wrongWord = L("输入的确认词不正确", "Incorrect confirmation word");
    o.yesText = L("确定", "Confirm");
    const bool confirmed = co_await TypedConfirmDialog::ask(this, o);
    if (!self || !confirmed) co_return;
    StorageService storage(Preferences::instance());
    co_await InjectedPromptActions::clear(storage);
    if (self) co_await loadPrompts();
}

QCoro::Task<> InjectedPromptsPage::addPrompt() {
    QPointer<InjectedPromptsPage> self(this);
    PromptEditScreen::Values values;
    values.title = L("添加注入提示词", "Add Injected Prompt");
    // Skips the first entry, the all label, which is a filter value and must not be offered as a
    // group for a prompt.
    values.knownGroups = m_groups.mid(1);
    // Shared with the screen's callback, so the result outlasts the screen. It stays empty unless
    // the callback is called, and that is how leaving without saving is recognized below.
    auto result = std::make_shared<std::optional<Json>>();
    auto *screen = new PromptEditScreen(values, [result](Json r) { *result = std::move(r); });
    const QString route = QStringLiteral("injected_prompt_edit");
    co_await ScreenHost::show(this, screen, route);
    if (!self || !*result) co_return;
    StorageService storage(Preferences::instance());
    Json record = std::move(**result);
    co_await InjectedPromptActions::add(storage, record);
    if (self) co_await loadPrompts();
}

// Opens the edit screen for one prompt and writes the outcome through rewrite(). An id that is no
// longer in the list ends the method without a message, for instance after a reload has removed
// the prompt.
QCoro::Task<> InjectedPromptsPage::editPrompt(QString id) {
    QPointer<InjectedPromptsPage> self(this);
    // Points into m_prompts, which a reload replaces. It may be used only up to the next await, so
    // what is needed is copied into values before the screen opens.
    const Json *found = nullptr;
    for (const Json &p : m_prompts)
        if (p.is_object() && p.contains("id") && InjectedPrompt::id(p) == id) {
            found = &p;
            break;
        }
    if (!found) co_return;
    PromptEditScreen::Values values;
    values.title = L("编辑注入提示词", "Edit Injected Prompt");
    values.name = InjectedPrompt::name(*found);
    values.content = InjectedPrompt::content(*found);
    values.role = InjectedPrompt::role(*found);
    values.position = InjectedPrompt::position(*found);
    values.depth = InjectedPrompt::depth(*found);
    values.enableStatus = InjectedPrompt::enableStatus(*found);
    values.group = InjectedPrompt::group(*found);
    values.id = id;
    values.knownGroups = m_groups.mid(1);
    // Filled by the callback with the edited record, while values keeps what the screen started
    // with; updateOf needs both to tell what was changed.
    auto result = std::make_shared<std::optional<Json>>();
    auto *screen = new PromptEditScreen(values, [result](Json r) { *result = std::move(r); });
    const QString route = QStringLiteral("injected_prompt_edit");
    co_await ScreenHost::show(this, screen, route);
    if (!self || !*result) co_return;
    // Only the keys the user changed are written, into a fresh read: another open page's
    // change to the rest of this prompt is kept.
    QCoro::Task<> work = updateOf(std::make_shared<StorageService>(Preferences::instance()),
                                  PromptEditScreen::recordOf(values), std::move(**result));
    co_await rewrite(std::move(work), L("更新失败: ", "Update failed: "));
}
