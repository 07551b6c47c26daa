/*
 * Shows the chat list and runs what a user can do with it: search, open, pin, delete, copy, reset
 * and recover. The controller owns the records; its changed signal leads to rebuild, which filters
 * them into m_visible and picks the error, loading, list or empty page. Rows are built on demand
 * from those indices, and their callbacks start coroutines on this page. The page can be destroyed
 * while a coroutine waits, so each one that goes on to use the page holds it in a QPointer and
 * tests that first. A navigator observer refreshes the list when the page comes back to the top.
 */
#include "pages/chat_list/ChatListPage.h"

#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/L.h"
#include "pages/chat_list/ChatCard.h"
#include "pages/chat_list/ChatRecordDialog.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/MotionSettings.h"
#include "platform/Preferences.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/page/ChatConversationEdits.h"
#include "services/chat/page/OpenChats.h"
#include "services/chat_list/ChatListController.h"
#include "services/chat_list/ChatListLogic.h"
#include "services/chat_list/LastMessages.h"
#include "services/database/Sqlite.h"
#include "services/storage/StorageService.h"
#include "utils/share/TimeAgoUtils.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/ChatLaunchers.h"
#include "widgets/navigation/ChatTabEntries.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/progress/Spinner.h"
#include "widgets/rows/FadeRiseEffect.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

namespace {

// The weak pointer turns null when the page is destroyed, so the slot needs no clearing in the
// destructor.
QPointer<ChatListPage> &liveSlot() {
    static QPointer<ChatListPage> page;
    return page;
}

// A database failure in words (its SQLite text only logged), any other as "Exception: " and its text.
QString errorText(const std::exception &e) { return shownFailureText(e, QStringLiteral("Exception: ")); }

// Gives an empty string for a record that is not an object, a missing key or a value that is not a
// string, so the callers need no checks of their own.
QString textOf(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// A modal progress ring that neither a click outside nor Esc closes.
class BusyDialog : public QDialog {
public:
    explicit BusyDialog(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
        setObjectName(QStringLiteral("BusyDialog"));
        setModal(true);
        auto *v = new QVBoxLayout(this);
        v->addWidget(new Spinner(40, 4, AppTheme::colors().primary, this), 0, Qt::AlignCenter);
        setFixedSize(96, 96);
    }
    // QDialog answers Esc by calling reject, so the empty override keeps the ring up. finish goes
    // through done, which does not pass through reject.
    void reject() override {} // only finish() closes it
    void finish() { QDialog::done(QDialog::Accepted); }
};

// Shown while alive; closed when the guard goes (also on failure paths).
class BusyCover {
public:
    // The dialog is a child of the page and may be destroyed with it while the work still runs.
    // The weak pointer is null by then, and closing does nothing.
    explicit BusyCover(QWidget *parent) : m_dialog(new BusyDialog(parent)) {
        // Closing also deletes the dialog, so the guard never has to.
        m_dialog->setAttribute(Qt::WA_DeleteOnClose);
        m_dialog->open();
    }
    ~BusyCover() { close(); }
    void close() {
        if (m_dialog) m_dialog->finish();
        // Cleared so that a second close, such as the one from the destructor, finds nothing to
        // finish.
        m_dialog.clear();
    }

private:
    QPointer<BusyDialog> m_dialog;
};

// "Confirm delete": the field must hold exactly "delete"; anything else warns and stays.
TypedConfirmDialog::Options deleteChatQuestion() {
    TypedConfirmDialog::Options o;
    o.name = QStringLiteral("DeleteChatDialog");
    o.title = L("确认删除", "Confirm delete");
    o.hint = L("请输入\"delete\"以确认删除", "Please enter \"delete\" to confirm deletion");
    o.word = QStringLiteral("delete");
    o.wrongWord = L("输入的确认词不正确", "The input confirmation word is incorrect");
    o.yesText = L("删除", "Delete");
    o.fieldName = QStringLiteral("DeleteChatField");
    return o;
}

// Hears the navigator for the page; a child of the navigator, so it never outlives it, and it
// holds the page weakly, so the page may go first.
class NavWatch : public QObject, public NavigatorObserver {
public:
    NavWatch(AppNavigator *nav, ChatListPage *page) : QObject(nav), m_page(page) {}
    void didPush(const NavRoute &route, const NavRoute *previous) override {
        if (m_page) m_page->didPush(route, previous);
    }
    void didPop(const NavRoute &route, const NavRoute *previous) override {
        if (m_page) m_page->didPop(route, previous);
    }

private:
    QPointer<ChatListPage> m_page;
};

// Folds both counters into one number, so a changed record or a changed language each gives the
// row a new revision. A plain XOR would lose some changes: 1 with 1 and 2 with 2 both give 0.
// Multiplying the text revision first keeps such equal steps from cancelling out.
quint64 revisionOf(quint64 summaryRevision, quint64 textRevision) {
    return summaryRevision ^ (textRevision * 0x9E3779B97F4A7C15ULL);
}

} // namespace

ChatListPage::ChatListPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ChatListPage"));
    // A later page takes the slot over, so refreshLive reaches the one built last.
    liveSlot() = this;
    TimeAgoUtils::initialize();
    m_controller = new ChatListController(this);
    connect(m_controller, &ChatListController::changed, this, &ChatListPage::rebuild);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // App bar: title, search, cloud import, add.
    m_bar = new PageBar(this, PageBar::Lead::None);
    const QColor iconColor = AppTheme::colors().onSurface;
    const auto barButton = [&](const char *name, const QString &icon) {
        QToolButton *b = m_bar->addAction(QString::fromLatin1(name), AppIcons::material(icon, iconColor));
        b->setIconSize(QSize(24, 24));
        return b;
    };
    m_searchButton = barButton("SearchButton", QStringLiteral("search"));
    m_cloudButton = barButton("CloudImportButton", QStringLiteral("cloud_download"));
    m_addButton = barButton("AddChatButton", QStringLiteral("add"));
    outer->addWidget(m_bar);
    // A tap shows the search; a press held 500 ms (or a right-click) is its long press.
    m_searchHold.setSingleShot(true);
    m_searchHold.setInterval(ChatCard::kLongPressMs);
    // The button still emits clicked when a long hold is let go. The flag set here makes the
    // clicked handler below skip that click, and the next left press clears it in eventFilter.
    connect(&m_searchHold, &QTimer::timeout, this, [this] {
        m_searchLongPressed = true;
        fireAndForget(onSearchLongPress());
    });
    m_searchButton->installEventFilter(this);
    connect(m_searchButton, &QToolButton::clicked, this, [this] {
        if (m_searchLongPressed) return;
        showSearch();
    });
    connect(m_cloudButton, &QToolButton::clicked, this, [this] {
        // The entry may be unset, and then a click does nothing. The callback handed over can run
        // long after this click, so it holds the page weakly.
        if (const auto &entry = ChatTabEntries::cloudImport()) {
            QPointer<ChatListPage> self(this);
            entry(this, m_controller->chatRecords(), [self] {
                if (self) fireAndForget(self->refreshChatList());
            });
        }
    });
    connect(m_addButton, &QToolButton::clicked, this, &ChatListPage::handleAddChat);

