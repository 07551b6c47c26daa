/*
 * Shows the stored LivePages as cards and runs the actions on them: create, edit, delete, import
 * and settings. loadLivePages fills m_pages from the manager, and rebuild turns m_pages and
 * m_loading into the spinner, the empty state or the cards. The actions are coroutines that wait
 * on dialogs, screens or storage, so they check a QPointer before they touch the page again. A
 * saved edit, a deletion and an import each lead to a reload, so the view follows the storage
 * instead of being patched card by card.
 */
#include "pages/livepage/LivePageListPage.h"

#include "core/FireAndForget.h"
#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/livepage/LivePageAiCreatePage.h"
#include "pages/livepage/LivePageSettingsPage.h"
#include "platform/Clock.h"
#include "platform/FilePicker.h"
#include "platform/Preferences.h"
#include "services/database/Sqlite.h"
#include "services/livepage/LivePageManager.h"
#include "services/livepage_editor/LivePageImport.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/ClampedLabel.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/progress/Spinner.h"
#include "widgets/rows/EmptyState.h"
#include "widgets/rows/RowColumn.h"
#include "widgets/rows/RowGestures.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace {

// Name of the dynamic property that carries the page id on its card.
const char *kPageId = "livePageId";
const QString kSlugRule = QStringLiteral("Slug 只能包含小写字母、数字、下划线、连字符");

// Names and slugs can come from an imported file. Plain text shows any markup in them literally,
// where QLabel's automatic detection would render it.
QLabel *plainLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A coroutine with its own copies of the guard and the id, so both stay valid after the click
// handler that started it has returned. The result of the deletion is not needed on this path.
QCoro::Task<> deleteById(QPointer<LivePageListPage> page, QString id) {
    if (page) co_await page->deleteLivePage(id);
}

// The file's bytes, at most the outside-JSON limit; throws with the reason.
QByteArray readImportFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    // Checked before reading, so an oversized file is refused without being loaded into memory. A
    // file of exactly the limit passes.
    if (file.size() > OutsideJson::kMaxTextBytes) throw std::runtime_error(OutsideJson::tooLargeText().toStdString());
    return file.readAll();
}

} // namespace

LivePageListPage::LivePageListPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LivePageListPage"));
    // Lets the page itself take the keyboard focus, which the F5 shortcut below needs when no
    // child has it.
    setFocusPolicy(Qt::StrongFocus);
    const auto &colors = AppTheme::colors();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar = new PageBar(this);
    m_bar->setTitle(L("LivePage 管理", "LivePage Management"));
    m_bar->titleLabel()->setObjectName(QStringLiteral("LivePageListTitle"));
    auto *more = m_bar->addAction(QStringLiteral("LivePageMore"), QStringLiteral("more-vertical"), L("更多", "More"));
    connect(more, &QToolButton::clicked, this, &LivePageListPage::showMenu);
    column->addWidget(m_bar);

    m_loadingView = new QWidget(this);
    m_loadingView->setObjectName(QStringLiteral("LivePageLoading"));
    auto *loadingColumn = new QVBoxLayout(m_loadingView);
    loadingColumn->addWidget(new Spinner(32, 3, colors.primary, m_loadingView), 0, Qt::AlignCenter);
    column->addWidget(m_loadingView, 1);

    EmptyState::Options empty;
    empty.name = QStringLiteral("LivePageEmpty");
    empty.icon = AppIcons::material(QStringLiteral("web_asset_off"), colors.onSurfaceVariant, 64);
    empty.text = L("还没有 LivePage", "No LivePages yet");
    empty.textName = QStringLiteral("LivePageEmptyText");
    empty.buttonText = L("创建第一个 LivePage", "Create the first LivePage");
    empty.buttonName = QStringLiteral("LivePageCreateFirst");
    empty.buttonIcon = AppIcons::feather(QStringLiteral("plus"), colors.onPrimary);
    empty.onClick = [this] { fireAndForget(navigateToCreatePage(std::nullopt)); };
    m_empty = EmptyState::make(this, empty);
    column->addWidget(m_empty, 1);

    m_scroll = RowColumn::make(this, m_list, {12, 8, 12, 12}, 8, RowColumn::Bar::NoHorizontal);
    m_scroll->setObjectName(QStringLiteral("LivePageList"));
    // This stretch stays last for good: rebuild clears and inserts cards above it, which keeps a
    // short list at the top.
    m_list->addStretch(1);
    column->addWidget(m_scroll, 1);
    auto *refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // F5 reloads while the focus is on this page or one of its children, not when it is elsewhere
    // in the window.
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, [this] { fireAndForget(loadLivePages()); });

    // Ends in rebuild, so the bar, the loading view, the empty state and the list must all exist
    // by now.
    retranslate();
    // The spinner shows for at least one turn of the event loop.
    QMetaObject::invokeMethod(
        this, [this] { fireAndForget(loadLivePages()); }, Qt::QueuedConnection);
}

