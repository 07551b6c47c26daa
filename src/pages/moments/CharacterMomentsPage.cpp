/*
 * Shows one role's moments as a lazily built list under a title bar, and turns taps in rows, menus
 * and dialogs into writes through the controller's manager. State flows one way: the controller
 * signals a change, rebuildRows() lists the rows afresh, and the list compares each row's key and
 * revision to decide what has to be built or updated through buildRow() and updateRow(). Moment
 * rows hold only an index into the controller's list, so m_rows has to be rebuilt as soon as that
 * list changes. Actions are coroutines that may outlive the page, which is why they hold a
 * QPointer to it and test that after waiting.
 */
#include "pages/moments/CharacterMomentsPage.h"

#include "core/Deployment.h"
#include "core/FireAndForget.h"
#include "core/SafePath.h"
#include "l10n/L.h"
#include "pages/moments/CommentActionDialog.h"
#include "pages/moments/ImageSelectorDialog.h"
#include "pages/moments/MomentImageViewer.h"
#include "pages/moments/MomentItem.h"
#include "pages/moments/MomentsHeader.h"
#include "pages/moments/MomentsSettingsPage.h"
#include "pages/moments/MomentsUi.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "platform/Timers.h"
#include "services/database/Sqlite.h"
#include "services/moments/MomentsManager.h"
#include "services/storage/StorageService.h"
#include "utils/files/FileNameUtils.h"
#include "widgets/capture/ShareCapture.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/dialogs/ThinkingLogPage.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/logo/AppLogo.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/progress/Spinner.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/share/ShareUtils.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