    // Search field.
    m_searchBar = new QWidget(this);
    m_searchBar->setObjectName(QStringLiteral("SearchBar"));
    auto *searchRow = new QHBoxLayout(m_searchBar);
    searchRow->setContentsMargins(12, 4, 12, 4);
    m_searchField = new QLineEdit(m_searchBar);
    m_searchField->setObjectName(QStringLiteral("SearchField"));
    m_searchField->addAction(AppIcons::material(QStringLiteral("search"), AppTheme::colors().onSurfaceVariant),
                             QLineEdit::LeadingPosition);
    m_searchClose = new QToolButton(m_searchBar);
    m_searchClose->setObjectName(QStringLiteral("SearchCloseButton"));
    m_searchClose->setIcon(AppIcons::material(QStringLiteral("close"), iconColor));
    m_searchClose->setAutoRaise(true);
    searchRow->addWidget(m_searchField, 1);
    searchRow->addWidget(m_searchClose);
    // Each edit filters the list at once. Clearing the field in hideSearch comes through here too.
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_searchQuery = text;
        rebuild();
    });
    connect(m_searchClose, &QToolButton::clicked, this, &ChatListPage::hideSearch);
    m_searchBar->hide();
    m_searchAnim = new QPropertyAnimation(m_searchBar, "maximumHeight", this);
    m_searchAnim->setDuration(200);
    // The animation drives maximumHeight. Once open, the limit is lifted so the layout can size
    // the bar freely; once shrunk to nothing, the bar is hidden. m_showingSearch tells which of
    // the two has just ended.
    connect(m_searchAnim, &QPropertyAnimation::finished, this, [this] {
        if (m_showingSearch) m_searchBar->setMaximumHeight(QWIDGETSIZE_MAX);
        else m_searchBar->hide();
    });
    outer->addWidget(m_searchBar);

    // Body: error, loading, list, empty.
    m_body = new QStackedWidget(this);
    auto *errorPage = new QWidget(m_body);
    auto *ev = new QVBoxLayout(errorPage);
    ev->addStretch(1);
    auto *errorIcon = new QLabel(errorPage);
    errorIcon->setPixmap(AppIcons::material(QStringLiteral("error_outline"), AppTheme::colors().error).pixmap(48, 48));
    ev->addWidget(errorIcon, 0, Qt::AlignHCenter);
    m_errorLabel = new QLabel(errorPage);
    m_errorLabel->setObjectName(QStringLiteral("ErrorLabel"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setStyleSheet(QStringLiteral("color: red;"));
    ev->addWidget(m_errorLabel);
    m_retryButton = new QPushButton(errorPage);
    m_retryButton->setObjectName(QStringLiteral("RetryButton"));
    connect(m_retryButton, &QPushButton::clicked, this, [this] { fireAndForget(refreshChatList()); });
    ev->addWidget(m_retryButton, 0, Qt::AlignHCenter);
    ev->addStretch(1);
    // The order of the addWidget calls fixes the indices: error 0, loading 1, list 2, empty 3.
    // rebuild selects pages by the matching constants, so a page added or moved here needs the
    // same change there.
    m_body->addWidget(errorPage);

    auto *loadingPage = new QWidget(m_body);
    auto *lv = new QVBoxLayout(loadingPage);
    m_spinner = new Spinner(40, 4, AppTheme::colors().primary, loadingPage);
    lv->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_body->addWidget(loadingPage);

    m_list = new LazyRowList(m_body);
    m_list->setObjectName(QStringLiteral("ChatList"));
    LazyRowList::Source source;
    // Row numbers index m_visible, whose entries in turn index the controller's records. With
    // records A, B, C and a search matching A and C, m_visible is {0, 2} and row 1 is C.
    source.count = [this] { return int(m_visible.size()); };
    source.key = [this](int i) { return textOf(visibleAt(i), "id"); };
    // Combines the record's own revision with the text revision, since a card also shows
    // translated texts.
    source.revision = [this](int i) {
        return revisionOf(m_controller->revisionAt(m_visible[size_t(i)]), m_textRevision);
    };
    source.build = [this](int i) { return buildRow(i); };
    // Puts new data into an existing card instead of replacing the row. A row of another shape
    // fails the casts and is left as it is.
    source.update = [this](QWidget *row, int i) {
        if (auto *swipe = qobject_cast<SwipeRow *>(row))
            if (auto *card = qobject_cast<ChatCard *>(swipe->content())) card->setSummary(visibleAt(i));
    };
    m_list->setSource(std::move(source));
    m_body->addWidget(m_list);

    auto *emptyPage = new QWidget(m_body);
    auto *emv = new QVBoxLayout(emptyPage);
    emv->addStretch(1);
    m_emptyLabel = new QLabel(emptyPage);
    m_emptyLabel->setObjectName(QStringLiteral("EmptyLabel"));
    m_emptyLabel->setTextFormat(Qt::PlainText);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    emv->addWidget(m_emptyLabel);
    m_recoverButton = new QPushButton(emptyPage);
    m_recoverButton->setObjectName(QStringLiteral("RecoverButton"));
    m_recoverButton->setIcon(AppIcons::material(QStringLiteral("restore"), iconColor));
    connect(m_recoverButton, &QPushButton::clicked, this, [this] { fireAndForget(recoverOldChats()); });
    emv->addWidget(m_recoverButton, 0, Qt::AlignHCenter);
    emv->addStretch(1);
    m_body->addWidget(emptyPage);
    outer->addWidget(m_body, 1);

    // Keys: Ctrl+F searches, Esc closes the search, F5 reloads (the pull gesture).
    auto *find = new QShortcut(QKeySequence::Find, this, this, &ChatListPage::showSearch);
    // The shortcuts work while the focus is on this page or a widget inside it, so they do not
    // take the keys from other pages of the same window.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    auto *esc = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &ChatListPage::hideSearch);
    esc->setContext(Qt::WidgetWithChildrenShortcut);
    auto *reload = new QShortcut(QKeySequence(Qt::Key_F5), this, this, [this] { fireAndForget(refreshChatList()); });
    reload->setContext(Qt::WidgetWithChildrenShortcut);

    // Coming back to the application reloads the list, as the stored chats may have changed
    // meanwhile.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) fireAndForget(refreshChatList());
    });

    // Texts come first: retranslate raises m_textRevision, which the rebuild then takes over as
    // current.
    retranslate();
    rebuild();
    // Runs from the event loop, after whoever creates the page has had the chance to put it into
    // its place. Attaching comes before checkVisibility, which asks the navigator what is on top.
    QTimer::singleShot(0, this, [this] {
        fireAndForget(m_controller->initServices());
        attachNavigator();
        checkVisibility();
    });
}

