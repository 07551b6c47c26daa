/*
 * Shows the stored masks as cards and writes each edit back as a whole list. m_masks is the single
 * source: handlers change it, call rebuild() to remake the cards, then save() to write a snapshot.
 * The constructor first draws the empty state, and initStorageService() fills the list once
 * storage answers. Cards carry only a list index, so dialogs that suspend look the mask up by id
 * again before changing anything. The helpers above the class also serve the Settings row, which
 * reads and writes storage on its own without a page.
 */
#include "pages/prompts/MaskSettingsPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "utils/prompts/MaskList.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/prompts/MaskConfigDialog.h"
#include "widgets/rows/RowColumn.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace {
// Wraps deleteMask() so its result is consumed here and the caller gets a plain Task<> for
// fireAndForget. With a page already gone the reply is false; an empty reply is skipped, since
// calling an empty std::function throws.
QCoro::Task<> deleteCard(QPointer<MaskSettingsPage> page, int index, std::function<void(bool)> reply = {}) {
    bool deleted = false;
    if (page) deleted = co_await page->deleteMask(index);
    if (reply) reply(deleted);
}

// The Settings row's chip: the active mask's name with a cross that deactivates it.
QWidget *activeMaskChip(QWidget *tab) {
    auto *chip = new QWidget(tab);
    chip->setObjectName(QStringLiteral("ActiveMaskChip"));
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(0, 0, 0, 0);
    auto *name = new QLabel(chip);
    name->setObjectName(QStringLiteral("ActiveMaskName"));
    name->setTextFormat(Qt::PlainText);
    auto *cross = new QToolButton(chip);
    cross->setObjectName(QStringLiteral("ActiveMaskClear"));
    cross->setIcon(AppIcons::feather(QStringLiteral("x"), AppTheme::colors().onSurfaceVariant, 16));
    cross->setAutoRaise(true);
    cross->setToolTip(L("取消启用", "Deactivate"));
    row->addWidget(name);
    row->addWidget(cross);
    chip->hide();
    // The chip can be destroyed with its tab while storage is being read, so the coroutine checks
    // this pointer after resuming. The label is a child of the chip, which is why one guard covers
    // both.
    QPointer<QWidget> guard(chip);
    // Values reach the coroutine as parameters, which are copied into its frame. Captures would
    // live in the temporary lambda object and be gone by the time the coroutine resumes.
    fireAndForget([](QPointer<QWidget> w, QLabel *label) -> QCoro::Task<> {
        StorageService storage(Preferences::instance());
        Json masks = Json::array();
        try {
            masks = co_await storage.lists().getMaskConfigs();
        } catch (const std::exception &e) {
            qWarning().noquote() << "Settings - masks not read:" << e.what();
        }
        if (!w) co_return;
        const Json active = MaskList::activeMask(masks);
        // The chip starts hidden and stays so when no mask is active, when the active one has no
        // name to show, or when the read failed and masks is still the empty array.
        if (active.is_null() || str(active, "name").isEmpty()) co_return;
        label->setText(str(active, "name"));
        w->show();
    }(guard, name));
    // The name is read from the label at click time, because the label is filled only after the
    // asynchronous read above.
    QObject::connect(cross, &QToolButton::clicked, chip, [guard, name] {
        fireAndForget([](QPointer<QWidget> w, QString shown) -> QCoro::Task<> {
            StorageService storage(Preferences::instance());
            // The list is read afresh rather than kept from the first read, so edits made on the
            // mask page since then are not written over. If deactivateNamed() reports no change,
            // nothing is saved and the chip stays visible.
            Json masks = co_await storage.lists().getMaskConfigs();
            if (!MaskList::deactivateNamed(masks, shown)) co_return;
            co_await storage.lists().saveMaskConfigs(masks);
            if (w) w->hide();
        }(guard, name->text()));
    });
    return chip;
}
} // namespace