namespace {

using MomentsUi::textOf;

QString what(const std::exception &e) { return shownFailureText(e); }

// One string for the whole process, created on first use and handed out by reference so that the
// setter can write to it. placeholderHost() prefers it while it is not empty; setting an empty
// string brings the deployment's value back.
QString &placeholderOverride() {
    static QString host;
    return host;
}

// Waits that keep the page's rhythm (the publish's 100 ms and 200 ms, the screenshot's
// 300 ms); a page gone meanwhile is checked by the caller.
QCoro::Task<> pause(int ms) { co_await Timers::sleep(ms); }

QString helpText() {
    return L("支持常见图片格式：JPG、PNG、GIF、WebP\n建议图片尺寸：方形或相近比例\n确保图片URL可以正常访问",
             "Support common image formats: JPG, PNG, GIF, WebP\nRecommended image size: square or similar "
             "ratio\nEnsure image URL can be accessed");
}

constexpr auto kExampleImage = "https://example.com/image.jpg";

// Folds one value into a running hash. The shifted seed takes part in each step, so order matters:
// the flags 1 then 0 give a different result from 0 then 1, which lets revisionOf() mix several
// yes/no states one after another. Starting from seed 0, the value 1 gives 0x9e3779b97f4a7c16.
// Unsigned overflow simply wraps.
quint64 mix(quint64 seed, quint64 value) { return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

} // namespace

// ---- static helpers ----

QString CharacterMomentsPage::placeholderHost() {
    if (!placeholderOverride().isEmpty()) return placeholderOverride();
    return Deployment::value("moments_placeholder_host");
}

void CharacterMomentsPage::setPlaceholderHostForTests(const QString &host) { placeholderOverride() = host; }

// The role's own picture wins. Otherwise an address is put together from the placeholder host and
// the role's id, so the same role keeps the same address: a host of "h/" and the id "7" give
// "h/seed/7/400/280". Without a host the result is empty.
QString CharacterMomentsPage::headerImageUrl(const Json &role) {
    const QString header = textOf(role, "headerImage");
    if (!header.isEmpty()) return header;
    QString host = placeholderHost();
    if (host.isEmpty()) return {};
    while (host.endsWith('/')) host.chop(1);
    // The id is looked up only once the role is known to be an object that has it as a string. A
    // missing or numeric id gives the fixed segment "null" instead, so such roles share one
    // address.
    const bool hasId = role.is_object() && role.contains("id") && role["id"].is_string();
    return host + QStringLiteral("/seed/") + (hasId ? textOf(role, "id") : QStringLiteral("null")) +
           QStringLiteral("/400/280");
}

QString CharacterMomentsPage::roleNameOrDefault(const Json &role) {
    const QString name = textOf(role, "name");
    return name.isEmpty() ? L("角色", "Role") : name;
}

QString CharacterMomentsPage::titleFor(const Json &role) {
    QString name = textOf(role, "name");
    if (name.isEmpty()) name = L("未知角色", "Unknown role");
    return name + L("的朋友圈", "'s moments");
}

// Builds a file name of at most 200 UTF-8 bytes by shortening only the role's name; the prefix and
// the time stamp with its extension stay whole.
QString CharacterMomentsPage::screenshotFileName(const QString &roleName, qint64 epochMs) {
    const QString prefix = QStringLiteral("kovra_moments_");
    const QString suffix = QStringLiteral("_") + QString::number(epochMs) + QStringLiteral(".png");
    QString safe = FileNameUtils::sanitizeFileName(roleName);
    // Counted in bytes, not characters. The prefix takes 14 bytes and a 13-digit time stamp makes
    // the suffix 18, which leaves 168 for the name: 56 Chinese characters of three bytes each.
    const int budget = 200 - int(prefix.toUtf8().size() + suffix.toUtf8().size());
    // Cut whole characters until the UTF-8 form fits.
    while (!safe.isEmpty() && safe.toUtf8().size() > budget) {
        safe.chop(1);
        // QString holds UTF-16, so an emoji takes two units. When the cut removed its second half,
        // the first half left at the end has to go too, or the name would end in an invalid
        // character.
        if (!safe.isEmpty() && safe.back().isHighSurrogate()) safe.chop(1);
    }
    return prefix + safe + suffix;
}

// ---- construction ----

CharacterMomentsPage::CharacterMomentsPage(Json roleConfig, RoleUpdated onRoleConfigUpdated, QWidget *parent)
    : QWidget(parent), m_onRoleConfigUpdated(std::move(onRoleConfigUpdated)) {
    setObjectName(QStringLiteral("CharacterMomentsPage"));
    // Created before buildBar(), because retitle() there already reads the role from the
    // controller. As a child of the page it is destroyed with it.
    m_controller = new MomentsFeedController(std::move(roleConfig), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildBar();
    layout->addWidget(m_barHost);

    m_list = new LazyRowList(this);
    m_list->setObjectName(QStringLiteral("MomentsList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setPrefetch(true);
    layout->addWidget(m_list, 1);
    LazyRowList::Source source;
    // These callbacks read m_rows by index, so an index is only good for the rows of the latest
    // rebuildRows(). The key tells the list which row is the same as before, the revision whether
    // its look has changed.
    source.count = [this] { return int(m_rows.size()); };
    source.key = [this](int i) { return m_rows[size_t(i)].key; };
    source.revision = [this](int i) { return m_rows[size_t(i)].revision; };
    source.build = [this](int i) { return buildRow(i); };
    source.update = [this](QWidget *row, int i) { updateRow(row, i); };
    m_list->setSource(std::move(source));

    // Connected before start(), so that signals sent while start() runs already reach the page and
    // m_contentRevision is filled by the time the first rows are made.
    connect(m_controller, &MomentsFeedController::changed, this, &CharacterMomentsPage::onChanged);
    connect(m_controller, &MomentsFeedController::momentsChanged, this, &CharacterMomentsPage::onMomentsChanged);
    connect(m_controller, &MomentsFeedController::notice, this, &CharacterMomentsPage::notice);
    // Moments the role's manager already holds are there once start() returns: the first
    // frame shows them. One rebuild takes in whatever start() changed (and stands for the
    // rebuilds it posted).
    m_controller->start();
    // Until this flag is set, onMomentsChanged() only records the hashes and leaves the rows
    // alone. It is set after start(), so the rebuild below is the first one, however many changes
    // start() reported.
    m_started = true;
    rebuildRows();
}

CharacterMomentsPage::~CharacterMomentsPage() = default;

// Pushes the page on the navigator found from the context. Without one, the page becomes a window
// of its own that deletes itself when closed, so a caller should not keep the returned pointer
// beyond that without a guard.
CharacterMomentsPage *CharacterMomentsPage::open(QWidget *context, const Json &roleConfig,
                                                 RoleUpdated onRoleConfigUpdated) {
    auto *page = new CharacterMomentsPage(roleConfig, std::move(onRoleConfigUpdated));
    if (AppNavigator *nav = AppNavigator::of(context)) {
        nav->push(page, QStringLiteral("/character_moments"));
    } else {
        page->setAttribute(Qt::WA_DeleteOnClose);
        page->resize(480, 800);
        page->show();
    }
    return page;
}

void CharacterMomentsPage::buildBar() {
    m_barHost = new QWidget(this);
    m_barHost->setObjectName(QStringLiteral("MomentsBarHost"));
    auto *hl = new QHBoxLayout(m_barHost);
    hl->setContentsMargins(0, 0, 0, 0);
    m_bar = new PageBar(m_barHost);
    hl->addWidget(m_bar);
    m_shareButton = m_bar->addAction(QStringLiteral("MomentsShareButton"), QStringLiteral("share-2"),
                                     L("分享朋友圈截图", "Share moments screenshot"));
    connect(m_shareButton, &QToolButton::clicked, this, [this] { fireAndForget(shareScreenshot()); });
    m_shareSpinner = new Spinner(16, 2, AppTheme::colors().onSurface, m_shareButton);
    // The spinner lies on top of the share button as its child, in no layout. Letting mouse events
    // through keeps the button in charge of clicks; resizeEvent() puts the spinner in the middle.
    m_shareSpinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_shareSpinner->hide();
    QToolButton *more = m_bar->addAction(QStringLiteral("MomentsMoreButton"), QStringLiteral("more-vertical"),
                                         L("更多", "More"));
    connect(more, &QToolButton::clicked, this, [this] { openMoreMenu(); });
    retitle();
}

void CharacterMomentsPage::retitle() { m_bar->setTitle(titleFor(m_controller->currentRoleConfig())); }

// Runs the menu to its end and then starts the chosen action. Entries are told apart by the
// identifier stored as their data, so the comparison does not depend on the language of the
// labels.
void CharacterMomentsPage::openMoreMenu() {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("MomentsMoreMenu"));
    const auto &colors = AppTheme::colors();
    auto add = [&](const QString &icon, const QString &text, const QString &value) {
        QAction *action = menu.addAction(AppIcons::feather(icon, colors.onSurface, 18), text);
        action->setData(value);
    };
    add(QStringLiteral("settings"), L("朋友圈设置", "Moments settings"), QStringLiteral("settings"));
    add(QStringLiteral("image"), L("编辑背景图", "Edit background image"), QStringLiteral("edit_header"));
    add(QStringLiteral("cpu"), L("推理日志", "Thinking log"), QStringLiteral("thinking_log"));
    QWidget *anchor = findChild<QToolButton *>(QStringLiteral("MomentsMoreButton"));
    QAction *chosen = menu.exec(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
    // exec() returns null when the menu is dismissed without a choice.
    if (!chosen) return;
    const QString value = chosen->data().toString();
    if (value == QStringLiteral("settings")) fireAndForget(showMomentsSettings());
    else if (value == QStringLiteral("edit_header")) fireAndForget(showHeaderImageEditDialog());
    else if (value == QStringLiteral("thinking_log")) fireAndForget(showThinkingLog());
}

void CharacterMomentsPage::notice(MomentsFeedController::NoticeKind kind, const QString &text) {
    switch (kind) {
    case MomentsFeedController::NoticeKind::Info: ToastUtils::showInfo(text); break;
    case MomentsFeedController::NoticeKind::Warning: ToastUtils::showWarning(text); break;
    case MomentsFeedController::NoticeKind::Error: ToastUtils::showError(text); break;
    }
}

// ---- rows ----

void CharacterMomentsPage::onMomentsChanged() {
    // A moment's look is keyed by a hash of its record; only rows whose hash moved update.
    QHash<QString, quint64> revisions;
    for (const Json &moment : m_controller->moments()) {
        const QString id = textOf(moment, "id");
        revisions.insert(id, quint64(std::hash<Json>{}(moment)));
    }
    // The whole table is replaced, so hashes of deleted moments do not stay behind. This has to
    // come before rebuildRows(), which reads the table through revisionOf().
    m_contentRevision = std::move(revisions);
    // The rows point into the controller's list: they follow it at once, before any build of
    // the list (its prefetch runs on its own turns) reads them.
    if (m_started) rebuildRows();
}

void CharacterMomentsPage::onChanged() {
    // The flag stands for a rebuild that is still owed, not for one particular timer. Two calls in
    // one turn post one timer. If a direct rebuildRows() clears the flag and another change sets
    // it again before the first timer fires, that first timer does the work and the second one
    // finds the flag down and returns.
    if (m_rebuildPosted) return;
    m_rebuildPosted = true;
    // Several state changes of one step make one rebuild.
    QTimer::singleShot(0, this, [this] {
        // A rebuild made meanwhile (the moments changed) took this one's place.
        if (!std::exchange(m_rebuildPosted, false)) return;
        rebuildRows();
    });
}

// Makes the row list from scratch out of the controller's state, in two passes: first which rows
// there are, then their keys and revisions. Three loaded moments with more to come give six rows:
// the header, three moments, "load more" and the bottom logo.
void CharacterMomentsPage::rebuildRows() {
    m_rebuildPosted = false;
    m_rows.clear();
    const auto &moments = m_controller->moments();
    const bool loading = m_controller->isLoading();
    m_rows.push_back(Row{RowKind::Header, -1, {}, 0});
    if (moments.isEmpty()) m_rows.push_back(Row{RowKind::Empty, -1, {}, 0});
    // While loading, the moments, the "load more" row and the bottom are left out, even if moments
    // are already held. With no moments, the empty block and the loading row stand together.
    if (loading) {
        m_rows.push_back(Row{RowKind::Loading, -1, {}, 0});
    } else if (!moments.isEmpty()) {
        for (int i = 0; i < moments.size(); ++i) m_rows.push_back(Row{RowKind::Moment, i, {}, 0});
        auto manager = m_controller->manager();
        if (manager && manager->hasMore()) m_rows.push_back(Row{RowKind::More, -1, {}, 0});
        m_rows.push_back(Row{RowKind::Bottom, -1, {}, 0});
    }
    const Json &role = m_controller->currentRoleConfig();
    // The avatar and the name appear in each moment's row, so their hash is part of each moment's
    // revision. It is worked out once here instead of again for every row.
    const quint64 roleRevision = mix(qHash(textOf(role, "avatar")), qHash(textOf(role, "name")));
    for (size_t i = 0; i < m_rows.size(); ++i) {
        // Done after all rows are in place, because keyOf() and revisionOf() look their row up in
        // m_rows by index.
        m_rows[i].key = keyOf(int(i));
        m_rows[i].revision = revisionOf(int(i), roleRevision);
    }
    // The rebuild may have been caused by a changed role or language, and the title depends on
    // both.
    retitle();
    // Only the rows in view are built at once; the rows around follow one per turn.
    m_list->reloadInView();
}

// Gives a row a name that stays the same across rebuilds even when its index moves, for example
// when a new moment is put in front. Fixed rows start with "#" and moments with "m:", so a
// moment's id can never equal the key of a fixed row.
QString CharacterMomentsPage::keyOf(int index) const {
    const Row &row = m_rows[size_t(index)];
    switch (row.kind) {
    case RowKind::Header: return QStringLiteral("#header");
    case RowKind::Empty: return QStringLiteral("#empty");
    case RowKind::Loading: return QStringLiteral("#loading");
    case RowKind::More: return QStringLiteral("#more");
    case RowKind::Bottom: return QStringLiteral("#bottom");
    case RowKind::Moment: break;
    }
    return QStringLiteral("m:") + textOf(m_controller->moments()[row.moment], "id");
}

// Sums up what a row shows in one number. Whatever updateRow() draws from changing state has to be
// mixed in here as well, or the row keeps its old look when only that state changes.
quint64 CharacterMomentsPage::revisionOf(int index, quint64 roleRevision) const {
    const Row &row = m_rows[size_t(index)];
    // Each revision starts from this counter, so raising it in changeEvent() moves the revisions
    // of all rows at once, including those with no other state.
    quint64 rev = m_languageRevision;
    const bool generating = m_controller->isGenerating();
    const Json &role = m_controller->currentRoleConfig();
    switch (row.kind) {
    case RowKind::Header:
        rev = mix(rev, qHash(headerImageUrl(role)));
        rev = mix(rev, qHash(textOf(role, "avatar")));
        rev = mix(rev, qHash(textOf(role, "name")));
        // Two flags packed into one value: 2 when there are moments, plus 1 while generating.
        // Having moments and generating gives 3, having neither gives 0, so the four cases stay
        // distinct.
        rev = mix(rev, (m_controller->moments().isEmpty() ? 0 : 2) | (generating ? 1 : 0));
        return rev;
    case RowKind::Empty: return mix(rev, generating ? 1 : 0);
    case RowKind::Moment: {
        const QString id = textOf(m_controller->moments()[row.moment], "id");
        rev = mix(rev, m_contentRevision.value(id));
        rev = mix(rev, m_controller->isReplying(id) ? 1 : 0);
        // Whether the comment box is open counts, but the draft in it does not. Typing therefore
        // leaves the revision alone, and code that empties a draft has to empty the visible field
        // itself, as cancelComment() and submitComment() do.
        rev = mix(rev, m_activeCommentMomentId == id ? 1 : 0);
        return mix(rev, roleRevision);
    }
    // The loading, "load more" and bottom rows have no state of their own and change only with the
    // language or the palette.
    default: return rev;
    }
}

// Searches the controller's list from the front and returns a pointer into it, or null for an
// unknown id. The pointer holds only until that list changes, so callers copy what they need
// before their first co_await.
const Json *CharacterMomentsPage::momentById(const QString &momentId) const {
    for (const Json &moment : m_controller->moments())
        if (textOf(moment, "id") == momentId) return &moment;
    return nullptr;
}

// Finds the widget that currently shows a moment. Only rows the list has built are searched, so
// null is a normal answer for a moment that is scrolled far away. Built indices are checked
// against m_rows before use, so one beyond its end is passed over.
MomentItem *CharacterMomentsPage::itemFor(const QString &momentId) const {
    for (int i : m_list->builtRows()) {
        if (size_t(i) >= m_rows.size() || m_rows[size_t(i)].kind != RowKind::Moment) continue;
        auto *swipe = qobject_cast<SwipeRow *>(m_list->rowWidget(i));
        auto *item = swipe ? qobject_cast<MomentItem *>(swipe->content()) : nullptr;
        if (item && item->momentId() == momentId) return item;
    }
    return nullptr;
}

// Used both for a new header and for an existing one. The values passed on are the same ones
// revisionOf() mixes for the header; a further one has to be added in both places.
void CharacterMomentsPage::updateHeader(MomentsHeader *header) const {
    const Json &role = m_controller->currentRoleConfig();
    header->setRole(headerImageUrl(role), textOf(role, "avatar"), textOf(role, "name"));
    header->setChip(!m_controller->moments().isEmpty(), m_controller->isGenerating());
}

// Creates the widgets and connections of a row; its changing content is filled in by the same code
// that later refreshes it, so a new row and an updated one cannot differ. Fixed rows return from
// the switch, and only a moment goes on to the code below it.
QWidget *CharacterMomentsPage::buildRow(int index) {
    const Row &row = m_rows[size_t(index)];
    QWidget *parent = m_list->viewport();
    switch (row.kind) {
    case RowKind::Header: {
        auto *header = new MomentsHeader(parent);
        connect(header, &MomentsHeader::refreshRequested, this,
                [this] { fireAndForget(m_controller->generateNewMoments()); });
        updateHeader(header);
        return header;
    }
    case RowKind::Empty: {
        QWidget *block = buildEmptyBlock();
        updateRow(block, index);
        return block;
    }
    case RowKind::Loading: {
        auto *host = new QWidget(parent);
        host->setObjectName(QStringLiteral("MomentsLoading"));
        host->setFixedHeight(120);
        auto *hl = new QHBoxLayout(host);
        hl->addStretch(1);
        hl->addWidget(new Spinner(32, 3, AppTheme::colors().primary, host));
        hl->addStretch(1);
        return host;
    }
    case RowKind::More: return buildLoadMore();
    case RowKind::Bottom: return buildBottom();
    case RowKind::Moment: break;
    }
    MomentItem::Actions actions;
    QPointer<CharacterMomentsPage> self(this);
    actions.like = [this](const QString &id) { fireAndForget(toggleLike(id)); };
    actions.toggleComment = [this](const QString &id) { toggleCommentInput(id); };
    actions.publish = [this](const QString &id) { fireAndForget(submitComment(id)); };
    actions.cancelComment = [this](const QString &id) { cancelComment(id); };
    actions.edit = [this](const QString &id) { fireAndForget(editMoment(id)); };
    actions.remove = [this](const QString &id) {
        // confirmDeleteMoment() answers with a bool, which has no use here, so a small coroutine
        // awaits it and drops the answer. The page and the id are passed as arguments rather than
        // captured: arguments are copied into the coroutine's frame, while captures would vanish
        // with the temporary lambda at its first suspension.
        fireAndForget([](QPointer<CharacterMomentsPage> page, QString momentId) -> QCoro::Task<> {
            if (page) co_await page->confirmDeleteMoment(momentId);
        }(QPointer<CharacterMomentsPage>(this), id));
    };
    actions.commentMenu = [this](const QString &id, int i, const Json &comment) {
        fireAndForget(showCommentActions(id, i, comment));
    };
    actions.openImage = [this](const QString &id, int i) { fireAndForget(showImageGallery(id, i)); };
    // Drafts are kept by moment id in the page, not in the row. A row that is thrown away and
    // built again gets its text back from updateRow(), and submitComment() reads the draft from
    // here without needing the widget.
    actions.commentTextChanged = [this](const QString &id, const QString &text) { m_commentTexts[id] = text; };
    auto *item = new MomentItem(std::move(actions));
    SwipeRow::Sides sides;
    sides.editColour = QColor(0x21, 0x96, 0xF3);
    sides.editIcon = AppIcons::feather(QStringLiteral("edit-2"), Qt::white, 24);
    auto *swipe = SwipeRow::editOrDelete(
        item,
        [self, item] {
            // The id is asked of the item at the moment of the swipe, so it is that of the moment
            // the item shows then.
            if (self) fireAndForget(self->editMoment(item->momentId()));
        },
        [self, item]() -> QCoro::Task<bool> {
            // The swipe waits for this answer, which is false when the question is cancelled or
            // the page is gone.
            if (!self) co_return false;
            co_return co_await self->confirmDeleteMoment(item->momentId());
        },
        sides, parent);
    updateRow(swipe, index);
    return swipe;
}

// Brings an existing widget up to date with m_rows and the controller. The widget has to be of the
// kind that buildRow() made for that row; the casts make a mismatch a no-op. Kinds without
// changing state do nothing here.
void CharacterMomentsPage::updateRow(QWidget *row, int index) {
    const Row &r = m_rows[size_t(index)];
    switch (r.kind) {
    case RowKind::Header:
        if (auto *header = qobject_cast<MomentsHeader *>(row)) updateHeader(header);
        return;
    case RowKind::Empty: {
        auto *button = row->findChild<QPushButton *>(QStringLiteral("MomentsGenerateButton"));
        auto *spinner = row->findChild<Spinner *>(QStringLiteral("MomentsGenerateSpinner"));
        const bool generating = m_controller->isGenerating();
        if (button) {
            // Switched off while a generation runs, so this button cannot start a second one; the
            // changed label and the spinner show why.
            button->setEnabled(!generating);
            button->setText(generating ? L("刷新中...", "Refreshing...") : L("刷新动态", "Refresh moments"));
        }
        if (spinner) spinner->setVisible(generating);
        if (auto *text = row->findChild<QLabel *>(QStringLiteral("MomentsEmptyText")))
            text->setText(L("暂无朋友圈动态", "No moments now"));
        return;
    }
    case RowKind::Moment: {
        auto *swipe = qobject_cast<SwipeRow *>(row);
        auto *item = swipe ? qobject_cast<MomentItem *>(swipe->content()) : nullptr;
        if (!item) return;
        const Json &moment = m_controller->moments()[r.moment];
        const QString id = textOf(moment, "id");
        const Json &role = m_controller->currentRoleConfig();
        MomentItem::State state;
        state.avatar = textOf(role, "avatar");
        state.roleName = textOf(role, "name");
        state.replying = m_controller->isReplying(id);
        state.inputOpen = m_activeCommentMomentId == id;
        state.inputText = m_commentTexts.value(id);
        item->setMoment(moment, state);
        return;
    }
    default: return;
    }
}

QWidget *CharacterMomentsPage::buildEmptyBlock() {
    auto *block = new QWidget(m_list->viewport());
    block->setObjectName(QStringLiteral("MomentsEmpty"));
    auto *vl = new QVBoxLayout(block);
    vl->setContentsMargins(16, 40, 16, 24);
    vl->setSpacing(16);
    const auto &colors = AppTheme::colors();
    auto *text = new QLabel(L("暂无朋友圈动态", "No moments now"), block);
    text->setObjectName(QStringLiteral("MomentsEmptyText"));
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("color: %1; font-size: 12pt;").arg(colors.onSurfaceVariant.name()));
    vl->addWidget(text);
    auto *button = new QPushButton(L("刷新动态", "Refresh moments"), block);
    button->setObjectName(QStringLiteral("MomentsGenerateButton"));
    button->setIcon(AppIcons::feather(QStringLiteral("star"), colors.onPrimary, 16));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 18px;"
                                         " padding: 8px 20px; } QPushButton:disabled { background: %3; }")
                              .arg(colors.primary.name(), colors.onPrimary.name(), colors.outline.name()));
    connect(button, &QPushButton::clicked, this, [this] { fireAndForget(m_controller->generateNewMoments()); });
    auto *spinner = new Spinner(14, 2, colors.onPrimary, button);
    spinner->setObjectName(QStringLiteral("MomentsGenerateSpinner"));
    // The spinner sits inside the button but in no layout, so it is placed by hand at the left,
    // where it covers the icon's area. updateRow() shows it while generating.
    spinner->move(10, 11);
    spinner->hide();
    auto *hl = new QHBoxLayout;
    hl->addStretch(1);
    hl->addWidget(button);
    hl->addStretch(1);
    vl->addLayout(hl);
    return block;
}

QWidget *CharacterMomentsPage::buildLoadMore() {
    auto *host = new QWidget(m_list->viewport());
    auto *hl = new QHBoxLayout(host);
    hl->setContentsMargins(16, 12, 16, 12);
    auto *button = new QPushButton(L("加载更多", "Load more"), host);
    button->setObjectName(QStringLiteral("MomentsLoadMore"));
    button->setIcon(AppIcons::feather(QStringLiteral("chevron-down"), AppTheme::colors().primary, 16));
    button->setFlat(true);
    connect(button, &QPushButton::clicked, this, [this] { fireAndForget(loadMoreMoments()); });
    hl->addStretch(1);
    hl->addWidget(button);
    hl->addStretch(1);
    return host;
}

QWidget *CharacterMomentsPage::buildBottom() {
    auto *host = new QWidget(m_list->viewport());
    host->setObjectName(QStringLiteral("MomentsBottom"));
    auto *vl = new QVBoxLayout(host);
    vl->setContentsMargins(0, 24, 0, 20);
    auto *logo = new QLabel(host);
    logo->setObjectName(QStringLiteral("MomentsLogo"));
    QPixmap pixmap = AppLogo::pixmap(360, 120);
    QPixmap faded(pixmap.size());
    // Set before painting, since a painter works in logical units. At a ratio of 2, a pixmap of
    // 720 by 240 pixels is drawn 360 by 120 units large; on a target left at ratio 1 it would fill
    // only the top left quarter.
    faded.setDevicePixelRatio(pixmap.devicePixelRatio());
    faded.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the label; a pixmap
        // should not be passed on while a painter is still active on it.
        QPainter p(&faded);
        p.setOpacity(0.5);
        p.drawPixmap(0, 0, pixmap);
    }
    logo->setPixmap(faded);
    logo->setAlignment(Qt::AlignCenter);
    vl->addWidget(logo);
    return host;
}