ChatListPage::~ChatListPage() = default;

// Null while no page exists.
ChatListPage *ChatListPage::live() { return liveSlot().data(); }

void ChatListPage::refreshLive() {
    if (ChatListPage *page = live()) page->refreshTab();
}

void ChatListPage::refreshTab() { fireAndForget(refreshChatList()); }

QCoro::Task<> ChatListPage::refreshChatList() { co_await m_controller->refreshChatList(); }

// ---- view ----

void ChatListPage::updateVisible() {
    // Holds positions, not copies, so it must be worked out again whenever the controller's list
    // changes; rebuild does this by comparing listRevision.
    m_visible = ChatListLogic::matchingChats(m_controller->chatRecords(), m_searchQuery);
}

// The reference points into the controller's records, so it must not be kept across a wait or a
// refresh.
const Json &ChatListPage::visibleAt(int row) const { return m_controller->chatRecords()[m_visible[size_t(row)]]; }

// Returns copies, which stay valid when the controller replaces its records.
std::vector<Json> ChatListPage::visibleChats() const {
    std::vector<Json> out;
    out.reserve(m_visible.size());
    for (size_t index : m_visible) out.push_back(m_controller->chatRecords()[index]);
    return out;
}

// Hands the current rows to the list widget and notes the list revision, query and text revision
// they were made from. rebuild compares against these three, so a changed signal that altered none
// of them costs no reload.
void ChatListPage::reloadRows() {
    if (m_rowsCurrent) return;
    m_list->reload();
    m_rowsCurrent = true;
    m_rowsList = m_controller->listRevision();
    m_rowsQuery = m_searchQuery;
    m_rowsText = m_textRevision;
}

