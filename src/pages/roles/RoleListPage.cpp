/*
 * Shows the role library as a searchable list of cards and carries out what the user does with
 * them. initStorageService loads a snapshot, sorts it and puts it in m_roles; rebuild filters that
 * into m_shown, gives the rows keys and revisions, and picks the progress ring, the list or a
 * message. Pinning, editing, creating and moments updates change m_roles first, mark the role with
 * changedRole, call rebuild(false) and then pass the same change to saveChange for the stored
 * list. Deletion goes the other way, the store first and then a reload.
 */
#include "pages/roles/RoleListPage.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/roles/RoleCard.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleListDialogs.h"
#include "platform/Preferences.h"
#include "services/roles/RoleLibrary.h"
#include "services/roles/RolePictures.h"
#include "services/roles/RoleRecord.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/ChatLaunchers.h"
#include "widgets/progress/Spinner.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QAction>
#include <QCoroFuture>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPropertyAnimation>
#include <QSet>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <map>

namespace {

// The QPointer turns null by itself when the page is destroyed, so mounted() gives nullptr then
// and the destructor has nothing to reset.
QPointer<RoleListPage> &mountedSlot() {
    static QPointer<RoleListPage> page;
    return page;
}
std::map<QString, RoleListPage::AddAction> &roleAddActions() {
    static std::map<QString, RoleListPage::AddAction> actions;
    return actions;
}
RoleListPage::MomentsOpener &momentsSlot() {
    static RoleListPage::MomentsOpener opener;
    return opener;
}
RoleListPage::UrlImporter &urlSlot() {
    static RoleListPage::UrlImporter importer;
    return importer;
}

constexpr int kListMargin = 16;

} // namespace

void RoleListPage::registerAddAction(const QString &value, AddAction action) {
    // An empty function takes the entry out instead of storing it: showAddMenu treats a present
    // key as an available action and calls it without testing it, and calling an empty
    // std::function throws.
    if (action) roleAddActions()[value] = std::move(action);
    else roleAddActions().erase(value);
}
void RoleListPage::setMomentsOpener(MomentsOpener opener) { momentsSlot() = std::move(opener); }
void RoleListPage::setUrlImporter(UrlImporter importer) { urlSlot() = std::move(importer); }

RoleListPage *RoleListPage::mounted() { return mountedSlot().data(); }

void RoleListPage::refreshMounted() {
    if (RoleListPage *page = mounted()) page->refreshTab();
}

RoleListPage::RoleListPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("roleListPage"));
    mountedSlot() = this;
    buildUi();
    // The first load starts on the next pass, so the page is on screen with its progress ring.
    QTimer::singleShot(0, this, [this] { fireAndForget(initStorageService()); });
}

RoleListPage::~RoleListPage() = default;

void RoleListPage::refreshTab() { fireAndForget(initStorageService()); }

void RoleListPage::importFromUrl(const QString &url) {
    if (urlSlot()) urlSlot()(*this, url);
}