// Reads the pages and swaps them in. A failed read shows a message and leaves m_pages as it was,
// so the cards from the last good load stay. loaded() is emitted after success and failure alike,
// but not when the page has closed meanwhile.
QCoro::Task<> LivePageListPage::loadLivePages() {
    QPointer<LivePageListPage> self(this);
    m_loading = true;
    // With cards on screen nothing is redrawn yet; an empty page switches to the spinner.
    if (m_pages.isEmpty()) rebuild();
    try {
        LivePageManager manager(Preferences::instance());
        QList<LivePageConfig> pages = co_await manager.getAllLivePages();
        if (!self) co_return;
        // Replaced in one step after the wait, so a rebuild during the load still sees the
        // complete old list.
        m_pages = std::move(pages);
    } catch (const std::exception &e) {
        // The text passes through redactSecrets first, because it ends up on screen.
        if (self) ToastUtils::showError(L("加载失败: ", "Load failed: ") + redactSecrets(shownFailureText(e)));
    }
    if (!self) co_return;
    m_loading = false;
    rebuild();
    emit loaded();
}

void LivePageListPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void LivePageListPage::retranslate() {
    m_bar->setTitle(L("LivePage 管理", "LivePage Management"));
    // The button is not kept in a member, so it is found again by its object name; renaming it in
    // the constructor would leave the tooltip in the old language.
    if (auto *more = m_bar->findChild<QToolButton *>(QStringLiteral("LivePageMore")))
        more->setToolTip(L("更多", "More"));
    if (auto *text = m_empty->findChild<QLabel *>(QStringLiteral("LivePageEmptyText")))
        text->setText(L("还没有 LivePage", "No LivePages yet"));
    if (auto *first = m_empty->findChild<QPushButton *>(QStringLiteral("LivePageCreateFirst")))
        first->setText(L("创建第一个 LivePage", "Create the first LivePage"));
    rebuild();
}

void LivePageListPage::rebuild() {
    RowColumn::clearAboveStretch(m_list);
    // A reload keeps the cards it had on screen until the new list is there.
    const bool showSpinner = m_loading && m_pages.isEmpty();
    // With no pages this means the spinner during a load and the empty state afterwards, also when
    // the first load failed.
    RowColumn::showState(m_loadingView, m_empty, m_scroll, showSpinner, m_pages.isEmpty());
    // The rising index puts the cards in the order of m_pages, ahead of the stretch.
    int at = 0;
    for (const LivePageConfig &page : std::as_const(m_pages)) m_list->insertWidget(at++, buildCard(page));
}

