/*
 * Shows a chat's notebook entries as a filtered list of cards and lets the user add, edit, delete,
 * move and clear them. loadData reads the entries into m_allEntries and builds m_haystacks beside
 * them; applyFilters turns the chosen category and search text into m_shown, which holds positions
 * in m_allEntries; rebuild then brings bars, chips and cards in line with that state. Writes
 * through store end in a new loadData, while a batch change of category mends the held list. The
 * page can be deleted during a wait, so coroutines check a QPointer before touching it again.
 */
#include "pages/notebook/NotebookManagementPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/notebook/NotebookDataEditScreen.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/notebook/NotebookEntries.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/NamePrompt.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/GroupSelector.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/rows/SelectionBar.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QCoro/QCoroTimer>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

namespace {

QString errorText(const std::exception &e) { return shownFailureText(e); }
QString failed() { return L("操作失败：", "Operation failed: "); }

// Gives -1 when the id is absent or not an integer, instead of throwing.
qint64 idOf(const Json &entry) {
    const auto it = entry.find("id");
    return it != entry.end() && it->is_number_integer() ? it->get<qint64>() : -1;
}

// A free coroutine that holds the page weakly and the entry by value, so it depends neither on the
// card that started it nor on the held list. With the page already gone it asks nothing and
// replies false.
QCoro::Task<> confirmCardDelete(QPointer<NotebookManagementPage> page, Json entry, std::function<void(bool)> reply) {
    bool deleted = false;
    if (page) deleted = co_await page->showDeleteConfirmDialog(std::move(entry));
    if (reply) reply(deleted);
}

} // namespace

NotebookManagementPage::NotebookManagementPage(QString chatId, QWidget *parent)
    : QWidget(parent), m_chatId(std::move(chatId)), m_db(std::make_unique<DbService>()) {
    setObjectName(QStringLiteral("NotebookManagementPage"));
    // The chosen category and the category set are filled before the first rebuild, so the chip
    // bar has the "all" choice while no entry has been read yet.
    m_selectedCategory = NotebookEntries::allCategoriesLabel();
    m_categorySet = {m_selectedCategory};
    buildUi();
    retranslate();
    m_storage = std::make_unique<StorageService>(Preferences::instance());
    m_autoLoadCategories = m_storage->settings().getNotebookAutoLoadCategories(m_chatId);
    rebuild();
    fireAndForget(loadData());
}

// Defined here because unique_ptr needs the complete DbService and StorageService types to delete
// them, and this is where their headers are included.
NotebookManagementPage::~NotebookManagementPage() = default;

void NotebookManagementPage::registerRoute() {
    AppNavigator::registerRoute(QStringLiteral("/creator/notebook"), [](const Json &args) {
        const QString id = str(args, "chatId");
        // A route opened without a chat id works on the notebook stored under "0".
        return new NotebookManagementPage(id.isEmpty() ? QStringLiteral("0") : id);
    });
}

