/*
 * Shows the stored event books as a list and runs the actions on them as coroutines. Page state
 * lives in m_books, m_selection, m_expanded and the mode flags; after a change to it, rebuild()
 * throws the rows away and makes new ones. Actions open a dialog or another page, await the
 * answer, write to storage and then call loadEventBooks(), which replaces m_books. Since the page
 * can be destroyed during a wait, the coroutines hold a QPointer to it and test that before
 * touching members again.
 */
#include "pages/eventbook/EventBookSettingsPage.h"

#include "core/FireAndForget.h"
#include "core/Uuid.h"
#include "l10n/L.h"
#include "pages/eventbook/EventBookEditorPage.h"
#include "pages/eventbook/EventBookFormPage.h"
#include "pages/eventbook/EventBookSearchRow.h"
#include "pages/eventbook/EventBookWidgets.h"
#include "platform/FilePicker.h"
#include "platform/Preferences.h"
#include "platform/UrlLauncher.h"
#include "services/events/EventBookExchange.h"
#include "services/events/EventBookRules.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/rows/RowColumn.h"
#include "widgets/rows/RowGestures.h"
#include "widgets/rows/SelectionBar.h"
#include "widgets/rows/SwipeRow.h"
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
#include <QUrl>
#include <QVBoxLayout>

using EventBookWidgets::plainLabel;

namespace {
// Wraps deleteEventBook, which yields a bool, in a Task<> that can be handed to fireAndForget. The
// arguments are taken by value so that they live in the coroutine frame after the calling lambda
// has returned. If the page is already gone, the answer is false; an empty answer function is
// skipped.
QCoro::Task<> deleteCard(QPointer<EventBookSettingsPage> page, QString id, std::function<void(bool)> answer) {
    bool deleted = false;
    if (page) deleted = co_await page->deleteEventBook(id);
    if (answer) answer(deleted);
}

// Throws with the file's own error text when the file can't be opened; importAsNewEventBook
// catches that and shows it. The bytes are read as UTF-8, and an empty file gives an empty string.
QString readWhole(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    return QString::fromUtf8(file.readAll());
}
} // namespace

EventBookSettingsPage::EventBookSettingsPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("EventBookSettingsPage"));
    const auto &colors = AppTheme::colors();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_bar = new PageBar(this);
    m_bar->titleLabel()->setObjectName(QStringLiteral("EbTitle"));
    m_bar->setTitle(L("事件书管理", "Event Book Management"));
    m_bar->setSelectionClose(QStringLiteral("EbCloseSelection"), [this] { toggleMultiSelectMode(); });
    m_multiButton = m_bar->addAction(QStringLiteral("EbMultiSelect"), QStringLiteral("check-square"),
                                     L("多选模式", "Multi Select Mode"));
    connect(m_multiButton, &QToolButton::clicked, this, &EventBookSettingsPage::toggleMultiSelectMode);
    m_clearButton = m_bar->addAction(QStringLiteral("EbClear"), QStringLiteral("trash"), L("清空", "Clear"));
    connect(m_clearButton, &QToolButton::clicked, this, [this] { fireAndForget(clearEventBooks()); });
    m_addButton = m_bar->addAction(QStringLiteral("EbAdd"), QStringLiteral("plus"), L("添加事件书", "Add Event Book"));
    connect(m_addButton, &QToolButton::clicked, this, [this] { fireAndForget(addEventBook()); });
    m_searchButton = m_bar->addAction(QStringLiteral("EbSearch"), QStringLiteral("search"), L("搜索", "Search"));
    outer->addWidget(m_bar);

    m_search = new EventBookSearchRow(QStringLiteral("EbSearchRow"), this);
    m_search->setHint(L("搜索事件书...", "Search event book..."));
    connect(m_searchButton, &QToolButton::clicked, m_search, &EventBookSearchRow::open);
    // Both signals rebuild the page: the text changes which books match, and the open state
    // decides whether the search button is shown and whether the text counts at all.
    connect(m_search, &EventBookSearchRow::textChanged, this, [this] { rebuild(); });
    connect(m_search, &EventBookSearchRow::openChanged, this, [this] { rebuild(); });
    outer->addWidget(m_search);

    // The loading label, the empty label and the scroll area have the same stretch and take turns
    // in the middle of the page; rebuild() passes all three to RowColumn::showState.
    m_progress = new QLabel(L("加载中...", "Loading..."), this);
    m_progress->setObjectName(QStringLiteral("EbLoading"));
    m_progress->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_progress, 1);
    m_empty = new QLabel(L("没有事件书", "No event book"), this);
    m_empty->setObjectName(QStringLiteral("EbEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_empty, 1);

    m_scroll = RowColumn::make(this, m_list, {8, 0, 8, 160});
    outer->addWidget(m_scroll, 1);

    m_bottomBar = new SelectionBar(QStringLiteral("Eb"), this);
    m_bottomBar->setFlatButtons(false);
    m_bottomBar->addDelete([this] { fireAndForget(deleteSelectedEventBooks()); });
    outer->addWidget(m_bottomBar);

    // This button is not added to the layout. It floats over the list, and resizeEvent places it.
    m_importButton = AppIcons::toolButton(this, QStringLiteral("EbImport"), QStringLiteral("upload"), colors.onPrimary,
                                          L("导入JSON创建新的事件书", "Import as new event book"));
    m_importButton->setAutoRaise(false);
    m_importButton->setFixedSize(56, 56);
    // The radius is half of the 56 pixel side, which makes the button a circle.
    m_importButton->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border-radius: 28px; }").arg(colors.primary.name()));
    // A right click sends customContextMenuRequested instead of opening a menu, and the handler
    // shows the button's purpose as a toast.
    m_importButton->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_importButton, &QToolButton::clicked, this, [this] { fireAndForget(importAsNewEventBook()); });
    connect(m_importButton, &QToolButton::customContextMenuRequested, this,
            [] { ToastUtils::showInfo(L("导入JSON创建新的事件书", "Import as new event book")); });

    // m_loading starts out true, so this first pass creates no cards and leaves the page in its
    // loading state.
    rebuild();
    fireAndForget(loadEventBooks());
}

