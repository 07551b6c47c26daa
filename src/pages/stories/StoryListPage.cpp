/*
 * Shows the library's stories as a filtered, lazily built list of cards and carries out the
 * actions on them. Data flows one way: StoryLibrary emits changed, rebuild() asks it for the
 * indices matching m_query, and LazyRowList reads its rows through m_visible into the library's
 * items. Searching and a language change end in the same rebuild(). Dialogs and callbacks can
 * finish after the page is gone, so they hold a QPointer and test it before touching the page
 * again. The constructor registers the page in a static slot, which lets noteSaved() reach it
 * without being handed a pointer.
 */
#include "pages/stories/StoryListPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/stories/StoryCard.h"
#include "pages/stories/StoryCreationPage.h"
#include "pages/stories/StoryDetailPage.h"
#include "pages/stories/StoryImportFlow.h"
#include "pages/stories/StoryInfoPage.h"
#include "services/stories/StoryLibrary.h"
#include "widgets/dialogs/ChoicePage.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/SearchBar.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/progress/Spinner.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The QPointer turns null by itself when the page is destroyed, so the destructor has nothing to
// unregister. A page built later takes the slot over.
QPointer<StoryListPage> &liveSlot() {
    static QPointer<StoryListPage> page;
    return page;
}

// Indices into m_body. They must match the order of the addWidget() calls in the constructor:
// spinner, list, empty text.
enum BodyPage { LoadingPage = 0, ListPage = 1, EmptyPage = 2 };

// The word to type stays "delete" in both languages, so the prompt, the hint and the compared word
// must be changed together.
TypedConfirmDialog::Options deleteQuestion() {
    TypedConfirmDialog::Options o;
    o.name = QStringLiteral("StoryDeleteDialog");
    o.title = L("确认删除", "Confirm Delete");
    o.lines = {L("确定要删除这个故事吗？", "Confirm delete story"),
               L("请输入'delete'以确认删除:", "Please enter 'delete' to confirm deletion:")};
    o.hint = QStringLiteral("delete");
    o.word = QStringLiteral("delete");
    o.wrongWord = L("输入的确认词不正确", "Incorrect confirmation word");
    o.wrongWordIsError = true;
    o.trimmed = true;
    o.destructiveYes = true;
    o.noText = L("取消", "Cancel");
    o.yesText = L("删除", "Delete");
    return o;
}