void NotebookManagementPage::buildUi() {
    const auto &colors = AppTheme::colors();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Search, clear and add stay in multi-select; the menu does not.
    m_bar = new PageBar(this);
    m_bar->setSelectionClose(QStringLiteral("NbCloseSelection"), [this] { toggleMultiSelectMode(); });
    m_searchButton = m_bar->addAction(QStringLiteral("NbSearch"), QStringLiteral("search"), {}, PageBar::Shown::Always);
    // m_searchBar and m_searchField are created further down, which works because the lambda reads
    // the members on a click. The closing rebuild hides the search button now that the bar is
    // open, also when clearing the field changed nothing.
    connect(m_searchButton, &QToolButton::clicked, this, [this] {
        m_searchField->clear();
        m_searchBar->show();
        m_searchField->setFocus();
        rebuild();
    });
    m_clearButton = m_bar->addAction(QStringLiteral("NbClear"), QStringLiteral("trash"), {}, PageBar::Shown::Always);
    connect(m_clearButton, &QToolButton::clicked, this, [this] { fireAndForget(clearCategoryData()); });
    m_addButton = m_bar->addAction(QStringLiteral("NbAdd"), QStringLiteral("plus"), {}, PageBar::Shown::Always);
    connect(m_addButton, &QToolButton::clicked, this, [this] { fireAndForget(addData()); });
    m_menuButton = m_bar->addAction(QStringLiteral("NbMenu"), QStringLiteral("more-vertical"));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menu = new QMenu(m_menuButton);
    m_menuButton->setMenu(m_menu);
    // Filled on opening, so the menu follows the number of entries shown and the language at that
    // moment.
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        m_menu->clear();
        for (const QString &id : menuEntries()) {
            Q_UNUSED(id);
            m_menu->addAction(L("批量选择", "Batch select"), this, &NotebookManagementPage::toggleMultiSelectMode);
        }
    });
    outer->addWidget(m_bar);

    m_searchBar = new QWidget(this);
    m_searchBar->setObjectName(QStringLiteral("NbSearchBar"));
    auto *searchRow = new QHBoxLayout(m_searchBar);
    auto *searchIcon = new QLabel(m_searchBar);
    searchIcon->setPixmap(AppIcons::feather(QStringLiteral("search"), colors.onSurfaceVariant).pixmap(18, 18));
    m_searchField = new QLineEdit(m_searchBar);
    m_searchField->setObjectName(QStringLiteral("NbSearchField"));
    connect(m_searchField, &QLineEdit::textChanged, this, &NotebookManagementPage::setSearchText);
    auto *searchClose = AppIcons::toolButton(m_searchBar, QStringLiteral("NbSearchClose"), QStringLiteral("x"),
                                             colors.onSurface);
    // The bar is hidden first, so a rebuild set off by clearing the field already sees it closed.
    // With text in the field, clear() reaches setSearchText through textChanged and the direct
    // call then returns early; with an empty field neither does anything, and the last rebuild
    // alone brings the search button back.
    connect(searchClose, &QToolButton::clicked, this, [this] {
        m_searchBar->hide();
        m_searchField->clear();
        setSearchText(QString());
        rebuild();
    });
    searchRow->addWidget(searchIcon);
    searchRow->addWidget(m_searchField, 1);
    searchRow->addWidget(searchClose);
    m_searchBar->hide();
    outer->addWidget(m_searchBar);

    m_chips = new GroupSelector({}, this);
    outer->addWidget(m_chips);

    m_progress = new QLabel(QStringLiteral("…"), this);
    m_progress->setObjectName(QStringLiteral("NbLoading"));
    m_progress->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_progress, 1);
    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("NbEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("color: grey;"));
    outer->addWidget(m_empty, 1);
    // Only the cards near the viewport are built, so a large notebook filters per keystroke.
    m_rows = new LazyRowList(this);
    m_rows->setObjectName(QStringLiteral("NbList"));
    m_rows->setFrameShape(QFrame::NoFrame);
    LazyRowList::Source source;
    source.count = [this] { return int(m_shown.size()); };
    source.key = [this](int i) {
        // The key carries the card's look: a card whose look changes is built anew.
        const Json &e = shownAt(i);
        const qint64 id = idOf(e);
        // Example for id 7: "7 " normally, "7 ^" when expanded, "7-" in multi-select and "7+" once
        // ticked. Ticking a card changes its key alone, so the other cards keep theirs.
        QString key = QString::number(id);
        key += m_multiSelect ? (m_selectedSet.contains(id) ? u'+' : u'-') : u' ';
        // The isEmpty test spares reading the key text out of the JSON for each row as long as no
        // card has been expanded.
        if (!m_expandedKeys.isEmpty() && m_expandedKeys.value(str(e, "key"))) key += u'^';
        return key;
    };
    source.revision = [](int) { return quint64(0); };
    source.build = [this](int i) { return buildCard(shownAt(i)); };
    source.update = [](QWidget *, int) {};
    m_rows->setSource(std::move(source));
    m_rows->setPrefetch(true);
    outer->addWidget(m_rows, 1);

    m_selectionBar = new SelectionBar(QStringLiteral("Nb"), this);
    m_selectionBar->addSelectAll([this] { selectAll(); });
    m_selectionBar->addDeselectAll([this] { deselectAll(); });
    m_changeCategory = m_selectionBar->addButton(
        QStringLiteral("ChangeCategory"), [] { return L("修改分类", "Change Category"); },
        [this] { fireAndForget(batchChangeCategory()); });
    m_deleteSelected = m_selectionBar->addDelete([this] { fireAndForget(deleteSelected()); });
    outer->addWidget(m_selectionBar);
}

void NotebookManagementPage::retranslate() {
    m_bar->setTitle(L("记事本管理", "Notebook Management"));
    m_clearButton->setToolTip(L("清除分类数据", "Clear category data"));
    m_searchField->setPlaceholderText(L("搜索数据...", "Search data..."));
    m_empty->setText(L("暂无记事本数据", "No notebook data"));
}

void NotebookManagementPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // The "all" choice is held as its translated label. After a switch of language the old
        // label is not in the new category set, so the load falls back to the new one; a real
        // category that still has entries stays chosen.
        fireAndForget(loadData());
    }
    QWidget::changeEvent(event);
}

QStringList NotebookManagementPage::menuEntries() const {
    // Batch select is offered from two shown entries up; with one or none the menu stays empty.
    return m_shown.size() > 1 ? QStringList{QStringLiteral("multiSelect")} : QStringList{};
}

bool NotebookManagementPage::offersAutoLoad() const {
    // Auto-load is set per category, and the "all" choice is not one.
    return m_selectedCategory != NotebookEntries::allCategoriesLabel();
}

void NotebookManagementPage::selectCategory(const QString &category) {
    m_selectedCategory = category;
    applyFilters();
}

void NotebookManagementPage::setSearchText(const QString &text) {
    // Stops a second filter run when the same text arrives twice, as it does when the search bar
    // is closed.
    if (m_searchText == text) return;
    m_searchText = text;
    applyFilters();
}

// Returns copies, not positions, so the result stays valid when a load replaces m_allEntries
// during a later wait.
std::vector<Json> NotebookManagementPage::shownEntries() const {
    std::vector<Json> out;
    out.reserve(m_shown.size());
    for (int i : m_shown) out.push_back(m_allEntries[size_t(i)]);
    return out;
}

// m_shown is only valid for the m_allEntries it was computed from. Whoever replaces or mends that
// list, or m_haystacks, must come through here before the next rebuild, or shownAt would read
// wrong or missing positions.
void NotebookManagementPage::applyFilters() {
    m_shown = NotebookEntries::filterPositions(m_haystacks, m_selectedCategory, m_searchText,
                                               NotebookEntries::allCategoriesLabel());
    rebuild();
}

QCoro::Task<> NotebookManagementPage::loadData() {
    QPointer<NotebookManagementPage> self(this);
    m_loading = true;
    rebuild();
    // Read into a local first, so a failed read leaves the held entries as they were and the page
    // can show them again.
    std::vector<Json> entries;
    bool ok = true;
    try {
        entries = co_await m_db->notebook().getAllKvData(m_chatId);
    } catch (const std::exception &e) {
        ok = false;
        if (self) ToastUtils::showError(failed() + errorText(e));
    }
    if (!self) co_return;
    if (ok) {
        m_allEntries = std::move(entries);
        // The haystacks go with the entries by position, so the two are replaced together.
        m_haystacks = NotebookEntries::haystacks(m_allEntries);
    }
    // Cleared before the filters run, because their rebuild reads this flag to swap the progress
    // sign for the list. There is no wait from here until m_shown is recomputed, so nothing draws
    // with positions of the old list.
    m_loading = false;
    ++m_loadCount;
    if (ok) {
        takeHeldEntries();
    } else {
        // After a failure the old list is filtered again, which also takes the page out of its
        // loading state.
        applyFilters();
    }
    emit loaded();
}

void NotebookManagementPage::takeHeldEntries() {
    const QString all = NotebookEntries::allCategoriesLabel();
    m_categorySet = NotebookEntries::categorySet(m_allEntries, all);
    // The chosen category may have lost its last entry, for example after a delete; keeping it
    // would filter for something that no longer has a chip.
    if (!m_categorySet.contains(m_selectedCategory)) m_selectedCategory = all;
    applyFilters();
}

// The lighter counterpart of takeHeldEntries for when the rows are already up to date: the filters
// run again only if the chosen category is gone, otherwise only the chips are looked at.
void NotebookManagementPage::takeCategories() {
    const QString all = NotebookEntries::allCategoriesLabel();
    m_categorySet = NotebookEntries::categorySet(m_allEntries, all);
    if (!m_categorySet.contains(m_selectedCategory)) {
        m_selectedCategory = all;
        applyFilters();
    } else {
        refreshChips();
    }
}

// Works out visibility, counts and enabled states from the members alone, so callers change the
// state first and call this last.
void NotebookManagementPage::rebuild() {
    m_bar->setSelectionMode(m_multiSelect);
    // isHidden tells whether the bar itself was hidden. isVisible would also be false while the
    // page is not on screen, and the button would then show beside an open search bar.
    m_searchButton->setVisible(m_searchBar->isHidden());
    m_clearButton->setVisible(!m_shown.empty());
    m_selectionBar->setVisible(m_multiSelect);
    m_selectionBar->setCount(int(m_selectedIds.size()));
    m_changeCategory->setEnabled(!m_selectedIds.isEmpty());
    m_deleteSelected->setEnabled(!m_selectedIds.isEmpty());

    refreshChips();

    // Of the progress sign, the empty text and the list, exactly one is visible: loading wins, and
    // after it the choice hangs on whether m_shown is empty.
    m_progress->setVisible(m_loading);
    m_empty->setVisible(!m_loading && m_shown.empty());
    m_rows->setVisible(!m_loading && !m_shown.empty());
    // The rows in view are built now, the others around them one per event-loop turn.
    if (!m_loading) m_rows->reloadInView();
}

