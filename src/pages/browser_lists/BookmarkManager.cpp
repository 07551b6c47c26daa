/*
 * Shows the bookmark list as a page where entries can be added, edited, deleted, reordered,
 * imported and opened. The list in memory is the source for the rows: each edit changes it, hands
 * the whole list to the owner's callback and then builds the rows anew. Rows know their bookmark
 * by index alone, so they must be rebuilt after every change. Opening an entry stores its address
 * and closes the page, which lets show() return it.
 */
#include "pages/browser_lists/BookmarkManager.h"

#include "pages/browser_lists/BrowserEntryCard.h"
#include "pages/browser_lists/RowMenu.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/browser_lists/BrowserBookmarkDefaults.h"
#include "services/browser_lists/BrowserBookmarkStore.h"
#include "services/browser_lists/BrowserListCodec.h"
#include "services/browser_lists/BrowserListText.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/rows/EmptyState.h"
#include "widgets/rows/RowColumn.h"
#include "widgets/rows/RowGestures.h"
#include "widgets/rows/RowReorder.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace {

// A missing key or a value that is not text gives an empty string instead of a JSON exception.
QString textOf(const Json &entry, const char *key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? toQString(it->get_ref<const std::string &>()) : QString();
}

qint64 timeOf(const Json &entry) {
    const auto it = entry.find("timestamp");
    return it != entry.end() && it->is_number_integer() ? qint64(it->get<int64_t>()) : 0;
}

} // namespace

BookmarkManager::BookmarkManager(Json bookmarks, Changed onBookmarksChanged, QWidget *parent)
    : QWidget(parent), m_onChanged(std::move(onBookmarksChanged)) {
    // Every row needs a text address and an integer time; a bookmark without a title shows none.
    if (bookmarks.is_array())
        for (const Json &b : bookmarks)
            if (auto entry = BrowserListCodec::normalised(b)) m_bookmarks.push_back(std::move(*entry));
    setObjectName(QStringLiteral("BookmarkManager"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new PageBar(this);
    m_bar->setBackHabits(this);
    auto *add = m_bar->addAction(QStringLiteral("BookmarkAdd"), QStringLiteral("plus"));
    // Queued, so the dialog starts after the button has finished handling its click.
    connect(
        add, &QToolButton::clicked, this, [this] { fireAndForget(addBookmark()); }, Qt::QueuedConnection);
    outer->addWidget(m_bar);

    const int gap = AppTheme::metrics().spacingLarge;
    m_scroll = RowColumn::make(this, m_list, QMargins(gap, AppTheme::metrics().spacing, gap, gap), 8,
                               RowColumn::Bar::NoHorizontal);
    m_scroll->setObjectName(QStringLiteral("BookmarkList"));
    m_list->addStretch(1);
    // buildRow asks this object for a handle, so it has to exist before the first rebuild below.
    m_reorder = new RowReorder(m_scroll->widget(), [this](int from, int to) { reorder(from, to); });
    outer->addWidget(m_scroll, 1);
    buildEmpty();
    outer->addWidget(m_empty, 1);
    retranslate();
    rebuild();
}

// Returns the address of the opened bookmark, or an empty string when the page closes without one.
// The result is shared because both this coroutine and the page's callback hold it, and either may
// end first.
QCoro::Task<QString> BookmarkManager::show(QWidget *context, Json bookmarks, Changed onBookmarksChanged) {
    auto result = std::make_shared<QString>();
    auto *page = new BookmarkManager(std::move(bookmarks), std::move(onBookmarksChanged));
    page->setOnOpen([result](const QString &url) { *result = url; });
    co_await ScreenHost::show(context, page, QString());
    co_return *result;
}

// Builds the view shown while the list is empty. Its texts come from retranslate(), which
// therefore runs after this in the constructor.
void BookmarkManager::buildEmpty() {
    m_empty = new EmptyState(
        QStringLiteral("BookmarkEmpty"),
        AppIcons::material(QStringLiteral("bookmark_border"), AppTheme::colors().onSurfaceVariant, 80), this);
    m_import = new QPushButton(m_empty);
    m_import->setObjectName(QStringLiteral("BookmarkImport"));
    m_import->setIcon(AppIcons::feather(QStringLiteral("download"), AppTheme::colors().onPrimary));
    m_import->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 18px; "
                                           "padding: 8px 20px; }")
                                .arg(AppTheme::colors().primary.name(), AppTheme::colors().onPrimary.name()));
    m_import->setCursor(Qt::PointingHandCursor);
    connect(
        m_import, &QPushButton::clicked, this, [this] { importBuiltIns(); }, Qt::QueuedConnection);
    m_empty->addCentred(m_import);
}