QString errorOf(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace

StoryListPage::StoryListPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StoryListPage"));
    liveSlot() = this;
    m_library = new StoryLibrary(this);
    connect(m_library, &StoryLibrary::changed, this, &StoryListPage::rebuild);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new PageBar(this, PageBar::Lead::None);
    m_searchButton = m_bar->addAction(QStringLiteral("StorySearchButton"), QStringLiteral("search"));
    m_refreshButton = m_bar->addAction(QStringLiteral("StoryRefreshButton"), QStringLiteral("refresh-cw"));
    m_addButton = m_bar->addAction(QStringLiteral("StoryAddButton"), QStringLiteral("plus"));
    connect(m_searchButton, &QToolButton::clicked, this, &StoryListPage::showSearch);
    connect(m_refreshButton, &QToolButton::clicked, this, &StoryListPage::refresh);
    connect(m_addButton, &QToolButton::clicked, this, [this] { fireAndForget(showAddMenu()); });
    outer->addWidget(m_bar);

    m_search = new SearchBar(QStringLiteral("Story"), this);
    connect(m_search, &SearchBar::textChanged, this, [this](const QString &text) {
        // Unchanged text would only filter the same stories again, so it stops here.
        if (text == m_query) return;
        m_query = text;
        rebuild();
    });
    // Closing the search also drops the filter; otherwise the list would stay shortened with no
    // field on screen to explain it.
    connect(m_search, &SearchBar::closed, this, [this] {
        m_searchButton->setVisible(true);
        m_query.clear();
        rebuild();
    });
    outer->addWidget(m_search);

    m_body = new QStackedWidget(this);
    auto *loading = new QWidget(m_body);
    loading->setObjectName(QStringLiteral("StoryListLoading"));
    auto *lv = new QVBoxLayout(loading);
    m_spinner = new Spinner(40, 4, AppTheme::colors().primary, loading);
    lv->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_body->addWidget(loading);

    m_list = new LazyRowList(m_body);
    m_list->setObjectName(QStringLiteral("StoryList"));
    m_list->setFrameShape(QFrame::NoFrame);
    LazyRowList::Source source;
    // A row number is a position in m_visible, not in the library. With m_visible = {4, 7} the
    // list has two rows, and row 1 shows items()[7].
    source.count = [this] { return int(m_visible.size()); };
    // The key is computed from the entry rather than the row number, so filtering moves a story to
    // another row without changing its key.
    source.key = [this](int i) { return StoryLibrary::cardKey(*m_library->items()[size_t(m_visible[size_t(i)])].entry); };
    // Mixes the item's own revision with the page's text revision, so a language change gives a
    // row a new revision although its story is the same. The factor is odd, hence two different
    // text revisions never multiply to the same 64-bit value.
    source.revision = [this](int i) {
        return m_library->items()[size_t(m_visible[size_t(i)])].revision ^ (m_textRevision * 0x9E3779B97F4A7C15ULL);
    };
    source.build = [this](int i) { return buildRow(i); };
    // Refreshes a row in place: the card sits inside the SwipeRow as its content, and only its
    // story and pictures are set anew. The callbacks given to the row in buildRow() stay as they
    // were.
    source.update = [this](QWidget *row, int i) {
        const StoryLibrary::Item &item = m_library->items()[size_t(m_visible[size_t(i)])];
        if (auto *swipe = qobject_cast<SwipeRow *>(row))
            if (auto *card = qobject_cast<StoryCard *>(swipe->content())) card->setStory(*item.entry, item.pictures);
    };
    m_list->setSource(std::move(source));
    m_body->addWidget(m_list);

    auto *emptyPage = new QWidget(m_body);
    auto *ev = new QVBoxLayout(emptyPage);
    m_empty = new QLabel(emptyPage);
    m_empty->setObjectName(QStringLiteral("StoryEmptyLabel"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().outline.name()));
    ev->addWidget(m_empty);
    m_body->addWidget(emptyPage);
    outer->addWidget(m_body, 1);

    auto *find = new QShortcut(QKeySequence::Find, this);
    // Limits the shortcut to when the focus is on the page or inside it, so that other pages of
    // the same window can use the same keys.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, &StoryListPage::showSearch);
    auto *reload = new QShortcut(QKeySequence::Refresh, this);
    reload->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reload, &QShortcut::activated, this, &StoryListPage::refresh);

    // Texts come first, then rebuild() picks the body page, which is the spinner as long as the
    // library has not loaded.
    retranslate();
    rebuild();
    // The first load starts with the page, before the user opens the tab.
    refresh();
}

StoryListPage::~StoryListPage() = default;

StoryListPage *StoryListPage::live() { return liveSlot().data(); }

// Does nothing when no list page is alive.
void StoryListPage::noteSaved(const Json &saved) {
    if (StoryListPage *page = live()) page->m_library->entrySaved(saved);
}

// Returns at once. The page is redrawn by rebuild() when the library emits changed, not by this
// call.
void StoryListPage::refresh() { fireAndForget(m_library->load()); }

// Recomputes m_visible before anything else, because the list's callbacks index the library
// through it and old indices may no longer fit the items. It has to run after every change of the
// items or of m_query.
void StoryListPage::rebuild() {
    m_visible = m_library->filtered(m_query);
    m_searchButton->setVisible(!m_search->isOpen());
    if (!m_library->isLoaded()) {
        m_body->setCurrentIndex(LoadingPage);
        return;
    }
    // Reloads before the test for emptiness, so the list also takes in a count of zero while the
    // empty page covers it.
    m_list->reload();
    if (!m_visible.empty()) {
        m_body->setCurrentIndex(ListPage);
        return;
    }
    // An empty library and a search without a hit share this page but need different advice.
    // Setting the text on each rebuild also puts it in the current language.
    m_empty->setText(m_query.isEmpty() ? L("点击右上角 + 号添加故事", "Click top right + to add story")
                                       : L("没有找到匹配的故事", "No matching story"));
    m_body->setCurrentIndex(EmptyPage);
}