MaskSettingsPage::MaskSettingsPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MaskSettingsPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new PageBar(this);
    auto *add = m_bar->addAction(QStringLiteral("MaskAdd"), QStringLiteral("plus"));
    connect(add, &QToolButton::clicked, this, [this] { fireAndForget(handleAddMask()); });
    outer->addWidget(m_bar);

    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("MaskEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(QStringLiteral("color: grey;"));
    outer->addWidget(m_empty, 1);
    m_scroll = RowColumn::make(this, m_list, {8, 8, 8, 8}, -1, RowColumn::Bar::NoHorizontal);
    // This stretch stays the last layout item. rebuild() inserts card i at position i, ahead of
    // it, so the cards stay packed at the top.
    m_list->addStretch(1);
    outer->addWidget(m_scroll, 1);
    // Runs while m_masks is still the empty array, so the hint is visible until the stored list
    // arrives and rebuild() runs again.
    rebuild();
    fireAndForget(initStorageService());
}

void MaskSettingsPage::registerFeature() {
    AppNavigator::registerRoute(QStringLiteral("/creator/masks"), [](const Json &) { return new MaskSettingsPage(); });
    // The title is passed as a function, so its language is chosen when the row asks for it and
    // not once at registration.
    SettingsEntries::add({SettingsEntries::MaskList,
                          [] { return L("面具列表", "Mask List"); },
                          [](QWidget *tab) {
                              if (AppNavigator *nav = AppNavigator::of(tab))
                                  nav->pushNamed(QStringLiteral("/creator/masks"));
                          },
                          {},
                          [](QWidget *tab) { return activeMaskChip(tab); }});
}

// Loads the list once, at construction. A read that throws is logged and leaves the empty array in
// place. loaded() is emitted last, so a receiver already finds m_loaded set and the cards built.
QCoro::Task<> MaskSettingsPage::initStorageService() {
    QPointer<MaskSettingsPage> self(this);
    Json masks = Json::array();
    try {
        StorageService storage(Preferences::instance());
        masks = co_await storage.lists().getMaskConfigs();
    } catch (const std::exception &e) {
        qWarning().noquote() << "MaskSettingsPage - masks not read:" << e.what();
    }
    // The page may have been closed during the read; no member can be touched before this check.
    if (!self) co_return;
    m_masks = std::move(masks);
    m_loaded = true;
    rebuild();
    emit loaded();
}

void MaskSettingsPage::save() {
    // The list is copied into the coroutine's own parameter. The write therefore keeps working on
    // this snapshot even if the page closes or m_masks changes before it ends.
    fireAndForget([](Json masks) -> QCoro::Task<> {
        StorageService storage(Preferences::instance());
        co_await storage.lists().saveMaskConfigs(std::move(masks));
    }(m_masks));
}

void MaskSettingsPage::changeEvent(QEvent *event) {
    // Titles, fallback texts and tooltips are fixed when they are set, so a language switch needs
    // the whole view remade.
    if (event->type() == QEvent::LanguageChange) rebuild();
    QWidget::changeEvent(event);
}

// Remakes all cards instead of patching one, because each card has its index baked into its
// handlers and property. Adding a mask in front, for example, turns index 2 into 3, and an old
// card would then act on its neighbour.
void MaskSettingsPage::rebuild() {
    m_bar->setTitle(L("面具列表", "Mask List"));
    m_empty->setText(L("面具是聊天时用户对自己的设定，可点击右上角添加",
                       "Mask is the user's setting in chat, you can click the top right corner to add"));
    const bool empty = m_masks.empty();
    m_empty->setVisible(empty);
    m_scroll->setVisible(!empty);
    for (QWidget *w : std::as_const(m_cards)) {
        m_list->removeWidget(w);
        // Detaching takes the old card off the screen at once, while deleteLater() postpones its
        // destruction to the event loop. The call may come from an event that still involves a
        // widget inside that card.
        w->setParent(nullptr);
        w->deleteLater();
    }
    m_cards.clear();
    for (int i = 0; i < int(m_masks.size()); ++i) {
        QWidget *card = buildCard(m_masks[size_t(i)], i);
        m_list->insertWidget(i, card);
        m_cards << card;
    }
}

