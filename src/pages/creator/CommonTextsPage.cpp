/*
 * Lists the stored common texts as cards, or as rows with check boxes in batch mode, and lets the
 * user add, edit, copy and delete them. start() reads the stored texts into m_list; until m_loaded
 * is set, rebuild() returns at once and the spinner stays. After that a change follows one path:
 * alter m_list, call save() if stored content changed, then call rebuild(), which replaces the
 * rows. Handlers hold an entry's key and not its position, because positions shift while a form or
 * a question is open.
 */
#include "pages/creator/CommonTextsPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/creator/CommonTextEditScreen.h"
#include "pages/creator/CreatorPrefsStep.h"
#include "pages/creator/ElidedLabel.h"
#include "platform/Clipboard.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/progress/Spinner.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace {

// A row that toggles its entry when clicked anywhere outside its buttons.
class ClickRow : public QWidget {
public:
    ClickRow(std::function<void()> onClick, QWidget *parent = nullptr)
        : QWidget(parent), m_onClick(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Only a left-button release inside the row counts, so dragging off the row before letting go
    // leaves the selection as it was.
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick) m_onClick();
    }

private:
    std::function<void()> m_onClick;
};
} // namespace

CommonTextsPage::CommonTextsPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CommonTextsPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new PageBar(this);
    m_bar->titleLabel()->setObjectName(QStringLiteral("PageTitle"));
    m_add = m_bar->addAction(QStringLiteral("CommonTextAdd"), QStringLiteral("plus"), {}, PageBar::Shown::Always);
    connect(m_add, &QToolButton::clicked, this, [this] { fireAndForget(openCreateDialog()); });
    m_menuButton = m_bar->addAction(QStringLiteral("CommonTextMenu"), QStringLiteral("more-vertical"), {},
                                    PageBar::Shown::Always);
    // setMenu() does not take ownership, so the button is made the menu's parent and deletes it.
    // The entries are added in rebuild().
    m_menu = new QMenu(m_menuButton);
    m_menu->setObjectName(QStringLiteral("CommonTextMenuList"));
    m_menuButton->setMenu(m_menu);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    outer->addWidget(m_bar);

    // The order of the pages matters, as rebuild() selects them by number: 0 is the spinner, 1 the
    // note for an empty list, 2 the scrolling list. The first page added is the one shown, which
    // gives the spinner at the start.
    m_stack = new QStackedWidget(this);
    auto *loading = new QWidget(m_stack);
    (new QVBoxLayout(loading))->addWidget(new Spinner(36, 3, AppTheme::colors().primary, loading), 0, Qt::AlignCenter);
    m_stack->addWidget(loading);
    m_empty = new QLabel(m_stack);
    m_empty->setObjectName(QStringLiteral("CommonTextEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(QStringLiteral("color: grey;"));
    m_stack->addWidget(m_empty);
    auto *scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listHost = new QWidget(scroll);
    m_rows = new QVBoxLayout(m_listHost);
    m_rows->setContentsMargins(12, 12, 12, 12);
    m_rows->setSpacing(8);
    scroll->setWidget(m_listHost);
    m_stack->addWidget(scroll);
    outer->addWidget(m_stack, 1);

    m_batchBar = new QWidget(this);
    m_batchBar->setObjectName(QStringLiteral("CommonTextBatchBar"));
    auto *batchRow = new QHBoxLayout(m_batchBar);
    batchRow->setContentsMargins(16, 6, 16, 6);
    m_selectedCount = new QLabel(m_batchBar);
    m_selectedCount->setObjectName(QStringLiteral("CommonTextSelectedCount"));
    m_deleteSelected = new QPushButton(m_batchBar);
    m_deleteSelected->setObjectName(QStringLiteral("CommonTextDeleteSelected"));
    connect(m_deleteSelected, &QPushButton::clicked, this, &CommonTextsPage::deleteSelected);
    batchRow->addWidget(m_selectedCount, 1);
    batchRow->addWidget(m_deleteSelected);
    // Hidden until batch mode is on; rebuild() sets its visibility from m_batch.
    m_batchBar->hide();
    outer->addWidget(m_batchBar);

    retranslate();
    // Comes last because start() may run some way before it first suspends, and its rebuild()
    // needs the widgets created above.
    fireAndForget(start());
}

CommonTextsPage::~CommonTextsPage() = default;

// The storage is set up only after CreatorPrefsStep::opened() has finished, since it is built on
// Preferences::instance(). The page can be closed during either await, hence the check of self
// after both.
QCoro::Task<> CommonTextsPage::start() {
    QPointer<CommonTextsPage> self(this);
    co_await CreatorPrefsStep::opened();
    if (!self) co_return;
    m_storage = std::make_unique<StorageService>(Preferences::instance());
    const Json stored = co_await m_storage->lists().getCommonTexts();
    if (!self) co_return;
    m_list.load(stored);
    // Must be set before rebuild(), which otherwise returns without replacing the spinner.
    m_loaded = true;
    rebuild();
}

void CommonTextsPage::retranslate() {
    m_bar->setTitle(L("常用文字", "Common Texts"));
    m_add->setToolTip(L("添加", "Add"));
    m_empty->setText(L("暂无条目。添加一些常用短语吧。", "No entries yet. Add frequently used phrases."));
    m_deleteSelected->setText(L("删除", "Delete"));
    // Rows, menu entries and tool tips get their texts while they are built, so a language change
    // needs new ones. The call from the constructor comes before loading and skips this.
    if (m_loaded) rebuild();
}

void CommonTextsPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void CommonTextsPage::save() {
    // Writes the whole list, not just the change. The write is not awaited, so callers go on to
    // rebuild() while it may still be running. m_storage is null until start() has created it.
    if (m_storage) fireAndForget(m_storage->lists().saveCommonTexts(m_list.toJson()));
}

// Makes the menu, the rows and the batch bar match m_list and m_batch. State that has to outlive a
// row, such as expanded or selected, is therefore kept in m_list and not in the widgets.
void CommonTextsPage::rebuild() {
    if (!m_loaded) return;
    // Emptied first, or each rebuild would add the two entries again.
    m_menu->clear();
    m_menuButton->setVisible(!m_list.isEmpty());
    if (!m_list.isEmpty()) {
        const QColor ink = AppTheme::colors().onSurface;
        QAction *batch = m_menu->addAction(AppIcons::feather(QStringLiteral("check-square"), ink),
                                           L("批量选择", "Batch select"), this, [this] { toggleMultiSelectMode(); });
        // An identifier that stays the same in both languages, unlike the entry's text.
        batch->setData(QStringLiteral("multi_select"));
        QAction *clear = m_menu->addAction(AppIcons::feather(QStringLiteral("trash-2"), ink), L("清空所有", "Clear all"),
                                           this, [this] { fireAndForget(clearAllDialog()); });
        clear->setData(QStringLiteral("clear_all"));
    }
    // Rows may be rebuilt from inside their own handlers: the old ones go later.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        // Deleting a layout item does not delete its widget, so the widget is disposed of
        // separately. It is hidden at once because deleteLater() acts only when control is back in
        // the event loop, and old rows would show until then. The closing stretch has no widget
        // and skips this block.
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (int i = 0; i < m_list.size(); ++i) {
        const CommonTextList::Key key = m_list.keyAt(i);
        m_rows->addWidget(wrapSwipe(m_batch ? batchRow(key) : normalRow(key), key));
    }
    // The loop above took the former stretch away as well. Without a new one, a few rows would
    // spread over the height of the page instead of staying at the top.
    m_rows->addStretch(1);
    m_stack->setCurrentIndex(m_list.isEmpty() ? 1 : 2);
    m_batchBar->setVisible(m_batch);
    m_selectedCount->setText(QString::number(m_list.selectedCount()));
}

// Builds the card for normal mode. It is created without a parent and goes straight to
// wrapSwipe(). The button handlers capture the key by value, so they still mean the same entry
// after others have moved.
QWidget *CommonTextsPage::normalRow(CommonTextList::Key key) {
    const auto &colors = AppTheme::colors();
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("CommonTextCard"));
    card->setAutoFillBackground(true);
    card->setStyleSheet(
        QStringLiteral("#CommonTextCard { background: %1; border-radius: 10px; }").arg(colors.surfaceContainerHigh.name()));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 6, 6, 6);
    auto *line = new QHBoxLayout;
    const QString display = m_list.displayNameOf(key);
    auto *name = new ElidedLabel(display, card);
    name->setObjectName(QStringLiteral("CommonTextDisplayName"));
    name->setStyleSheet(QStringLiteral("font-weight: bold;"));
    // The label may cut a long name short; the tool tip holds it in full.
    name->setToolTip(display);
    line->addWidget(name, 1);
    auto *copy = AppIcons::toolButton(card, QStringLiteral("CommonTextCopy"), QStringLiteral("copy"),
                                      AppTheme::colors().onSurface, L("已复制到剪贴板", "Copy to clipboard success"));
    connect(copy, &QToolButton::clicked, this, [this, key] { copyAndPromote(key); });
    auto *edit = AppIcons::toolButton(card, QStringLiteral("CommonTextEdit"), QStringLiteral("edit-2"),
                                      AppTheme::colors().onSurface, L("编辑", "Edit"));
    connect(edit, &QToolButton::clicked, this, [this, key] { fireAndForget(openEditDialog(key)); });
    auto *remove = AppIcons::toolButton(card, QStringLiteral("CommonTextDelete"), QStringLiteral("trash-2"),
                                        AppTheme::colors().onSurface, L("删除", "Delete"));
    connect(remove, &QToolButton::clicked, this, [this, key] { fireAndForget(deleteItem(key)); });
    const bool expanded = m_list.isExpanded(key);
    auto *arrow = AppIcons::toolButton(card, QStringLiteral("CommonTextExpand"),
                                       expanded ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"),
                                       AppTheme::colors().onSurface);
    // Expanding changes only how the entry is shown, so it rebuilds without a save().
    connect(arrow, &QToolButton::clicked, this, [this, key] {
        m_list.toggleExpanded(key);
        rebuild();
    });
    for (QWidget *b : {static_cast<QWidget *>(copy), static_cast<QWidget *>(edit), static_cast<QWidget *>(remove),
                       static_cast<QWidget *>(arrow)})
        line->addWidget(b);
    column->addLayout(line);
    if (expanded) {
        auto *full = new QPlainTextEdit(m_list.textOf(key), card);
        full->setObjectName(QStringLiteral("CommonTextFull"));
        full->setReadOnly(true);
        full->setFixedHeight(60);
        column->addWidget(full);
    }
    return card;
}