void BookmarkManager::retranslate() {
    m_bar->setTitle(L("书签管理", "Bookmark manager"));
    if (auto *add = m_bar->findChild<QToolButton *>(QStringLiteral("BookmarkAdd")))
        add->setToolTip(L("添加书签", "Add bookmark"));
    m_empty->setTexts(L("暂无书签", "No bookmark"), L("点击右上角 + 号添加书签", "Click the plus sign to add bookmark"));
    m_import->setText(L("导入", "Import"));
    // A deployment that names no bookmark site has nothing to import.
    const bool any = !BrowserBookmarkDefaults::builtIn(0).empty();
    m_import->setEnabled(any);
    m_import->setToolTip(any ? QString() : L("此版本没有内置书签", "This build has no built-in bookmarks"));
}

void BookmarkManager::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        // Rows get their texts while they are built, so a new language needs new rows as well as
        // new captions.
        retranslate();
        rebuild();
    }
    QWidget::changeEvent(event);
}

// Wires one row so that swipe, buttons, menu and keys all lead to the same open, edit and delete
// methods. The index is fixed at build time: after row 1 of three is deleted, the former row 2 is
// index 1, and only a rebuild gives it callbacks that say so.
QWidget *BookmarkManager::buildRow(const Json &bookmark, int index) {
    const auto &colors = AppTheme::colors();
    const QString url = textOf(bookmark, "url");
    auto *card = new BrowserEntryCard(QStringLiteral("Bookmark"),
                                      AppIcons::feather(QStringLiteral("bookmark"), colors.primary),
                                      {textOf(bookmark, "title"), true, url, BrowserListText::addedAt(timeOf(bookmark)),
                                       QStringLiteral("BookmarkAdded")});
    QHBoxLayout *line = card->line();
    QPointer<BookmarkManager> self(this);
    auto askEdit = [self, index] {
        if (self) fireAndForget(self->editBookmark(index));
    };
    auto askDelete = [self, index] {
        if (self)
            fireAndForget([](QPointer<BookmarkManager> page, int i) -> QCoro::Task<> {
                if (page) co_await page->deleteBookmark(i);
            }(self, index));
    };
    SwipeRow::addEditDelete(card, line, QStringLiteral("BookmarkEdit"), QStringLiteral("BookmarkDelete"), askEdit,
                            askDelete);
    line->addWidget(m_reorder->handle(index, QStringLiteral("BookmarkHandle")));
    RowGestures::install(card, this,
                         {[this, index] { open(index); },
                          [this, index, askEdit, askDelete](const QPoint &at) {
                              RowMenu::popup(this, at,
                                             {{L("打开", "Open"), [this, index] { open(index); }},
                                              {L("编辑", "Edit"), askEdit},
                                              {L("删除", "Delete"), askDelete}});
                          },
                          askDelete, [this, index] { open(index); }});
    m_reorder->watchKeys(card, index);
    return SwipeRow::editOrDelete(
        QStringLiteral("BookmarkSwipe"), card, this,
        [self, index]() -> QCoro::Task<> {
            if (self) co_await self->editBookmark(index);
        },
        [self, index]() -> QCoro::Task<bool> {
            if (!self) co_return false;
            // True comes back only when the bookmark was really removed; a cancelled question or a
            // vanished page gives false.
            co_return co_await self->deleteBookmark(index);
        });
}

