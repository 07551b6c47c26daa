/*
 * Lists the long-term memories of one chat and lets the user search, add, edit, switch, reorder,
 * select, export and delete them. A memory has no id here: its text is the key for selection,
 * expansion and the service calls. Changes to the content go to the service and are followed by a
 * reload, while changes of view only alter a member and call rebuild, which draws the rows anew.
 * Multi-select and reorder exclude each other and decide what a row contains and how it reacts to
 * clicks and keys.
 */
#include "pages/memory/MemoryManagementPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "services/memory/MemoryListRules.h"
#include "services/memory/MemoryService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/rows/RowColumn.h"
#include "widgets/rows/SelectionBar.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/share/ShareUtils.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

namespace {

// Lets a button or key start the delete question without waiting for it. The page is a guarded
// pointer and the text a copy, since both must outlast the handler that made the call. An empty
// reply drops the result.
QCoro::Task<> confirmRowDelete(QPointer<MemoryManagementPage> page, QString text, std::function<void(bool)> reply) {
    bool deleted = false;
    if (page) deleted = co_await page->confirmDeleteMemory(text);
    if (reply) reply(deleted);
}

} // namespace

// The order matters: retranslate and rebuild use the widgets that buildUi creates. The first
// rebuild runs on an empty list and shows the empty text until loadMemories has its rows.
MemoryManagementPage::MemoryManagementPage(QString chatId, QWidget *parent)
    : QWidget(parent), m_chatId(std::move(chatId)) {
    setObjectName(QStringLiteral("MemoryManagementPage"));
    buildUi();
    retranslate();
    rebuild();
    fireAndForget(loadMemories());
}

void MemoryManagementPage::registerRoute() {
    AppNavigator::registerRoute(QStringLiteral("/memory_management"), [](const Json &args) {
        // Without a chatId argument the page opens on chat "0".
        return new MemoryManagementPage(str(args, "chatId", QStringLiteral("0")));
    });
}