// Makes the page reachable by route and from the settings tab. The entry's title is a function, so
// its language is chosen when the title is asked for and not at registration. Its action goes
// through the route, and does nothing when the tab has no navigator.
void EventBookSettingsPage::registerFeature() {
    AppNavigator::registerRoute(QStringLiteral("/creator/eventbook"),
                                [](const Json &) { return new EventBookSettingsPage(); });
    SettingsEntries::add({SettingsEntries::EventBooks,
                          [] { return L("事件书管理", "Event Book Management"); },
                          [](QWidget *tab) {
                              if (AppNavigator *nav = AppNavigator::of(tab))
                                  nav->pushNamed(QStringLiteral("/creator/eventbook"));
                          },
                          {},
                          {}});
}

// Replaces m_books with what storage holds. The first rebuild shows the loading state, the second
// the new books, and loaded() is sent after that, so a listener finds the cards in place.
// m_expanded and m_selection are keyed by id and not reset here, so an expanded card is still
// expanded after a reload.
QCoro::Task<> EventBookSettingsPage::loadEventBooks() {
    QPointer<EventBookSettingsPage> self(this);
    m_loading = true;
    rebuild();
    StorageService storage(Preferences::instance());
    std::vector<Json> books = co_await storage.eventBooks().getEventBooks();
    // The result was kept in a local until here because m_books may no longer exist after the
    // wait.
    if (!self) co_return;
    m_books = std::move(books);
    m_loading = false;
    rebuild();
    emit loaded();
}

std::vector<Json> EventBookSettingsPage::filteredEventBooks() const {
    return EventBookRules::filteredBooks(m_books, m_search->text());
}