// Replaces all rows with new ones. Row i goes in at position i, which keeps the stretch last, and
// the reorder helper must get the new widgets because the old ones are being cleared away.
void BookmarkManager::rebuild() {
    RowColumn::clearAboveStretch(m_list);
    QList<QWidget *> rows;
    for (int i = 0; i < int(m_bookmarks.size()); ++i) {
        QWidget *row = buildRow(m_bookmarks[size_t(i)], i);
        m_list->insertWidget(i, row);
        row->show();
        rows << row;
    }
    m_reorder->setRows(rows);
    RowColumn::showState(nullptr, m_empty, m_scroll, false, m_bookmarks.empty());
}

// Has to follow every change to the list, since this callback is how the owner learns of it.
void BookmarkManager::changed() {
    if (m_onChanged) m_onChanged(m_bookmarks);
}

QCoro::Task<> BookmarkManager::addBookmark() { co_await runDialog(-1); }

QCoro::Task<> BookmarkManager::editBookmark(int index) {
    // The index may come from a row built before the list last changed, so it is checked before
    // runDialog uses it to read an entry.
    if (index < 0 || index >= int(m_bookmarks.size())) co_return;
    co_await runDialog(index);
}

// One dialog serves both cases: a negative index means a new bookmark with empty fields, any other
// index fills the fields from that entry and must be in range.
QCoro::Task<> BookmarkManager::runDialog(int index) {
    const bool adding = index < 0;
    auto frame = DialogFrame::make(this, QStringLiteral("BookmarkDialog"),
                                   adding ? L("添加书签", "Add bookmark") : L("编辑书签", "Edit bookmark"));
    QDialog *dialog = frame.dialog;
    dialog->setMinimumWidth(340);
    auto field = [&](const QString &name, const QString &label, const QString &hint, const QString &text) {
        auto *caption = new QLabel(label, dialog);
        frame.column->addWidget(caption);
        auto *edit = new QLineEdit(text, dialog);
        edit->setObjectName(name);
        edit->setPlaceholderText(hint);
        frame.column->addWidget(edit);
        return edit;
    };
    // A copy, so the dialog's starting texts do not depend on later changes to the list.
    const Json current = adding ? Json::object() : m_bookmarks[size_t(index)];
    QLineEdit *title = field(QStringLiteral("BookmarkTitleField"), L("网站名称", "Website name"),
                             L("请输入网站名称", "Please input website name"), textOf(current, "title"));
    QLineEdit *address = field(QStringLiteral("BookmarkUrlField"), L("网站地址", "Website address"),
                               L("请输入网站地址", "Please input website address"), textOf(current, "url"));
    frame.addButton(QStringLiteral("BookmarkDialogCancel"), L("取消", "Cancel"), QDialog::Rejected);
    QPushButton *ok = frame.addButton(QStringLiteral("BookmarkDialogOk"), adding ? L("添加", "Add") : L("保存", "Save"),
                                      DialogFrame::kChecked);
    QPointer<BookmarkManager> self(this);
    connect(ok, &QPushButton::clicked, dialog, [self, dialog, title, address, index] {
        // The page can go while the dialog is still open; there is then no list left to change.
        if (!self) return dialog->reject();
        // The dialog is accepted only when the entry was taken, so after a refusal the user can
        // correct the typed texts.
        if (self->apply(index, title->text(), address->text())) dialog->accept();
    });
    title->setFocus();
    co_await DialogAwait::show(dialog);
}

