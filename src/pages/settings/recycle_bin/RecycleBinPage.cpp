/*
 * Lists deleted conversations and roles on two tabs and restores or erases them. One load fills
 * both vectors, refresh then picks what is visible and reloads the lists, and the lists fetch
 * their cards from the vectors through callbacks. Each action is a coroutine with the same course:
 * ask, check that the page still lives, do the work, show a toast, load again. A card is tied to
 * its entry only by the file path stored on it, because cards are reused. The numeric order of
 * tabs and stacked pages is shared by the constructor, retranslate and refresh.
 */
#include "pages/settings/recycle_bin/RecycleBinPage.h"

#include "core/FireAndForget.h"
#include "core/TimeText.h"
#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/database/Sqlite.h"
#include "services/recycle_bin/RecycleBinRestore.h"
#include "services/storage/RecycleBinService.h"
#include "services/storage/StorageService.h"
#include "utils/share/TimeAgoUtils.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/ClampedLabel.h"
#include "widgets/layout/ElidedText.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/progress/Spinner.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/rows/RowGestures.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString errorOf(const std::exception &e) { return shownFailureText(e); }

// The most characters of a subtitle that are given to the label for layout.
constexpr int kSubtitleChars = 240;

// Made without text; retranslate fills it in, at the start and at each change of language.
QLabel *emptyState(QWidget *parent, const QString &name) {
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: grey; font-size: 13pt;"));
    return label;
}

// The yes button of a destructive question in the error colour.
void markDestructive(QDialog *dialog, const QString &name) {
    // The button is found by the dialog's name with "Yes" added; when none is found, the dialog
    // keeps its normal look.
    if (auto *yes = dialog->findChild<QPushButton *>(name + QStringLiteral("Yes")))
        yes->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().error.name()));
}

// The strings are taken by value: the coroutine keeps them while it waits, after the caller's
// temporaries are gone.
QCoro::Task<bool> askDestructive(QWidget *parent, QString name, QString title, QString text, QString yes) {
    QDialog *dialog = DialogAwait::makeQuestion(parent, name, title, text, L("取消", "Cancel"), yes);
    markDestructive(dialog, name);
    const int answer = co_await DialogAwait::show(dialog);
    co_return answer == QDialog::Accepted;
}

// Each button closes the dialog with its own result code, which is turned into a choice below.
QCoro::Task<RecycleBinRestore::Choice> askConflict(QWidget *parent, bool role) {
    const DialogFrame::Frame frame = DialogFrame::make(parent, QStringLiteral("RecycleBinConflictDialog"),
                                                       L("ID冲突检测", "ID Conflict Detected"));
    frame.addText(role ? L("已存在相同ID的角色。您希望如何处理？",
                           "A role with the same ID already exists. What would you like to do?")
                       : L("已存在相同ID的对话。您希望如何处理？",
                           "A conversation with the same ID already exists. What would you like to do?"),
                  QStringLiteral("RecycleBinConflictDialogText"));
    frame.addButton(QStringLiteral("RecycleBinConflictCancel"), L("取消", "Cancel"), QDialog::Rejected);
    frame.addButton(QStringLiteral("RecycleBinConflictReplace"),
                    role ? L("替换现有角色", "Replace Existing") : L("替换现有对话", "Replace Existing"),
                    RecycleBinPage::kReplace);
    frame.addButton(QStringLiteral("RecycleBinConflictKeepBoth"),
                    role ? L("保留两个角色", "Keep Both") : L("保留两个对话", "Keep Both"), RecycleBinPage::kKeepBoth);
    const int answer = co_await DialogAwait::show(frame.dialog);
    if (answer == RecycleBinPage::kReplace) co_return RecycleBinRestore::Choice::Replace;
    if (answer == RecycleBinPage::kKeepBoth) co_return RecycleBinRestore::Choice::KeepBoth;
    // Every other result, such as the Cancel button's, counts as Cancel, so nothing is replaced
    // without an explicit choice.
    co_return RecycleBinRestore::Choice::Cancel;
}