// Derives everything visible from the current state, so a method that changes the state has to
// call this afterwards. The buttons for multi-select and clearing depend on the number of stored
// books, not on the search result: with five books and one match they stay visible, with a single
// stored book they are hidden.
void EventBookSettingsPage::rebuild() {
    const bool many = m_books.size() >= 2;
    m_bar->setSelectionMode(m_multiSelect);
    m_multiButton->setVisible(!m_multiSelect && many);
    m_clearButton->setVisible(!m_multiSelect && many);
    m_searchButton->setVisible(!m_multiSelect && !m_search->isOpen());

    RowColumn::clear(m_list);
    const std::vector<Json> shown = filteredEventBooks();
    RowColumn::showState(m_progress, m_empty, m_scroll, m_loading, shown.empty());
    // While a load is running, m_books may still hold the previous list, so no cards are made from
    // it.
    if (!m_loading)
        for (const Json &book : shown) m_list->addWidget(m_multiSelect ? buildSelectionCard(book) : buildCard(book));
    // The stretch takes up the spare height, which keeps a short list at the top.
    m_list->addStretch(1);
    // The bar needs both multi-select mode and at least one ticked book.
    m_bottomBar->setVisible(m_multiSelect && !m_selection.isEmpty());
    m_bottomBar->setCount(int(m_selection.size()));
}

// Builds a normal card and wraps it in a swipe row. The handlers capture copies of the id or the
// whole book, because the reference points into a list local to rebuild() and is dead by the time
// the user clicks.
QWidget *EventBookSettingsPage::buildCard(const Json &book) {
    const auto &colors = AppTheme::colors();
    const QString id = str(book, "id");
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("EbCard"));
    // Lets the card take focus by click or Tab, without which it would get no key presses.
    card->setFocusPolicy(Qt::StrongFocus);
    card->setFrameShape(QFrame::StyledPanel);
    card->setAutoFillBackground(true);
    RowGestures::install(card, this,
                         {[this, id] { toggleExpand(id); }, [this, book](const QPoint &at) { showCardMenu(book, at); },
                          [this, id] { fireAndForget(deleteCard(this, id, {})); }});
    auto *column = new QVBoxLayout(card);
    auto *header = new QHBoxLayout;
    auto *name = plainLabel(EventBookRules::bookName(book), card, false);
    name->setObjectName(QStringLiteral("EbCardName"));
    name->setStyleSheet(QStringLiteral("font-weight: bold;"));
    header->addWidget(name, 1);
    SwipeRow::addEditDelete(
        card, header, QStringLiteral("EbCardEdit"), QStringLiteral("EbCardDelete"),
        [this, book] { fireAndForget(editEventBook(book)); }, [this, id] { fireAndForget(deleteCard(this, id, {})); });
    auto *open = AppIcons::toolButton(card, QStringLiteral("EbCardOpen"), QStringLiteral("chevron-right"),
                                      colors.onSurface, L("事件管理", "Event Management"));
    connect(open, &QToolButton::clicked, this, [this, id] { fireAndForget(openEditor(id)); });
    header->addWidget(open);
    column->addLayout(header);

    // An id that was never toggled has no entry and counts as collapsed. The detail rows are
    // created just for expanded cards, so toggling needs a rebuild.
    if (m_expanded.value(id, false)) {
        const QString author = EventBookRules::metaText(book, "author");
        const QString link = EventBookRules::metaText(book, "author_link");
        const QString desp = EventBookRules::metaText(book, "desp");
        auto linkRow = [&](QWidget *w) {
            auto *row = new QHBoxLayout;
            auto *icon = new QLabel(card);
            icon->setPixmap(AppIcons::feather(QStringLiteral("link"), colors.onSurfaceVariant).pixmap(16, 16));
            row->addWidget(icon);
            row->addWidget(w, 1);
            column->addLayout(row);
        };
        auto linkButton = [&](const QString &text) {
            auto *b = new QPushButton(text, card);
            b->setObjectName(QStringLiteral("EbAuthorLink"));
            b->setFlat(true);
            b->setCursor(Qt::PointingHandCursor);
            b->setStyleSheet(
                QStringLiteral("text-align: left; color: %1; text-decoration: underline;").arg(colors.primary.name()));
            connect(b, &QPushButton::clicked, this, [this, link] { launchURL(link); });
            return b;
        };
        // Author and link share one row. With both set, the author's name is the clickable text;
        // with just an author it is a plain label; with just a link, the link itself is the
        // clickable text. With neither, the row is left out.
        if (!author.isEmpty()) {
            if (!link.isEmpty()) linkRow(linkButton(author));
            else {
                auto *l = plainLabel(L("作者: ", "Author: ") + author, card);
                l->setObjectName(QStringLiteral("EbAuthor"));
                linkRow(l);
            }
        } else if (!link.isEmpty()) {
            linkRow(linkButton(link));
        }
        if (!desp.isEmpty()) {
            auto *row = new QHBoxLayout;
            auto *icon = new QLabel(card);
            icon->setPixmap(AppIcons::feather(QStringLiteral("file-text"), colors.onSurfaceVariant).pixmap(16, 16));
            auto *d = plainLabel(desp, card);
            d->setObjectName(QStringLiteral("EbDesp"));
            row->addWidget(icon, 0, Qt::AlignTop);
            row->addWidget(d, 1);
            column->addLayout(row);
        }
    }

    // These handlers return the tasks themselves instead of starting them with fireAndForget, so
    // the swipe row gets the bool that tells whether the book was deleted.
    return SwipeRow::editOrDelete(
        QStringLiteral("EbSwipeRow"), card, this, [this, book] { return editEventBook(book); },
        [this, id] { return deleteEventBook(id); });
}