// Creates the widgets once. Most fixed texts are left to retranslate, so that a language change
// can set them again without building anything new.
void MemoryManagementPage::buildUi() {
    const auto &colors = AppTheme::colors();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Multi-select and reorder are the bar's selection mode: the close button leaves either.
    m_bar = new PageBar(this);
    m_bar->setSelectionClose(QStringLiteral("MemClose"), [this] {
        // The modes are never on together, so whichever is not multi-select must be reorder.
        if (m_multiSelect) toggleMultiSelectMode();
        else toggleReorderMode();
    });
    m_jump = m_bar->addAction(QStringLiteral("MemJumpBottom"), QStringLiteral("arrow-down"));
    connect(m_jump, &QToolButton::clicked, this, [this] {
        QScrollBar *scrollBar = m_scroll->verticalScrollBar();
        // The animation is a child of the scroll bar it moves and deletes itself when it stops.
        // Its end value is read at the click, so it aims at the bottom of the list as drawn then.
        auto *anim = new QPropertyAnimation(scrollBar, "value", scrollBar);
        anim->setDuration(300);
        anim->setEasingCurve(QEasingCurve::InOutQuad);
        anim->setEndValue(scrollBar->maximum());
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    });
    m_menuButton = m_bar->addAction(QStringLiteral("MemMenu"), QStringLiteral("more-vertical"));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menu = new QMenu(m_menuButton);
    m_menu->setObjectName(QStringLiteral("MemMenuPopup"));
    m_menuButton->setMenu(m_menu);
    // Filled each time it opens, so the entries follow the current number of memories and the
    // current language without any update from elsewhere.
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        m_menu->clear();
        static const QHash<QString, QString> icons{{"search", "search"},
                                                   {"add", "plus"},
                                                   {"multiSelect", "check-square"},
                                                   {"reorder", "list"},
                                                   {"clearAll", "trash-2"}};
        for (const QString &id : menuEntries()) {
            QString text;
            if (id == QLatin1String("search")) text = L("搜索记忆", "Search memory");
            else if (id == QLatin1String("add")) text = L("添加记忆", "Add memory");
            else if (id == QLatin1String("multiSelect")) text = L("批量选择", "Batch select");
            else if (id == QLatin1String("reorder")) text = L("排序", "Reorder");
            else text = L("清空所有", "Clear all");
            QAction *a = m_menu->addAction(AppIcons::feather(icons.value(id), AppTheme::colors().onSurface, 18), text);
            connect(a, &QAction::triggered, this, [this, id] { triggerMenuEntry(id); });
        }
    });
    m_done = m_bar->addTextAction(QStringLiteral("MemDone"), QString(), PageBar::Shown::Selection);
    connect(m_done, &QPushButton::clicked, this, &MemoryManagementPage::toggleReorderMode);
    outer->addWidget(m_bar);

    m_searchBar = new QWidget(this);
    m_searchBar->setObjectName(QStringLiteral("MemSearchBar"));
    auto *searchRow = new QHBoxLayout(m_searchBar);
    auto *searchIcon = new QLabel(m_searchBar);
    searchIcon->setPixmap(AppIcons::feather(QStringLiteral("search"), colors.onSurfaceVariant).pixmap(18, 18));
    m_searchField = new QLineEdit(m_searchBar);
    m_searchField->setObjectName(QStringLiteral("MemSearchField"));
    connect(m_searchField, &QLineEdit::textChanged, this, &MemoryManagementPage::setSearchText);
    auto *searchClose = AppIcons::toolButton(m_searchBar, QStringLiteral("MemSearchClose"), QStringLiteral("x"),
                                             colors.onSurface);
    // Clearing the field already resets the search through textChanged. The direct call afterwards
    // finds the text unchanged and returns at once.
    connect(searchClose, &QToolButton::clicked, this, [this] {
        m_searchBar->hide();
        m_searchField->clear();
        setSearchText(QString());
    });
    searchRow->addWidget(searchIcon);
    searchRow->addWidget(m_searchField, 1);
    searchRow->addWidget(searchClose);
    m_searchBar->hide();
    outer->addWidget(m_searchBar);

    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("MemEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_empty, 1);
    // make also sets m_list, which the next line needs. The stretch added there must stay the last
    // item: rebuild clears the rows above it and inserts new ones before it.
    m_scroll = RowColumn::make(this, m_list, {8, 0, 8, 8});
    m_list->addStretch(1);
    outer->addWidget(m_scroll, 1);

    m_selectionBar = new SelectionBar(QStringLiteral("Mem"), this);
    m_selectionBar->addSelectAll([this] { selectAll(); });
    m_selectionBar->addDeselectAll([this] { deselectAll(); });
    m_selectionBar->addExport([this] { fireAndForget(exportMemories()); });
    m_selectionBar->addDelete([this] { fireAndForget(deleteSelectedMemories()); });
    outer->addWidget(m_selectionBar);
}

// Sets the texts of the lasting widgets; those of the rows and the menu are read when these are
// built.
void MemoryManagementPage::retranslate() {
    m_bar->setTitle(L("长期记忆管理", "Long term memory management"));
    m_jump->setToolTip(L("跳转到底部", "Jump to bottom"));
    m_done->setText(L("完成", "Done"));
    m_searchField->setPlaceholderText(L("搜索记忆...", "Search memory..."));
    m_empty->setText(L("暂无记忆内容", "No memory content"));
}

void MemoryManagementPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // The rows take their tooltips from L() while being built, so they have to be made again
        // for the new language.
        rebuild();
    }
    QWidget::changeEvent(event);
}

// Counts all memories, not just those the search shows. With none or one there is nothing to
// select, sort or clear in bulk, so only search and add remain; from two on, all five entries
// appear.
QStringList MemoryManagementPage::menuEntries() const {
    QStringList out{QStringLiteral("search"), QStringLiteral("add")};
    if (m_memories.size() >= 2)
        out << QStringLiteral("multiSelect") << QStringLiteral("reorder") << QStringLiteral("clearAll");
    return out;
}