QWidget *MaskSettingsPage::buildCard(const Json &mask, int index) {
    const auto &colors = AppTheme::colors();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("MaskCard"));
    // eventFilter() reads this property to learn which mask a right click belongs to.
    content->setProperty("maskIndex", index);
    content->setAutoFillBackground(true);
    content->installEventFilter(this);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(12, 8, 8, 8);
    row->addWidget(new AvatarWidget(str(mask, "avatar"), 40, false, false, content));
    auto *texts = new QVBoxLayout;
    const QString nameText = str(mask, "name");
    // Only the label falls back to the placeholder; the mask itself keeps its empty name.
    auto *name = new QLabel(nameText.isEmpty() ? L("未命名面具", "Unnamed Mask") : nameText, content);
    name->setObjectName(QStringLiteral("MaskName"));
    // Names are typed by the user, and plain text keeps a QLabel from rendering markup in them.
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(QStringLiteral("font-weight: bold;"));
    auto *desp = new QLabel(MaskList::descriptionLine(str(mask, "desp"), L("暂无描述", "No description")), content);
    desp->setObjectName(QStringLiteral("MaskDesp"));
    desp->setTextFormat(Qt::PlainText);
    texts->addWidget(name);
    texts->addWidget(desp);
    row->addLayout(texts, 1);
    auto *edit = AppIcons::toolButton(content, QStringLiteral("MaskEdit"), QStringLiteral("edit-2"),
                                      colors.onSurfaceVariant, L("编辑", "Edit"));
    // The queued connection starts the handler only after the button's click handling has
    // returned, since the handler can end in a rebuild() that discards this very button.
    connect(
        edit, &QToolButton::clicked, this, [this, index] { fireAndForget(handleEditMask(index)); }, Qt::QueuedConnection);
    auto *del = AppIcons::toolButton(content, QStringLiteral("MaskDelete"), QStringLiteral("trash-2"), colors.error,
                                     L("删除", "Delete"));
    connect(
        del, &QToolButton::clicked, this, [this, index] { fireAndForget(deleteCard(this, index)); },
        Qt::QueuedConnection);
    const bool active = MaskList::isActive(mask);
    auto *toggle = new QToolButton(content);
    toggle->setObjectName(QStringLiteral("MaskActive"));
    toggle->setProperty("active", active);
    toggle->setIcon(AppIcons::material(active ? QStringLiteral("check_circle") : QStringLiteral("radio_button_unchecked"),
                                       active ? colors.primary : QColor(Qt::gray)));
    toggle->setAutoRaise(true);
    // The icon shows the present state while the tooltip names what a click will do, so the two
    // read as opposites.
    toggle->setToolTip(active ? L("取消启用", "Deactivate") : L("启用", "Activate"));
    // toggleActive() rebuilds the cards straight away, without a dialog in between, so it is
    // posted to the event loop to let the click finish first.
    connect(toggle, &QToolButton::clicked, this, [this, index] {
        QMetaObject::invokeMethod(
            this, [this, index] { toggleActive(index); }, Qt::QueuedConnection);
    });
    row->addWidget(edit);
    row->addWidget(del);
    row->addWidget(toggle);

    // The swipe callbacks are plain functions without a receiver object that would disconnect
    // them, so they test for the page themselves.
    QPointer<MaskSettingsPage> self(this);
    auto *swipe = SwipeRow::editOrDelete(
        content,
        [self, index] {
            if (self) fireAndForget(self->handleEditMask(index));
        },
        [self, index]() -> QCoro::Task<bool> {
            if (!self) co_return false;
            // Passes deleteMask()'s result on to the row: false covers a refused question as well
            // as a mask that has vanished.
            co_return co_await self->deleteMask(index);
        });
    swipe->setObjectName(QStringLiteral("MaskSwipeRow"));
    return swipe;
}