// Centres the 16-pixel spinner on the share button, as no layout does it: on a button 40 pixels
// wide it starts at (40 - 16) / 2 = 12.
void CharacterMomentsPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (m_shareSpinner && m_shareButton)
        m_shareSpinner->move((m_shareButton->width() - 16) / 2, (m_shareButton->height() - 16) / 2);
}

void CharacterMomentsPage::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) {
        // Raising the counter changes all revisions, and the posted rebuild then sees each row as
        // changed. The same rebuild sets the title again in the new language.
        ++m_languageRevision;
        // Rows keep their texts: the language's rows are all made again.
        onChanged();
    }
}

// ---- actions: likes and comments ----

QCoro::Task<> CharacterMomentsPage::toggleLike(QString momentId) {
    auto manager = m_controller->manager();
    if (!m_controller->isInitialized() || !manager) co_return;
    // The page may be closed while the write runs, so it is tested before any toast. The id is a
    // parameter by value for a similar reason: the row's callback only passes a reference, which
    // need not last beyond the first suspension.
    QPointer<CharacterMomentsPage> self(this);
    try {
        const bool liked = co_await manager->toggleLike(momentId);
        if (!self) co_return;
        ToastUtils::showInfo(liked ? L("点赞成功", "Like success") : L("已取消点赞", "Like canceled"));
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Moments - 点赞失败: ") + what(e);
        if (self) ToastUtils::showError(L("操作失败，请重试", "Operation failed, please try again"));
    }
}