// Builds one card and wraps it in a swipe row, which is what the list receives. Buttons, gestures
// and swipe lead to the same two actions, navigateToCreatePage and deleteLivePage.
QWidget *LivePageListPage::buildCard(const LivePageConfig &page) {
    const auto &colors = AppTheme::colors();
    // The callbacks keep this copy. The page argument refers into m_pages, which the next load
    // replaces while a dialog or editor may still be open.
    const QString id = page.id();
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("LivePageCard"));
    card->setProperty(kPageId, id);
    card->setFrameShape(QFrame::StyledPanel);
    card->setAutoFillBackground(true);
    card->setFocusPolicy(Qt::StrongFocus);
    card->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 8, 10);
    row->setSpacing(12);

    auto *lead = new QLabel(card);
    lead->setObjectName(QStringLiteral("LivePageCardIcon"));
    lead->setFixedWidth(44);
    lead->setAlignment(Qt::AlignCenter);
    const QString icon = page.icon().value_or(QString());
    // The page's own icon needs both the flag and a non-empty text; a page with showIcon on and an
    // empty icon still gets the general web symbol.
    if (page.showIcon() && !icon.isEmpty()) {
        lead->setTextFormat(Qt::PlainText);
        lead->setText(icon);
        lead->setStyleSheet(QStringLiteral("font-size: 24pt;"));
        // Records which of the two icons was chosen, so it can be read from the widget without
        // comparing pixmaps.
        lead->setProperty("generic", false);
    } else {
        lead->setPixmap(AppIcons::material(QStringLiteral("web"), colors.primary, 32).pixmap(32, 32));
        lead->setProperty("generic", true);
    }
    row->addWidget(lead, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = plainLabel(page.name(), card);
    name->setObjectName(QStringLiteral("LivePageCardName"));
    name->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12pt;"));
    texts->addWidget(name);
    auto *slug = plainLabel(QStringLiteral("slug: ") + page.slug(), card);
    slug->setObjectName(QStringLiteral("LivePageCardSlug"));
    texts->addWidget(slug);
    const QString note = page.note().value_or(QString());
    if (!note.isEmpty()) {
        auto *noteLabel = new ClampedLabel(note, 2, card);
        noteLabel->setObjectName(QStringLiteral("LivePageCardNote"));
        noteLabel->setStyleSheet(QStringLiteral("color: %1;").arg(colors.onSurfaceVariant.name()));
        texts->addWidget(noteLabel);
    }
    // The text column takes the spare width, which keeps the edit and delete buttons at the right
    // edge.
    row->addLayout(texts, 1);

    // Guards the callbacks below, which may start or resume after the page is gone.
    QPointer<LivePageListPage> self(this);
    const SwipeRow::Buttons buttons = SwipeRow::addEditDelete(
        card, row, QStringLiteral("LivePageCardEdit"), QStringLiteral("LivePageCardDelete"),
        [self, id] {
            if (self) fireAndForget(self->navigateToCreatePage(id));
        },
        [self, id] { fireAndForget(deleteById(self, id)); });
    RowGestures::revealOnHover(card, {buttons.edit, buttons.del});

    auto edit = [self, id] {
        if (self) fireAndForget(self->navigateToCreatePage(id));
    };
    // edit is passed twice, as the first and the last of the four handlers, with the card menu and
    // the deletion between them.
    RowGestures::install(card, this,
                         {edit,
                          [self, id](const QPoint &pos) {
                              if (self) self->showCardMenu(id, pos);
                          },
                          [self, id] { fireAndForget(deleteById(self, id)); }, edit});

    // The delete handler reports whether the page was really deleted, so a cancelled dialog or a
    // failed deletion yields false and the card is not treated as gone.
    auto *swipe = SwipeRow::editOrDelete(
        QStringLiteral("LivePageSwipeRow"), card, this,
        [self, id]() -> QCoro::Task<> {
            if (self) co_await self->navigateToCreatePage(id);
        },
        [self, id]() -> QCoro::Task<bool> {
            if (!self) co_return false;
            co_return co_await self->deleteLivePage(id);
        });
    return swipe;
}

