// The reader of one story.
#include "pages/stories/StoryDetailPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/stories/StoryGenerationDialog.h"
#include "pages/stories/StoryMainButton.h"
#include "pages/stories/StoryTalkDialogs.h"
#include "pages/stories/StoryTalkView.h"
#include "platform/Clipboard.h"
#include "services/stories/StoryContinuation.h"
#include "services/stories/StoryReaderSession.h"
#include "services/stories/StoryRewrite.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using Session = StoryReaderSession;
using D = StoryDocument;

// The static inside the function is built on first use and shared by every reader page. It stays
// empty until the setter assigns through this reference, and an empty function is what disables
// the menu entry. The next two accessors work the same way.
StoryDetailPage::SettingsOpener &settingsOpener() {
    static StoryDetailPage::SettingsOpener value;
    return value;
}
StoryDetailPage::EntryAction &exporter() {
    static StoryDetailPage::EntryAction value;
    return value;
}
StoryDetailPage::EntryAction &thinkingLogOpener() {
    static StoryDetailPage::EntryAction value;
    return value;
}

// The labels are functions rather than constants, so each call asks L again and refreshMenu picks
// up a changed language.
QString settingsLabel() { return L("故事设置", "Story settings"); }
QString shareLabel() { return L("分享故事", "Share story"); }
QString thinkingLogLabel() { return L("推理日志", "Thinking log"); }
QString notAvailable(const QString &entry) { return entry + L("：暂不可用", ": not available yet"); }

StoryMainButton::Mode modeOf(Session::ButtonState state) {
    switch (state) {
    case Session::ButtonState::Generating: return StoryMainButton::Mode::Generating;
    case Session::ButtonState::Rewriting: return StoryMainButton::Mode::Rewriting;
    case Session::ButtonState::Reading: return StoryMainButton::Mode::Reading;
    case Session::ButtonState::AtEnd: return StoryMainButton::Mode::AtEnd;
    }
    // Reached only by a value outside the four cases; the button then falls back to its reading
    // look.
    return StoryMainButton::Mode::Reading;
}

// Both casts are unchecked. They hold because buildRow is the list's source of rows and wraps a
// StoryTalkView in a SwipeRow each time; a different kind of row would need another way in.
StoryTalkView *viewOf(QWidget *row) { return static_cast<StoryTalkView *>(static_cast<SwipeRow *>(row)->content()); }

} // namespace

void StoryDetailPage::setSettingsOpener(SettingsOpener opener) { settingsOpener() = std::move(opener); }
void StoryDetailPage::setExporter(EntryAction action) { exporter() = std::move(action); }
void StoryDetailPage::setThinkingLogOpener(EntryAction opener) { thinkingLogOpener() = std::move(opener); }

// Returns null, with no page made, when the context has no navigator or the entry is empty. The
// constructor dereferences the entry, so this check has to come first.
StoryDetailPage *StoryDetailPage::open(QWidget *context, StoryEntry entry) {
    AppNavigator *nav = AppNavigator::of(context);
    if (!nav || !entry) return nullptr;
    auto *page = new StoryDetailPage(std::move(entry));
    nav->push(page, QStringLiteral("/story_detail"));
    return page;
}