// At most one comment box is open, since a single optional id names it. With A open, a tap on B
// closes A and opens B, and a second tap on B closes it. Drafts are not touched, so A's text is
// there again when A is reopened.
void CharacterMomentsPage::toggleCommentInput(const QString &momentId) {
    if (m_activeCommentMomentId == momentId) m_activeCommentMomentId.reset();
    else m_activeCommentMomentId = momentId;
    onChanged();
}

void CharacterMomentsPage::cancelComment(const QString &momentId) {
    m_activeCommentMomentId.reset();
    // The check keeps operator[] from adding an empty entry for a moment that never had a draft.
    if (m_commentTexts.contains(momentId)) m_commentTexts[momentId].clear();
    // The open field shows the emptied text at its next update.
    if (MomentItem *item = itemFor(momentId))
        if (auto *field = item->findChild<TextareaWithFullScreen *>(QStringLiteral("MomentCommentField")))
            field->setText(QString());
    onChanged();
}

QCoro::Task<> CharacterMomentsPage::submitComment(QString momentId) {
    // Copied out and trimmed before the first wait, so further typing changes neither the comment
    // being stored nor the text the reply is generated from. A draft of spaces counts as empty.
    const QString text = m_commentTexts.value(momentId).trimmed();
    if (text.isEmpty()) {
        ToastUtils::showWarning(L("请输入评论内容", "Please enter comment content"));
        co_return;
    }
    auto manager = m_controller->manager();
    if (!m_controller->isInitialized() || !manager) co_return;
    QPointer<CharacterMomentsPage> self(this);
    try {
        co_await manager->addComment(momentId, text);
        co_await pause(100);
        if (!self) co_return;
        // Reached only after the comment is stored. If addComment() throws, the draft and the open
        // box stay as they are and the user can try again.
        m_commentTexts[momentId].clear();
        if (MomentItem *item = itemFor(momentId))
            if (auto *field = item->findChild<TextareaWithFullScreen *>(QStringLiteral("MomentCommentField")))
                field->setText(QString());
        m_activeCommentMomentId.reset();
        onChanged();
        ToastUtils::showInfo(L("评论发表成功", "Comment published success"));
        co_await pause(200);
        if (!self) co_return;
        // Started but not awaited: publishing ends here and does not wait for the reply. The test
        // of the page above matters because the controller belongs to it.
        fireAndForget(m_controller->generateAIReply(momentId, text));
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Moments - 评论发表失败: ") + what(e);
        if (self) ToastUtils::showError(L("评论发表失败，请重试", "Comment published failed, please try again"));
    }
}

