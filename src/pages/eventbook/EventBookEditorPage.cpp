/*
 * Shows one event book's events as a list of rows and carries out the edits made on them.
 * loadEventBook() copies the stored events into the working list m_events, and rebuild() draws the
 * page anew from that list and the search, expansion and selection state. Adding, editing,
 * deleting, clearing and importing change m_events first and then go through saveEventBook(),
 * which writes the book and loads it again, so the page ends up showing what storage holds. The
 * work runs in coroutines that hold the page by QPointer, because it can be closed while a dialog
 * or a storage call is pending.
 */
#include "pages/eventbook/EventBookEditorPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/eventbook/EventBookSearchRow.h"
#include "pages/eventbook/EventBookWidgets.h"
#include "pages/eventbook/EventDialog.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "platform/FilePicker.h"
#include "platform/Preferences.h"
#include "services/events/EventBookExchange.h"
#include "services/events/EventBookRules.h"
#include "services/events/EventChecker.h"
#include "services/events/EventDraft.h"
#include "services/events/EventState.h"
#include "services/storage/StorageFiles.h"
#include "services/storage/StorageService.h"
#include "utils/files/SystemOpenUtils.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/media/UrlImagePreview.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/rows/RowColumn.h"
#include "widgets/rows/RowGestures.h"
#include "widgets/rows/SelectionBar.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/share/ShareUtils.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using EventBookWidgets::plainLabel;

namespace {
// Runs a deletion started from a key, button or menu, where nobody waits for the task. The page is
// held by QPointer and tested before use; if it is gone, the answer is false. An empty `answer` is
// skipped, and that is what the callers here pass.
QCoro::Task<> deleteRow(QPointer<EventBookEditorPage> page, QString id, std::function<void(bool)> answer) {
    bool deleted = false;
    if (page) deleted = co_await page->deleteEvent(id);
    if (answer) answer(deleted);
}

// Throws when the file cannot be opened, so importAndMergeEvents() reports it through the same
// catch as its other failures. The bytes are decoded as UTF-8.
QString readWhole(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    return QString::fromUtf8(file.readAll());
}

QLabel *conditionLine(QWidget *parent, const QString &icon, const QString &text, const QString &name) {
    auto *label = plainLabel(text, parent);
    label->setObjectName(name);
    Q_UNUSED(icon);
    return label;
}

// The returned layout has no parent yet; the caller hands it over with addLayout(). The icon is
// aligned to the top so that it stays beside the first line when the text wraps.
QHBoxLayout *iconRow(QWidget *parent, const QString &icon, QWidget *content) {
    auto *row = new QHBoxLayout;
    auto *mark = new QLabel(parent);
    mark->setPixmap(AppIcons::feather(icon, AppTheme::colors().onSurfaceVariant).pixmap(16, 16));
    row->addWidget(mark, 0, Qt::AlignTop);
    row->addWidget(content, 1);
    return row;
}
} // namespace