QString deletedLine(const RecycleBinEntry &entry) {
    const std::optional<QDateTime> at = TimeText::toDateTime(entry.deletedAt);
    // A time that cannot be parsed is shown as it was stored.
    return L("删除时间", "Deleted at") + QStringLiteral(": ") + (at ? TimeAgoUtils::format(*at) : entry.deletedAt);
}

} // namespace

RecycleBinPage::RecycleBinPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("RecycleBinPage"));
    TimeAgoUtils::initialize();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new PageBar(this);
    m_empty = m_bar->addAction(QStringLiteral("RecycleBinEmpty"),
                               AppIcons::material(QStringLiteral("delete_sweep"), AppTheme::colors().onSurface));
    connect(m_empty, &QToolButton::clicked, this, [this] { fireAndForget(emptyRecycleBin()); });
    outer->addWidget(m_bar);
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("RecycleBinTabs"));
    // The tabs start blank and get their text from retranslate. Their order, conversations then
    // roles, must match that of m_pages.
    m_tabs->addTab(QString());
    m_tabs->addTab(QString());
    m_tabs->setExpanding(true);
    outer->addWidget(m_tabs);

    m_body = new QStackedWidget(this);
    auto *loading = new QWidget(m_body);
    auto *spin = new QVBoxLayout(loading);
    auto *spinner = new Spinner(36, 3, AppTheme::colors().primary, loading);
    spinner->setObjectName(QStringLiteral("RecycleBinLoading"));
    spin->addWidget(spinner, 0, Qt::AlignCenter);
    // The spinner is page 0 of m_body and the lists are page 1; refresh switches by these numbers.
    m_body->addWidget(loading);

    m_pages = new QStackedWidget(m_body);
    m_convStack = new QStackedWidget(m_pages);
    m_convEmpty = emptyState(m_convStack, QStringLiteral("RecycleBinConversationsEmpty"));
    // In both stacks the empty notice is page 0 and the list page 1, as refresh expects.
    m_convStack->addWidget(m_convEmpty);
    m_convList = makeList(false);
    m_convStack->addWidget(m_convList);
    m_roleStack = new QStackedWidget(m_pages);
    m_roleEmpty = emptyState(m_roleStack, QStringLiteral("RecycleBinRolesEmpty"));
    m_roleStack->addWidget(m_roleEmpty);
    m_roleList = makeList(true);
    m_roleStack->addWidget(m_roleList);
    m_pages->addWidget(m_convStack);
    m_pages->addWidget(m_roleStack);
    m_body->addWidget(m_pages);
    outer->addWidget(m_body, 1);
    // The tab number is used directly as the page number.
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);

    // First the texts, then the state of the still empty lists, and only then the load, whose end
    // calls refresh again.
    retranslate();
    refresh();
    fireAndForget(loadDeletedConversations());
}

RecycleBinPage::~RecycleBinPage() = default;

// Both tabs use this one builder; `roles` decides which vector the list reads and how its cards
// are worded.
LazyRowList *RecycleBinPage::makeList(bool roles) {
    auto *list = new LazyRowList;
    list->setObjectName(roles ? QStringLiteral("RecycleBinRoleList") : QStringLiteral("RecycleBinConversationList"));
    list->setFrameShape(QFrame::NoFrame);
    // Looks the vector up at each call, so the list sees what the last load moved in. The return
    // type is spelled out because the lambda would otherwise return a copy of the whole vector.
    const auto entries = [this, roles]() -> const std::vector<RecycleBinEntry> & {
        return roles ? m_deletedRoles : m_deletedConversations;
    };
    LazyRowList::Source source;
    source.count = [entries] { return int(entries().size()); };
    // The file path identifies a row, so it stays the same row when others above it disappear.
    source.key = [entries](int i) { return entries()[size_t(i)].filePath; };
    // One number for all rows: raising it marks every card as out of date, even where the key is
    // unchanged.
    source.revision = [this](int) { return m_revision; };
    source.build = [this, entries, roles, list](int i) {
        QWidget *card = buildCard(entries()[size_t(i)], roles);
        card->setParent(list->viewport());
        return card;
    };
    // Refills an existing card for the entry now at this position instead of making a new one.
    source.update = [this, entries, roles](QWidget *card, int i) { fillCard(card, entries()[size_t(i)], roles); };
    list->setSource(std::move(source));
    return list;
}