// Brings the whole page in line with the controller and the search, and may be called at any time.
// If the rows are out of date the filter runs at once, but the list widget reloads just in the
// branches that show the list or the empty page. During an error or the first load m_rowsCurrent
// stays false, so the reload is made up for later.
void ChatListPage::rebuild() {
    if (!m_rowsCurrent || m_rowsList != m_controller->listRevision() || m_rowsQuery != m_searchQuery ||
        m_rowsText != m_textRevision) {
        updateVisible();
        m_rowsCurrent = false;
    }
    m_cloudButton->setVisible(m_controller->cloudSyncEnabled());
    m_cloudButton->setEnabled(bool(ChatTabEntries::cloudImport()));
    m_searchButton->setVisible(!m_isSearching);
    // The order decides: an error beats everything, then the first load. A later refresh with 3
    // rows on show passes both loading branches and keeps the list up, while the same refresh with
    // no rows shows the spinner.
    if (m_controller->hasError()) {
        m_errorLabel->setText(m_controller->errorMessage());
        m_body->setCurrentIndex(ErrorPage);
    } else if (m_controller->isLoading() && !m_controller->isInitialized()) {
        m_body->setCurrentIndex(LoadingPage);
    } else if (m_controller->isLoading() && m_visible.empty()) {
        m_body->setCurrentIndex(LoadingPage);
    } else if (!m_visible.empty()) {
        reloadRows();
        m_body->setCurrentIndex(ListPage);
    } else {
        // The list reloads here as well, so it drops the rows of the previous result although it
        // is not on show.
        reloadRows();
        m_emptyLabel->setText(m_searchQuery.isEmpty() ? L("点击右上角 + 号添加对话", "Click add chat")
                                                      : L("没有找到匹配的对话", "No matching chat"));
        m_recoverButton->setVisible(LastMessages::oldChatFilesExist());
        m_body->setCurrentIndex(EmptyPage);
    }
}

void ChatListPage::retranslate() {
    m_bar->setTitle(L("对话列表", "Chat list"));
    m_searchButton->setToolTip(L("搜索对话", "Search chat"));
    m_cloudButton->setToolTip(L("从云端导入", "Import from cloud"));
    m_addButton->setToolTip(L("新建对话", "New conversation"));
    m_searchField->setPlaceholderText(L("搜索对话...", "Search chat..."));
    m_retryButton->setText(L("重试", "Retry"));
    m_recoverButton->setText(L("从旧版存储恢复聊天数据", "Recover old chats"));
    // Makes the next rebuild treat the rows as out of date, because tooltips and relative times on
    // the cards depend on the language too.
    ++m_textRevision;
}

void ChatListPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        rebuild();
    }
    QWidget::changeEvent(event);
}

// Builds a card inside a swipe row and wires both to the same page actions, so swiping, the menu
// and the keys end in the same methods. The callbacks hold the page weakly and take the id as an
// argument or a copy; none keeps the summary reference, which the next refresh could invalidate.
QWidget *ChatListPage::buildRow(int index) {
    const Json &summary = visibleAt(index);
    QPointer<ChatListPage> self(this);
    ChatCard::Actions actions;
    actions.open = [self](const QString &id) {
        if (self) fireAndForget(self->navigateToChat(id));
    };
    actions.settings = [self](const QString &id) {
        if (self) self->openSettings(id);
    };
    // A group card's entry follows the group room's settings, a one-to-one card's its own.
    actions.settingsEnabled = [group = ChatListLogic::isGroupChat(summary)] {
        return group ? bool(ChatTabEntries::openGroupSettings()) : bool(ChatTabEntries::openSettings());
    };
    actions.longPress = [self](const QString &id, const QString &title) {
        if (self) fireAndForget(self->copyLastMessagesToClipboard(id, title));
    };
    actions.togglePin = [self](const QString &id) {
        if (self) fireAndForget(self->m_controller->togglePinChat(id));
    };
    // Page and id are passed as parameters, not captured: a coroutine copies its parameters into
    // its frame, while captures would die with the temporary lambda at its first wait. The wrapper
    // also drops the bool, which the menu and the Delete key have no use for.
    actions.remove = [self](const QString &id) {
        if (self)
            fireAndForget([](QPointer<ChatListPage> page, QString chatId) -> QCoro::Task<> {
                co_await page->handleDeleteChat(chatId);
            }(self, id));
    };
    auto *card = new ChatCard(summary, actions);
    const QString id = card->chatId();
    // The settings side opens the chat's settings; the rounded sides follow the card.
    SwipeRow::Sides sides;
    sides.deleteIcon = AppIcons::material(QStringLiteral("delete"), Qt::white);
    sides.editIcon = AppIcons::material(QStringLiteral("settings"), Qt::white);
    sides.radius = 12;
    auto *row = SwipeRow::editOrDelete(
        card,
        [self, id] {
            if (self) self->openSettings(id);
        },
        [self, id]() -> QCoro::Task<bool> {
            // The row learns whether the chat was really deleted; a cancelled question, or a page
            // already gone, gives false.
            if (!self) co_return false;
            co_return co_await self->handleDeleteChat(id);
        },
        sides);
    row->setObjectName(QStringLiteral("ChatRow"));
    row->setContentsMargins(8, 2, 8, 2);
    // The second direction is on when either settings entry is registered. This is decided once,
    // when the row is built, whereas the card's menu asks again each time it opens.
    row->setEnabledDirections(true, bool(ChatTabEntries::openSettings()) || bool(ChatTabEntries::openGroupSettings()));
    // A card's first show is its entrance; built again (a refresh, scrolling back) it stays put.
    if (!m_shownCards.contains(id)) {
        m_shownCards.insert(id);
        FadeRiseEffect::play(card);
    }
    return row;
}

// ---- search ----

void ChatListPage::showSearch() {
    // There is no early return when the search is already open, so pressing Ctrl+F again brings
    // the focus back to the field.
    m_isSearching = true;
    m_searchButton->setVisible(false);
    animateSearchBar(true);
    m_searchField->setFocus();
}

// The field grows to its height and shrinks away over 200 ms; shown or hidden at once when
// the desktop's animations are off.
void ChatListPage::animateSearchBar(bool show) {
    // Stopping a run midway does not emit finished, so a shrink that is cut short cannot hide the
    // bar that is about to grow again.
    m_searchAnim->stop();
    const int full = m_searchBar->sizeHint().height();
    if (!MotionSettings::animationsEnabled()) {
        // The limit is lifted here because a run stopped just above may have left it at a partial
        // height.
        m_searchBar->setMaximumHeight(QWIDGETSIZE_MAX);
        m_searchBar->setVisible(show);
        return;
    }
    // Starts from the height now on screen, so turning round midway does not jump. With a full
    // height of 40 and the bar shrunk to 15, reopening runs from 15 to 40; a hidden bar starts
    // from 0.
    const int from = m_searchBar->isVisible() ? std::min(m_searchBar->height(), full) : 0;
    // The limit is set before show, so the bar does not flash up at full height.
    m_searchBar->setMaximumHeight(from);
    m_searchBar->show();
    m_searchAnim->setStartValue(from);
    m_searchAnim->setEndValue(show ? full : 0);
    // Set before the start, as the finished handler reads it to choose between lifting the limit
    // and hiding.
    m_showingSearch = show;
    m_searchAnim->start();
}