// Creates the fixed parts of the page once; afterwards rebuild() only replaces the rows and
// switches what is visible. The loading label, the empty panel and the scroll area share the
// stretch space, and showState() chooses between them.
EventBookEditorPage::EventBookEditorPage(QString bookId, QWidget *parent)
    : QWidget(parent), m_bookId(std::move(bookId)) {
    setObjectName(QStringLiteral("EventBookEditorPage"));
    const auto &colors = AppTheme::colors();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_bar = new PageBar(this);
    m_bar->setOnLead([this] { ScreenHost::close(this); });
    m_bar->titleLabel()->setObjectName(QStringLiteral("EeTitle"));
    // Closing the selection bar uses the same toggle as the menu and Esc, so the ticks are dropped
    // on this way out too.
    m_bar->setSelectionClose(QStringLiteral("EeCloseSelection"), [this] { toggleMultiSelectMode(); });
    m_searchButton = m_bar->addAction(QStringLiteral("EeSearch"), QStringLiteral("search"), L("搜索", "Search"));
    m_addButton = m_bar->addAction(QStringLiteral("EeAdd"), QStringLiteral("plus"), L("添加事件", "Add Event"));
    connect(m_addButton, &QToolButton::clicked, this, [this] { fireAndForget(addEvent()); });
    m_moreButton = m_bar->addAction(QStringLiteral("EeMore"), QStringLiteral("more-vertical"));
    connect(m_moreButton, &QToolButton::clicked, this, &EventBookEditorPage::showMoreMenu);
    outer->addWidget(m_bar);

    m_search = new EventBookSearchRow(QStringLiteral("EeSearchRow"), this);
    m_search->setHint(L("请输入事件编号、标题或描述", "Please enter the event number, title or description"));
    connect(m_searchButton, &QToolButton::clicked, m_search, &EventBookSearchRow::open);
    connect(m_search, &EventBookSearchRow::textChanged, this, [this] { rebuild(); });
    // Opening or closing the search needs a redraw even when the text is unchanged, because the
    // search button is hidden while the row is open.
    connect(m_search, &EventBookSearchRow::openChanged, this, [this] { rebuild(); });
    outer->addWidget(m_search);

    m_progress = new QLabel(L("加载中...", "Loading..."), this);
    m_progress->setObjectName(QStringLiteral("EeLoading"));
    m_progress->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_progress, 1);

    m_empty = new QWidget(this);
    m_empty->setObjectName(QStringLiteral("EeEmpty"));
    auto *emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch(1);
    auto *emptyText = new QLabel(L("暂无事件", "No events now"), m_empty);
    emptyText->setObjectName(QStringLiteral("EeEmptyText"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyText);
    auto *emptyAdd = new QPushButton(AppIcons::feather(QStringLiteral("plus"), colors.onSurface),
                                     L("添加事件", "Add Event"), m_empty);
    emptyAdd->setObjectName(QStringLiteral("EeEmptyAdd"));
    connect(emptyAdd, &QPushButton::clicked, this, [this] { fireAndForget(addEvent()); });
    emptyColumn->addWidget(emptyAdd, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    outer->addWidget(m_empty, 1);

    // Sets m_list, the layout that rebuild() fills with rows.
    m_scroll = RowColumn::make(this, m_list, {8, 0, 8, 8});
    outer->addWidget(m_scroll, 1);

    m_bottomBar = new SelectionBar(QStringLiteral("Ee"), this);
    m_bottomBar->setCountText([](int n) { return L("已选择 ", "Selected ") + QString::number(n) + L(" 项", " events"); });
    m_bottomBar->setFlatButtons(false);
    m_bottomBar->addDelete([this] { fireAndForget(deleteSelectedEvents()); });
    outer->addWidget(m_bottomBar);

    // Has to follow the creation of the widgets above: rebuild() uses the bar, the search row, the
    // list and the bottom bar without null checks.
    rebuild();
    fireAndForget(loadEventBook());
}

// Replaces the book and the working list with what is stored, so a change in m_events that was not
// written is lost here. It runs once from the constructor and again after each save, and `loaded`
// is emitted only after the rows have been drawn.
QCoro::Task<> EventBookEditorPage::loadEventBook() {
    QPointer<EventBookEditorPage> self(this);
    m_loading = true;
    rebuild();
    StorageService storage(Preferences::instance());
    const std::vector<Json> books = co_await storage.eventBooks().getEventBooks();
    // The page may have been destroyed during the read; from here on members are touched, so the
    // coroutine has to end first.
    if (!self) co_return;
    const Json *found = EventState::findBook(books, m_bookId);
    Json book = found ? *found : Json::object();
    // A book id that is not in storage gives an empty book with that id and the default name, so
    // the page opens with an empty list instead of failing.
    if (!found) {
        book["id"] = fromQString(m_bookId);
        book["meta"] = Json{
            {"name", fromQString(EventBookRules::defaultBookName())}, {"author", ""}, {"author_link", ""}, {"desp", ""}};
        book["events"] = Json::array();
    }
    // Missing or null parts are filled in so that the code below can rely on them. An "events"
    // value of another type is left alone here, and the array test further down then leaves the
    // working list empty.
    if (!book.contains("events") || book["events"].is_null()) book["events"] = Json::array();
    if (!book.contains("meta") || book["meta"].is_null())
        book["meta"] = Json{
            {"name", fromQString(EventBookRules::defaultBookName())}, {"author", ""}, {"author_link", ""}, {"desp", ""}};
    m_book = std::move(book);
    m_events.clear();
    if (m_book["events"].is_array())
        for (const Json &e : m_book["events"]) m_events.push_back(e);
    // Must be cleared before rebuild(), which makes no rows while loading.
    m_loading = false;
    rebuild();
    emit loaded();
}

// Keeps the order of the working list. Starting from an array means that an empty list is stored
// as [] and not as null.
Json EventBookEditorPage::eventsJson() const {
    Json list = Json::array();
    for (const Json &e : m_events) list.push_back(e);
    return list;
}

// The book is read back whether or not the write succeeded. After a failed write this undoes the
// change in memory: a deleted event, for example, comes back into the list. The result tells only
// about the write, not about the reading that follows.
QCoro::Task<bool> EventBookEditorPage::saveEventBook() {
    QPointer<EventBookEditorPage> self(this);
    m_book["events"] = eventsJson();
    // A copy goes to storage, so the coroutine does not depend on m_book, which the reload
    // replaces.
    Json book = m_book;
    StorageService storage(Preferences::instance());
    const bool ok = co_await storage.eventBooks().updateEventBook(book);
    // The write has finished even if the page is gone, so its real result is still returned; only
    // the toast and the reload are left out.
    if (!self) co_return ok;
    if (!ok) ToastUtils::showError(L("保存事件书失败", "Failed to save event book"));
    co_await loadEventBook();
    co_return ok;
}

std::vector<Json> EventBookEditorPage::filteredEvents() const {
    return EventBookRules::filteredEvents(m_events, m_search->text());
}

// With no event or one event the values are "export" and "import"; from two events on,
// "multi_select" and "clear" come before them. showMoreMenu() offers only what is listed here.
QStringList EventBookEditorPage::menuValues() const {
    QStringList values;
    if (m_events.size() >= 2) values << QStringLiteral("multi_select") << QStringLiteral("clear");
    values << QStringLiteral("export") << QStringLiteral("import");
    return values;
}

// The pointer leads into m_events and is valid only until that list is changed or reloaded, so
// copy the event before waiting for anything. Null means no match; an event without an id matches
// no id, not even an empty one.
const Json *EventBookEditorPage::eventById(const QString &id) const {
    for (const Json &e : m_events)
        if (EventState::eventId(e) == id) return &e;
    return nullptr;
}

// Throws the rows away and makes them again, so a row cannot keep state of its own: expansion
// lives in m_expanded and ticks in m_selection, both keyed by event id. Call it after changing any
// state that the page shows.
void EventBookEditorPage::rebuild() {
    m_bar->setTitle(L("事件管理 - ", "Event Management - ") + EventBookRules::bookName(m_book));
    m_bar->setSelectionMode(m_multiSelect);
    m_searchButton->setVisible(!m_multiSelect && !m_search->isOpen());

    // With no search the shown order becomes the working order, so the next save stores it.
    if (m_search->text().isEmpty()) EventBookRules::sortByNumber(m_events);
    RowColumn::clear(m_list);
    const std::vector<Json> shown = filteredEvents();
    // An empty result counts as "empty" for a search without matches as well as for a book without
    // events.
    RowColumn::showState(m_progress, m_empty, m_scroll, m_loading, shown.empty());
    if (!m_loading)
        for (const Json &e : shown) m_list->addWidget(m_multiSelect ? buildSelectionRow(e) : buildRow(e));
    // Takes up the spare height, so that a few rows stay at the top instead of spreading over the
    // page.
    m_list->addStretch(1);
    // Needs both conditions: in multi-select mode with nothing ticked there is nothing to delete,
    // so the bar stays hidden.
    m_bottomBar->setVisible(m_multiSelect && !m_selection.isEmpty());
    m_bottomBar->setCount(int(m_selection.size()));
}

// `event` refers to an element of a list local to rebuild(), so the handlers capture the event and
// its id by value; a captured reference would dangle as soon as rebuild() returns.
QWidget *EventBookEditorPage::buildRow(const Json &event) {
    const QString id = EventState::eventId(event).value_or(QString());
    const bool expanded = m_expanded.value(id, false);
    auto *row = new QFrame;
    row->setObjectName(QStringLiteral("EeRow"));
    // Without a focus policy the row could not take the keyboard focus that the Delete key depends
    // on.
    row->setFocusPolicy(Qt::StrongFocus);
    row->setFrameShape(QFrame::StyledPanel);
    row->setAutoFillBackground(true);
    // The three handlers are, in order, expanding, the context menu at a point, and deleting.
    RowGestures::install(row, this,
                         {[this, id] { toggleExpand(id); }, [this, id](const QPoint &at) { showRowMenu(id, at); },
                          [this, id] { fireAndForget(deleteRow(this, id, {})); }});
    auto *column = new QVBoxLayout(row);
    auto *header = new QHBoxLayout;
    header->addWidget(EventBookWidgets::numberBadge(EventBookRules::numberLabel(event), row));
    auto *title = plainLabel(str(event, "title"), row, false);
    title->setObjectName(QStringLiteral("EeRowTitle"));
    title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    header->addWidget(title, 1);
    SwipeRow::addEditDelete(
        row, header, QStringLiteral("EeRowEdit"), QStringLiteral("EeRowDelete"),
        [this, event] { fireAndForget(editEvent(event)); }, [this, id] { fireAndForget(deleteRow(this, id, {})); });
    header->addWidget(SwipeRow::expandArrow(row, expanded));
    column->addLayout(header);
    auto *desp = plainLabel(str(event, "desp"), row);
    desp->setObjectName(QStringLiteral("EeRowDesp"));
    // A collapsed row shows about two lines of the description: with a line spacing of 16 pixels
    // the limit is 16 * 2 + 2 = 34. An expanded row has no limit.
    if (!expanded) desp->setMaximumHeight(desp->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(desp);
    if (expanded) {
        // The condition texts get the whole working list and not just the rows found by the
        // search, so a search does not change which events they can look up. It is built only for
        // expanded rows.
        const Json all = eventsJson();
        column->addLayout(iconRow(
            row, QStringLiteral("unlock"),
            conditionLine(row, {},
                          L("解锁条件: ", "Unlock Condition: ") + EventChecker::getUnlockConditionText(event, all),
                          QStringLiteral("EeUnlockText"))));
        column->addLayout(iconRow(
            row, QStringLiteral("check-circle"),
            conditionLine(row, {},
                          L("完成条件: ", "Complete Condition: ") + EventChecker::getCompleteConditionText(event, all),
                          QStringLiteral("EeCompleteText"))));
        const QString image = str(event, "backgroundImage");
        if (!image.isEmpty()) {
            auto *preview = new UrlImagePreview(image, 28, L("背景图片:", "Background Image:"), row);
            preview->setObjectName(QStringLiteral("EeBackgroundPreview"));
            column->addWidget(preview);
        }
    }
    // The swipe actions return their tasks instead of starting them detached, so the swipe row can
    // wait for the outcome; for a deletion that is false when the dialog was declined or the write
    // failed.
    return SwipeRow::editOrDelete(
        QStringLiteral("EeSwipeRow"), row, this, [this, event] { return editEvent(event); },
        [this, id] { return deleteEvent(id); });
}

// A click on the row and a click on its tick box do the same thing. The menu and delete handlers
// are left empty, so in this mode deletion goes through the bottom bar.
QWidget *EventBookEditorPage::buildSelectionRow(const Json &event) {
    const QString id = EventState::eventId(event).value_or(QString());
    auto *row = new QFrame;
    row->setObjectName(QStringLiteral("EeSelectRow"));
    row->setFrameShape(QFrame::StyledPanel);
    RowGestures::install(row, this, {[this, id] { toggleEventSelection(id); }, {}, {}});
    auto *line = new QHBoxLayout(row);
    line->addWidget(SelectionBar::tick(row, QStringLiteral("EeSelectBox"), m_selection.contains(id), this,
                                       [this, id] { toggleEventSelection(id); }));
    auto *texts = new QVBoxLayout;
    auto *title = plainLabel(EventBookRules::eventLine(event), row, false);
    title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    texts->addWidget(title);
    auto *desp = plainLabel(QString(), row, false);
    // The label is created empty first because its own font is needed to measure the text.
    // simplified() turns line breaks into single spaces, which keeps the description on one line,
    // cut with an ellipsis at 480 pixels.
    desp->setText(desp->fontMetrics().elidedText(str(event, "desp").simplified(), Qt::ElideRight, 480));
    texts->addWidget(desp);
    line->addLayout(texts, 1);
    return row;
}

// Esc undoes one thing at a time: with the search open in multi-select mode, the first press
// closes the search and the second leaves the mode. Keys not handled here go to the base class, so
// that a parent widget can still receive them.
void EventBookEditorPage::keyPressEvent(QKeyEvent *event) {
    if (event->matches(QKeySequence::Find)) return m_search->open();
    if (event->key() == Qt::Key_Escape) {
        if (m_search->isOpen()) return m_search->close();
        if (m_multiSelect) return toggleMultiSelectMode();
    }
    QWidget::keyPressEvent(event);
}

void EventBookEditorPage::showMoreMenu() {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("EeMoreMenu"));
    // popup() returns at once and the menu stays open on its own, so it has to delete itself when
    // closed; otherwise each opening would leave a menu behind as a child of the page.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QStringList values = menuValues();
    // Skips entries that menuValues() does not list, which keeps the rule for what is offered in
    // one place. Capturing by reference is fine because `add` is only called before this method
    // returns.
    auto add = [&](const QString &value, const QString &text, std::function<void()> run) {
        if (!values.contains(value)) return;
        QAction *a = menu->addAction(text, this, std::move(run));
        a->setData(value);
    };
    add(QStringLiteral("multi_select"), L("多选模式", "Multi Select Mode"), [this] { toggleMultiSelectMode(); });
    add(QStringLiteral("clear"), L("清空事件", "Clear Events"), [this] { fireAndForget(clearEvents()); });
    // Only when "clear" was added; otherwise the menu would begin with a separator.
    if (values.contains(QStringLiteral("clear"))) menu->addSeparator();
    add(QStringLiteral("export"), L("导出事件书", "Export Event Book"), [this] { fireAndForget(exportEventBook()); });
    add(QStringLiteral("import"), L("合并导入事件", "Import and Merge Events"),
        [this] { fireAndForget(importAndMergeEvents()); });
    menu->popup(m_moreButton->mapToGlobal(QPoint(0, m_moreButton->height())));
}

void EventBookEditorPage::showRowMenu(const QString &id, const QPoint &globalPos) {
    const Json *found = eventById(id);
    if (!found) return;
    // Copied because the menu stays open after this method returns, and a reload in the meantime
    // would invalidate the pointer into m_events.
    const Json event = *found;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("EeRowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(L("编辑", "Edit"), this, [this, event] { fireAndForget(editEvent(event)); });
    menu->addAction(L("删除", "Delete"), this, [this, id] { fireAndForget(deleteRow(this, id, {})); });
    menu->popup(globalPos);
}

void EventBookEditorPage::toggleExpand(const QString &id) {
    // An id that is not in the table counts as collapsed, so the first toggle expands it. The
    // table is not cleared by a reload, so rows stay expanded after a save.
    m_expanded[id] = !m_expanded.value(id, false);
    rebuild();
}

void EventBookEditorPage::toggleEventSelection(const QString &id) {
    SelectionBar::toggle(m_selection, id);
    rebuild();
}

// The selection is emptied in both directions, so the mode starts with no ticks and none are left
// over from the last time.
void EventBookEditorPage::toggleMultiSelectMode() {
    m_multiSelect = !m_multiSelect;
    m_selection.clear();
    rebuild();
}

// Waits for the word "delete" to be typed and then removes by id, not by position, so a list that
// was reordered or reloaded while the dialog was open does not lead to the wrong event.
QCoro::Task<bool> EventBookEditorPage::deleteEvent(QString id) {
    QPointer<EventBookEditorPage> self(this);
    const QString hint = L("请输入delete确认", "Please enter the delete word");
    const bool yes = co_await TypedConfirmDialog::ask(
        this, TypedConfirmDialog::words(QStringLiteral("EeDeleteDialog"), L("确认删除", "Confirm Delete"), {hint}, hint,
                                        QStringLiteral("delete"), L("确认词不正确", "Incorrect confirm word"),
                                        L("删除", "Delete")));
    if (!self || !yes) co_return false;
    // Removes every event with this id, should the book hold duplicates.
    std::erase_if(m_events, [&id](const Json &e) { return EventState::eventId(e) == id; });
    co_return co_await saveEventBook();
}

QCoro::Task<> EventBookEditorPage::deleteSelectedEvents() {
    QPointer<EventBookEditorPage> self(this);
    // A copy taken before the dialog opens, so the number in the question and the events removed
    // come from the same selection.
    const QStringList ids = m_selection;
    const QString hint = L("请输入\"delete\"以确认删除", "Please enter \"delete\" to confirm deletion");
    const QString question = L("确定要删除选中的", "Are you sure you want to delete the selected ") +
                             QString::number(ids.size()) + L("个事件吗？", " events?");
    const bool yes = co_await TypedConfirmDialog::ask(
        this, TypedConfirmDialog::words(QStringLiteral("EeDeleteSelectedDialog"), L("确认删除", "Confirm Delete"),
                                        {question, hint}, hint, QStringLiteral("delete"),
                                        L("输入的确认词不正确", "The input confirmation word is incorrect"),
                                        L("删除", "Delete")));
    if (!self || !yes) co_return;
    std::erase_if(m_events, [&ids](const Json &e) {
        const auto id = EventState::eventId(e);
        // An event without an id cannot have been chosen by id, so it is kept.
        return id && ids.contains(*id);
    });
    const bool ok = co_await saveEventBook();
    // After a failed write the selection and the mode stay as they are, so the deletion can be
    // tried again without ticking the events anew.
    if (!self || !ok) co_return;
    m_selection.clear();
    toggleMultiSelectMode();
}

QCoro::Task<> EventBookEditorPage::clearEvents() {
    QPointer<EventBookEditorPage> self(this);
    const QString hint = L("请输入\"clear\"以确认清空", "Please enter \"clear\" to confirm clearing");
    const QString warning = L("清空将删除所有事件，此操作不可恢复。",
                              "Clearing will delete all events, this operation cannot be restored.");
    const bool yes = co_await TypedConfirmDialog::ask(
        this, TypedConfirmDialog::words(QStringLiteral("EeClearDialog"), L("确认清空", "Confirm Clear"),
                                        {warning, hint}, hint, QStringLiteral("clear"),
                                        L("输入的确认词不正确", "The input confirmation word is incorrect"),
                                        L("清空", "Clear")));
    if (!self || !yes) co_return;
    // If the write fails, the reload inside saveEventBook() brings the stored events back.
    m_events.clear();
    co_await saveEventBook();
}

// No event given means that showEventDialog() starts from a new draft.
QCoro::Task<> EventBookEditorPage::addEvent() { return showEventDialog(std::nullopt); }

// The event is taken by value and moved on into the dialog's coroutine, so it outlives the row it
// came from.
QCoro::Task<> EventBookEditorPage::editEvent(Json event) { return showEventDialog(std::move(event)); }

// Gathers the usable knowledge books, builds a draft for a new or an existing event, and shows the
// dialog with putEvent() as its save action.
QCoro::Task<> EventBookEditorPage::showEventDialog(std::optional<Json> event) {
    QPointer<EventBookEditorPage> self(this);
    QStringList usable;
    {
        StorageService storage(Preferences::instance());
        try {
            const QStringList selected = co_await storage.knowledgeBooks().getSelectedKnowledgeBooks();
            const std::vector<Json> withMeta = co_await storage.knowledgeBooks().getKnowledgeBooksWithMeta();
            usable = EventDraft::usableKnowledgeBooks(selected, withMeta);
        } catch (const std::exception &e) {
            // Failing to read the knowledge books does not stop the editing: it is logged, and the
            // dialog opens with an empty list of usable books.
            qWarning().noquote() << "Event dialog - knowledge books not read:" << e.what();
        }
    }
    if (!self) co_return;
    const Json all = eventsJson();
    EventDraft draft = event ? EventDraft::forEdit(*event, all, usable) : EventDraft::forNew(all);
    // The dialog holds this callback, so it carries a QPointer and not `this`. With the page gone
    // it returns a task that gives false. That inner lambda captures nothing, so its coroutine
    // does not depend on the temporary lambda object.
    auto save = [self](Json record) -> QCoro::Task<bool> {
        if (!self) return []() -> QCoro::Task<bool> { co_return false; }();
        return self->putEvent(std::move(record));
    };
    auto *dialog = new EventDialog(std::move(draft), all, usable, std::move(save));
    co_await ScreenHost::show(this, dialog, QStringLiteral("event_dialog"));
}

// The dialog's Save: the record joins the working list (appended, or in place of the edited
// event) and the book is stored; false keeps the dialog open.
QCoro::Task<bool> EventBookEditorPage::putEvent(Json record) {
    // With events a and b, a record with id b takes the place of b, while one with id c, or with
    // no id, is added at the end. With no search active, the next rebuild() then sorts it by
    // number.
    const auto id = EventState::eventId(record);
    bool replaced = false;
    for (Json &e : m_events)
        if (id && EventState::eventId(e) == id) {
            e = record;
            replaced = true;
            break;
        }
    if (!replaced) m_events.push_back(std::move(record));
    // This method is not a coroutine itself: the list has already changed when the save starts,
    // and the caller waits on the save's own task.
    return saveEventBook();
}

// Writes the book to a file in the temporary folder, reveals that file and then offers it for
// sharing. Errors thrown on the way end in one toast, provided the page still exists.
QCoro::Task<> EventBookEditorPage::exportEventBook() {
    QPointer<EventBookEditorPage> self(this);
    try {
        // Works on the working list itself and not on a copy, so whatever is filled in here also
        // goes into the next save.
        for (Json &e : m_events) EventBookRules::fillCompletion(e);
        Json book = m_book;
        book["events"] = eventsJson();
        const QString text = EventBookExchange::exportText(book);
        const QString name = EventBookRules::bookName(book);
        const QString root = DataRoot::temporaryRoot();
        // Thrown rather than shown here, so that it reaches the same failure toast as the other
        // errors.
        if (!DataRoot::ensurePrivateFolder(root)) throw std::runtime_error("the temporary folder cannot be made");
        const QString path = root + QLatin1Char('/') + EventBookExchange::exportFileName(name, Clock::nowMillis());
        StorageFiles::writeAtomically(path, text.toUtf8());
        co_await SystemOpenUtils::revealFile(path);
        if (!self) co_return;
        QList<ShareFile> files;
        files.append(ShareFile::fromFile(path));
        const ShareResult result = co_await ShareUtils::shareFiles(files, QString(),
                                                                   L("事件书: ", "Event Book: ") + name);
        if (!self) co_return;
        // Any other status, such as a dismissed share, ends without a message.
        if (result.status == ShareResultStatus::success) ToastUtils::showInfo(L("导出成功", "Export Success"));
    } catch (const std::exception &e) {
        if (self)
            ToastUtils::showError(L("导出失败", "Export Failed") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

// Reads the chosen file, asks for confirmation and appends only the events that are new to this
// book. Wrong format and an empty book are warnings that end before the question; a failed read is
// thrown to the common error toast.
QCoro::Task<> EventBookEditorPage::importAndMergeEvents() {
    QPointer<EventBookEditorPage> self(this);
    try {
        const QStringList picked = FilePicker::instance().openFiles(
            window(), L("合并导入事件", "Import and Merge Events"), QStringLiteral("JSON (*.json)"), false);
        // A cancelled file dialog ends quietly.
        if (picked.isEmpty() || picked.first().isEmpty()) co_return;
        const EventBookExchange::MergeRead read = EventBookExchange::readMerge(readWhole(picked.first()));
        using Status = EventBookExchange::MergeRead::Status;
        if (read.status == Status::InvalidFormat) {
            ToastUtils::showWarning(L("无效的事件书格式", "Invalid event book format"));
            co_return;
        }
        if (read.status == Status::Failed) throw std::runtime_error(read.error.toStdString());
        if (read.status == Status::NoEvents) {
            ToastUtils::showWarning(L("导入的事件书中没有事件", "No events in imported book"));
            co_return;
        }
        const QString text = L("来源事件书", "Source Event Book") + QStringLiteral(": ") + read.sourceName +
                             QLatin1Char('\n') + L("事件数量", "Event Count") + QStringLiteral(": ") +
                             QString::number(read.events.size()) + QLatin1Char('\n') +
                             L("只导入新事件", "Only import new events");
        const bool yes = co_await DialogAwait::ask(this, QStringLiteral("EeMergeDialog"), L("合并事件", "Merge Events"),
                                                   text, L("取消", "Cancel"), L("合并", "Merge"));
        if (!self || !yes) co_return;
        // Compared with the working list as it is after the question was answered, not as it was
        // when the file was read. The question counts all events in the file: with 5 in the file
        // and 2 of them already known, it says 5, while the final toast says 3.
        const Json kept = EventBookExchange::newEvents(eventsJson(), read.events);
        if (kept.empty()) {
            ToastUtils::showInfo(L("没有新的事件需要导入", "No new events to import"));
            co_return;
        }
        for (const Json &e : kept) m_events.push_back(e);
        const bool ok = co_await saveEventBook();
        // Nothing is added for a failed write, since saveEventBook() has already shown its own
        // error.
        if (self && ok)
            ToastUtils::showInfo(L("导入成功", "Import Success") + QLatin1Char(' ') + QString::number(kept.size()) +
                                 QLatin1Char(' ') + L("新事件", "new events"));
    } catch (const std::exception &e) {
        if (self)
            ToastUtils::showError(L("导入失败", "Import Failed") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}