void RoleListPage::buildUi() {
    const ThemeColors &c = AppTheme::colors();
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *bar = new QWidget(this);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 8, 8, 8);
    m_title = new QLabel(bar);
    m_title->setObjectName(QStringLiteral("roleListTitle"));
    QFont f = m_title->font();
    f.setPointSize(AppTheme::metrics().fontSizeTitle);
    m_title->setFont(f);
    m_searchButton = new QToolButton(bar);
    m_searchButton->setObjectName(QStringLiteral("roleListSearch"));
    m_searchButton->setIcon(AppIcons::feather(QStringLiteral("search"), c.onSurface));
    m_searchButton->setAutoRaise(true);
    m_addButton = new QToolButton(bar);
    m_addButton->setObjectName(QStringLiteral("roleListAdd"));
    m_addButton->setIcon(AppIcons::feather(QStringLiteral("plus"), c.onSurface));
    m_addButton->setAutoRaise(true);
    barRow->addWidget(m_title, 1);
    barRow->addWidget(m_searchButton);
    barRow->addWidget(m_addButton);
    root->addWidget(bar);

    m_searchBar = new QWidget(this);
    auto *searchRow = new QHBoxLayout(m_searchBar);
    searchRow->setContentsMargins(16, 0, 16, 8);
    m_searchField = new QLineEdit(m_searchBar);
    m_searchField->setObjectName(QStringLiteral("roleListSearchField"));
    m_searchField->addAction(AppIcons::feather(QStringLiteral("search"), c.onSurfaceVariant), QLineEdit::LeadingPosition);
    QAction *closeSearch = m_searchField->addAction(AppIcons::feather(QStringLiteral("x"), c.onSurfaceVariant),
                                                    QLineEdit::TrailingPosition);
    searchRow->addWidget(m_searchField);
    m_searchBar->setMaximumHeight(0);
    m_searchBar->setVisible(false);
    m_searchAnim = new QPropertyAnimation(m_searchBar, "maximumHeight", this);
    m_searchAnim->setDuration(200);
    root->addWidget(m_searchBar);

    m_body = new QStackedWidget(this);
    auto *loading = new QWidget(m_body);
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new Spinner(32, 3, c.primary, loading), 0, Qt::AlignCenter);
    // The order of the addWidget calls on m_body matters, since rebuild selects the pages by
    // number: 0 is the ring, 1 the list, 2 the message.
    m_body->addWidget(loading);

    m_list = new LazyRowList;
    m_list->setObjectName(QStringLiteral("roleList"));
    m_list->setFrameShape(QFrame::NoFrame);
    LazyRowList::Source source;
    source.count = [this] { return int(m_shown.size()); };
    // key and revision index their vectors without a range check, so these must be as long as
    // m_shown whenever the list asks; rebuild fills all three before it reloads the list.
    source.key = [this](int i) { return m_rowKeys[size_t(i)]; };
    source.revision = [this](int i) { return m_rowRevisions[size_t(i)]; };
    source.build = [this](int i) { return buildRow(i); };
    source.update = [this](QWidget *row, int i) { updateRow(row, i); };
    m_list->setSource(source);
    // A reload builds the cards in view first and the ones around them one per turn after.
    m_list->setPrefetch(true);
    auto *listHost = new QWidget(m_body);
    auto *listLayout = new QVBoxLayout(listHost);
    listLayout->setContentsMargins(kListMargin, kListMargin, kListMargin, 0);
    listLayout->addWidget(m_list);
    m_body->addWidget(listHost);

    auto *empty = new QWidget(m_body);
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setContentsMargins(16, 100, 16, 16);
    m_emptyLabel = new QLabel(empty);
    m_emptyLabel->setObjectName(QStringLiteral("roleListEmpty"));
    m_emptyLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_emptyLabel->setWordWrap(true);
    // The message can contain the text of a load error; plain text keeps characters such as < in
    // it from being read as markup.
    m_emptyLabel->setTextFormat(Qt::PlainText);
    QFont ef = m_emptyLabel->font();
    ef.setPixelSize(16);
    m_emptyLabel->setFont(ef);
    m_emptyLabel->setStyleSheet(QStringLiteral("color: grey;"));
    emptyLayout->addWidget(m_emptyLabel);
    emptyLayout->addStretch();
    m_body->addWidget(empty);
    root->addWidget(m_body, 1);

    connect(m_searchButton, &QToolButton::clicked, this, [this] { setSearchMode(true); });
    connect(m_addButton, &QToolButton::clicked, this, &RoleListPage::handleAddRole);
    connect(closeSearch, &QAction::triggered, this, [this] { setSearchMode(false); });
    // textEdited reports typing, not setText() or clear(), so setSearchText can write to the field
    // without being called again.
    connect(m_searchField, &QLineEdit::textEdited, this, &RoleListPage::setSearchText);
    auto *refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, &RoleListPage::refreshTab);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    retranslate();
    rebuild();
}