bool MaskSettingsPage::eventFilter(QObject *watched, QEvent *event) {
    auto *w = qobject_cast<QWidget *>(watched);
    // The filter acts only on widgets carrying maskIndex. Validity is tested rather than the
    // number, because 0 is the first card's proper index.
    if (w && event->type() == QEvent::ContextMenu && w->property("maskIndex").isValid()) {
        const int index = w->property("maskIndex").toInt();
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("MaskCardMenu"));
        // popup() returns immediately, so the menu has to free itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(L("编辑", "Edit"), this, [this, index] { fireAndForget(handleEditMask(index)); });
        menu->addAction(L("删除", "Delete"), this, [this, index] { fireAndForget(deleteCard(this, index)); });
        menu->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> MaskSettingsPage::handleAddMask() {
    QPointer<MaskSettingsPage> self(this);
    // Shared between this coroutine and the dialog's callback. It stays empty when the dialog
    // closes without saving, and then nothing is added.
    auto result = std::make_shared<std::optional<Json>>();
    // The callback is a named local: a temporary in the awaited call is destroyed twice by GCC 12.
    MaskConfigDialog::OnSave onSave = [result](Json r) { *result = std::move(r); };
    co_await MaskConfigDialog::open(this, std::nullopt, std::move(onSave));
    if (!self || !*result) co_return;
    MaskList::addFirst(m_masks, std::move(**result));
    rebuild();
    save();
}

QCoro::Task<> MaskSettingsPage::handleEditMask(int index) {
    QPointer<MaskSettingsPage> self(this);
    if (index < 0 || index >= int(m_masks.size())) co_return;
    // Copied, not referenced: m_masks may be changed or reallocated while the dialog is open.
    const Json old = m_masks[size_t(index)];
    const QString id = str(old, "id");
    auto result = std::make_shared<std::optional<Json>>();
    MaskConfigDialog::OnSave onSave = [result](Json r) { *result = std::move(r); };
    std::optional<Json> initial = old;
    co_await MaskConfigDialog::open(this, std::move(initial), std::move(onSave));
    if (!self || !*result) co_return;
    // The list may have changed meanwhile: the mask is found again by its id.
    int at = index;
    // Example: mask at index 2 is being edited and another is added in front. Slot 2 now holds a
    // different id, so the search runs and yields 3. If the id is found nowhere, the mask was
    // removed and the edit is dropped.
    if (at >= int(m_masks.size()) || str(m_masks[size_t(at)], "id") != id) {
        at = -1;
        for (int i = 0; i < int(m_masks.size()); ++i)
            if (str(m_masks[size_t(i)], "id") == id) at = i;
        if (at < 0) co_return;
    }
    MaskList::replaceAt(m_masks, at, std::move(**result));
    rebuild();
    save();
}

void MaskSettingsPage::toggleActive(int index) {
    MaskList::toggleActive(m_masks, index);
    // All cards are redrawn, so a change MaskList makes to other masks along with this one is
    // shown too.
    rebuild();
    save();
}

// Returns true once the mask has left m_masks and the write has been started; it does not wait for
// storage. A bad index, a refused question, a closed page and a vanished mask all give false.
QCoro::Task<bool> MaskSettingsPage::deleteMask(int index) {
    QPointer<MaskSettingsPage> self(this);
    if (index < 0 || index >= int(m_masks.size())) co_return false;
    const QString id = str(m_masks[size_t(index)], "id");
    const bool confirmed = co_await TypedConfirmDialog::ask(
        this,
        TypedConfirmDialog::words(QStringLiteral("MaskDeleteDialog"), L("确认删除", "Confirm Delete"),
                                  {L("请输入\"delete\"以确认删除：", "Please enter \"delete\" to confirm deletion:")},
                                  L("请输入delete", "Please enter delete"), QStringLiteral("delete"),
                                  L("输入不匹配", "Input mismatch"), L("删除", "Delete")));
    if (!self || !confirmed) co_return false;
    // The list may have changed meanwhile: the mask is found again by its id.
    int at = index < int(m_masks.size()) && str(m_masks[size_t(index)], "id") == id ? index : -1;
    for (int i = 0; at < 0 && i < int(m_masks.size()); ++i)
        if (str(m_masks[size_t(i)], "id") == id) at = i;
    if (at < 0) co_return false;
    m_masks.erase(m_masks.begin() + at);
    rebuild();
    save();
    co_return true;
}