// The card for multi-select mode has no swipe, menu or expansion. A click on the card and a click
// on the tick box both toggle the same id, and the tick is drawn from m_selection when the card is
// built.
QWidget *EventBookSettingsPage::buildSelectionCard(const Json &book) {
    const QString id = str(book, "id");
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("EbSelectCard"));
    card->setFrameShape(QFrame::StyledPanel);
    RowGestures::install(card, this, {[this, id] { toggleEventBookSelection(id); }, {}, {}});
    auto *row = new QHBoxLayout(card);
    row->addWidget(SelectionBar::tick(card, QStringLiteral("EbSelectBox"), m_selection.contains(id), this,
                                      [this, id] { toggleEventBookSelection(id); }));
    row->addWidget(plainLabel(EventBookRules::bookName(book), card, false), 1);
    return card;
}

// Esc undoes one thing per press: with the search open in multi-select mode, the first press
// closes the search and the second leaves the mode. When neither applies, the key goes on to the
// base class. While the search field has focus, its own row handles Esc before it gets here.
void EventBookSettingsPage::keyPressEvent(QKeyEvent *event) {
    if (event->matches(QKeySequence::Find)) return m_search->open();
    if (event->key() == Qt::Key_Escape) {
        if (m_search->isOpen()) return m_search->close();
        if (m_multiSelect) return toggleMultiSelectMode();
    }
    QWidget::keyPressEvent(event);
}

// Keeps the import button 24 pixels from the right and bottom edges. On a page of 400 by 800 the
// 56 pixel button goes to x = 400 - 56 - 24 = 320 and y = 800 - 56 - 24 = 720. raise() puts it
// above the list, which covers the same area.
void EventBookSettingsPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    m_importButton->move(width() - m_importButton->width() - 24, height() - m_importButton->height() - 24);
    m_importButton->raise();
}

void EventBookSettingsPage::showCardMenu(const Json &book, const QPoint &globalPos) {
    const QString id = str(book, "id");
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("EbCardMenu"));
    // popup() returns at once, so the menu must outlive this method; it deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(L("事件管理", "Event Management"), this, [this, id] { fireAndForget(openEditor(id)); });
    menu->addAction(L("编辑", "Edit"), this, [this, book] { fireAndForget(editEventBook(book)); });
    menu->addAction(L("删除", "Delete"), this, [this, id] { fireAndForget(deleteCard(this, id, {})); });
    menu->popup(globalPos);
}

void EventBookSettingsPage::toggleExpand(const QString &id) {
    // The first toggle of an id finds no entry, reads false and stores true. Cards are independent
    // of each other, so several can be expanded together.
    m_expanded[id] = !m_expanded.value(id, false);
    rebuild();
}

void EventBookSettingsPage::toggleEventBookSelection(const QString &id) {
    SelectionBar::toggle(m_selection, id);
    rebuild();
}

// Clears the selection in both directions, so the mode starts with nothing ticked and no ids
// linger after it ends.
void EventBookSettingsPage::toggleMultiSelectMode() {
    m_multiSelect = !m_multiSelect;
    m_selection.clear();
    rebuild();
}