void MemoryManagementPage::triggerMenuEntry(const QString &id) {
    if (id == QLatin1String("search")) openSearch();
    else if (id == QLatin1String("add")) fireAndForget(addMemory());
    else if (id == QLatin1String("multiSelect")) toggleMultiSelectMode();
    else if (id == QLatin1String("reorder")) toggleReorderMode();
    else if (id == QLatin1String("clearAll")) fireAndForget(showClearAllDialog());
}

// Clearing the field also drops an earlier search, so opening the bar shows the full list again.
void MemoryManagementPage::openSearch() {
    m_searchField->clear();
    m_searchBar->show();
    m_searchField->setFocus();
}

void MemoryManagementPage::setSearchText(const QString &text) {
    // Saves a rebuild when the text is the same, as when the close button resets a search that
    // textChanged has just cleared.
    if (m_searchText == text) return;
    m_searchText = text;
    rebuild();
}

std::vector<MemoryItem> MemoryManagementPage::filteredMemories() const {
    return MemoryListRules::filter(m_memories, m_searchText);
}

// Replaces the list with what the service holds now. The other coroutines end with this call after
// a change, so the page shows the stored state rather than a guess at it.
QCoro::Task<> MemoryManagementPage::loadMemories() {
    QPointer<MemoryManagementPage> self(this);
    MemoryService service;
    std::vector<MemoryItem> items = co_await service.getMemoryItems(m_chatId);
    if (!self) co_return;
    m_memories = std::move(items);
    m_loaded = true;
    rebuild();
    emit loaded();
}

// Applies the mode flags to the bars and then draws the rows from scratch. It keeps nothing from
// the old rows, so anything that must survive, such as selection or expansion, lives in members.
void MemoryManagementPage::rebuild() {
    m_bar->setSelectionMode(m_multiSelect || m_reorder);
    m_done->setVisible(m_reorder);
    m_selectionBar->setVisible(m_multiSelect);
    m_selectionBar->setCount(int(m_selection.size()));

    RowColumn::clearAboveStretch(m_list);
    const std::vector<MemoryItem> shown = filteredMemories();
    // The reorder list holds every memory, but shows the empty text when the search matches none.
    const bool empty = shown.empty();
    m_empty->setVisible(empty);
    m_scroll->setVisible(!empty);
    if (empty) return;
    // A row's index is passed to onReorder as a position in m_memories, so reorder mode must draw
    // the unfiltered list. With A, B and C and a search that finds only C, the filtered index
    // would be 0, but its place in m_memories is 2.
    const std::vector<MemoryItem> &rows = m_reorder ? m_memories : shown;
    for (size_t i = 0; i < rows.size(); ++i) m_list->insertWidget(int(i), buildRow(rows[i], int(i)));
}