void ChatListPage::hideSearch() {
    // Esc is bound to this method at all times, so without an open search it must change nothing.
    if (!m_isSearching) return;
    // Reset before the field is cleared: clearing emits textChanged, and the rebuild it triggers
    // reads this flag to bring the search button back.
    m_isSearching = false;
    animateSearchBar(false);
    m_searchField->clear(); // empties the query
    m_searchQuery.clear();
    // An already empty field emits no textChanged, so this call is what restores the search button
    // then. After a real query the rows are current by now and it costs little.
    rebuild();
}

// Watches the search button without replacing its normal click. A left press starts the hold timer
// and is passed on, so letting go early still emits clicked; a right press runs the long press at
// once and is swallowed.
bool ChatListPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_searchButton) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() == Qt::LeftButton) {
                m_searchLongPressed = false;
                m_searchHold.start();
            } else if (me->button() == Qt::RightButton) {
                fireAndForget(onSearchLongPress());
                return true;
            }
            break;
        }
        // The filter sees the release before the button does, so a short tap stops the timer
        // before clicked is emitted.
        case QEvent::MouseButtonRelease: m_searchHold.stop(); break;
        // The right press has already done the work, so the menu request that comes with it goes
        // no further.
        case QEvent::ContextMenu: return true;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- staleness ----

void ChatListPage::attachNavigator() {
    AppNavigator *nav = AppNavigator::of(this);
    // Nothing to do while the navigator is the same, which lets showEvent call this on every show
    // without adding a second observer.
    if (nav == m_navigator) return;
    if (m_navigator && m_navWatch) {
        // The old watcher is unregistered before it is deleted, so the navigator is not left with
        // a dangling observer. The cast crosses from the QObject side to the observer interface.
        m_navigator->removeObserver(dynamic_cast<NavigatorObserver *>(m_navWatch.data()));
        delete m_navWatch.data();
    }
    m_navigator = nav;
    if (nav) {
        auto *watch = new NavWatch(nav, this);
        m_navWatch = watch;
        nav->addObserver(watch);
    }
}

bool ChatListPage::isTopRoute() const {
    // Without a navigator plain visibility decides. With one, the page counts as on top when it is
    // the current page or sits somewhere inside it, as a tab does.
    if (!m_navigator) return isVisible();
    QWidget *top = m_navigator->currentPage();
    return top && (top == this || top->isAncestorOf(this));
}

void ChatListPage::checkVisibility() {
    const bool visible = isTopRoute();
    // Refreshes on the change from covered to on top, not on each check. A page pushed above sets
    // m_wasVisible to false, and the pop that uncovers this one then reloads once; further checks
    // find it true and do nothing.
    if (visible && !m_wasVisible) fireAndForget(refreshChatList());
    m_wasVisible = visible;
}

void ChatListPage::didPush(const NavRoute &, const NavRoute *) {
    // The check waits for the event loop, so it asks for the current page after the navigator's
    // notification has returned.
    QTimer::singleShot(0, this, &ChatListPage::checkVisibility);
}

void ChatListPage::didPop(const NavRoute &, const NavRoute *) {
    QTimer::singleShot(0, this, &ChatListPage::checkVisibility);
}

void ChatListPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The page may have been moved under another navigator since the last show, and this picks
    // that up.
    attachNavigator();
}

// ---- actions ----

QCoro::Task<bool> ChatListPage::handleDeleteChat(QString id) {
    QPointer<ChatListPage> self(this);
    // An id no longer in the list gives false without asking the user anything.
    if (!m_controller->find(id)) co_return false;
    const bool confirmed = co_await TypedConfirmDialog::ask(this, deleteChatQuestion());
    // The page may have gone while the question was open. The controller is its child, so self has
    // to be tested before m_controller is touched.
    if (!self || !confirmed) co_return false;
    const bool deleted = co_await m_controller->deleteChat(id);
    co_return deleted;
}