// Tries the edit on the list and returns whether it was taken. The store hands back a new list
// with a refusal code, and m_bookmarks is replaced only when there is no refusal.
bool BookmarkManager::apply(int index, const QString &title, const QString &address) {
    // The list may have shrunk while the dialog was open. The cast matters: for an add, -1
    // compared with an unsigned size would turn into a huge number and be turned away here.
    if (index >= int(m_bookmarks.size())) return false;
    auto edit = BrowserBookmarkStore::edited(m_bookmarks, index, title, address, Clock::nowMillis());
    switch (edit.refusal) {
    case BrowserBookmarkStore::Refusal::Incomplete:
        ToastUtils::showError(L("请填写完整信息", "Please fill in all information"));
        return false;
    case BrowserBookmarkStore::Refusal::Duplicate:
        ToastUtils::showError(L("已存在于书签", "Already in bookmarks"));
        return false;
    case BrowserBookmarkStore::Refusal::None: break;
    }
    m_bookmarks = std::move(edit.bookmarks);
    changed();
    ToastUtils::showInfo(index < 0 ? L("书签添加成功", "Add bookmark success")
                                   : L("书签更新成功", "Bookmark update success"));
    // Delayed to the next pass of the event loop because the dialog's click handler is still
    // running. With the page as context, the call is dropped if the page is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { rebuild(); }, Qt::QueuedConnection);
    return true;
}

// Asks first, then removes the entry and returns true; every other way out returns false and
// leaves the list alone.
QCoro::Task<bool> BookmarkManager::deleteBookmark(int index) {
    if (index < 0 || index >= int(m_bookmarks.size())) co_return false;
    // Title and address are copied before the question, as the entry at this index may be another
    // one by the time the answer arrives.
    const QString title = textOf(m_bookmarks[size_t(index)], "title");
    const QString url = textOf(m_bookmarks[size_t(index)], "url");
    QPointer<BookmarkManager> self(this);
    const bool yes = co_await DialogAwait::ask(
        this, QStringLiteral("BookmarkDeleteDialog"), L("删除书签", "Delete bookmark"),
        L(QStringLiteral("确定要删除书签「") + title + QStringLiteral("」吗？"),
          QStringLiteral("Confirm delete bookmark \"") + title + QStringLiteral("\"?")),
        L("取消", "Cancel"), L("删除", "Delete"));
    if (!yes || !self) co_return false;
    // The row asked for is the one removed, even if the list moved meanwhile.
    int at = index;
    // The size is tested first so that a shortened list is not read past its end. If index 2 was
    // asked for and that address now sits at 0, the search gives 0 and that entry goes.
    if (at >= int(m_bookmarks.size()) || textOf(m_bookmarks[size_t(at)], "url") != url)
        at = BrowserBookmarkStore::indexOfUrl(m_bookmarks, url);
    // The bookmark disappeared while the question was open, so there is nothing to remove or
    // report.
    if (at < 0) co_return false;
    m_bookmarks.erase(m_bookmarks.begin() + at);
    changed();
    ToastUtils::showInfo(L("书签删除成功", "Bookmark delete success"));
    // Queued because a gesture or button of the row itself may have started this, and the rebuild
    // clears that row away.
    QMetaObject::invokeMethod(
        this, [this] { rebuild(); }, Qt::QueuedConnection);
    co_return true;
}

void BookmarkManager::reorder(int from, int to) {
    // A move that changes nothing is neither reported to the owner nor followed by a rebuild.
    if (!RowReorder::moveItem(m_bookmarks, from, to)) return;
    changed();
    rebuild();
}

void BookmarkManager::importBuiltIns() {
    // Import replaces the whole list, so it is allowed only while there is nothing to lose.
    if (!m_bookmarks.empty()) return;
    Json builtIn = BrowserBookmarkDefaults::builtIn(Clock::nowMillis());
    if (builtIn.empty()) return;
    m_bookmarks = std::move(builtIn);
    changed();
    ToastUtils::showInfo(L("导入成功", "Import Success"));
    rebuild();
}

void BookmarkManager::open(int index) {
    // m_closing is set once and not reset, so a second click or key press during closing cannot
    // replace the address already chosen.
    if (m_closing || index < 0 || index >= int(m_bookmarks.size())) return;
    m_closing = true;
    // The address must be handed over before the page closes, because show() reads it as soon as
    // the screen is gone.
    if (m_onOpen) m_onOpen(textOf(m_bookmarks[size_t(index)], "url"));
    ScreenHost::close(this);
}