// Builds one row in one of three shapes: tick, text and switch for multi-select; switch, text and
// arrows for reorder; otherwise switch, text, edit and delete buttons and an arrow, wrapped in a
// swipe row. The properties set here are how eventFilter learns which memory an event belongs to.
QWidget *MemoryManagementPage::buildRow(const MemoryItem &item, int index) {
    const auto &colors = AppTheme::colors();
    const QString text = item.content;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("MemRow"));
    content->setProperty("memoryText", text);
    content->setProperty("memoryIndex", index);
    // Without focus the row would get no key events, and Delete and Ctrl+Up or Ctrl+Down would not
    // reach eventFilter.
    content->setFocusPolicy(Qt::ClickFocus);
    content->setAutoFillBackground(true);
    content->installEventFilter(this);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(8, 6, 8, 6);

    auto *toggle = new QCheckBox(content);
    toggle->setObjectName(QStringLiteral("MemSwitch"));
    toggle->setChecked(item.enabled);
    toggle->setToolTip(L("启用", "Enabled"));
    connect(toggle, &QCheckBox::clicked, this, [this, text](bool on) { fireAndForget(toggleMemoryEnabled(text, on)); });

    auto *label = new QLabel(content);
    label->setObjectName(QStringLiteral("MemText"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Multi-select shows the full text and reorder the short one, whatever was expanded; only the
    // normal view follows m_expanded, where a text not yet in the map counts as collapsed.
    const bool whole = m_multiSelect || (!m_reorder && m_expanded.value(text));
    if (whole) {
        label->setText(text);
    } else {
        // At most two lines, cut with an ellipsis.
        QStringList lines = text.split(u'\n');
        // Two limits apply: the first two lines, then 160 characters. "a\nb\nc" becomes "a\nb"
        // with an ellipsis, a single line of 200 characters is cut to 160 with one, and a line of
        // exactly 160 stays whole without it.
        QString cut = lines.mid(0, 2).join(u'\n');
        if (cut.size() > 160) cut = cut.left(160);
        label->setText(cut.size() < text.size() ? cut + QStringLiteral("…") : cut);
        // Word wrap can still spread 160 characters over more than two lines in a narrow window,
        // so the height is capped as well.
        label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2);
    }
    if (!item.enabled && !m_multiSelect) label->setStyleSheet(QStringLiteral("color: grey;"));

    if (m_multiSelect) {
        row->addWidget(SelectionBar::tick(content, QStringLiteral("MemTick"), m_selection.contains(text), this,
                                          [this, text] { toggleMemorySelection(text); }));
        row->addWidget(label, 1);
        row->addWidget(toggle);
        return content;
    }
    if (m_reorder) {
        row->addWidget(toggle);
        row->addWidget(label, 1);
        auto *up = AppIcons::toolButton(content, QStringLiteral("MemMoveUp"), QStringLiteral("chevron-up"),
                                        colors.onSurface, L("上移", "Move up"));
        auto *down = AppIcons::toolButton(content, QStringLiteral("MemMoveDown"), QStringLiteral("chevron-down"),
                                          colors.onSurface, L("下移", "Move down"));
        // The first row cannot go up and the last cannot go down. The size is that of m_memories,
        // which is the list drawn in this mode.
        up->setEnabled(index > 0);
        down->setEnabled(index + 1 < int(m_memories.size()));
        connect(up, &QToolButton::clicked, this, [this, index] {
            // onReorder rebuilds the list and so removes the row this button sits in. Queuing the
            // call lets the click finish first; the row clicks in eventFilter are queued for the
            // same reason.
            QMetaObject::invokeMethod(
                this, [this, index] { onReorder(index, index - 1); }, Qt::QueuedConnection);
        });
        connect(down, &QToolButton::clicked, this, [this, index] {
            QMetaObject::invokeMethod(
                this, [this, index] { onReorder(index, index + 2); }, Qt::QueuedConnection);
        });
        row->addWidget(up);
        row->addWidget(down);
        return content;
    }
    row->addWidget(toggle);
    row->addWidget(label, 1);
    QPointer<MemoryManagementPage> self(this);
    SwipeRow::addEditDelete(
        content, row, QStringLiteral("MemEdit"), QStringLiteral("MemDelete"),
        [this, text] { fireAndForget(editMemory(text)); },
        [self, text] { fireAndForget(confirmRowDelete(self, text, {})); });
    row->addWidget(SwipeRow::expandArrow(content, m_expanded.value(text)));
    // Here the tasks are returned instead of started, so that the swipe row can wait for the
    // dialog and learn from the delete whether the memory was removed.
    return SwipeRow::editOrDelete(
        QStringLiteral("MemSwipeRow"), content, this, [this, text] { return editMemory(text); },
        [this, text] { return confirmDeleteMemory(text); });
}