void RoleListPage::retranslate() {
    m_title->setText(L("角色列表", "Role list"));
    m_searchButton->setToolTip(L("搜索", "Search"));
    m_addButton->setToolTip(L("添加角色", "Add role"));
    m_searchField->setPlaceholderText(L("搜索角色...", "Search role..."));
    rebuild();
}

void RoleListPage::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

std::vector<Json> RoleListPage::roles() const { return RoleLibrary::toVector(m_roles); }

std::vector<Json> RoleListPage::filteredRoles() const {
    return RoleLibrary::toVector(RoleLibrary::filterRoles(m_roles, m_searchText));
}

QString RoleListPage::emptyText() const {
    if (!m_loadError.isEmpty()) return L("角色列表读取失败: ", "Role list could not be read: ") + m_loadError;
    if (!m_loaded || !m_shown.empty()) return {};
    if (!m_searchText.isEmpty()) return L("没有找到匹配的角色", "No matching role found");
    return L("角色是聊天时AI扮演的身份\n可点击右上角添加",
             "Role is AI identity\nCan be added by clicking the top right corner");
}

// Has to run before rebuild(false): the count goes into the row's revision, and without a new
// count the row would look unchanged.
void RoleListPage::changedRole(const Json &role) { ++m_roleChanges[RoleRecord::text(role, "id")]; }

// Recomputes what is on screen from m_roles, m_searchText and the load state. With allChanged the
// new generation renews the revision of every row; without it, a row's revision moves only if
// changedRole counted its id.
void RoleListPage::rebuild(bool allChanged) {
    m_shown = RoleLibrary::filterRoles(m_roles, m_searchText);
    if (allChanged) {
        ++m_generation;
        m_roleChanges.clear();
    }
    m_rowKeys.assign(m_shown.size(), QString());
    m_rowRevisions.assign(m_shown.size(), 0);
    QSet<QString> seen;
    seen.reserve(qsizetype(m_shown.size()));
    for (size_t i = 0; i < m_shown.size(); ++i) {
        const QString id = RoleRecord::text(*m_shown[i], "id");
        // The generation fills the upper 32 bits and the role's count the lower ones. In
        // generation 2 a role changed three times has 8589934592 + 3 = 8589934595; the next full
        // rebuild gives it 3 << 32 = 12884901888. The counts can therefore restart at 0 without
        // repeating an earlier revision.
        m_rowRevisions[i] = (m_generation << 32) + m_roleChanges.value(id);
        // A second role with the same id (or none) is told apart by its place.
        const bool unique = !id.isEmpty() && !seen.contains(id);
        if (unique) seen.insert(id);
        // For the ids "a", "a" and "" in this order the keys are "a", "a#1" and "#2".
        m_rowKeys[i] = unique ? id : id + QLatin1Char('#') + QString::number(i);
    }
    m_searchButton->setVisible(!m_searchMode);
    // An error comes first, so a failed reload replaces the cards with the message although
    // m_roles still has them. The ring shows while there is neither a loaded list nor an error.
    if (!m_loadError.isEmpty() || (m_loaded && m_shown.empty())) {
        m_emptyLabel->setText(emptyText());
        m_body->setCurrentIndex(2);
    } else if (!m_loaded) {
        m_body->setCurrentIndex(0);
    } else {
        m_body->setCurrentIndex(1);
    }
    m_list->reloadInView();
    // Sent for searches and language changes too, not just when m_roles has changed.
    emit rolesChanged();
}