// The dialog only reports what was chosen; the work starts after it has closed and the page is
// known to be still there. The comment is addressed by the moment's id and the index it had when
// the menu was opened.
QCoro::Task<> CharacterMomentsPage::showCommentActions(QString momentId, int commentIndex, Json comment) {
    QPointer<CharacterMomentsPage> self(this);
    const CommentActionDialog::Outcome outcome = co_await CommentActionDialog::ask(this, std::move(comment),
                                                                                   m_controller->currentRoleConfig());
    if (!self) co_return;
    switch (outcome.action) {
    case CommentActionDialog::Action::Edit: co_await saveEditedComment(momentId, commentIndex, outcome.text); break;
    case CommentActionDialog::Action::Delete: co_await deleteComment(momentId, commentIndex); break;
    case CommentActionDialog::Action::Regenerate:
        co_await m_controller->regenerateAIComment(momentId, commentIndex);
        break;
    case CommentActionDialog::Action::None: break;
    }
}

namespace {

// One comment write of the page: refused before start-up, and a comment no longer there (or a
// failing store) is reported as the failure, not as a success.
QCoro::Task<> commentWrite(QPointer<QObject> page, bool ready, std::function<QCoro::Task<bool>()> write,
                           QString success, QString failure) {
    if (!ready) {
        ToastUtils::showError(L("系统未初始化，请重试", "System not initialized, please try again"));
        co_return;
    }
    // Stays false when write() throws, so an exception and an answer of "not there" end in the
    // same failure toast; only the exception is logged as well.
    bool found = false;
    try {
        // The closure is a parameter by value and so lives in this coroutine's frame. Its captured
        // manager, id and text therefore last for the whole wait, even after the caller's copies
        // are gone.
        found = co_await write();
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Moments - ") + failure + QStringLiteral(": ") + what(e);
    }
    // The page serves only as a sign of life here. When it is gone the write has still run, but
    // nothing is announced.
    if (!page) co_return;
    if (found) ToastUtils::showInfo(success);
    else ToastUtils::showError(failure);
}

} // namespace