// Opens the form in add mode and waits for it to close. The form's callback and this coroutine
// share the flag through a shared_ptr, so it stays valid whichever of them ends first. Leaving the
// form without saving keeps it false, and the list is not reloaded.
QCoro::Task<> EventBookSettingsPage::addEventBook() {
    QPointer<EventBookSettingsPage> self(this);
    auto saved = std::make_shared<bool>(false);
    co_await ScreenHost::show(this, new EventBookFormPage(std::nullopt, [saved] { *saved = true; }),
                              QStringLiteral("eventbook_form"));
    if (self && *saved) co_await loadEventBooks();
}

// The book is taken by value, so a reload that replaces m_books during the wait can't affect it.
QCoro::Task<> EventBookSettingsPage::editEventBook(Json book) {
    QPointer<EventBookSettingsPage> self(this);
    auto saved = std::make_shared<bool>(false);
    co_await ScreenHost::show(this, new EventBookFormPage(book, [saved] { *saved = true; }),
                              QStringLiteral("eventbook_form"));
    if (self && *saved) co_await loadEventBooks();
}

// Unlike the form, the editor reports nothing back, so the list is reloaded whenever it closes.
QCoro::Task<> EventBookSettingsPage::openEditor(QString id) {
    QPointer<EventBookSettingsPage> self(this);
    co_await ScreenHost::show(this, new EventBookEditorPage(id), QStringLiteral("eventbook_editor"));
    if (self) co_await loadEventBooks();
}

// Asks for a typed confirmation, deletes the book and reloads. The result is false when the user
// declines, when the page goes away during the dialog, or when storage reports a failure.
QCoro::Task<bool> EventBookSettingsPage::deleteEventBook(QString id) {
    QPointer<EventBookSettingsPage> self(this);
    const QString hint = L("请输入 \"delete\" 以确认删除", "Please enter \"delete\" to confirm deleting");
    const bool yes = co_await TypedConfirmDialog::ask(
        this, TypedConfirmDialog::words(QStringLiteral("EbDeleteDialog"), L("确认删除", "Confirm Delete"), {hint}, hint,
                                        QStringLiteral("delete"),
                                        L("输入的确认词不正确", "The input confirmation word is incorrect"),
                                        L("删除", "Delete")));
    if (!self || !yes) co_return false;
    StorageService storage(Preferences::instance());
    const bool ok = co_await storage.eventBooks().deleteEventBook(id);
    // The deletion has already been attempted, so its result is still returned although the page
    // is gone; the toast and the reload are skipped.
    if (!self) co_return ok;
    if (!ok) ToastUtils::showError(L("删除事件书失败", "Failed to delete event book"));
    co_await loadEventBooks();
    co_return ok;
}

QCoro::Task<> EventBookSettingsPage::deleteSelectedEventBooks() {
    QPointer<EventBookSettingsPage> self(this);
    // A copy, so that the count shown in the dialog and the books deleted afterwards agree even if
    // the selection changes while the dialog is open.
    const QStringList ids = m_selection;
    const bool yes = co_await DialogAwait::ask(this, QStringLiteral("EbDeleteSelectedDialog"),
                                               L("确认删除", "Confirm Delete"),
                                               L("确定要删除选中的 ", "Are you sure you want to delete the selected ") +
                                                   QString::number(ids.size()) + L(" 本事件书吗？", " event books?"),
                                               L("取消", "Cancel"), L("确定", "Confirm"));
    if (!self || !yes) co_return;
    StorageService storage(Preferences::instance());
    bool allDeleted = true;
    // The delete call stands left of &&, so a failure doesn't stop the remaining deletions:
    // results of true, false, true mean three attempts and allDeleted false. The loop uses just
    // locals of the coroutine, so it runs to its end even if the page is destroyed meanwhile.
    for (const QString &id : ids) allDeleted = co_await storage.eventBooks().deleteEventBook(id) && allDeleted;
    if (!self) co_return;
    if (!allDeleted) ToastUtils::showError(L("删除事件书失败", "Failed to delete event book"));
    // Emptied before the reload, so the rebuilds in it don't count ids that were just deleted.
    m_selection.clear();
    co_await loadEventBooks();
    // The reload was another wait, so the page has to be checked once more before leaving the
    // mode.
    if (self) toggleMultiSelectMode();
}