QWidget *RoleListPage::buildRow(int index) {
    auto *card = new RoleCard;
    QPointer<RoleListPage> self(this);
    QPointer<RoleCard> cardGuard(card);
    // The card is reused for other roles as the list scrolls: the id is read when swiped.
    SwipeRow::Sides sides;
    sides.deleteColour = QColor(0xD32F2F);
    sides.editIcon = AppIcons::feather(QStringLiteral("edit-2"), Qt::white);
    auto *row = SwipeRow::editOrDelete(
        card,
        [self, cardGuard] {
            // The swipe callbacks are plain functions that Qt does not disconnect when an object
            // goes away, hence the two guards; the connect() handlers below end with the card or
            // the page.
            if (self && cardGuard) self->handleEditRole(cardGuard->roleId());
        },
        [self, cardGuard]() -> QCoro::Task<bool> {
            if (!self || !cardGuard) co_return false;
            co_return co_await self->handleDeleteRole(cardGuard->roleId());
        },
        sides);
    row->setContentsMargins(0, 0, 0, 8);
    connect(card, &RoleCard::chatRequested, this, [this, card] { fireAndForget(enterChatWithRole(card->role())); });
    connect(card, &RoleCard::pinRequested, this, [this, card] { togglePinRole(card->roleId()); });
    connect(card, &RoleCard::momentsRequested, this, [this, card] { openMoments(card->roleId()); });
    connect(card, &RoleCard::editRequested, this, [this, card] { handleEditRole(card->roleId()); });
    connect(card, &RoleCard::deleteRequested, this, [this, card] { deleteRoleLater(card->roleId()); });
    connect(card, &RoleCard::menuRequested, this,
            [this, card](const QPoint &pos) { showContextMenu(card->role(), pos); });
    updateRow(row, index);
    return row;
}

void RoleListPage::updateRow(QWidget *row, int index) {
    // The casts are unchecked and rely on the row having been made by buildRow: a SwipeRow whose
    // content is a RoleCard.
    auto *swipe = static_cast<SwipeRow *>(row);
    auto *card = static_cast<RoleCard *>(swipe->content());
    if (index >= 0 && size_t(index) < m_shown.size()) card->setRole(*m_shown[size_t(index)], bool(momentsSlot()));
}

QWidget *RoleListPage::cardAt(int index) const {
    auto *row = qobject_cast<SwipeRow *>(m_list->rowWidget(index));
    return row ? row->content() : nullptr;
}

void RoleListPage::showContextMenu(const Json &role, const QPoint &globalPos) {
    // exec() runs its own event loop, and a load finishing in it can rebuild the list and give the
    // card another role. The actions therefore capture copies of the role and its id, not
    // references.
    const QString id = RoleRecord::text(role, "id");
    QMenu menu(this);
    menu.addAction(L("聊天", "Chat"), this, [this, role] { fireAndForget(enterChatWithRole(role)); });
    menu.addAction(L("编辑", "Edit"), this, [this, id] { handleEditRole(id); });
    menu.addAction(RoleRecord::isPinned(role) ? L("取消置顶", "Unpin") : L("置顶", "Pin"), this,
                   [this, id] { togglePinRole(id); });
    QAction *moments = menu.addAction(L("朋友圈", "Moments"), this, [this, id] { openMoments(id); });
    moments->setEnabled(bool(momentsSlot()) && !id.isEmpty());
    menu.addSeparator();
    menu.addAction(L("删除", "Delete"), this, [this, id] { deleteRoleLater(id); });
    menu.addSeparator();
    menu.addAction(L("刷新", "Refresh"), this, &RoleListPage::refreshTab);
    menu.exec(globalPos);
}

void RoleListPage::setSearchMode(bool on) {
    if (on == m_searchMode) return;
    m_searchMode = on;
    // Stops an opening that is still under way; otherwise its next step would raise the maximum
    // height again after the bar has been closed.
    m_searchAnim->stop();
    if (on) {
        m_searchBar->setVisible(true);
        m_searchAnim->setStartValue(0);
        m_searchAnim->setEndValue(m_searchBar->sizeHint().height());
        m_searchAnim->start();
        m_searchField->setFocus();
    } else {
        m_searchBar->setMaximumHeight(0);
        m_searchBar->setVisible(false);
        m_searchField->clear();
        // clear() sends no textEdited, so the filter has to be emptied by hand for the rebuild
        // below to show the full list again.
        m_searchText.clear();
    }
    rebuild();
}