// Creates the widgets and connections once; everything that depends on the entry is left to
// fillCard, which also serves reused cards.
QWidget *RecycleBinPage::buildCard(const RecycleBinEntry &entry, bool role) {
    const auto &colors = AppTheme::colors();
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("RecycleBinCard"));
    card->setFocusPolicy(Qt::ClickFocus);
    card->setStyleSheet(QStringLiteral("#RecycleBinCard { background: %1; border-radius: 10px; margin: 4px 12px; }")
                            .arg(colors.surfaceContainer.name()));
    auto *line = new QHBoxLayout(card);
    line->setContentsMargins(20, 10, 16, 10);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    // One line of title, cut with "…" to the room the row leaves it.
    auto *title = new ElidedText<QLabel>(QString(), card, Qt::ElideRight);
    title->setObjectName(QStringLiteral("RecycleBinCardTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    // At most two whole lines, the second ending in "…" when the text goes on.
    auto *subtitle = new ClampedLabel(QString(), 2, card);
    subtitle->setObjectName(QStringLiteral("RecycleBinCardSubtitle"));
    subtitle->setStyleSheet(QStringLiteral("color: grey;"));
    QSizePolicy wrapped(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A newly made size policy has height-for-width off. The wrapped subtitle needs it, as its
    // height depends on the width it gets.
    wrapped.setHeightForWidth(true);
    subtitle->setSizePolicy(wrapped);
    auto *time = new QLabel(card);
    time->setObjectName(QStringLiteral("RecycleBinCardTime"));
    time->setStyleSheet(QStringLiteral("color: grey; font-size: 9pt;"));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    texts->addWidget(time);
    line->addLayout(texts, 1);
    auto *restoreButton = AppIcons::toolButton(card, QStringLiteral("RecycleBinRestore"), QStringLiteral("rotate-ccw"),
                                               colors.primary, QString());
    auto *remove = AppIcons::toolButton(card, QStringLiteral("RecycleBinDelete"), QStringLiteral("x"), colors.error,
                                        QString());
    line->addWidget(restoreButton);
    line->addWidget(remove);
    // The card's entry is read when an action runs: a recycled card shows another entry.
    const auto current = [card] {
        return RecycleBinEntry{QString(), QString(), QString(), card->property("filePath").toString()};
    };
    // `role` can be fixed here, because a card stays within the list that built it.
    connect(restoreButton, &QToolButton::clicked, this, [this, current, role] { restore(current(), role); });
    connect(remove, &QToolButton::clicked, this, [this, current] { fireAndForget(deletePermanently(current())); });
    RowGestures::install(card, this,
                         {{},
                          [this, current, role](const QPoint &at) { showCardMenu(current(), role, at); },
                          [this, current] { fireAndForget(deletePermanently(current())); }});
    fillCard(card, entry, role);
    return card;
}

// Has to set every part that varies, including resetting what an earlier entry left behind, since
// the card may have shown another one.
void RecycleBinPage::fillCard(QWidget *card, const RecycleBinEntry &entry, bool role) {
    // The buttons and the menu act on this path, so it must change together with the visible text.
    card->setProperty("filePath", entry.filePath);
    const QString fallback = role ? QStringLiteral("Unnamed Role") : QStringLiteral("Untitled");
    const QString text = entry.title.isEmpty() ? fallback : entry.title;
    // A class template cannot have Qt's meta-object, so the label is found as a QLabel and then
    // cast. Line breaks and runs of blanks in the title become single blanks.
    if (auto *title = dynamic_cast<ElidedText<QLabel> *>(card->findChild<QLabel *>(QStringLiteral("RecycleBinCardTitle"))))
        title->setFullText(text.simplified());
    auto *subtitle = card->findChild<ClampedLabel *>(QStringLiteral("RecycleBinCardSubtitle"));
    // Two lines hold far less than this: a long text is not laid out whole for them.
    QString shown = entry.subtitle.left(kSubtitleChars).simplified();
    // Judged by the stored length: 300 characters give the first 240 and "…", while exactly 240
    // get no mark here.
    if (entry.subtitle.size() > kSubtitleChars) shown += QStringLiteral("…");
    subtitle->setText(shown);
    // Set both ways, so a reused card shows its subtitle again after an entry without one.
    subtitle->setVisible(!entry.subtitle.isEmpty());
    card->findChild<QLabel *>(QStringLiteral("RecycleBinCardTime"))->setText(deletedLine(entry));
    card->findChild<QToolButton *>(QStringLiteral("RecycleBinRestore"))
        ->setToolTip(role ? L("恢复角色", "Restore Role") : L("恢复对话", "Restore Conversation"));
    card->findChild<QToolButton *>(QStringLiteral("RecycleBinDelete"))->setToolTip(L("永久删除", "Delete Permanently"));
}

// The actions hold copies of the entry, so a reload while the menu is open cannot change what they
// act on.
void RecycleBinPage::showCardMenu(const RecycleBinEntry &entry, bool role, const QPoint &globalPos) {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("RecycleBinCardMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(role ? L("恢复角色", "Restore Role") : L("恢复对话", "Restore Conversation"), this,
                    [this, entry, role] { restore(entry, role); });
    menu->addAction(L("永久删除", "Delete Permanently"), this,
                    [this, entry] { fireAndForget(deletePermanently(entry)); });
    menu->popup(globalPos);
}

// The tasks take the entry by value, so the reference received here need not outlive this call.
void RecycleBinPage::restore(const RecycleBinEntry &entry, bool role) {
    fireAndForget(role ? restoreRole(entry) : restoreConversation(entry));
}

void RecycleBinPage::retranslate() {
    m_bar->setTitle(L("回收站", "Recycle Bin"));
    m_empty->setToolTip(L("清空回收站", "Empty Recycle Bin"));
    m_tabs->setTabText(0, L("对话", "Conversations"));
    m_tabs->setTabText(1, L("角色", "Roles"));
    m_convEmpty->setText(L("回收站为空", "Recycle bin is empty"));
    m_roleEmpty->setText(L("回收站中没有角色", "No deleted roles in recycle bin"));
    // The entries are the same but their wording is not; without a new revision the cards would
    // count as up to date and keep the old language.
    ++m_revision;
    m_convList->reload();
    m_roleList->reload();
}

void RecycleBinPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// Brings all visible state in line with the loading flag and the two vectors; to be called after
// either changes.
void RecycleBinPage::refresh() {
    m_body->setCurrentIndex(m_isLoading ? 0 : 1);
    // The button goes only when both lists are empty, whichever tab is in front.
    m_empty->setVisible(!m_deletedConversations.empty() || !m_deletedRoles.empty());
    m_convStack->setCurrentIndex(m_deletedConversations.empty() ? 0 : 1);
    m_roleStack->setCurrentIndex(m_deletedRoles.empty() ? 0 : 1);
    ++m_revision;
    m_convList->reload();
    m_roleList->reload();
}

QCoro::Task<> RecycleBinPage::loadDeletedConversations() {
    QPointer<RecycleBinPage> self(this);
    // Numbers the loads so that only the newest may deliver. If loads 1 and 2 overlap and 1 ends
    // last, it finds the counter at 2 and drops its result.
    const quint64 generation = ++m_loadGeneration;
    RecycleBinListing::Lists lists = co_await RecycleBinListing::load();
    // The pointer is tested first, because the counter is a member and can be read only while the
    // page lives.
    if (!self || generation != m_loadGeneration) co_return;
    m_deletedConversations = std::move(lists.conversations);
    m_deletedRoles = std::move(lists.roles);
    m_isLoading = false;
    refresh();
    // Emitted last, when the lists and the visible state already match the result.
    emit loaded();
}

QCoro::Task<> RecycleBinPage::restoreConversation(RecycleBinEntry entry) {
    co_await restoreEntry(std::move(entry), false);
}

QCoro::Task<> RecycleBinPage::restoreRole(RecycleBinEntry entry) { co_await restoreEntry(std::move(entry), true); }

// The common course of both restores. Declining the question, cancelling at a conflict or an error
// ends it without a reload; only a finished restore loads the lists again.
QCoro::Task<> RecycleBinPage::restoreEntry(RecycleBinEntry entry, bool role) {
    QPointer<RecycleBinPage> self(this);
    const QString title = role ? L("恢复角色", "Restore Role") : L("恢复对话", "Restore Conversation");
    const QString question = role ? L("确认恢复这个角色吗？", "Are you sure you want to restore this role?")
                                  : L("确认恢复这个对话吗？", "Are you sure you want to restore this conversation?");
    const bool confirmed = co_await DialogAwait::ask(this, QStringLiteral("RecycleBinRestoreDialog"), title, question,
                                                     L("取消", "Cancel"), title);
    // A page closed during the question means nothing is restored, even if the answer was yes.
    if (!confirmed || !self) co_return;
    // A local of the coroutine, so it lives across the waits below until the restore is done with
    // it.
    StorageService storage(Preferences::instance());
    // Passed along so that the restore itself can put the question when it meets an existing id.
    // The page is held by a guarded pointer, as it may close before that.
    const RecycleBinRestore::AskConflict ask = [self, role]() { return askConflict(self, role); };
    RecycleBinRestore::Outcome outcome;
    try {
        if (role) outcome = co_await RecycleBinRestore::restoreRole(storage, entry.filePath, ask);
        else outcome = co_await RecycleBinRestore::restoreConversation(storage, entry.filePath, ask);
    } catch (const std::exception &e) {
        ToastUtils::showError(L("恢复失败: ", "Restore failed: ") + errorOf(e));
        co_return;
    }
    if (outcome == RecycleBinRestore::Outcome::Cancelled) co_return;
    ToastUtils::showInfo(L("数据已恢复", "Data restored"));
    // The message above does not need the page, but the reload does: a restore that outlives the
    // page still reports its success.
    if (self) co_await self->loadDeletedConversations();
}

QCoro::Task<> RecycleBinPage::deletePermanently(RecycleBinEntry entry) {
    QPointer<RecycleBinPage> self(this);
    const bool confirmed = co_await askDestructive(
        this, QStringLiteral("RecycleBinDeleteDialog"), L("永久删除", "Delete Permanently"),
        L("确认永久删除这个对话吗？此操作无法撤销。",
          "Are you sure you want to permanently delete this conversation? This action cannot be undone."),
        L("永久删除", "Delete Permanently"));
    // Nothing has been touched up to here, so a refusal or a closed page leaves the entry in the
    // bin.
    if (!confirmed || !self) co_return;
    try {
        co_await RecycleBinService::instance().deletePermanently(entry.filePath);
    } catch (const std::exception &e) {
        ToastUtils::showError(L("永久删除失败: ", "Permanent deletion failed: ") + errorOf(e));
        // After a failure the lists stay as they are, and the card remains for another try.
        co_return;
    }
    ToastUtils::showInfo(L("对话已永久删除", "Conversation permanently deleted"));
    // The card is not removed by hand; the new load leaves it out once its file is gone.
    if (self) co_await self->loadDeletedConversations();
}

QCoro::Task<> RecycleBinPage::emptyRecycleBin() {
    QPointer<RecycleBinPage> self(this);
    const bool confirmed = co_await askDestructive(
        this, QStringLiteral("RecycleBinEmptyDialog"), L("清空回收站", "Empty Recycle Bin"),
        L("确认清空回收站吗？此操作将永久删除所有回收站中的对话，无法撤销。",
          "Are you sure you want to empty the recycle bin? This will permanently delete all conversations in the "
          "recycle bin and cannot be undone."),
        L("清空回收站", "Empty Recycle Bin"));
    // The same guard as for a single entry: without a yes and a living page the bin is not
    // emptied.
    if (!confirmed || !self) co_return;
    try {
        co_await RecycleBinService::instance().emptyRecycleBin();
    } catch (const std::exception &e) {
        ToastUtils::showError(L("清空回收站失败: ", "Failed to empty recycle bin: ") + errorOf(e));
        co_return;
    }
    ToastUtils::showInfo(L("回收站已清空", "Recycle bin emptied"));
    // Loads again instead of clearing the vectors, so the page shows what is really left.
    if (self) co_await self->loadDeletedConversations();
}