QCoro::Task<> CharacterMomentsPage::deleteComment(QString momentId, int commentIndex) {
    // The closure below captures the manager and the arguments, not the page, so the write itself
    // does not need the page to exist.
    auto manager = m_controller->manager();
    co_await commentWrite(
        QPointer<QObject>(this), m_controller->isInitialized() && manager,
        [manager, momentId, commentIndex] { return manager->deleteComment(momentId, commentIndex); },
        L("评论删除成功", "Comment deleted success"),
        L("评论删除失败，请重试", "Comment deleted failed, please try again"));
}

QCoro::Task<> CharacterMomentsPage::saveEditedComment(QString momentId, int commentIndex, QString text) {
    auto manager = m_controller->manager();
    co_await commentWrite(
        QPointer<QObject>(this), m_controller->isInitialized() && manager,
        [manager, momentId, commentIndex, text] { return manager->updateComment(momentId, commentIndex, text); },
        L("评论编辑成功", "Comment edited success"),
        L("评论编辑失败，请重试", "Comment edited failed, please try again"));
}

// ---- actions: moments ----

QCoro::Task<bool> CharacterMomentsPage::confirmDeleteMoment(QString momentId) {
    // Asks first and deletes only on a clear yes. False means the user declined or the page went
    // away while the question was open; in both cases nothing has been deleted.
    QPointer<CharacterMomentsPage> self(this);
    const bool yes = co_await DialogAwait::ask(
        this, QStringLiteral("MomentDeleteDialog"), L("确认删除", "Confirm Delete"),
        L("确定要删除这条动态吗？", "Are you sure you want to delete this moment?"), L("取消", "Cancel"),
        L("删除", "Delete"));
    if (!yes || !self) co_return false;
    co_await deleteMoment(momentId);
    co_return true;
}

QCoro::Task<> CharacterMomentsPage::deleteMoment(QString momentId) {
    auto manager = m_controller->manager();
    if (!m_controller->isInitialized() || !manager) co_return;
    QPointer<CharacterMomentsPage> self(this);
    try {
        co_await manager->deleteMoment(momentId);
        if (self) ToastUtils::showInfo(L("动态删除成功", "Moment deleted success"));
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("动态删除失败: ", "Moment deleted failed: ") + what(e));
    }
}

QCoro::Task<> CharacterMomentsPage::editMoment(QString momentId) {
    // Used only up to the point where the field is filled. The moments may change while the dialog
    // is open, so after the wait only the id is used.
    const Json *moment = momentById(momentId);
    if (!moment) co_return;
    const DialogFrame::Frame frame = DialogFrame::make(this, {.name = QStringLiteral("MomentEditDialog"),
                                                              .title = L("编辑动态", "Edit moment"),
                                                              .headingPt = 12,
                                                              .headingWeight = 600,
                                                              .onOpener = true});
    QPointer<QDialog> dialog(frame.dialog);
    dialog->setMinimumWidth(420);
    auto *field = new TextareaWithFullScreen(
        TextareaWithFullScreen::Options::of({}, L("请输入动态内容...", "Please enter moment content..."))
            .hiddenLabel()
            .focused(),
        dialog);
    field->setObjectName(QStringLiteral("MomentEditField"));
    field->setText(textOf(*moment, "content"));
    frame.column->addWidget(field);
    frame.addButton(QStringLiteral("MomentEditCancel"), L("取消", "Cancel"), QDialog::Rejected);
    QPushButton *save = frame.addButton(QStringLiteral("MomentEditSave"), L("保存", "Save"), DialogFrame::kChecked);
    // The text is copied here on the click, because the dialog and its field may be gone when the
    // wait below returns. Shared ownership keeps the string valid for both the click handler and
    // this coroutine.
    auto text = std::make_shared<QString>();
    connect(save, &QPushButton::clicked, dialog, [d = dialog.data(), field, text] {
        *text = field->text();
        d->accept();
    });
    QPointer<CharacterMomentsPage> self(this);
    const int answer = co_await DialogAwait::show(dialog.data());
    // Closing or cancelling the dialog ends here, so text is only used after Save has filled it.
    if (!self || answer != QDialog::Accepted) co_return;
    co_await saveEditedMoment(momentId, *text);
}