void RoleListPage::setSearchText(const QString &text) {
    m_searchText = text;
    // While the user types, the field already holds this text, and setting it again would move the
    // cursor to the end. A call from code does need the field brought in line.
    if (m_searchField->text() != text) m_searchField->setText(text);
    rebuild();
}

// --- loading and changes ---

QCoro::Task<> RoleListPage::initStorageService() {
    QPointer<RoleListPage> self(this);
    // Numbers this load. If load 4 is still reading when load 5 starts, load 4 later finds m_loads
    // at 5 and returns without touching the list, whichever finishes first.
    const quint64 load = ++m_loads;
    try {
        StorageService storage(Preferences::instance());
        const RoleSnapshot stored = co_await storage.lists().loadRoleSnapshot();
        if (!self) co_return;
        RoleRefs sorted;
        // With 999 roles the sort runs right here; from 1000 on it goes to a worker thread. Both
        // ways sort a copy, so the snapshot keeps its order.
        if (stored->size() < kSortLaterRoles) {
            sorted = *stored;
            RoleLibrary::sortRoles(sorted);
        } else {
            // A large library is sorted off the event loop: its records are shared and immutable.
            sorted = co_await QtConcurrent::run([stored] {
                RoleRefs roles = *stored;
                RoleLibrary::sortRoles(roles);
                return roles;
            });
            if (!self) co_return;
        }
        // A load started later shows its own list, as new as this one or newer.
        if (load != m_loads) co_return;
        m_roles = std::move(sorted);
        m_sorted = true;
        m_loaded = true;
        m_loadError.clear();
    } catch (const std::exception &e) {
        if (!self || load != m_loads) co_return;
        // A failure leaves m_roles and m_loaded as they were. The message covers the list until a
        // later load succeeds and clears the error.
        m_loadError = RolePictures::errorText(e);
        qWarning().noquote() << "RoleListPage - the role list could not be read:" << m_loadError;
    }
    rebuild();
    if (m_loaded && m_roles.size() == 1) checkAndShowSwipeHelp();
}

// Applies to the stored list a change the caller has already made in m_roles. The function must
// find its role there by itself and not rely on an index, since the two lists can differ.
void RoleListPage::saveChange(std::function<bool(RoleRefs &)> change) {
    QPointer<RoleListPage> self(this);
    // The lambda object is a temporary that is gone once this statement ends, while its coroutine
    // can go on after the first co_await. What it needs is passed as parameters, which live in the
    // coroutine frame; captures would be lost with the lambda.
    fireAndForget([](std::function<bool(RoleRefs &)> apply, QPointer<RoleListPage> page) -> QCoro::Task<> {
        try {
            StorageService storage(Preferences::instance());
            co_await RoleLibrary::updateStored(storage, apply);
        } catch (const std::exception &e) {
            const QString text = RolePictures::errorText(e);
            qWarning().noquote() << "RoleListPage - the change could not be stored:" << text;
            // The log entry is written in either case, the toast only while the page exists.
            // m_roles keeps the change; the next load shows what is stored.
            if (page) ToastUtils::showError(L("角色列表读取失败: ", "Role list could not be read: ") + text);
        }
    }(std::move(change), self));
}

void RoleListPage::togglePinRole(const QString &id) {
    const auto index = RoleLibrary::togglePin(m_roles, id);
    if (!index) return;
    const bool pinned = RoleRecord::isPinned(*m_roles[*index]);
    // Uses the index before the sort below, which can move the role and leave another one at that
    // place.
    changedRole(*m_roles[*index]);
    // One role moves; the others keep their order (a full sort when an edit left it unsorted).
    if (m_sorted) {
        RoleLibrary::resortOne(m_roles, *index);
    } else {
        RoleLibrary::sortRoles(m_roles);
        m_sorted = true;
    }
    rebuild(false);
    // Saves the state the toggle ended in and not another toggle: a role pinned here is stored as
    // pinned, whatever the stored list said before.
    saveChange([id, pinned](RoleRefs &roles) { return RoleLibrary::setPinned(roles, id, pinned); });
}