// Watches the rows, which buildRow registers here. A left click selects in multi-select, expands
// in the normal view and does nothing in reorder. Clicks go on to the base class, while keys
// handled here are consumed by returning true.
bool MemoryManagementPage::eventFilter(QObject *watched, QEvent *event) {
    auto *w = qobject_cast<QWidget *>(watched);
    if (!w || w->objectName() != QLatin1String("MemRow")) return QWidget::eventFilter(watched, event);
    // Read before anything is queued, because the row may be gone when the queued call runs.
    const QString text = w->property("memoryText").toString();
    const int index = w->property("memoryIndex").toInt();
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (m_multiSelect)
            QMetaObject::invokeMethod(
                this, [this, text] { toggleMemorySelection(text); }, Qt::QueuedConnection);
        else if (!m_reorder)
            QMetaObject::invokeMethod(
                this, [this, text] { toggleExpand(text); }, Qt::QueuedConnection);
    } else if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (m_reorder && key->modifiers() & Qt::ControlModifier &&
            (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            // The same targets as the arrow buttons use: on row 2, Ctrl+Up passes 1 and Ctrl+Down
            // passes 4.
            const int to = key->key() == Qt::Key_Up ? index - 1 : index + 2;
            QMetaObject::invokeMethod(
                this, [this, index, to] { onReorder(index, to); }, Qt::QueuedConnection);
            return true;
        }
        // Delete works only in the normal view; in multi-select the selection bar does the
        // deleting.
        if (!m_reorder && !m_multiSelect && key->key() == Qt::Key_Delete) {
            fireAndForget(confirmRowDelete(QPointer<MemoryManagementPage>(this), text, {}));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The selection holds texts, so two memories with the same content are ticked and unticked
// together.
void MemoryManagementPage::toggleMemorySelection(const QString &text) {
    SelectionBar::toggle(m_selection, text);
    rebuild();
}

// Takes only what the search currently shows and forgets any earlier selection, including rows now
// hidden. Equal texts are added once, so the count on the bar can be lower than the number of
// rows.
void MemoryManagementPage::selectAll() {
    m_selection.clear();
    for (const MemoryItem &m : filteredMemories())
        if (!m_selection.contains(m.content)) m_selection << m.content;
    rebuild();
}

void MemoryManagementPage::deselectAll() {
    m_selection.clear();
    rebuild();
}

void MemoryManagementPage::toggleExpand(const QString &text) {
    // Expansion is remembered by text and survives a rebuild. An edited memory has a new key and
    // starts collapsed.
    m_expanded[text] = !m_expanded.value(text);
    rebuild();
}

// Entering and leaving both start from an empty selection, and reorder is switched off so that the
// two modes never overlap.
void MemoryManagementPage::toggleMultiSelectMode() {
    m_multiSelect = !m_multiSelect;
    m_selection.clear();
    m_reorder = false;
    rebuild();
}

void MemoryManagementPage::toggleReorderMode() {
    m_reorder = !m_reorder;
    // Coming from multi-select, its selection goes too, as reorder has no ticks to show it.
    if (m_multiSelect) {
        m_multiSelect = false;
        m_selection.clear();
    }
    rebuild();
}

// Moves the entry in memory and redraws at once, so the new rows carry fresh indexes before the
// next move. The order is handed over as the list of texts taken from the complete, unfiltered
// list.
void MemoryManagementPage::onReorder(int from, int to) {
    MemoryListRules::move(m_memories, from, to);
    rebuild();
    MemoryService service;
    fireAndForget(service.updateMemoryOrder(m_chatId, MemoryListRules::texts(m_memories)));
}

// The dialog shared by adding and editing. It gives the text and whether to append the time, or
// nothing when it was cancelled; empty text is returned as it is and left for the callers to
// refuse.
QCoro::Task<std::optional<std::pair<QString, bool>>> MemoryManagementPage::askText(bool edit, QString text) {
    const QString name = edit ? QStringLiteral("MemEditDialog") : QStringLiteral("MemAddDialog");
    const DialogFrame::Frame frame = DialogFrame::make(
        this, name, edit ? L("编辑记忆", "Edit memory") : L("添加记忆", "Add memory"));
    QDialog *dialog = frame.dialog;
    dialog->resize(520, 420);
    QVBoxLayout *column = frame.column;
    TextareaWithFullScreen::Options options;
    options.labelText = L("记忆内容", "Memory content");
    options.hintText = L("请输入记忆内容，每行一条记忆", "Please enter memory content, one memory per line");
    options.maxLines = 8;
    auto *area = new TextareaWithFullScreen(options, dialog);
    area->field()->setObjectName(QStringLiteral("MemDialogField"));
    area->field()->setPlaceholderText(options.hintText);
    area->setText(text);
    column->addWidget(area, 1);
    auto *addTime = new QCheckBox(L("记忆追加时间", "Add time to memory"), dialog);
    addTime->setObjectName(QStringLiteral("MemAddTime"));
    column->addWidget(addTime);
    frame.addButton(name + QStringLiteral("No"), L("取消", "Cancel"), QDialog::Rejected);
    QPushButton *yes = frame.addButton(name + QStringLiteral("Yes"), L("保存", "Save"), DialogFrame::kChecked);
    std::optional<std::pair<QString, bool>> answer;
    // The answer is captured by reference, which works because it lives in this coroutine's frame
    // while the dialog is awaited. It must be filled before accept, since that ends the dialog.
    connect(yes, &QPushButton::clicked, dialog, [dialog, area, addTime, &answer] {
        answer = std::make_pair(area->text(), addTime->isChecked());
        dialog->accept();
    });
    const int result = co_await DialogAwait::show(dialog);
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return answer;
}

QCoro::Task<> MemoryManagementPage::addMemory() {
    QPointer<MemoryManagementPage> self(this);
    const auto answer = co_await askText(false, QString());
    if (!self || !answer || answer->first.isEmpty()) co_return;
    // One input may hold several memories, one per line. When no usable line remains, nothing is
    // saved and the list is not reloaded.
    const QStringList lines = MemoryListRules::addedLines(answer->first);
    if (lines.isEmpty()) co_return;
    MemoryService service;
    co_await service.saveMemory(m_chatId, lines, answer->second);
    if (self) co_await loadMemories();
}

// The old text tells the service which memory to change. Unlike in addMemory, the new text is not
// split, so line breaks stay within the one memory.
QCoro::Task<> MemoryManagementPage::editMemory(QString text) {
    QPointer<MemoryManagementPage> self(this);
    const auto answer = co_await askText(true, text);
    if (!self || !answer || answer->first.isEmpty()) co_return;
    QString updated = answer->first;
    // Here the page appends the time itself, while addMemory passes the wish on to saveMemory.
    if (answer->second) updated += MemoryService::timeSuffix();
    MemoryService service;
    co_await service.updateMemory(m_chatId, text, updated);
    if (self) co_await loadMemories();
}

// False means that the user declined or the page went away during the question; true comes only
// after deleteMemory has finished, so a swiped row waits for the reload as well.
QCoro::Task<bool> MemoryManagementPage::confirmDeleteMemory(QString text) {
    QPointer<MemoryManagementPage> self(this);
    const bool yes = co_await DialogAwait::ask(
        window(), QStringLiteral("MemDeleteQuestion"), L("确认删除", "Confirm Delete"),
        L("确定要删除这条记忆吗？", "Confirm to delete this memory?"), L("取消", "Cancel"), L("确定", "Confirm"));
    if (!self || !yes) co_return false;
    co_await deleteMemory(text);
    co_return true;
}

QCoro::Task<> MemoryManagementPage::deleteMemory(QString text) {
    QPointer<MemoryManagementPage> self(this);
    MemoryService service;
    co_await service.deleteMemory(m_chatId, text);
    if (self) co_await loadMemories();
}

QCoro::Task<> MemoryManagementPage::deleteSelectedMemories() {
    QPointer<MemoryManagementPage> self(this);
    // A copy, so that the number in the question and the texts deleted afterwards stay the same
    // even if the selection changes meanwhile.
    const QStringList texts = m_selection;
    const bool yes = co_await DialogAwait::ask(window(), QStringLiteral("MemDeleteSelectedQuestion"),
                                               L("确认删除", "Confirm Delete"),
                                               L("确定要删除选中的 ", "Confirm to delete selected ") +
                                                   QString::number(texts.size()) + L(" 条记忆吗？", " memories?"),
                                               L("取消", "Cancel"), L("确定", "Confirm"));
    if (!self || !yes) co_return;
    MemoryService service;
    for (const QString &t : texts) co_await service.deleteMemory(m_chatId, t);
    if (!self) co_return;
    // Emptied before the reload, whose rebuild would otherwise still count texts that no longer
    // exist.
    m_selection.clear();
    co_await loadMemories();
    if (!self) co_return;
    // The user may have left multi-select during the awaits; toggling without this check would
    // then switch it back on.
    if (m_multiSelect) toggleMultiSelectMode();
}

// Writes the chosen texts to a file in the temporary folder and hands it to the share function.
// Failures along the way are thrown and end in one error toast.
QCoro::Task<> MemoryManagementPage::exportMemories() {
    QPointer<MemoryManagementPage> self(this);
    const QString warning = L("请至少选择一条记忆", "Please select at least one memory");
    if (m_selection.isEmpty()) {
        ToastUtils::showWarning(warning);
        co_return;
    }
    try {
        // A selection can outlive the search it was made under, so the filtered list is passed
        // along with it. That is why the result may be empty although something is selected, and
        // the warning is needed a second time.
        const QStringList texts = MemoryListRules::exportedTexts(filteredMemories(), m_selection);
        if (texts.isEmpty()) {
            ToastUtils::showWarning(warning);
            co_return;
        }
        const QString root = DataRoot::temporaryRoot();
        if (!DataRoot::ensurePrivateFolder(root)) throw std::runtime_error("Cannot create the temporary folder");
        const QString path = root + u'/' + MemoryListRules::exportFileName(Clock::nowMillis());
        // QSaveFile puts the data under the final name only on commit and reports earlier write
        // errors there, so checking commit covers the write as well.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error(file.errorString().toStdString());
        file.write(texts.join(u'\n').toUtf8());
        if (!file.commit()) throw std::runtime_error(file.errorString().toStdString());
        QList<ShareFile> files;
        files << ShareFile::fromFile(path);
        const ShareResult result = co_await ShareUtils::shareFiles(files, L("长期记忆", "Long term memory"));
        // Only a completed share is announced; any other status stays silent.
        if (self && result.status == ShareResultStatus::success) ToastUtils::showInfo(L("导出成功", "Export Success"));
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("导出失败: ", "Export failed: ") + QString::fromUtf8(e.what()));
    }
}

// Stores the state the box already shows, then reloads, which also redraws the text in grey or in
// its normal colour.
QCoro::Task<> MemoryManagementPage::toggleMemoryEnabled(QString text, bool enabled) {
    QPointer<MemoryManagementPage> self(this);
    MemoryService service;
    co_await service.updateMemoryEnabled(m_chatId, text, enabled);
    if (self) co_await loadMemories();
}

QCoro::Task<> MemoryManagementPage::showClearAllDialog() {
    QPointer<MemoryManagementPage> self(this);
    auto o = TypedConfirmDialog::words(QStringLiteral("MemClearAllDialog"), L("确认清空", "Confirm clear all"),
                                       {L("确定要清空所有记忆吗？", "Confirm to clear all memories?")},
                                       L("请输入delete", "Please enter delete"), QStringLiteral("delete"),
                                       L("确认词不正确", "Incorrect confirm word"), L("确定", "Confirm"));
    o.named(QStringLiteral("MemClearWord"));
    // The question is awaited first and the page checked after it, since it may have been closed
    // while the dialog was open. The wrong word or a cancel leaves the memories untouched.
    if (!co_await TypedConfirmDialog::ask(this, o) || !self) co_return;
    MemoryService service;
    co_await service.clearMemories(m_chatId);
    if (self) co_await loadMemories();
}