QCoro::Task<> CharacterMomentsPage::saveEditedMoment(QString momentId, QString text) {
    const QString trimmed = text.trimmed();
    auto manager = m_controller->manager();
    if (!m_controller->isInitialized() || !manager || trimmed.isEmpty()) {
        ToastUtils::showWarning(L("请输入动态内容...", "Please enter moment content..."));
        co_return;
    }
    QPointer<CharacterMomentsPage> self(this);
    try {
        co_await manager->updateMomentContent(momentId, trimmed);
        if (self) ToastUtils::showInfo(L("动态编辑成功", "Moment edited success"));
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("动态编辑失败: ", "Moment edited failed: ") + what(e));
    }
}

// ---- pictures ----

QCoro::Task<> CharacterMomentsPage::showImageGallery(QString momentId, int index) {
    // The picture addresses are copied into a list of their own, so the moment may change while
    // the viewer is open.
    const Json *moment = momentById(momentId);
    if (!moment) co_return;
    const QStringList images = MomentItem::imagesOf(*moment);
    if (images.isEmpty()) co_return;
    MomentImageViewer::Options options;
    options.images = images;
    options.index = index;
    const auto &settings = m_controller->settings();
    // The viewer gets an edit action only when picture generation is on and an access key is set.
    // This is decided when the viewer opens; settings changed later count the next time.
    if (settings.enableImageGeneration && !settings.unsplashAccessKey.isEmpty()) {
        QPointer<CharacterMomentsPage> self(this);
        options.onEditImage = [self, momentId, images] {
            if (self) fireAndForget(self->showImageEditDialog(momentId, images));
        };
    }
    co_await MomentImageViewer::show(this, std::move(options));
}

QCoro::Task<> CharacterMomentsPage::showImageEditDialog(QString momentId, QStringList images) {
    const auto &settings = m_controller->settings();
    ImageSelectorDialog::Options options;
    options.title = L("编辑配图", "Edit attachment image");
    options.confirmText = L("确认使用此配图", "Confirm use this attachment image");
    // The dialog deals with one picture, so the first stands for the moment's current one. Its
    // choice is passed on as a list of one, also when the moment had several.
    if (!images.isEmpty()) options.currentImageUrl = images.first();
    options.enableImageGeneration = settings.enableImageGeneration && !settings.unsplashAccessKey.isEmpty();
    options.unsplashAccessKey = settings.unsplashAccessKey;
    options.helpText = helpText();
    options.aspectRatio = 1.0;
    options.urlInputHint = L("请输入配图URL，如：", "Please enter attachment image URL, e.g. ") + kExampleImage;
    options.urlInputLabel = L("直接输入配图URL", "Direct input attachment image URL");
    QPointer<CharacterMomentsPage> self(this);
    options.onImageSelected = [self, momentId](QString address) -> QCoro::Task<> {
        if (!self) co_return;
        auto manager = self->m_controller->manager();
        try {
            // Thrown on purpose, so a manager that is not there yet reaches the user through the
            // same toast as a failing update.
            if (!manager) throw std::runtime_error("not initialized");
            co_await manager->updateMomentImages(momentId, QStringList{address});
            if (self) ToastUtils::showInfo(L("配图更新成功", "Attachment image updated success"));
        } catch (const std::exception &e) {
            if (self) ToastUtils::showError(L("更新配图失败: ", "Update attachment image failed: ") + what(e));
        }
    };
    co_await ImageSelectorDialog::show(this, std::move(options));
}

QCoro::Task<> CharacterMomentsPage::showHeaderImageEditDialog() {
    const auto &settings = m_controller->settings();
    const Json &role = m_controller->currentRoleConfig();
    ImageSelectorDialog::Options options;
    options.title = L("编辑背景图", "Edit background image");
    options.confirmText = L("确认使用此背景图", "Confirm use this background image");
    const QString header = textOf(role, "headerImage");
    // Filled only from a picture the role itself carries. The placeholder that headerImageUrl()
    // may be showing is not offered as the current image.
    if (role.is_object() && role.contains("headerImage")) options.currentImageUrl = header;
    options.enableImageGeneration = settings.enableImageGeneration;
    options.unsplashAccessKey = settings.unsplashAccessKey;
    options.helpText = helpText();
    options.aspectRatio = 1.4;
    options.urlInputHint = L("请输入背景图URL，如：", "Please enter background image URL, e.g. ") + kExampleImage;
    options.urlInputLabel = L("直接输入背景图URL", "Direct input background image URL");
    QPointer<CharacterMomentsPage> self(this);
    options.onImageSelected = [self](QString address) -> QCoro::Task<> {
        if (!self) co_return;
        try {
            // Works on a copy, which then goes to the controller, the rows and the owner of the
            // role, in that order, so the controller already holds the new picture when the
            // callback runs. A role that is not an object is replaced by an empty one that can
            // take the key.
            Json updated = self->m_controller->currentRoleConfig();
            if (!updated.is_object()) updated = Json::object();
            updated["headerImage"] = address.toStdString();
            self->m_controller->setCurrentRoleConfig(updated);
            // The header's revision includes the picture's address, so the posted rebuild
            // refreshes the header; moments leave that address out and keep their revisions.
            self->onChanged();
            if (self->m_onRoleConfigUpdated) self->m_onRoleConfigUpdated(updated);
            ToastUtils::showInfo(L("背景图更新成功", "Background image updated success"));
        } catch (const std::exception &e) {
            ToastUtils::showError(L("更新背景图失败: ", "Update background image failed: ") + what(e));
        }
        co_return;
    };
    co_await ImageSelectorDialog::show(this, std::move(options));
}

// ---- settings, log, clear, paging ----