void RoleListPage::handleEditRole(const QString &id) {
    // Before the first successful load there is no list to edit, and the load would replace
    // m_roles anyway; creating and adding are held back in the same way.
    if (!m_loaded) return;
    const Json *found = RoleLibrary::findById(m_roles, id);
    if (!found) return;
    QPointer<RoleListPage> self(this);
    // Can run after the list has been reloaded, so it works on the current m_roles and not on
    // found, which points into the list as it was.
    RoleConfigDialog::open(this, *found, [self](const Json &role) {
        if (!self) return;
        RoleLibrary::putEdited(self->m_roles, role);
        // The role stays in its place for now; clearing the flag makes the next pin change sort
        // the whole list instead of moving one role.
        self->m_sorted = false;
        self->changedRole(role);
        self->rebuild(false);
        self->saveChange([role](RoleRefs &roles) {
            RoleLibrary::putEdited(roles, role);
            return true;
        });
    });
}

void RoleListPage::acceptCreatedRole(const Json &role) {
    // The size tells an added role from a replaced one: going from 0 to 1 is an addition, staying
    // at 1 means an existing role was overwritten.
    const size_t before = m_roles.size();
    RoleLibrary::putCreated(m_roles, role);
    const bool added = m_roles.size() > before;
    m_sorted = false;
    changedRole(role);
    rebuild(false);
    if (added) {
        QPointer<RoleListPage> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->m_roles.size() == 1) self->checkAndShowSwipeHelp();
        });
    }
    saveChange([role](RoleRefs &roles) {
        RoleLibrary::putCreated(roles, role);
        return true;
    });
}

void RoleListPage::handleCreateRole() {
    if (!m_loaded) return;
    QPointer<RoleListPage> self(this);
    RoleConfigDialog::open(this, std::nullopt, [self](const Json &role) {
        if (self) self->acceptCreatedRole(role);
    });
}

void RoleListPage::handleAddRole() {
    if (!m_loaded) return;
    showAddMenu();
}