void StoryListPage::retranslate() {
    m_bar->setTitle(L("剧本列表", "Story list"));
    m_searchButton->setToolTip(L("搜索故事", "Search story"));
    m_refreshButton->setToolTip(L("刷新", "Refresh"));
    m_addButton->setToolTip(L("添加故事", "Add story"));
    m_search->setPlaceholder(L("搜索故事...", "Search story..."));
    ++m_textRevision;
}

void StoryListPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        // Must precede rebuild(): it raises m_textRevision, and the reload then finds changed row
        // revisions.
        retranslate();
        rebuild();
    }
    QWidget::changeEvent(event);
}

const StoryEntry *StoryListPage::entryAt(int row) const {
    if (row < 0 || row >= int(m_visible.size())) return nullptr;
    return &m_library->items()[size_t(m_visible[size_t(row)])].entry;
}

// Open and settings hold the story weakly, so a row still on screen does not keep a removed story
// alive; once it is gone they do nothing. Deletion needs only the id, which is copied.
QWidget *StoryListPage::buildRow(int index) {
    const StoryLibrary::Item &item = m_library->items()[size_t(m_visible[size_t(index)])];
    const StoryEntry entry = item.entry;
    const QString id = StoryDocument::textAt(*entry, "id");
    QPointer<StoryListPage> self(this);
    std::weak_ptr<Json> weak = entry;
    StoryCard::Actions actions;
    actions.open = [self, weak] {
        if (auto e = weak.lock(); e && self) self->openStory(e);
    };
    actions.settings = [self, weak] {
        if (auto e = weak.lock(); e && self) self->openSettings(e);
    };
    actions.remove = [self, id] {
        // The page and the id are passed as parameters instead of captures. A coroutine copies its
        // parameters into its own frame, while captures stay in the lambda object, which is
        // destroyed at the end of this statement, long before the dialog is answered.
        if (self)
            fireAndForget([](QPointer<StoryListPage> page, QString storyId) -> QCoro::Task<> {
                co_await page->confirmAndDelete(storyId);
            }(self, id));
    };
    auto *card = new StoryCard(*entry, item.pictures, actions);
    SwipeRow::Sides sides;
    sides.radius = 12;
    auto *row = SwipeRow::editOrDelete(
        card,
        [self, weak] {
            if (auto e = weak.lock(); e && self) self->openSettings(e);
        },
        [self, id]() -> QCoro::Task<bool> {
            // Passes on the answer of confirmAndDelete(): true only if the story was really
            // deleted, false after a cancel or an error.
            if (!self) co_return false;
            co_return co_await self->confirmAndDelete(id);
        },
        sides, m_list->viewport());
    row->setObjectName(QStringLiteral("StoryRow"));
    row->setContentsMargins(12, 4, 12, 4);
    return row;
}

void StoryListPage::openStory(const StoryEntry &entry) { StoryDetailPage::open(this, entry); }

void StoryListPage::openSettings(const StoryEntry &entry) {
    StoryInfoPage::Request request;
    request.meta = StoryLibrary::settingsMeta(*entry);
    // Hands over the shared entry itself, not a copy of the story, because Save replaces its
    // content in place.
    request.entry = entry;
    // Guards the library rather than the page, since the library is all that the callback uses and
    // it may be gone by the time of the save.
    QPointer<StoryLibrary> library(m_library);
    // The card of the story takes the saved entry; nothing reloads.
    request.saved = [library](const Json &saved) {
        if (library) library->entrySaved(saved);
    };
    StoryInfoPage::open(this, std::move(request));
}