// Reads the record fresh from the store, not from the list, whose copy may be older. The fresh
// record also decides between the group room and the one-to-one page. The id is taken by value
// because the caller's string need not outlive the wait.
QCoro::Task<> ChatListPage::navigateToChat(QString id) {
    QPointer<ChatListPage> self(this);
    const Json record = co_await ChatMetaManager::instance().getLatestChatRecord(id);
    if (!self) co_return;
    if (ChatListLogic::isGroupChat(record)) {
        if (const auto &open = ChatLaunchers::openGroupChat()) open(this, record);
        else qInfo().noquote() << "Chat list - the group chat room is not available yet";
        co_return;
    }
    if (const auto &open = ChatLaunchers::openChat()) open(this, record);
    else qInfo().noquote() << "Chat list - the chat page is not available yet";
}

void ChatListPage::openSettings(const QString &id) {
    QPointer<ChatListPage> self(this);
    // Page and id travel as parameters, which live in the coroutine's frame for as long as it
    // runs.
    fireAndForget([](QPointer<ChatListPage> page, QString chatId) -> QCoro::Task<> {
        const Json record = co_await ChatMetaManager::instance().getLatestChatRecord(chatId);
        if (!page) co_return;
        // Group settings receive just the page and the record, while the one-to-one entry below
        // also gets a callback for saving and one for resetting.
        if (ChatListLogic::isGroupChat(record)) {
            if (const auto &open = ChatTabEntries::openGroupSettings()) open(page, record);
            co_return;
        }
        const auto &open = ChatTabEntries::openSettings();
        if (!open) co_return;
        open(
            page, record,
            [](Json edited) {
                // The edited record is moved into the coroutine and saved without touching the
                // page, so the save goes through even when the list has been closed meanwhile.
                fireAndForget([](Json r) -> QCoro::Task<> {
                    co_await ChatMetaManager::instance().updateChatRecord(r);
                }(std::move(edited)));
            },
            [page, chatId] {
                if (page) fireAndForget(page->resetChat(chatId));
            });
    }(self, id));
}

QCoro::Task<> ChatListPage::resetChat(QString id) {
    QPointer<ChatListPage> self(this);
    // The chat page's own reset, on the stored conversation; a manager made only for it is
    // released again so an open chat page keeps sharing its own.
    const bool pageOpen = OpenChats::isOpen(id);
    std::shared_ptr<MessageManager> manager = MessageManager::instance(id);
    try {
        const Json record = co_await ChatMetaManager::instance().getLatestChatRecord(id);
        co_await ChatConversationEdits::resetStoredChat(record, *manager);
    } catch (const std::exception &e) {
        // A failure is logged and shown, but does not leave the method: the release and the
        // refresh below still have to run.
        qWarning().noquote() << "Chat list - resetting the chat failed:" << e.what();
        if (self) ToastUtils::showError(errorText(e));
    }
    // Reached after success and failure alike, so a manager fetched for a closed chat does not
    // stay behind.
    if (!pageOpen) MessageManager::releaseInstance(id);
    if (self) co_await refreshChatList();
}

void ChatListPage::handleAddChat() {
    // Clicks before the controller has finished initializing are ignored.
    if (!m_controller->isInitialized()) return;
    fireAndForget(addChat());
}

QCoro::Task<> ChatListPage::addChat() {
    QPointer<ChatListPage> self(this);
    const std::optional<Json> created = co_await ChatRecordDialog::ask(std::nullopt);
    // Without a record from the dialog nothing is stamped or opened.
    if (!created) co_return;
    Json record = *created;
    // The dialog stored it already; storing again stamps it as just changed.
    co_await ChatMetaManager::instance().addChatRecord(record);
    // Once the dialog is gone the new conversation opens (the room for a group), as one made
    // from the Roles tab does.
    if (self) co_await navigateToChat(str(record, "id"));
}