void RoleListPage::showAddMenu() {
    auto *menu = new RoleAddMenu(RoleAddMenu::entries([](const QString &v) { return roleAddActions().count(v) > 0; }),
                                 this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<RoleListPage> self(this);
    // The menu still exists when finished is emitted, because WA_DeleteOnClose deletes it through
    // deleteLater(); the handler can still read the choice.
    connect(menu, &QDialog::finished, this, [self, menu](int) {
        const QString chosen = menu->chosen();
        if (!self || chosen.isEmpty()) return;
        if (chosen == QLatin1String("create")) {
            self->handleCreateRole();
            return;
        }
        const auto it = roleAddActions().find(chosen);
        if (it != roleAddActions().end()) it->second(*self);
    });
    menu->open();
}

void RoleListPage::deleteRoleLater(const QString &id) {
    // The id is copied because the caller's string can disappear while the confirmation dialog is
    // open. Page and id are parameters for the reason given in saveChange.
    fireAndForget([](QPointer<RoleListPage> page, QString roleId) -> QCoro::Task<> {
        if (page) co_await page->handleDeleteRole(roleId);
    }(this, id));
}

// Returns true only if the store reports the role as deleted; an unknown id, a cancelled dialog or
// a page destroyed while asking gives false.
QCoro::Task<bool> RoleListPage::handleDeleteRole(QString id) {
    if (!RoleLibrary::findById(m_roles, id)) co_return false;
    QPointer<RoleListPage> self(this);
    // Only "delete" typed exactly deletes; another word is an error and the dialog stays.
    auto o = TypedConfirmDialog::words(QStringLiteral("roleDeleteDialog"), L("确认删除", "Confirm Delete"),
                                       {L("请输入 \"delete\" 以确认删除", "Please enter \"delete\" to confirm deleting")},
                                       L("请输入delete确认", "Please enter the delete word"), QStringLiteral("delete"),
                                       L("输入的确认词不正确", "Incorrect confirmation word"), L("删除", "Delete"));
    o.wrongWordIsError = true;
    o.destructiveYes = true;
    o.named(QStringLiteral("roleDeleteField"), QStringLiteral("roleDeleteCancel"), QStringLiteral("roleDeleteConfirm"));
    const bool confirmed = co_await TypedConfirmDialog::ask(this, o);
    if (!self || !confirmed) co_return false;
    StorageService storage(Preferences::instance());
    const bool deleted = co_await storage.lists().deleteRoleConfig(id);
    if (!self) co_return deleted;
    co_await initStorageService();
    co_return deleted;
}

// Opens the role's latest chat if there is one; otherwise asks for a new chat, saves it and opens
// it. The page is tested after each co_await because it can be destroyed while storage or the
// dialog is busy.
QCoro::Task<> RoleListPage::enterChatWithRole(Json role) {
    QPointer<RoleListPage> self(this);
    StorageService storage(Preferences::instance());
    const std::vector<Json> chats = co_await storage.chats().getChatConfigs();
    if (!self) co_return;
    const auto latest = RoleLibrary::latestChatOf(chats, RoleRecord::text(role, "id"));
    if (latest) {
        const Json record = co_await storage.chats().getLatestChatRecordById(*latest);
        if (!self) co_return;
        if (ChatLaunchers::openChat()) ChatLaunchers::openChat()(this, record);
        else qWarning().noquote() << "RoleListPage - the chat page is not available yet";
        co_return;
    }
    if (!ChatLaunchers::newChat()) {
        qWarning().noquote() << "RoleListPage - the new-chat dialog is not available yet";
        co_return;
    }
    auto dialog = ChatLaunchers::newChat()(this, RoleRecord::text(role, "id"));
    std::optional<Json> created = co_await std::move(dialog);
    if (!created || !self) co_return;
    Json record = *created;
    co_await storage.chats().saveChatRecord(record);
    if (!self) co_return;
    const auto group = record.find("is_group_chat");
    // A missing or non-boolean flag counts as an ordinary chat; the type is checked first because
    // get<bool>() throws on another type.
    if (group != record.end() && group->is_boolean() && group->get<bool>()) {
        if (ChatLaunchers::openGroupChat()) ChatLaunchers::openGroupChat()(this, record);
    } else if (ChatLaunchers::openChat()) {
        ChatLaunchers::openChat()(this, record);
    }
}

void RoleListPage::openMoments(const QString &id) {
    if (!momentsSlot() || id.isEmpty()) return;
    const Json *found = RoleLibrary::findById(m_roles, id);
    if (!found) return;
    QPointer<RoleListPage> self(this);
    // If the role has been deleted by the time the update arrives, replaceById finds nothing and
    // the change is neither shown nor saved.
    momentsSlot()(this, *found, [self](const Json &updated) {
        if (!self || !RoleLibrary::replaceById(self->m_roles, updated)) return;
        self->m_sorted = false;
        self->changedRole(updated);
        self->rebuild(false);
        self->saveChange([updated](RoleRefs &roles) { return RoleLibrary::replaceById(roles, updated).has_value(); });
    });
}

void RoleListPage::checkAndShowSwipeHelp() {
    // The flag is stored when the user presses the button and not when the tip appears, so an
    // unconfirmed tip comes back at the next occasion.
    if (Preferences::instance().getBool(QStringLiteral("has_shown_swipe_help1"), false)) return;
    ToastUtils::showPersistent(L("可以通过「左滑修改、右滑删除」的方式编辑角色、对话和消息气泡",
                                 "You can edit role, chat and message by swiping left and right"),
                               L("知道了", "OK"),
                               [] { Preferences::instance().setBool(QStringLiteral("has_shown_swipe_help1"), true); });
}