// Joins what the chips depend on into one text and compares it with the last one. With the groups
// all and item, item chosen and auto-load off, it is the two groups, then item, then "10", then
// the label; turning auto-load on makes that "11". The control characters keep {"ab","c"} and
// {"a","bc"} apart.
void NotebookManagementPage::refreshChips() {
    // The chip bar is rebuilt only when what it shows changed (not on every keystroke).
    const QString chipsState = m_categorySet.join(QChar(0x1F)) + QChar(0x1E) + m_selectedCategory + QChar(0x1E) +
                               QString::number(int(offersAutoLoad())) +
                               QString::number(int(m_autoLoadCategories.contains(m_selectedCategory))) +
                               NotebookEntries::allCategoriesLabel();
    if (chipsState != m_chipsState) {
        // Remembered before the rebuild, so a nested call with the same state would not build the
        // chips twice.
        m_chipsState = chipsState;
        rebuildChips();
    }
}

void NotebookManagementPage::rebuildChips() {
    const auto &colors = AppTheme::colors();
    GroupSelector::Options options;
    options.groups = m_categorySet;
    options.selectedGroup = m_selectedCategory;
    options.allLabel = NotebookEntries::allCategoriesLabel();
    options.onGroupSelected = [this](const QString &c) {
        // Choosing a category leads back to setOptions on this same chip bar. Queued, that happens
        // after the chip's own handler has returned; with the page as context, the call is dropped
        // if the page is deleted first.
        QMetaObject::invokeMethod(
            this, [this, c] { selectCategory(c); }, Qt::QueuedConnection);
    };
    // The button belongs to the chosen category, so it is made anew with each rebuild of the
    // chips, its icons showing the current state. Under "all" there is none and the member is
    // cleared.
    if (offersAutoLoad()) {
        const bool on = m_autoLoadCategories.contains(m_selectedCategory);
        auto *button = new QToolButton;
        button->setObjectName(QStringLiteral("NbAutoLoadButton"));
        button->setAutoRaise(true);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setIcon(on ? AppIcons::material(QStringLiteral("auto_awesome"), colors.primary)
                           : AppIcons::material(QStringLiteral("more_vert"), QColor(Qt::gray)));
        button->setProperty("autoLoadOn", on);
        auto *menu = new QMenu(button);
        QAction *action = menu->addAction(
            AppIcons::material(on ? QStringLiteral("check_circle") : QStringLiteral("radio_button_unchecked"),
                               on ? QColor(Qt::white) : QColor(255, 255, 255, 110), 18),
            L("对话中自动加载", "Auto-load in Chat"));
        connect(action, &QAction::triggered, this, [this] { fireAndForget(toggleAutoLoad()); });
        button->setMenu(menu);
        m_autoLoadButton = button;
        options.menuButton = button;
    } else {
        m_autoLoadButton = nullptr;
    }
    m_chips->setOptions(std::move(options));
}