// popup returns at once, so the menu lives on the heap and deletes itself on closing. The edit
// action may capture this directly, as the page is the connection's context and the link ends with
// it; the deletion waits on a dialog and therefore takes the guard.
void LivePageListPage::showCardMenu(const QString &id, const QPoint &globalPos) {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("LivePageCardMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<LivePageListPage> self(this);
    menu->addAction(AppIcons::feather(QStringLiteral("edit-2"), AppTheme::colors().onSurface), L("编辑", "Edit"), this,
                    [this, id] { fireAndForget(navigateToCreatePage(id)); });
    menu->addAction(AppIcons::feather(QStringLiteral("trash-2"), AppTheme::colors().error), L("删除", "Delete"), this,
                    [self, id] { fireAndForget(deleteById(self, id)); });
    menu->popup(globalPos);
}

void LivePageListPage::showMenu() {
    const auto &colors = AppTheme::colors();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("LivePageMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *create = menu->addAction(AppIcons::feather(QStringLiteral("plus"), colors.onSurface),
                                      L("创建 LivePage", "Create LivePage"), this,
                                      [this] { fireAndForget(navigateToCreatePage(std::nullopt)); });
    // The data is a key that stays the same in both languages, unlike the action's text.
    create->setData(QStringLiteral("create"));
    QAction *import = menu->addAction(AppIcons::feather(QStringLiteral("upload"), colors.onSurface),
                                      L("导入 LivePage", "Import LivePage"), this,
                                      [this] { fireAndForget(importLivePage()); });
    import->setData(QStringLiteral("import"));
    QAction *settings = menu->addAction(AppIcons::feather(QStringLiteral("settings"), colors.onSurface),
                                        L("设置", "Settings"), this, [this] { fireAndForget(navigateToApiSettings()); });
    settings->setData(QStringLiteral("api_settings"));
    menu->addSeparator();
    QAction *refresh = menu->addAction(AppIcons::feather(QStringLiteral("refresh-cw"), colors.onSurface),
                                       L("刷新", "Refresh"), this, [this] { fireAndForget(loadLivePages()); });
    refresh->setData(QStringLiteral("refresh"));
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    QWidget *anchor = m_bar->findChild<QToolButton *>(QStringLiteral("LivePageMore"));
    // Takes the button's lower right corner, or the page's upper right corner if the button is not
    // found.
    const QPoint at = anchor ? anchor->mapToGlobal(QPoint(anchor->width(), anchor->height()))
                             : mapToGlobal(QPoint(width(), 0));
    // Lines up the right edges: with the corner at x = 400 and a menu 160 wide, the menu starts at
    // 240.
    menu->popup(QPoint(at.x() - menu->sizeHint().width(), at.y()));
}

// Opens the editor, empty for nullopt or on the stored page for an id, and resumes when that
// screen closes.
QCoro::Task<> LivePageListPage::navigateToCreatePage(std::optional<QString> id) {
    QPointer<LivePageListPage> self(this);
    // The flag is shared because the editor's callback and this coroutine have separate lifetimes;
    // neither may hold a reference into the other.
    auto saved = std::make_shared<bool>(false);
    co_await ScreenHost::show(this, new LivePageAiCreatePage(id, [saved] { *saved = true; }),
                              QStringLiteral("/livepage_editor"));
    // Leaving the editor without saving changes nothing in storage, so the reload is skipped.
    if (self && *saved) co_await loadLivePages();
}

QCoro::Task<> LivePageListPage::navigateToApiSettings() {
    QPointer<LivePageListPage> self(this);
    auto saved = std::make_shared<bool>(false);
    co_await ScreenHost::show(this, new LivePageSettingsPage([saved] { *saved = true; }),
                              QStringLiteral("/livepage_settings"));
    if (self && *saved) co_await loadLivePages();
}

// Asks for the typed word, deletes and tells the caller whether the page is gone. The id is taken
// by value, because the caller's string may not last through the dialog and the storage call.
QCoro::Task<bool> LivePageListPage::deleteLivePage(QString id) {
    QPointer<LivePageListPage> self(this);
    TypedConfirmDialog::Options o = TypedConfirmDialog::words(
        QStringLiteral("LivePageDeleteDialog"), L("确认删除", "Confirm Delete"),
        {L("请输入delete", "Please enter delete")}, QStringLiteral("delete"), QStringLiteral("delete"),
        L("确认词不正确", "Incorrect confirm word"), L("删除", "Delete"));
    // Spaces around the word do not count, so " delete " is accepted.
    o.trimmed = true;
    o.destructiveYes = true;
    const bool yes = co_await TypedConfirmDialog::ask(this, o);
    // A cancelled dialog, or a page closed while it was open, ends here before storage is touched.
    if (!yes || !self) co_return false;
    LivePageManager manager(Preferences::instance());
    const bool deleted = co_await manager.deleteLivePage(id);
    // The deletion has already run, so its result is still returned; only the messages and the
    // list update are dropped.
    if (!self) co_return deleted;
    if (!deleted) {
        ToastUtils::showError(L("删除失败", "Delete failed"));
        co_return false;
    }
    ToastUtils::showInfo(L("删除成功", "Delete success"));
    // Taken out right away, so that a rebuild before the reload, for example on a language change,
    // does not bring the card back.
    m_pages.removeIf([&id](const LivePageConfig &p) { return p.id() == id; });
    // The dismissed card slides out first; the list reloads after it.
    QMetaObject::invokeMethod(
        this, [this] { fireAndForget(loadLivePages()); }, Qt::QueuedConnection);
    co_return true;
}

// Runs in a fixed order: pick a file, read and check it, look up the slug, ask before an
// overwrite, store, reload. Nothing is written until the checks have passed and any question has
// been answered.
QCoro::Task<> LivePageListPage::importLivePage() {
    QPointer<LivePageListPage> self(this);
    const QStringList picked = FilePicker::instance().openFiles(this, L("导入 LivePage", "Import LivePage"),
                                                                QStringLiteral("JSON (*.json)"), false);
    // A cancelled picker gives no path and ends quietly.
    if (picked.isEmpty() || picked.first().isEmpty()) co_return;
    const QString failedPrefix = L("导入失败: ", "Import failed: ");
    // Declared outside the try block because the switch below needs it; open, size and parse
    // failures that throw share one message.
    LivePageImport::Read read;
    try {
        read = LivePageImport::read(readImportFile(picked.first()));
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(failedPrefix + QString::fromUtf8(e.what()));
        co_return;
    }
    // Each problem shows its own message and ends the import; None alone goes on to the storage
    // part.
    switch (read.problem) {
    case LivePageImport::Problem::NotObject: ToastUtils::showError(QStringLiteral("文件格式错误")); co_return;
    case LivePageImport::Problem::MissingFields:
        ToastUtils::showError(QStringLiteral("缺少必要字段 (name, slug, htmlCode)"));
        co_return;
    case LivePageImport::Problem::BadSlug: ToastUtils::showWarning(kSlugRule); co_return;
    case LivePageImport::Problem::Failed: ToastUtils::showError(failedPrefix + read.error); co_return;
    case LivePageImport::Problem::None: break;
    }
    const LivePageImport::Values v = read.values;
    LivePageManager manager(Preferences::instance());
    const bool available = co_await manager.isSlugAvailable(v.slug);
    std::optional<LivePageConfig> existing;
    // A free slug is stored even when the page closed meanwhile; an overwrite needs its answer.
    if (!available) {
        if (!self) co_return;
        const bool overwrite = co_await DialogAwait::ask(
            this, QStringLiteral("LivePageOverwriteDialog"), L("LivePage 已存在", "LivePage already exists"),
            QStringLiteral("Slug \"") + v.slug + L("\" 已存在，是否覆盖？", "\" already exists. Overwrite?"),
            L("取消", "Cancel"), L("覆盖", "Overwrite"));
        if (!overwrite || !self) co_return;
        // Looked up after the answer, since the list may have changed while the dialog was open.
        // If the slug has no owner by then, existing stays empty and the import is stored as a new
        // page.
        existing = LivePageManager::findBySlug(co_await manager.getAllLivePages(), v.slug);
    }
    bool stored = false;
    if (existing) {
        // The overwritten page keeps its id; both times become the import time.
        const QDateTime now = Clock::now();
        stored = co_await manager.updateLivePage(LivePageConfig(existing->id(), v.name, v.slug, v.icon, v.showIcon,
                                                                v.htmlCode, v.dataDefine, v.dataDemo, v.note, now, now));
    } else {
        // The argument order differs from the constructor above: htmlCode comes before icon, and
        // showIcon is last. No id or times are passed for a new page.
        stored = co_await manager.createLivePage(v.name, v.slug, v.htmlCode, v.icon, v.dataDefine, v.dataDemo, v.note,
                                                 v.showIcon);
    }
    // The page is closed, so the outcome is not announced and there is no list to refresh.
    if (!self) co_return;
    if (!stored) {
        ToastUtils::showError(L("导入失败", "Import Failed"));
        co_return;
    }
    ToastUtils::showInfo(L("导入成功", "Import Success"));
    // The new or overwritten card appears through this reload; m_pages is not edited here.
    fireAndForget(loadLivePages());
}