// Takes the id by value so that it survives the suspensions. The page may be destroyed during
// either wait, so self is tested after both.
QCoro::Task<bool> StoryListPage::confirmAndDelete(QString id) {
    QPointer<StoryListPage> self(this);
    const bool confirmed = co_await TypedConfirmDialog::ask(this, deleteQuestion());
    if (!confirmed || !self) co_return false;
    try {
        const bool deleted = co_await m_library->remove(id);
        // The deletion has finished even though the page is gone: its result still goes to the
        // caller, only the message is left out.
        if (!self) co_return deleted;
        if (!deleted) {
            ToastUtils::showError(L("删除故事失败：未找到指定的故事", "Delete story failed: not found"));
            co_return false;
        }
        ToastUtils::showInfo(L("故事已删除", "Story deleted success"));
        co_return true;
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("删除故事失败: ", "Delete story failed: ") + errorOf(e));
    }
    co_return false;
}

QCoro::Task<> StoryListPage::showAddMenu() {
    QPointer<StoryListPage> self(this);
    ChoicePage::Options options;
    options.name = QStringLiteral("StoryAddMenu");
    options.title = L("添加故事", "Add story");
    const auto choice = [](const char *value, const char *icon, const QString &title, const QString &subtitle) {
        ChoicePage::Choice c;
        c.value = QLatin1String(value);
        c.icon = QLatin1String(icon);
        c.title = title;
        c.subtitle = subtitle;
        return c;
    };
    options.choices = {
        choice("import", "upload", L("导入", "Import"),
               L("从文件导入故事配置，支持JSON格式", "Import story config from file, support JSON format")),
        choice("scan_qr", "maximize", L("扫描二维码", "Scan QR Code"),
               L("扫描二维码导入故事(链接)", "Scan QR code to import story (link)")),
        choice("create", "edit-3", L("创作故事", "Story creation"),
               L("创建新故事，选择角色并编写大纲", "Create new story, select role and write outline")),
    };
    // The answer is one of the value strings above; anything else falls through the comparisons
    // and nothing happens.
    const QString chosen = co_await ChoicePage::ask(this, options);
    if (!self) co_return;
    if (chosen == QLatin1String("import")) co_await StoryImportFlow::handleImport(this, m_library);
    else if (chosen == QLatin1String("scan_qr")) co_await StoryImportFlow::handleScan(this, m_library);
    else if (chosen == QLatin1String("create")) showStoryCreation();
}

void StoryListPage::showStoryCreation() {
    QPointer<StoryListPage> self(this);
    // Creation reports back through this callback, and the list then loads the library again to
    // pick up the new story.
    StoryCreationPage::open(this, [self] {
        if (self) self->refresh();
    });
}

void StoryListPage::showSearch() {
    // The button comes back through the closed handler; until then rebuild() keeps it hidden
    // because the search is open.
    m_searchButton->setVisible(false);
    m_search->showSearch();
}

void StoryListPage::hideSearch() { m_search->hideSearch(); }

// Scrolls before asking for the row's widget, since a lazy list may not have built a row that is
// out of view. The target leaves 8 px above the row within the scroll range: a top of 300 scrolls
// to 292, a top of 4 gives -4 and is raised to 0. Focus goes to the card inside the SwipeRow,
// where keyPressEvent() looks for it.
void StoryListPage::focusRow(int row) {
    if (row < 0 || row >= m_list->rowCount()) return;
    m_list->scrollTo(std::clamp(m_list->rowRect(row).top() - 8, 0, m_list->maxScrollOffset()));
    if (auto *swipe = qobject_cast<SwipeRow *>(m_list->rowWidget(row))) swipe->content()->setFocus();
}

void StoryListPage::keyPressEvent(QKeyEvent *event) {
    const int k = event->key();
    if (k == Qt::Key_Down || k == Qt::Key_Up) {
        int current = -1;
        for (int i : m_list->builtRows())
            if (auto *swipe = qobject_cast<SwipeRow *>(m_list->rowWidget(i)); swipe && swipe->content()->hasFocus())
                current = i;
        // With no card focused, either arrow goes to row 0. From row 3, Down gives 4 and Up gives
        // 2; from row 0, Up gives -1, which focusRow() ignores, so the focus stays at the ends.
        focusRow(current < 0 ? 0 : current + (k == Qt::Key_Down ? 1 : -1));
        return;
    }
    QWidget::keyPressEvent(event);
}