QCoro::Task<> CharacterMomentsPage::showMomentsSettings() {
    const Json &role = m_controller->currentRoleConfig();
    MomentsSettingsPage::Arguments arguments;
    // The settings page gets a copy. What is changed there reaches the controller only through
    // onSave, so leaving without saving has no effect.
    arguments.settings = m_controller->settings();
    arguments.roleId = m_controller->roleKey();
    const QString name = textOf(role, "name");
    arguments.roleName = name.isEmpty() ? L("该角色", "TheRole") : name;
    QPointer<CharacterMomentsPage> self(this);
    arguments.onSave = [self](MomentsFeedController::Settings settings) -> QCoro::Task<bool> {
        if (!self) co_return false;
        co_return co_await self->saveSettings(std::move(settings));
    };
    arguments.onClearMoments = [self] {
        if (self) fireAndForget(self->clearAllMoments());
    };
    co_await MomentsSettingsPage::show(this, std::move(arguments));
}

// Applies the settings in three steps: to the controller, to the store, and, once they are stored,
// to the AI service by setting it up again. The answer tells the settings page whether storing
// worked.
QCoro::Task<bool> CharacterMomentsPage::saveSettings(MomentsFeedController::Settings settings) {
    m_controller->setSettings(settings);
    // Holding a shared pointer keeps the storage alive for the whole write, even if the page and
    // its controller are destroyed meanwhile.
    std::shared_ptr<StorageService> storage = m_controller->storage();
    QPointer<CharacterMomentsPage> self(this);
    bool stored = false;
    try {
        if (!storage) throw std::runtime_error("storage not ready");
        co_await storage->moments().saveMomentsConfig(settings.enableImageGeneration, settings.maxChatRecords,
                                                      settings.selectedApiId, settings.selectedChatId,
                                                      settings.unsplashAccessKey);
        stored = true;
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Moments - 保存朋友圈设置失败: ") + what(e);
    }
    // With the page gone there is nobody to tell and no controller left to set up, but the answer
    // still says whether the settings were stored.
    if (!self) co_return stored;
    if (!stored) {
        ToastUtils::showError(L("操作失败，请重试", "Operation failed, please try again"));
        co_return false;
    }
    co_await m_controller->initializeAIService();
    co_return true;
}

QCoro::Task<> CharacterMomentsPage::showThinkingLog() {
    co_await ThinkingLogPage::show(
        this, {.title = L("朋友圈推理日志", "Moments logs"),
               .heading = L("朋友圈生成和评论推理过程", "Moments generation and comment reasoning")});
}

QCoro::Task<> CharacterMomentsPage::clearAllMoments() {
    auto manager = m_controller->manager();
    if (!m_controller->isInitialized() || !manager) {
        ToastUtils::showError(L("系统未初始化，请重试", "System not initialized, please try again"));
        co_return;
    }
    QPointer<CharacterMomentsPage> self(this);
    // While this is on, rebuildRows() shows the loading row in place of the moments. It is taken
    // back after success and failure alike, since the catch below does not leave the method.
    m_controller->setLoading(true);
    try {
        co_await manager->clearAllMoments();
        if (self) ToastUtils::showInfo(L("朋友圈已清空", "Moments cleared"));
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("清空朋友圈失败: ", "Clear moments failed: ") + what(e));
    }
    if (self) m_controller->setLoading(false);
}

QCoro::Task<> CharacterMomentsPage::loadMoreMoments() {
    auto manager = m_controller->manager();
    QPointer<CharacterMomentsPage> self(this);
    try {
        if (!manager) throw std::runtime_error("not initialized");
        co_await manager->loadMoreMoments();
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Moments - 加载更多失败: ") + what(e);
        if (self) ToastUtils::showError(L("加载更多失败", "Failed to load more"));
    }
    // Asked for after a failure too, and even when no moment was added: the "load more" row
    // depends on hasMore(), which may have changed.
    if (self) onChanged();
}

// ---- screenshot ----

QCoro::Task<> CharacterMomentsPage::shareScreenshot() {
    // Guards against a second run while one is under way. The flag is cleared at the end, on
    // success and on failure.
    if (m_isSharingScreenshot) co_return;
    m_isSharingScreenshot = true;
    const QIcon idleIcon = m_shareButton->icon();
    m_shareButton->setEnabled(false);
    m_shareButton->setIcon(QIcon());
    m_shareSpinner->show();
    ToastUtils::showInfo(L("正在生成截图，请稍候...", "Generating screenshot, please wait..."));
    QPointer<CharacterMomentsPage> self(this);
    // Read before the first wait, so the file name and the shared text use the same name even if
    // the role changes meanwhile.
    const QString roleName = roleNameOrDefault(m_controller->currentRoleConfig());
    try {
        co_await pause(300);
        if (!self) co_return;
        // Only the list's viewport is handed over, so the title bar with its spinner is not part
        // of the picture.
        const QImage image = ShareCapture::render(m_list->viewport());
        // Turns an empty capture into the common failure path below, before a file is written.
        if (image.isNull()) throw std::runtime_error("empty capture");
        const QString path = safeChildPath(DataRoot::temporaryRoot(), screenshotFileName(roleName, Clock::nowMillis()));
        co_await ShareCapture::writePng(image, path);
        co_await pause(100);
        if (!self) co_return;
        // In English the last part is empty, so the text ends with the role's name; in Chinese the
        // words for moments follow it.
        const QString text = L("来自 Kovra 的", "Screenshot from Kovra: ") + roleName + L("朋友圈", "");
        const QString subject = L("Kovra 对话截图", "Kovra screenshot");
        // C++ does not allow co_await inside a catch handler. The handler therefore only logs, and
        // this flag tells the code after it to share plain text instead of the file. If that fails
        // as well, the outer catch reports it.
        bool shared = false;
        try {
            co_await ShareUtils::shareFiles({ShareFile::fromFile(path)}, subject, text);
            shared = true;
        } catch (const std::exception &e) {
            qWarning().noquote() << QStringLiteral("Moments - 分享截图文件失败，改为分享文字: ") + what(e);
        }
        if (!shared) co_await ShareUtils::shareText(text, subject);
        if (self) ToastUtils::showInfo(L("朋友圈截图已保存并分享", "Moments screenshot saved and shared"));
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("截图失败: ", "Screenshot failed: ") + what(e));
    }
    // Both outcomes of the outer try come through here, so the button always gets its icon back
    // and can be used again. The earlier returns inside the try happen only when the page is gone
    // and there is no button left to restore.
    if (!self) co_return;
    m_isSharingScreenshot = false;
    m_shareSpinner->hide();
    m_shareButton->setIcon(idleIcon);
    m_shareButton->setEnabled(true);
}