// Builds the row for batch mode, where a click on the check box or anywhere else on the row
// toggles the entry.
QWidget *CommonTextsPage::batchRow(CommonTextList::Key key) {
    auto *row = new ClickRow([this, key] { toggleSelect(key); });
    row->setObjectName(QStringLiteral("CommonTextBatchRow"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(8, 4, 8, 4);
    auto *check = new QCheckBox(row);
    check->setObjectName(QStringLiteral("CommonTextCheck"));
    check->setChecked(m_list.isSelected(key));
    // The check box accepts its own mouse events, so they do not reach the row as well. A click
    // thus toggles once; two toggles would cancel out.
    connect(check, &QCheckBox::clicked, this, [this, key] { toggleSelect(key); });
    line->addWidget(check);
    auto *texts = new QVBoxLayout;
    auto *name = new ElidedLabel(m_list.displayNameOf(key), row);
    auto *text = new QLabel(m_list.textOf(key), row);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: grey;"));
    // Two lines of text and 2 pixels to spare: a line spacing of 16 gives 34. What lies beyond is
    // cut off.
    text->setMaximumHeight(text->fontMetrics().lineSpacing() * 2 + 2);
    // Ignoring the width hint keeps a long unbroken word from pushing the row wider than the page,
    // where horizontal scrolling is off.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Lets clicks on the name and the text fall through to the row, whose release handler does the
    // toggling.
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(name);
    texts->addWidget(text);
    line->addLayout(texts, 1);
    return row;
}

// Wraps either kind of row so that swiping offers editing and deleting. The handlers hold a
// guarded pointer, since they belong to the swipe row and may be called when the page is already
// going away.
QWidget *CommonTextsPage::wrapSwipe(QWidget *row, CommonTextList::Key key) {
    QPointer<CommonTextsPage> self(this);
    SwipeRow::Sides sides;
    sides.deleteColour = QColor(0xd3, 0x2f, 0x2f);
    sides.editColour = QColor(0x19, 0x76, 0xd2);
    sides.editIcon = AppIcons::feather(QStringLiteral("edit-2"), Qt::white);
    auto *swipe = SwipeRow::editOrDelete(
        row,
        [self, key] {
            if (self) fireAndForget(self->openEditDialog(key));
        },
        [self, key]() -> QCoro::Task<bool> {
            if (!self) co_return false;
            // Passes on whether the entry was really removed: false when the user declines or the
            // entry has gone in the meantime.
            co_return co_await self->confirmDelete(key);
        },
        sides, m_listHost);
    swipe->setObjectName(QStringLiteral("CommonTextRow"));
    return swipe;
}

// Copying also moves the entry to the front, so texts in use gather at the top: from A, B, C,
// copying C gives C, A, B. The new order is saved. An entry with empty text is neither copied nor
// moved.
void CommonTextsPage::copyAndPromote(CommonTextList::Key key) {
    const QString text = m_list.textOf(key);
    if (text.isEmpty()) return;
    Clipboard::instance().setText(text);
    ToastUtils::showInfo(L("已复制到剪贴板", "Copy to clipboard success"));
    m_list.moveFirst(key);
    save();
    rebuild();
}

QCoro::Task<> CommonTextsPage::openCreateDialog() {
    QPointer<CommonTextsPage> self(this);
    // Called by the form's save() while open() below is still waiting, so the list is already up
    // to date when the form closes. If the form is left without saving, this never runs and
    // nothing changes.
    CommonTextEditScreen::OnSave onSave = [self](const QString &name, const QString &text) {
        if (!self) return;
        self->m_list.insertFirst(name, text);
        self->save();
        self->rebuild();
    };
    co_await CommonTextEditScreen::open(this, QString(), QString(), std::move(onSave));
}

// The form is filled with the name and text as they are when it opens; the key finds the entry
// again on saving.
QCoro::Task<> CommonTextsPage::openEditDialog(CommonTextList::Key key) {
    QPointer<CommonTextsPage> self(this);
    CommonTextEditScreen::OnSave onSave = [self, key](const QString &name, const QString &text) {
        // The entry may have been deleted while the form was open. The edit is then dropped, not
        // added as a new entry.
        if (!self || self->m_list.indexOf(key) < 0) return;
        self->m_list.replace(key, name, text);
        self->save();
        self->rebuild();
    };
    co_await CommonTextEditScreen::open(this, m_list.nameOf(key), m_list.textOf(key), std::move(onSave));
}

// The one path for deleting a single entry, used by the swipe and by the delete button. It answers
// true only after the entry has left m_list and the save has been started.
QCoro::Task<bool> CommonTextsPage::confirmDelete(CommonTextList::Key key) {
    QPointer<CommonTextsPage> self(this);
    const bool yes = co_await DialogAwait::ask(
        window(), QStringLiteral("deleteCommonTextDialog"), L("确认删除", "Confirm Delete"),
        L("确定要删除这条常用文字吗？", "Are you sure you want to delete this common text?"), L("取消", "Cancel"),
        L("确定", "Confirm"));
    // Checked again after the question, during which the page may have closed or the entry
    // disappeared.
    if (!self || !yes || self->m_list.indexOf(key) < 0) co_return false;
    self->m_list.remove(key);
    self->save();
    // The swiped row slides out first; the list follows after the current event.
    QTimer::singleShot(0, self, [self] {
        if (self) self->rebuild();
    });
    co_return true;
}

// The delete button has no use for the answer, so it is discarded here.
QCoro::Task<> CommonTextsPage::deleteItem(CommonTextList::Key key) { co_await confirmDelete(key); }

// The selection is not part of what is stored, so there is no save(). The rebuild refreshes both
// the check boxes and the count.
void CommonTextsPage::toggleSelect(CommonTextList::Key key) {
    m_list.toggleSelected(key);
    rebuild();
}

void CommonTextsPage::toggleMultiSelectMode() {
    m_batch = !m_batch;
    // Cleared on entering and on leaving, so ticks from an earlier round do not come back.
    m_list.clearSelection();
    rebuild();
}

void CommonTextsPage::deleteSelected() {
    // Read before the removal, because the count afterwards can no longer tell whether something
    // was deleted. With three entries ticked they go in one write; with none ticked, batch mode
    // ends and nothing is written.
    const bool any = m_list.selectedCount() > 0;
    m_list.removeSelected();
    m_batch = false;
    if (any) save();
    rebuild();
}

QCoro::Task<> CommonTextsPage::clearAllDialog() {
    QPointer<CommonTextsPage> self(this);
    // Blanks around the word are forgiven; another word closes the dialog and warns.
    auto o = TypedConfirmDialog::words(
        QStringLiteral("clearAllCommonTextsDialog"), L("确认删除", "Confirm Delete"),
        {L("确定要清空所有常用文字吗？", "Are you sure you want to clear all common texts?")},
        L("请输入delete", "Please enter delete"), QStringLiteral("delete"), L("确认词不正确", "Incorrect confirm word"),
        L("确定", "Confirm"));
    o.wrongWordCloses = true;
    o.trimmed = true;
    o.named(QStringLiteral("clearAllCommonTextsField"));
    const bool confirmed = co_await TypedConfirmDialog::ask(this, o);
    if (!self || !confirmed) co_return;
    self->m_list.clear();
    // Batch mode has nothing left to select. Were it kept on, the batch bar would stay, while
    // rebuild() hides the menu that switches it off.
    self->m_batch = false;
    self->save();
    self->rebuild();
}