// Acts on the whole store, whatever the search currently shows, which is why it asks for a typed
// word. The list is reloaded after a failure as well, so it shows what storage really holds.
QCoro::Task<> EventBookSettingsPage::clearEventBooks() {
    QPointer<EventBookSettingsPage> self(this);
    const QString hint = L("请输入 \"clear\" 以确认清空", "Please enter \"clear\" to confirm clearing");
    const QString warning = L("清空将删除所有数据，此操作不可恢复。",
                              "Clearing will delete all data, this operation cannot be restored.");
    const bool yes = co_await TypedConfirmDialog::ask(
        this, TypedConfirmDialog::words(QStringLiteral("EbClearDialog"), L("确认清空", "Confirm Clear"),
                                        {warning, hint}, hint, QStringLiteral("clear"),
                                        L("确认词不正确", "Incorrect confirm word"), L("确定", "Confirm")));
    if (!self || !yes) co_return;
    StorageService storage(Preferences::instance());
    const bool ok = co_await storage.eventBooks().clearEventBooks();
    if (!self) co_return;
    if (!ok) ToastUtils::showError(L("删除事件书失败", "Failed to delete event book"));
    co_await loadEventBooks();
}

// Reads a picked JSON file, shows its name and event count for confirmation, and stores it as a
// new book. Cancelling the file picker ends it silently. A wrong format gives a warning, while a
// read failure is thrown so that it reaches the same catch block as an unopenable file or an
// exception from storage.
QCoro::Task<> EventBookSettingsPage::importAsNewEventBook() {
    QPointer<EventBookSettingsPage> self(this);
    try {
        const QStringList picked = FilePicker::instance().openFiles(window(), L("导入事件书", "Import Event Book"),
                                                                    QStringLiteral("JSON (*.json)"), false);
        if (picked.isEmpty() || picked.first().isEmpty()) co_return;
        const EventBookExchange::NewBookRead read = EventBookExchange::readNewBook(readWhole(picked.first()));
        if (read.status == EventBookExchange::NewBookRead::Status::InvalidFormat) {
            ToastUtils::showWarning(L("无效的事件书格式", "Invalid event book format"));
            co_return;
        }
        if (read.status == EventBookExchange::NewBookRead::Status::Failed)
            throw std::runtime_error(read.error.toStdString());
        const QString text =
            L("事件书: ", "Event Book: ") + read.sourceName + QLatin1Char('\n') + L("事件数量", "Event Count") +
            QStringLiteral(": ") + QString::number(read.eventCount) + QLatin1Char('\n') +
            L("确定要使用导入的JSON创建一个新的事件书吗？新的事件书将使用名称: ",
              "Are you sure you want to create a new event book using the imported JSON? The new event book will be "
              "created with the name: ") +
            read.sourceName;
        const bool yes = co_await DialogAwait::ask(this, QStringLiteral("EbImportNewDialog"),
                                                   L("创建新事件书", "Create New Event Book"), text,
                                                   L("取消", "Cancel"), L("确定", "Confirm"));
        if (!self || !yes) co_return;
        Json record = read.record;
        // The new id replaces whatever id the record carries, so importing the same file twice
        // gives two separate books.
        record["id"] = fromQString(uuidV4());
        StorageService storage(Preferences::instance());
        const bool ok = co_await storage.eventBooks().updateEventBook(record);
        if (!self) co_return;
        if (!ok) {
            ToastUtils::showError(L("保存事件书失败", "Failed to save event book"));
        } else {
            ToastUtils::showInfo(L("成功创建新事件书", "Successfully created new event book"));
        }
        // Runs after success and failure alike, so the list matches storage in either case.
        co_await loadEventBooks();
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("导入失败: ", "Import failed: ") + QString::fromUtf8(e.what()));
    }
}

// Opens the link after launchableLink has processed it, but shows the link as stored when it can't
// be opened. An exception on the way ends as a toast here and doesn't escape into the click
// handler.
void EventBookSettingsPage::launchURL(const QString &link) {
    try {
        const QUrl url(EventBookRules::launchableLink(link));
        if (UrlLauncher::instance().canOpen(url)) {
            UrlLauncher::instance().open(url);
        } else {
            ToastUtils::showError(L("无法打开链接: ", "Cannot open link: ") + link);
        }
    } catch (const std::exception &e) {
        ToastUtils::showError(L("打开链接出错: ", "Open link error: ") + QString::fromUtf8(e.what()));
    }
}