QCoro::Task<> ChatListPage::copyLastMessagesToClipboard(QString id, QString title) {
    QPointer<ChatListPage> self(this);
    // Read before the first wait, so a language switch during the loading does not change the form
    // of the copied text.
    const bool chinese = T::current().isChinese();
    bool offerDelete = false;
    try {
        std::vector<Json> messages;
        {
            // The inner block ends the progress ring before any toast or question appears; an
            // exception leaving the block closes it too.
            BusyCover busy(this);
            messages = co_await LastMessages::readLast(id, LastMessages::kCopyLimit);
        }
        if (!self) co_return;
        if (messages.empty()) {
            ToastUtils::showWarning(L("该对话暂无消息记录", "This chat has no messages yet"));
            co_return;
        }
        // The toast gives the number actually read, which for a short chat lies below kCopyLimit.
        const int n = int(messages.size());
        Clipboard::instance().setText(LastMessages::buildCopyText(title, messages, Clock::now(), chinese));
        ToastUtils::showInfo(L(QStringLiteral("已复制最后%1条聊天记录到剪贴板").arg(n),
                               QStringLiteral("Copied the last %1 chat messages to the clipboard").arg(n)));
        // The question is asked outside the try block, so a failure there is not reported as a
        // failed copy.
        offerDelete = true;
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("复制聊天记录失败: ", "Copy chat messages failed: ") + errorText(e));
        co_return;
    }
    if (!offerDelete || !self) co_return;
    const bool yes = co_await DialogAwait::ask(
        this, QStringLiteral("DeleteLastDialog"), L("删除最后一条消息", "Delete last message"),
        L("复制成功！是否删除最后一条消息？\n\n这个功能可以用于特殊情况下的修复。",
          "Copied! Delete the last message?\n\nThis can be used for repairs in special cases."),
        L("取消", "Cancel"), L("删除", "Delete"));
    if (yes && self) co_await deleteLastMessage(id);
}

// Removes the newest message of the chat and reports how it went. NoMessage and NoMessageId end
// with their own toast; Deleted alone goes on to the success message and the refresh, which the
// card needs for its new last line.
QCoro::Task<> ChatListPage::deleteLastMessage(QString id) {
    QPointer<ChatListPage> self(this);
    try {
        LastMessages::DeleteOutcome outcome;
        {
            BusyCover busy(this);
            outcome = co_await LastMessages::deleteLast(id);
        }
        if (!self) co_return;
        switch (outcome) {
        case LastMessages::DeleteOutcome::NoMessage:
            ToastUtils::showWarning(L("该对话暂无消息记录", "This chat has no messages yet"));
            co_return;
        case LastMessages::DeleteOutcome::NoMessageId:
            ToastUtils::showError(L("无法获取消息ID", "Cannot get the message id"));
            co_return;
        case LastMessages::DeleteOutcome::Deleted: break;
        }
        ToastUtils::showInfo(L("已删除最后一条消息", "Last message deleted"));
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("删除消息失败: ", "Delete message failed: ") + errorText(e));
        co_return;
    }
    // Outside the try block, so trouble while refreshing is not announced as a failed deletion.
    if (self) co_await refreshChatList();
}

QCoro::Task<> ChatListPage::recoverOldChats() {
    QPointer<ChatListPage> self(this);
    int count = 0;
    try {
        // The ring stays up until the try block is left. An exception unwinds it before the catch
        // runs, so the error toast does not appear beneath it.
        BusyCover busy(this);
        StorageService storage(Preferences::instance());
        count = co_await storage.archives().loadChatMetaAndMessagesFromFiles();
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("恢复聊天数据失败: ", "Recover chat data failed: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    // Zero means the files held nothing to recover. That is a warning, not an error, and the list
    // is left as it was.
    if (count == 0) {
        ToastUtils::showWarning(L("未找到可恢复的聊天记录", "No recoverable chat records found"));
        co_return;
    }
    ToastUtils::showInfo(L(QStringLiteral("已成功恢复 %1 个聊天记录").arg(count),
                           QStringLiteral("Successfully recovered %1 chat records").arg(count)));
    co_await refreshChatList();
}

// With old chat files present a long press offers to recover them; otherwise it opens the search
// just as a tap does, so holding the button too long still leads somewhere.
QCoro::Task<> ChatListPage::onSearchLongPress() {
    QPointer<ChatListPage> self(this);
    try {
        if (!LastMessages::oldChatFilesExist()) {
            showSearch();
            co_return;
        }
        const bool yes = co_await DialogAwait::ask(
            this, QStringLiteral("RecoverDialog"), L("从旧版存储恢复聊天数据", "Recover old chats"),
            L("检测到旧版聊天文件，是否立即恢复？", "Old chat files detected. Do you want to recover now?"),
            L("取消", "Cancel"), L("确定", "Confirm"));
        if (yes && self) co_await recoverOldChats();
    } catch (const std::exception &e) {
        // Started without anyone waiting for the result, so failures end here in the log.
        // recoverOldChats reports its own reading errors; what its closing refresh lets through
        // would arrive here.
        qWarning().noquote() << "Chat list - the search long press failed:" << e.what();
    }
}