// Builds one card from its entry. In multi-select the card gets a tick and is returned bare;
// otherwise it gets edit, delete and expand controls and is wrapped in a swipe row.
QWidget *NotebookManagementPage::buildCard(const Json &entry) {
    const auto &colors = AppTheme::colors();
    const QString key = str(entry, "key");
    const qint64 id = idOf(entry);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("NbCard"));
    // eventFilter reads these two properties back, so it can act on the card without a pointer to
    // the entry, which a load may replace.
    content->setProperty("entryId", id);
    content->setProperty("entryKey", key);
    // A plain QWidget takes no focus by default, and without focus the Delete key handled in
    // eventFilter would not reach the card.
    content->setFocusPolicy(Qt::ClickFocus);
    content->setAutoFillBackground(true);
    content->installEventFilter(this);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(10, 6, 10, 6);
    if (m_multiSelect) {
        row->addWidget(SelectionBar::tick(content, QStringLiteral("NbTick"), m_selectedSet.contains(id), this,
                                          [this, id] { toggleItemSelection(id); }));
    }
    auto *texts = new QVBoxLayout;
    auto *head = new QHBoxLayout;
    auto *keyLabel = new QLabel(key, content);
    // Keys, categories and values are free text; as plain text, anything in them that looks like
    // markup is shown as typed.
    keyLabel->setTextFormat(Qt::PlainText);
    keyLabel->setStyleSheet(QStringLiteral("font-weight: bold;"));
    head->addWidget(keyLabel);
    auto *badge = new QLabel(str(entry, "category"), content);
    badge->setTextFormat(Qt::PlainText);
    badge->setStyleSheet(QStringLiteral("font-size: 9pt; border: 1px solid %1; border-radius: 6px; padding: 0 6px;")
                             .arg(colors.outline.name()));
    head->addWidget(badge);
    head->addStretch(1);
    texts->addLayout(head);
    const QString value = str(entry, "value");
    auto *valueLabel = new QLabel(content);
    valueLabel->setObjectName(QStringLiteral("NbValue"));
    valueLabel->setTextFormat(Qt::PlainText);
    valueLabel->setWordWrap(true);
    // Multi-select shows the cut text whatever is expanded, but the expanded state is kept and
    // returns when the mode ends.
    const bool expanded = !m_multiSelect && m_expandedKeys.value(key);
    if (expanded) {
        valueLabel->setText(value);
    } else {
        // Keeps at most two lines and 160 characters: "a\nb\nc" becomes "a\nb…", and one line of
        // 200 characters becomes its first 160 plus the dots. Text that was not shortened gets no
        // dots.
        QString cut = value.split(u'\n').mid(0, 2).join(u'\n');
        if (cut.size() > 160) cut = cut.left(160);
        valueLabel->setText(cut.size() < value.size() ? cut + QStringLiteral("…") : cut);
        // 160 characters can still wrap to more than two lines in a narrow window, so the height
        // is limited as well.
        valueLabel->setMaximumHeight(valueLabel->fontMetrics().lineSpacing() * 2 + 2);
    }
    texts->addWidget(valueLabel);
    row->addLayout(texts, 1);
    if (m_multiSelect) return content;

    QPointer<NotebookManagementPage> self(this);
    // entry is a reference into the held list, so the lambdas here and below capture a copy that
    // stays valid after the list is replaced.
    SwipeRow::addEditDelete(
        content, row, QStringLiteral("NbEdit"), QStringLiteral("NbDelete"),
        [this, entry] { fireAndForget(editData(entry)); },
        [self, entry] { fireAndForget(confirmCardDelete(self, entry, {})); });
    row->addWidget(SwipeRow::expandArrow(content, expanded));
    return SwipeRow::editOrDelete(
        QStringLiteral("NbSwipeRow"), content, this, [this, entry] { return editData(entry); },
        [this, entry] { return showDeleteConfirmDialog(entry); });
}