// Builds one of two pages. If the document passes the check, a session and the reader are made;
// otherwise m_session, m_list, m_button and m_menu stay null, which is why the handlers that can
// still run on a damaged story test one of them first.
StoryDetailPage::StoryDetailPage(StoryEntry entry, QWidget *parent) : QWidget(parent), m_entry(std::move(entry)) {
    setObjectName(QStringLiteral("StoryDetailPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildBar();
    column->addWidget(m_bar);
    StoryDocument::Checked checked = StoryDocument::checkEntry(*m_entry);
    if (!checked.document) {
        buildDamaged(checked.error);
        return;
    }
    // The session is shared because the generation and rewrite coroutines hold their own reference
    // and may outlive the page.
    m_session = std::make_shared<Session>(m_entry, std::move(*checked.document));
    buildReader();
}

StoryDetailPage::~StoryDetailPage() {
    // A generation still running keeps the session; it no longer reaches this page.
    if (!m_session) return;
    // Disconnecting comes before the flush, so nothing the session emits from here on can run a
    // handler on a page that is being destroyed.
    m_session->disconnect(this);
    m_session->flushProgress();
    // Going back to the list and opening the story again is common: the next opening need
    // not read the whole text once more.
    // A session no generation holds ends with the page: its document moves rather than copies.
    StoryDocument::keepForReopening(*m_entry, m_session.use_count() == 1 ? m_session->releaseDocument()
                                                                         : Json(m_session->document()));
}

// The title is set here because refreshState, which sets it for a readable story, returns at once
// without a session.
void StoryDetailPage::buildDamaged(const QString &reason) {
    m_bar->setTitle(L("未命名故事", "Unnamed Story"));
    auto *label = new QLabel(this);
    label->setObjectName(QStringLiteral("StoryDamagedView"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setMargin(32);
    label->setText(L("该故事的数据已损坏，无法显示", "This story cannot be shown: its data is damaged") +
                   QStringLiteral("\n\n") + reason);
    // The cast relies on the constructor having installed a QVBoxLayout before calling this.
    static_cast<QVBoxLayout *>(layout())->addWidget(label, 1);
}

void StoryDetailPage::buildReader() {
    buildMenu();
    m_list = new LazyRowList(this);
    m_list->setObjectName(QStringLiteral("StoryTalkList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setPrefetch(true);
    LazyRowList::Source source;
    // The list reads its count and keys from the page's own vectors, not from the session. Those
    // vectors must therefore be up to date before the list is told of a change.
    source.count = [this] { return int(m_rowKeys.size()); };
    source.key = [this](int i) { return m_rowKeys[std::size_t(i)]; };
    source.revision = [this](int i) { return revisionAt(i); };
    source.build = [this](int i) { return buildRow(i); };
    source.update = [this](QWidget *row, int i) { updateRow(row, i); };
    // A row scrolled out of use is refilled for another talk. That works because the row's
    // callbacks ask the view for its current key when they run instead of remembering the key it
    // was built with.
    source.recycle = [this](QWidget *row, int i) {
        updateRow(row, i);
        return true;
    };
    m_list->setSource(std::move(source));
    auto *column = static_cast<QVBoxLayout *>(layout());
    column->addWidget(m_list, 1);
    m_button = new StoryMainButton(this);
    auto *buttonBox = new QWidget(this);
    auto *buttonRow = new QVBoxLayout(buttonBox);
    buttonRow->setContentsMargins(16, 16, 16, 16);
    buttonRow->addWidget(m_button);
    column->addWidget(buttonBox);
    connect(m_button, &StoryMainButton::pressed, this, &StoryDetailPage::onMainPressed);
    connect(m_button, &StoryMainButton::longPressed, this, &StoryDetailPage::onMainLongPressed);

    Session *s = m_session.get();
    // With three rows shown, index 3 is the next talk and is appended; any other index means the
    // vectors no longer line up with the session, so they are rebuilt. Both paths end by scrolling
    // to the new talk.
    connect(s, &Session::revealed, this, [this](int index) {
        if (index == int(m_talkKeys.size())) {
            const QString key = D::talkKey(m_session->talks()[std::size_t(index)]);
            m_talkKeys.push_back(key);
            // The count before the increment decides the row key: the first use gives 0 and keeps
            // the plain key, the second gives 1 and appends the character U+0001 and "1".
            // rebuildKeys must use the same scheme, or rows would change identity on a rebuild.
            const int uses = m_keyUses[key]++;
            m_rowKeys.push_back(uses ? key + QChar(1) + QString::number(uses) : key);
            // One row more at the end: the list pays for that row alone.
            m_list->rowsAppended();
        } else {
            rebuildKeys();
            m_list->reload();
        }
        m_list->scrollToEnd(true, 300);
    });
    connect(s, &Session::displayedReset, this, [this] {
        rebuildKeys();
        m_list->reload();
    });
    connect(s, &Session::talkChanged, this, [this](int index) {
        const QString key = D::talkKey(m_session->talks()[std::size_t(index)]);
        // Only a shown talk whose key is unchanged can be redrawn in place. A changed key, or an
        // index beyond the shown talks, makes the key vectors stale, so they are rebuilt.
        if (index < int(m_talkKeys.size()) && m_talkKeys[std::size_t(index)] == key) {
            // The bump must precede rowChanged, so that the row's revision already differs when
            // the list looks at it.
            bump(key);
            m_list->rowChanged(index);
        } else {
            rebuildKeys();
            m_list->reload();
        }
    });
    connect(s, &Session::stateChanged, this, &StoryDetailPage::refreshState);
    connect(s, &Session::notice, this, [](Session::Notice kind, const QString &text) {
        switch (kind) {
        case Session::Notice::Info: ToastUtils::showInfo(text); break;
        case Session::Notice::Warning: ToastUtils::showWarning(text); break;
        case Session::Notice::Error: ToastUtils::showError(text); break;
        }
    });
    // The keys are filled before the first load, because the list would otherwise count zero rows.
    rebuildKeys();
    m_list->reloadAtEnd();
    refreshState();
    m_button->setFocus();
    // The AI service is prepared after the first frame; reading does not wait for it.
    QMetaObject::invokeMethod(
        this, [session = m_session] { fireAndForget(session->initialize()); }, Qt::QueuedConnection);
}

void StoryDetailPage::buildBar() {
    m_bar = new PageBar(this);
    m_bar->titleLabel()->setObjectName(QStringLiteral("StoryTitle"));
    // Over a gradient from nearly opaque black to transparent.
    m_bar->setAttribute(Qt::WA_StyledBackground);
    // The selector limits the gradient to the widget named AppBar, so the title and buttons inside
    // it do not each paint their own.
    m_bar->setStyleSheet(QStringLiteral("#AppBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                                        "stop:0 rgba(0,0,0,230), stop:1 rgba(0,0,0,0)); }"));
}

// The actions are created without text. refreshMenu fills them by position, so the order of the
// add calls must match its entries array: settings, share, thinking log.
void StoryDetailPage::buildMenu() {
    m_menuButton = m_bar->addAction(QStringLiteral("StoryMenuButton"), QStringLiteral("more-vertical"));
    m_menu = new QMenu(this);
    m_menu->setToolTipsVisible(true);
    const auto add = [this](const char *name, std::function<void()> run) {
        QAction *a = m_menu->addAction(QString());
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, std::move(run));
    };
    add("StorySettingsAction", [this] {
        if (!settingsOpener()) return;
        // Pending progress is flushed before the shared entry is handed on, since the receiver
        // works from that entry. The other two actions do the same.
        m_session->flushProgress();
        QPointer<StoryDetailPage> guard(this);
        SettingsRequest request;
        request.context = this;
        request.entry = m_entry;
        request.meta = D::meta(m_session->document());
        // The settings page may outlive this one, so both callbacks go through the guarded pointer
        // and do nothing after the reader is deleted.
        request.restart = [guard] {
            if (guard) guard->restartStory();
        };
        request.saved = [guard] {
            if (guard) guard->takeOverSaved();
        };
        settingsOpener()(request);
    });
    add("StoryShareAction", [this] {
        if (!exporter()) return;
        m_session->flushProgress();
        exporter()(this, m_entry);
    });
    add("StoryThinkingLogAction", [this] {
        if (!thinkingLogOpener()) return;
        m_session->flushProgress();
        thinkingLogOpener()(this, m_entry);
    });
    // An opener may be registered or cleared after the page was built, so the enabled states are
    // read afresh each time the menu shows.
    connect(m_menu, &QMenu::aboutToShow, this, &StoryDetailPage::refreshMenu);
    connect(m_menuButton, &QToolButton::clicked, this, [this] {
        // Refreshed before the position is worked out, because the menu's width depends on its
        // current texts.
        refreshMenu();
        // Aligns the right edges of menu and button: a button 40 wide and a menu 160 wide give an
        // x offset of -120. The menu opens 50 pixels below the button's top.
        m_menu->popup(m_menuButton->mapToGlobal(QPoint(m_menuButton->width() - m_menu->sizeHint().width(), 50)));
    });
    refreshMenu();
}

void StoryDetailPage::refreshMenu() {
    if (!m_menu) return;
    m_menuButton->setToolTip(L("更多", "More"));
    const QList<QAction *> actions = m_menu->actions();
    const std::pair<QString, bool> entries[] = {{settingsLabel(), bool(settingsOpener())},
                                                {shareLabel(), bool(exporter())},
                                                {thinkingLogLabel(), bool(thinkingLogOpener())}};
    // The bound of 3 is the length of entries; a fourth action needs a fourth entry as well, or it
    // stays without text.
    for (int i = 0; i < actions.size() && i < 3; ++i) {
        actions[i]->setText(entries[i].first);
        actions[i]->setEnabled(entries[i].second);
        actions[i]->setToolTip(entries[i].second ? entries[i].first : notAvailable(entries[i].first));
    }
}

void StoryDetailPage::refreshState() {
    if (!m_session) return;
    m_bar->setTitle(m_session->title());
    m_button->setState(modeOf(m_session->buttonState()), m_session->subtitle(), m_session->progressText());
    // Talks that became locked or free by a rewrite redraw (no swipe while locked).
    if (!m_session->hasGeneratingKeys() && m_lockedKeys.isEmpty()) return;
    // Collects each generating key once, in the order shown, so that comparing with the previous
    // list tells whether anything changed.
    QStringList locked;
    for (const QString &key : m_talkKeys)
        if (m_session->isKeyGenerating(key) && !locked.contains(key)) locked << key;
    if (locked == m_lockedKeys) return;
    // Old and new keys are both bumped, so that freed rows get their swipe back and newly locked
    // ones lose it. Going from A, B to B, C bumps A and C once and B twice; the extra step only
    // costs a redraw. m_lockedKeys must be replaced after the old keys are bumped.
    for (const QString &key : std::as_const(m_lockedKeys)) bump(key);
    for (const QString &key : std::as_const(locked)) bump(key);
    m_lockedKeys = locked;
    m_list->reload();
}

// Derives the three key containers from the session again. m_bumps and m_menuVisible are left
// alone, so revisions keep rising and an open action row stays open across a rebuild.
void StoryDetailPage::rebuildKeys() {
    m_talkKeys.clear();
    m_rowKeys.clear();
    m_keyUses.clear();
    const Json &talks = m_session->talks();
    // The read position serves as the number of talks shown and is capped by the talks that exist:
    // position 5 with 3 talks shows 3.
    const int shown = std::min(m_session->lastReadIndex(), int(talks.size()));
    m_talkKeys.reserve(std::size_t(shown));
    m_rowKeys.reserve(std::size_t(shown));
    m_keyUses.reserve(shown);
    for (int i = 0; i < shown; ++i) {
        const QString key = D::talkKey(talks[std::size_t(i)]);
        m_talkKeys.push_back(key);
        // Talks with the keys a, b, a get the row keys a, b and a followed by U+0001 and "1",
        // while m_talkKeys keeps the plain a twice.
        const int uses = m_keyUses[key]++;
        m_rowKeys.push_back(uses ? key + QChar(1) + QString::number(uses) : key);
    }
}

void StoryDetailPage::bump(const QString &key) { ++m_bumps[key]; }

// The epoch fills the upper 32 bits and the key's bumps the lower ones. Epoch 1 with two bumps
// gives 4294967299; raising the epoch to 2 changes the revision of every row at once. Bumps count
// per talk key, so rows sharing a key redraw together.
quint64 StoryDetailPage::revisionAt(int index) const {
    return (m_epoch << 32) + m_bumps.value(m_talkKeys[std::size_t(index)]) + 1;
}

StoryTalkLook StoryDetailPage::lookAt(int index) const {
    const Json &doc = m_session->document();
    const Json &talk = m_session->talks()[std::size_t(index)];
    // The role cache is valid for one epoch only. Its own epoch starts at 0 and m_epoch at 1, so
    // the first call also passes through here.
    if (m_roleLooksEpoch != m_epoch) {
        m_roleLooks.clear();
        m_roleLooksEpoch = m_epoch;
    }
    StoryTalkLook look;
    look.key = m_talkKeys[std::size_t(index)];
    look.text = D::textAt(talk, "text");
    look.aside = D::isAside(talk);
    if (!look.aside) {
        // A talk without role_id is looked up with a null value and shares one cache slot with
        // other such talks.
        const Json roleId = talk.contains("role_id") ? talk.at("role_id") : Json();
        const QString cacheKey = dumpJson(roleId);
        auto it = m_roleLooks.constFind(cacheKey);
        if (it == m_roleLooks.constEnd()) {
            // A role's picture may be a large inline text: converted once, not for every row.
            RoleLook r;
            const Json *role = D::roleById(doc, roleId);
            // A role that is not found is cached too, under the placeholder name, and stays so
            // until the epoch moves on.
            r.name = role ? D::textAt(*role, "name") : D::unknownRole();
            r.avatar = role ? D::textAt(*role, "base64") : QString();
            r.isMain = role && D::isMain(*role);
            it = m_roleLooks.insert(cacheKey, r);
        }
        look.roleName = it->name;
        look.avatar = it->avatar;
        look.isMain = it->isMain;
    }
    look.menuOpen = m_menuVisible.value(look.key);
    return look;
}

QWidget *StoryDetailPage::buildRow(int index) {
    auto *view = new StoryTalkView;
    connect(view, &StoryTalkView::tapped, this, &StoryDetailPage::toggleMenu);
    connect(view, &StoryTalkView::copyRequested, this, &StoryDetailPage::copyTalk);
    connect(view, &StoryTalkView::rewriteSentenceRequested, this, &StoryDetailPage::rewriteSentence);
    connect(view, &StoryTalkView::rewriteSubsequentRequested, this, &StoryDetailPage::rewriteSubsequent);
    connect(view, &StoryTalkView::menuRequested, this, &StoryDetailPage::showTalkMenu);
    // Towards the start: edit, and the row springs back; towards the end: the confirmation,
    // and on yes the row slides out and the talk goes.
    QPointer<StoryDetailPage> guard(this);
    // Both callbacks hold a guarded page pointer and read the key from the view when they run,
    // since the row may by then show another talk.
    SwipeRow *row = SwipeRow::editOrDelete(
        view,
        [guard, view] {
            if (guard) guard->editTalk(view->look().key);
        },
        [guard, view]() -> QCoro::Task<bool> {
            // Answering false keeps the row in place when the page is already gone.
            if (!guard) co_return false;
            co_return co_await askDelete(guard, guard->textOf(view->look().key));
        },
        m_list->viewport());
    row->setOnDismissed([this, view](SwipeRow::Direction direction) {
        if (direction != SwipeRow::Direction::StartToEnd) return;
        // The list drops the row widget: not inside its own callback.
        const QString key = view->look().key;
        // The key is copied out first because the view may be gone or refilled when the timer
        // fires. With the page as context, the call is dropped if the page is deleted before then.
        QTimer::singleShot(0, this, [this, key] { m_session->deleteTalk(key); });
    });
    updateRow(row, index);
    return row;
}

void StoryDetailPage::updateRow(QWidget *row, int index) {
    StoryTalkView *view = viewOf(row);
    const StoryTalkLook look = lookAt(index);
    // The second argument is true when the view already shows this talk. It is compared before
    // setLook replaces the old look, so a fresh or recycled row normally gives false.
    view->setLook(look, view->look().key == look.key);
    const bool locked = m_session->isKeyGenerating(look.key);
    // A talk being generated can be neither edited nor deleted by swipe; refreshState redraws the
    // row when that ends.
    static_cast<SwipeRow *>(row)->setEnabledDirections(!locked, !locked);
}

// The parameters are taken by value because they must live in the coroutine's frame while the
// dialog is open.
QCoro::Task<bool> StoryDetailPage::askDelete(QPointer<StoryDetailPage> guard, QString text) {
    const bool yes = co_await DialogAwait::ask(
        guard, QStringLiteral("StoryDeleteConfirm"), L("确认删除", "Confirm Delete"),
        L("确定要删除这条对话吗？", "Are you sure you want to delete this message?") + QStringLiteral("\n\n\"") + text +
            QStringLiteral("\""),
        L("取消", "Cancel"), L("确定", "Confirm"));
    // The page may have closed during the dialog, so the guard is tested again; callers may use it
    // without a check after true.
    co_return yes &&guard;
}

QString StoryDetailPage::textOf(const QString &key) const {
    const int index = D::indexOfKey(m_session->document(), key);
    return index < 0 ? QString() : D::textAt(m_session->talks()[std::size_t(index)], "text");
}

// Serves the button and the keyboard alike. While generating or rewriting neither branch applies,
// so the press is ignored.
void StoryDetailPage::onMainPressed() {
    if (!m_session || m_button->isBusy()) return;
    if (m_session->buttonState() == Session::ButtonState::Reading) m_session->showNextTalk();
    else if (m_session->buttonState() == Session::ButtonState::AtEnd)
        fireAndForget(StoryContinuation::generateStoryEndingDirect(m_session));
}

void StoryDetailPage::onMainLongPressed() {
    if (!m_session || m_session->buttonState() != Session::ButtonState::AtEnd) return;
    QPointer<StoryDetailPage> guard(this);
    std::shared_ptr<Session> session = m_session;
    // The lambda captures nothing and takes its data as parameters. The closure is a temporary
    // that dies at the end of this statement, while parameters are kept in the coroutine's frame;
    // captures would dangle after the first co_await.
    fireAndForget([](QPointer<StoryDetailPage> guard, std::shared_ptr<Session> session) -> QCoro::Task<> {
        const auto choice = co_await StoryGenerationDialog::ask(
            guard, StoryGenerationDialog::Kind::Continue, session->lastGenerateCount(), session->lastSelectedRoles(),
            D::roles(session->document()));
        if (!choice || !guard) co_return;
        session->saveCustomSettings(choice->count, choice->roleIds);
        // From here the coroutine uses the session alone, so the generation can go on after the
        // page is closed.
        co_await StoryContinuation::generateCustomStoryEnding(session, choice->count, choice->requirement,
                                                              choice->roleIds);
    }(guard, session));
}

void StoryDetailPage::toggleMenu(const QString &key) {
    if (m_session->isKeyGenerating(key)) {
        ToastUtils::showInfo(L("正在生成中，请稍等...", "Generating, please wait..."));
        return;
    }
    // At most one talk has its action row open, so the others are closed and bumped before this
    // one is flipped.
    for (auto it = m_menuVisible.begin(); it != m_menuVisible.end(); ++it) {
        if (it.key() == key || !it.value()) continue;
        it.value() = false;
        bump(it.key());
    }
    // A key not yet in the map counts as closed, so the first tap opens it.
    m_menuVisible[key] = !m_menuVisible.value(key);
    bump(key);
    m_list->reload();
}

void StoryDetailPage::copyTalk(const QString &key) {
    Clipboard::instance().setText(textOf(key));
    ToastUtils::showInfo(L("已复制到剪贴板", "Copy to clipboard success"));
    // Copying comes from the open action row, so the toggle closes it. The context menu's copy
    // leaves this out, because there it could open a closed row.
    toggleMenu(key);
}

void StoryDetailPage::editTalk(const QString &key) {
    fireAndForget([](QPointer<StoryDetailPage> guard, QString key, QString text) -> QCoro::Task<> {
        const std::optional<QString> edited = co_await StoryTalkDialogs::editText(guard, text);
        if (!edited || !guard) co_return;
        // Using m_session through the guard is fine here: it was tested after the dialog, and rows
        // exist only on a page with a session.
        guard->m_session->updateTalkText(key, *edited);
    }(QPointer<StoryDetailPage>(this), key, textOf(key)));
}

void StoryDetailPage::rewriteSentence(const QString &key) {
    // Closes the action row before the dialog opens; the check keeps a call from the context menu
    // from opening a closed one.
    if (m_menuVisible.value(key)) toggleMenu(key);
    std::shared_ptr<Session> session = m_session;
    fireAndForget([](QPointer<StoryDetailPage> guard, std::shared_ptr<Session> session, QString key,
                     QString text) -> QCoro::Task<> {
        const std::optional<QString> requirement = co_await StoryTalkDialogs::rewriteSentence(guard, text);
        if (!requirement || !guard) co_return;
        co_await StoryRewrite::single(session, key, *requirement);
    }(QPointer<StoryDetailPage>(this), session, key, textOf(key)));
}

void StoryDetailPage::rewriteSubsequent(const QString &key) {
    if (m_menuVisible.value(key)) toggleMenu(key);
    // The session is held separately from the page: the guard decides whether the rewrite starts,
    // and the session then carries it to its end.
    std::shared_ptr<Session> session = m_session;
    fireAndForget([](QPointer<StoryDetailPage> guard, std::shared_ptr<Session> session, QString key) -> QCoro::Task<> {
        const auto choice = co_await StoryGenerationDialog::ask(
            guard, StoryGenerationDialog::Kind::RewriteSubsequent, session->lastGenerateCount(),
            session->lastSelectedRoles(), D::roles(session->document()));
        if (!choice || !guard) co_return;
        session->saveCustomSettings(choice->count, choice->roleIds);
        co_await StoryRewrite::subsequent(session, key, choice->count, choice->requirement, choice->roleIds);
    }(QPointer<StoryDetailPage>(this), session, key));
}

void StoryDetailPage::showTalkMenu(const QString &key, const QPoint &globalPos) {
    if (m_session->isKeyGenerating(key)) {
        ToastUtils::showInfo(L("正在生成中，请稍等...", "Generating, please wait..."));
        return;
    }
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("StoryTalkMenu"));
    // A new menu is made for each request, so it deletes itself on closing instead of piling up as
    // a child of the page.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Capturing by reference is enough because add runs only within this function; the actions
    // themselves capture the key by value, as they run later.
    const auto add = [&](const char *name, const QString &text, std::function<void()> run) {
        QAction *a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, std::move(run));
    };
    add("StoryTalkCopy", L("复制", "Copy"), [this, key] {
        Clipboard::instance().setText(textOf(key));
        ToastUtils::showInfo(L("已复制到剪贴板", "Copy to clipboard success"));
    });
    add("StoryTalkEdit", L("编辑", "Edit"), [this, key] { editTalk(key); });
    add("StoryTalkDelete", L("删除", "Delete"), [this, key] {
        fireAndForget([](QPointer<StoryDetailPage> guard, QString key, QString text) -> QCoro::Task<> {
            const bool yes = co_await askDelete(guard, text);
            // No guard test is needed, since askDelete returns true only while the page exists.
            if (yes) guard->m_session->deleteTalk(key);
        }(QPointer<StoryDetailPage>(this), key, textOf(key)));
    });
    menu->addSeparator();
    add("StoryTalkRewriteSentence", L("重写本句", "Rewrite sentence"), [this, key] { rewriteSentence(key); });
    add("StoryTalkRewriteSubsequent", L("重写后续", "Rewrite subsequent"), [this, key] { rewriteSubsequent(key); });
    menu->popup(globalPos);
}

void StoryDetailPage::restartStory() {
    if (m_session) m_session->restartStory();
}

void StoryDetailPage::takeOverSaved() {
    if (!m_session) return;
    // The epoch rises before the session takes over, so that any redraw it sets off sees new
    // revisions and a fresh role cache, as names and pictures may have changed.
    ++m_epoch;
    m_session->takeOverSaved();
}

void StoryDetailPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange && m_session) {
        // Rows hold translated text, including the cached placeholder for an unknown role, so all
        // of them must count as changed before the reload.
        ++m_epoch;
        refreshMenu();
        refreshState();
        m_list->reload();
    }
    QWidget::changeEvent(event);
}

void StoryDetailPage::keyPressEvent(QKeyEvent *event) {
    const int k = event->key();
    // The button is null for a damaged story. Auto-repeat is left out, so holding a key reveals
    // one talk rather than running through the story.
    if (m_button && (k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter) && !event->isAutoRepeat()) {
        onMainPressed();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