// Turns clicks and the Delete key on a card into page actions. Other widgets and events go on to
// the base class.
bool NotebookManagementPage::eventFilter(QObject *watched, QEvent *event) {
    auto *w = qobject_cast<QWidget *>(watched);
    if (!w || w->objectName() != QLatin1String("NbCard")) return QWidget::eventFilter(watched, event);
    const qint64 id = w->property("entryId").toLongLong();
    const QString key = w->property("entryKey").toString();
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // Both actions rebuild the list, which can replace the very card whose event is being
        // handled, so they are queued until the event is done.
        if (m_multiSelect)
            QMetaObject::invokeMethod(
                this, [this, id] { toggleItemSelection(id); }, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(
                this, [this, key] { toggleExpand(key); }, Qt::QueuedConnection);
    } else if (event->type() == QEvent::KeyPress && !m_multiSelect &&
               static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
        // The entry is looked up by id among those shown, and confirmCardDelete takes its own
        // copy, so the question can outlast this list.
        for (int i : m_shown)
            if (const Json &e = m_allEntries[size_t(i)]; idOf(e) == id) {
                fireAndForget(confirmCardDelete(QPointer<NotebookManagementPage>(this), e, {}));
                break;
            }
        // The key press counts as handled even if no entry matched, so it does not travel on to a
        // parent widget.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void NotebookManagementPage::toggleExpand(const QString &key) {
    // A key not yet in the map reads as false, so the first toggle expands the card.
    m_expandedKeys[key] = !m_expandedKeys.value(key);
    rebuild();
}

// The selection is held twice: the list keeps the order of picking and gives the count, the set
// answers quickly whether a card is ticked. Both must change together.
void NotebookManagementPage::toggleItemSelection(qint64 id) {
    if (m_selectedSet.contains(id)) {
        m_selectedIds.removeOne(id);
        m_selectedSet.remove(id);
    } else {
        m_selectedIds << id;
        m_selectedSet.insert(id);
    }
    rebuild();
}

// Leaves the redraw to the caller, so several changes can share one rebuild.
void NotebookManagementPage::clearSelection() {
    m_selectedIds.clear();
    m_selectedSet.clear();
}

void NotebookManagementPage::toggleMultiSelectMode() {
    m_multiSelect = !m_multiSelect;
    // The selection is emptied on entering and on leaving, so old ticks don't come back with the
    // next batch.
    clearSelection();
    rebuild();
}

// Selects what the current filter shows. Clearing first keeps ids from entering the list twice and
// drops earlier picks that the filter now hides.
void NotebookManagementPage::selectAll() {
    clearSelection();
    for (int i : m_shown) {
        const Json &e = m_allEntries[size_t(i)];
        m_selectedIds << idOf(e);
        m_selectedSet.insert(idOf(e));
    }
    rebuild();
}

void NotebookManagementPage::deselectAll() {
    clearSelection();
    rebuild();
}

// Opens the form over the window and yields the checked values, or nothing when the user cancels.
QCoro::Task<std::optional<Json>> NotebookManagementPage::askData(QString title, std::optional<Json> entry) {
    auto *form = new NotebookDataEditScreen(std::move(title), std::move(entry), m_chatId, window());
    std::optional<Json> result;
    // The result is copied while the form emits accepted, so the form isn't needed after the wait.
    // The reference is good for that long because result lives in this suspended coroutine's
    // frame.
    connect(form, &QDialog::accepted, this, [form, &result] { result = form->result(); });
    co_await DialogAwait::show(form);
    co_return result;
}

// The shared end of add, edit and delete: run the write, then show either the error or the done
// text, and reload only after success. write is taken by value and so stays in this frame, which
// keeps the captures of a lambda alive while its task is running.
QCoro::Task<> NotebookManagementPage::store(std::function<QCoro::Task<>()> write, QString done) {
    QPointer<NotebookManagementPage> self(this);
    try {
        co_await write();
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(failed() + errorText(e));
        co_return;
    }
    if (!self) co_return;
    ToastUtils::showInfo(done);
    fireAndForget(loadData());
}

QCoro::Task<> NotebookManagementPage::addData() {
    QPointer<NotebookManagementPage> self(this);
    const std::optional<Json> result = co_await askData(L("添加数据", "Add Data"), std::nullopt);
    // Cancelling the form ends here without a write or a message.
    if (!self || !result) co_return;
    co_await store(
        [this, result]() -> QCoro::Task<> {
            return m_db->notebook().setKvData(m_chatId, str(*result, "category"), str(*result, "key"),
                                              str(*result, "value"));
        },
        L("数据保存成功", "Data saved successfully"));
}

QCoro::Task<> NotebookManagementPage::editData(Json entry) {
    QPointer<NotebookManagementPage> self(this);
    const std::optional<Json> result = co_await askData(L("编辑数据", "Edit Data"), entry);
    if (!self || !result) co_return;
    const QString category = str(*result, "category");
    const QString key = str(*result, "key");
    const QString value = str(*result, "value");
    co_await store(
        [this, entry, category, key, value]() -> QCoro::Task<> {
            // Changing (character, hp) to (scene, hp) needs the move, which is given the old pair
            // as well as the new one. When only the value changed, the pair is the same and a
            // plain set is enough.
            if (category != str(entry, "category") || key != str(entry, "key"))
                return m_db->notebook().moveKvData(m_chatId, str(entry, "category"), str(entry, "key"), category, key,
                                                   value);
            return m_db->notebook().setKvData(m_chatId, category, key, value);
        },
        L("数据保存成功", "Data saved successfully"));
}

// Asks first and gives false when the user declines or the page has gone meanwhile. true says that
// the user agreed and the delete ran to its end, with any standard exception already reported by
// store.
QCoro::Task<bool> NotebookManagementPage::showDeleteConfirmDialog(Json entry) {
    QPointer<NotebookManagementPage> self(this);
    const bool yes = co_await DialogAwait::ask(
        window(), QStringLiteral("NbDeleteQuestion"), L("确认删除", "Confirm Delete"),
        L("确认删除此数据？", "Confirm delete this data?"), L("取消", "Cancel"), L("删除", "Delete"));
    if (!self || !yes) co_return false;
    co_await deleteData(std::move(entry));
    co_return true;
}

QCoro::Task<> NotebookManagementPage::deleteData(Json entry) {
    co_await store(
        [this, entry]() -> QCoro::Task<> {
            co_await m_db->notebook().deleteKvDataByKey(m_chatId, str(entry, "category"), str(entry, "key"));
        },
        L("数据删除成功", "Data deleted successfully"));
}

// Deletes the ticked entries one after the other once the user has confirmed their number.
QCoro::Task<> NotebookManagementPage::deleteSelected() {
    QPointer<NotebookManagementPage> self(this);
    const bool yes = co_await DialogAwait::ask(
        window(), QStringLiteral("NbDeleteSelectedQuestion"), L("确认删除", "Confirm Delete"),
        L("已选择 ", "Selected ") + QString::number(m_selectedIds.size()) + L(" 项", " items"), L("取消", "Cancel"),
        L("删除", "Delete"));
    if (!self || !yes) co_return;
    // Entries and ids are both copied before the loop, since each delete is a wait during which a
    // load or a click can change m_allEntries or the selection.
    QHash<qint64, Json> byId;
    for (const Json &e : m_allEntries) byId.insert(idOf(e), e);
    const QList<qint64> ids = m_selectedIds;
    // Storage failures are not caught: the first ends the run and reaches the error hook.
    for (qint64 id : ids) {
        // An id that is no longer among the held entries is passed over.
        if (!byId.contains(id)) continue;
        const Json &e = byId[id];
        co_await m_db->notebook().deleteKvDataByKey(m_chatId, str(e, "category"), str(e, "key"));
        if (!self) co_return;
    }
    clearSelection();
    // The load is awaited here, not just started, so multi-select ends and the message appears
    // only once the new list is in place.
    co_await loadData();
    if (!self) co_return;
    toggleMultiSelectMode();
    ToastUtils::showInfo(L("数据删除成功", "Data deleted successfully"));
}

QCoro::Task<std::optional<QString>> NotebookManagementPage::askCategory(QString initial, QStringList existing) {
    NamePrompt::Options o;
    o.name = QStringLiteral("NbCategoryDialog");
    o.title = L("记事本分类", "Data Category");
    o.hint = L("例如: character, scene, item", "For example: character, scene, item");
    o.initial = initial;
    o.choices = existing;
    o.yesText = L("修改分类", "Change Category");
    o.empty = NamePrompt::Empty::Disable;
    o.fieldName = QStringLiteral("NbCategoryField");
    o.pickerName = QStringLiteral("NbCategoryPicker");
    co_return co_await NamePrompt::ask(this, o);
}

QCoro::Task<> NotebookManagementPage::batchChangeCategory() {
    QPointer<NotebookManagementPage> self(this);
    const QString all = NotebookEntries::allCategoriesLabel();
    // The "all" label is no category name, so with it chosen the prompt starts empty.
    const QString initial = m_selectedCategory == all ? QString() : m_selectedCategory;
    QStringList existing;
    try {
        existing = co_await m_db->notebook().getKvDataCategories(m_chatId);
    } catch (const std::exception &) {
        // The known categories are only suggestions; if they can't be read, the prompt opens
        // without any.
        existing.clear();
    }
    if (!self) co_return;
    const std::optional<QString> chosen = co_await askCategory(initial, existing);
    if (!self || !chosen || chosen->isEmpty()) co_return;
    // Pointers into m_allEntries save copying the entries, but they hold only while that list is
    // unchanged, so there must be no wait between filling this map and clearing it.
    QHash<qint64, const Json *> byId;
    byId.reserve(qsizetype(m_allEntries.size()));
    for (const Json &e : m_allEntries) byId.insert(idOf(e), &e);
    std::vector<DbNotebook::KvMove> moves;
    std::vector<NotebookEntries::Pair> gone;
    for (qint64 id : std::as_const(m_selectedIds)) {
        const Json *e = byId.value(id);
        if (!e) continue;
        // Only the category changes: (item, sword) sent to gear becomes (gear, sword) with the
        // same value. gone collects the old pairs alongside, which mendAfterMoves needs later to
        // find what to take out of the held list.
        moves.push_back({str(*e, "category"), str(*e, "key"), *chosen, str(*e, "key"), str(*e, "value")});
        gone.push_back({(*e)["category"].get<std::string>(), (*e)["key"].get<std::string>()});
    }
    byId.clear();
    // On the database worker, each entry in one transaction; the first failure ends the run
    // and reaches the error hook, with the entries before it moved (the page then reloads).
    std::vector<Json> stored;
    try {
        stored = co_await m_db->notebook().moveKvDataEntriesRead(m_chatId, std::move(moves));
    } catch (...) {
        // Started without waiting, because C++ allows no co_await inside a catch handler. The
        // exception then goes on to whoever awaits this task.
        if (self) fireAndForget(loadData());
        throw;
    }
    if (!self) co_return;
    // The moved entries are mended into the held list instead of reading all of it again,
    // and the list is redrawn once, out of multi-select; the chips follow in the next turn of
    // the event loop, so the window answers in between.
    NotebookEntries::mendAfterMoves(m_allEntries, m_haystacks, gone, std::move(stored));
    // Set directly instead of through toggleMultiSelectMode, which would add a rebuild while
    // m_shown still holds positions from before the mending.
    m_multiSelect = false;
    clearSelection();
    applyFilters();
    // A sleep of zero milliseconds gives control back to the event loop once, and the page can be
    // closed in that turn, hence the check after it.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self) co_return;
    // If the moved entries were the last of the chosen category, that category has now vanished
    // and the page falls back to showing all.
    takeCategories();
    ToastUtils::showInfo(L("数据保存成功", "Data saved successfully"));
}

QCoro::Task<> NotebookManagementPage::clearCategoryData() {
    QPointer<NotebookManagementPage> self(this);
    const QString all = NotebookEntries::allCategoriesLabel();
    // Fixed before the question, so the category that is cleared and named in the messages is the
    // one the user was asked about, even if the chosen one changes in between.
    const QString category = m_selectedCategory;
    const bool whole = category != all;
    const QString text = whole ? L("确定要清除分类 \"", "Confirm clear \"") + category +
                                     L("\" 中的数据吗？此操作不可恢复。", "\" category data function")
                               : L("确定要清除所有分类中的数据吗？此操作不可恢复。", "Confirm clear all category data");
    auto *question = DialogAwait::makeQuestion(window(), QStringLiteral("NbClearQuestion"),
                                               L("清除分类数据", "Clear category data"), text, L("取消", "Cancel"),
                                               L("清空", "Clear"));
    // The button is found by the question's name with "Yes" added; if there is none, only the red
    // colour is missing.
    if (auto *yes = question->findChild<QPushButton *>(QStringLiteral("NbClearQuestionYes")))
        yes->setStyleSheet(QStringLiteral("color: red;"));
    const bool confirmed = co_await DialogAwait::show(question) == QDialog::Accepted;
    if (!self || !confirmed) co_return;
    // Copied, because a load during one of the deletes could replace the list under the loop.
    const std::vector<Json> shown = shownEntries();
    try {
        if (whole) {
            co_await m_db->notebook().deleteKvDataByCategory(m_chatId, category);
        } else {
            for (const Json &e : shown)
                co_await m_db->notebook().deleteKvDataByKey(m_chatId, str(e, "category"), str(e, "key"));
        }
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(failed() + errorText(e));
        co_return;
    }
    if (!self) co_return;
    ToastUtils::showInfo(whole ? L("已清除分类 \"", "Category \"") + category + L("\" 中的所有数据", "\" data cleared")
                               : L("已清除所有数据", "All data cleared"));
    fireAndForget(loadData());
}

// Switches auto-load for the chosen category. The change is made on a copy that replaces
// m_autoLoadCategories only after the save succeeded, so a failed save leaves the button showing
// the stored state.
QCoro::Task<> NotebookManagementPage::toggleAutoLoad() {
    QPointer<NotebookManagementPage> self(this);
    if (!m_storage || !offersAutoLoad()) co_return;
    QSet<QString> copy = m_autoLoadCategories;
    // Noted before the wait, so the closing message fits what was done even if another category is
    // chosen meanwhile.
    const bool removed = copy.contains(m_selectedCategory);
    if (removed) copy.remove(m_selectedCategory);
    else copy.insert(m_selectedCategory);
    QStringList list(copy.begin(), copy.end());
    // A QSet has no fixed order; sorting makes the same set of categories save as the same list.
    list.sort();
    try {
        co_await m_storage->settings().saveNotebookAutoLoadCategories(m_chatId, list);
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(failed() + errorText(e));
        co_return;
    }
    if (!self) co_return;
    m_autoLoadCategories = copy;
    // Reaches refreshChips, where the changed auto-load digit makes the chip bar and its button be
    // built again.
    rebuild();
    ToastUtils::showInfo(removed ? L("已关闭自动加载", "Auto-load disabled") : L("已开启自动加载", "Auto-load enabled"));
}
