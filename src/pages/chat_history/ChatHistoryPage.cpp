/*
 * Lists a chat's archived topics and runs the actions on them: rename, delete, clear all, view and
 * reload into the chat. Storage calls are coroutines; each change to the archive is followed by
 * loadChatHistories(), which replaces m_histories and lets rebuild() redraw the widgets from it.
 * Because the page can be destroyed while a coroutine waits, the coroutines hold a QPointer to it
 * and test that after an await before using members. close() ends the page once and reports
 * through finished() whether a topic was reloaded, which is the answer open() waits for.
 */
#include "pages/chat_history/ChatHistoryPage.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "core/TimeText.h"
#include "l10n/L.h"
#include "pages/chat_history/ChatHistoryViewerPage.h"
#include "platform/Preferences.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/chat/pipeline/RequestCompleter.h"
#include "services/chat/rewrite/ChatHistoryRestore.h"
#include "services/database/Sqlite.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/progress/Spinner.h"
#include "widgets/rows/RowColumn.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Redaction comes last, so it covers the whole text that the error toasts of this page show.
QString errorText(const std::exception &e) { return redactSecrets(shownFailureText(e)); }

// One archived topic's row content: title and subtitle; a click opens it, the context menu
// and F2 / Delete edit or delete it.
class HistoryRowContent : public QWidget {
public:
    // Each callback may be left empty; the handlers below test it before calling.
    std::function<void()> onOpen, onEdit, onDelete;

    HistoryRowContent(const QString &title, const QString &subtitle, QWidget *parent) : QWidget(parent) {
        // Without a focus policy the row would get no key events, and F2, Delete and Enter would
        // do nothing.
        setFocusPolicy(Qt::StrongFocus);
        setAutoFillBackground(true);
        auto *v = new QVBoxLayout(this);
        v->setContentsMargins(16, 10, 16, 10);
        auto *t = new QLabel(title, this);
        t->setObjectName(QStringLiteral("historyRowTitle"));
        // Titles are stored text. Plain format stops QLabel from detecting markup in them and
        // rendering it.
        t->setTextFormat(Qt::PlainText);
        t->setStyleSheet(QStringLiteral("font-weight: bold;"));
        auto *s = new QLabel(subtitle, this);
        s->setObjectName(QStringLiteral("historyRowSubtitle"));
        s->setTextFormat(Qt::PlainText);
        s->setStyleSheet(QStringLiteral("color: palette(mid);"));
        v->addWidget(t);
        v->addWidget(s);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // The release must happen inside the row, so pressing, dragging off and letting go does
        // not open the topic.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onOpen) onOpen();
        QWidget::mouseReleaseEvent(event);
    }
    // A handled key returns before the base class is reached and stays accepted. Other keys go to
    // QWidget, which ignores them so that the parent gets its turn.
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_F2 && onEdit) return onEdit();
        if (event->key() == Qt::Key_Delete && onDelete) return onDelete();
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onOpen) return onOpen();
        QWidget::keyPressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent *event) override {
        QMenu menu(this);
        menu.setObjectName(QStringLiteral("historyRowMenu"));
        QAction *edit = menu.addAction(L("编辑", "Edit"));
        QAction *remove = menu.addAction(L("删除", "Delete"));
        // exec() waits until the menu closes and returns null when it is dismissed, in which case
        // neither comparison matches.
        QAction *picked = menu.exec(event->globalPos());
        if (picked == edit && onEdit) onEdit();
        if (picked == remove && onDelete) onDelete();
    }
};

} // namespace

ChatHistoryPage::ChatHistoryPage(QString chatId, QWidget *parent) : QWidget(parent), m_chatId(std::move(chatId)) {
    setObjectName(QStringLiteral("chatHistoryPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *bar = new PageBar(this, PageBar::Lead::Back, QStringLiteral("historyBack"));
    bar->setOnLead([this] { close(false); });
    bar->setLeadShortcut(QKeySequence(Qt::Key_Escape));
    m_title = bar->titleLabel();
    m_title->setObjectName(QStringLiteral("historyTitle"));
    m_title->setStyleSheet(QStringLiteral("font-size: 16pt; font-weight: bold;"));
    m_clearAll = bar->addAction(QStringLiteral("historyClearAll"), QStringLiteral("trash-2"),
                                L("清空所有历史", "Clear all history"), PageBar::Shown::Always);
    connect(m_clearAll, &QToolButton::clicked, this, [this] { fireAndForget(showClearAllDialog()); });
    column->addWidget(bar);

    m_stack = new QStackedWidget(this);
    auto *spinnerPage = new QWidget(m_stack);
    auto *sv = new QVBoxLayout(spinnerPage);
    sv->addStretch(1);
    sv->addWidget(new Spinner(32, 3, AppTheme::colors().primary, spinnerPage), 0, Qt::AlignHCenter);
    sv->addStretch(1);
    auto *empty = new QLabel(L("暂无历史记录", "No history record"), m_stack);
    empty->setObjectName(QStringLiteral("historyEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    auto *scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget(scroll);
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(1);
    // The trailing stretch keeps a short list at the top. rebuild() inserts rows above it and
    // clears down to it, so it has to stay the last item.
    m_rows->addStretch(1);
    scroll->setWidget(list);
    // The order of these three pages is fixed by rebuild(), which selects them by index: 0
    // spinner, 1 empty text, 2 list.
    m_stack->addWidget(spinnerPage);
    m_stack->addWidget(empty);
    m_stack->addWidget(scroll);
    column->addWidget(m_stack, 1);
    // rebuild() uses the title, clear button, stack and row layout, so those members must be set
    // by now. m_loading starts as true, so the spinner shows first.
    rebuild();
    fireAndForget(loadChatHistories());
}

QCoro::Task<bool> ChatHistoryPage::open(QWidget *context, QString chatId) {
    AppNavigator *nav = AppNavigator::of(context);
    // Without a navigator no page is created and the answer is false.
    if (!nav) co_return false;
    auto *page = new ChatHistoryPage(chatId);
    auto done = std::make_shared<RequestCompleter>();
    // Two signals can end the wait: finished() carries the page's answer, while destroyed() covers
    // a page that is removed without close(), so the caller is not left waiting. The lambdas share
    // ownership of the completer, and both are connected before the push so that no signal is
    // missed.
    QObject::connect(page, &ChatHistoryPage::finished, done.get(), [done](bool reloaded) { done->complete(reloaded); });
    QObject::connect(page, &QObject::destroyed, done.get(), [done] { done->complete(false); });
    nav->push(page, QStringLiteral("/chat_history"));
    co_return co_await done->result();
}

void ChatHistoryPage::registerRoute() {
    AppNavigator::registerRoute(QStringLiteral("/chat_history"), [](const Json &arguments) -> QWidget * {
        const QString id = ChatText::field(arguments, "chatId");
        // A missing or empty chatId falls back to chat "0".
        return new ChatHistoryPage(id.isEmpty() ? QStringLiteral("0") : id);
    });
}

QString ChatHistoryPage::titleFor(const Json &history) {
    // The tests run left to right, so the key is read only from an object that holds it. A null
    // title counts as absent.
    if (!history.is_object() || !history.contains("title") || history["title"].is_null())
        return L("历史记录", "History record");
    return ChatText::field(history, "title");
}

QString ChatHistoryPage::subtitleFor(const Json &history) {
    const QString created = ChatText::field(history, "created_at");
    const std::optional<QDateTime> time = TimeText::toDateTime(created);
    QString text = (time ? time->toString(QStringLiteral("yyyy-MM-dd HH:mm")) : created) + QStringLiteral(" · ");
    // A null count is treated like a missing one, and the text then ends at the separator.
    if (history.is_object() && history.contains("message_count") && !history["message_count"].is_null())
        text += L("消息数: ", "Message count: ") + ChatText::field(history, "message_count");
    return text;
}

void ChatHistoryPage::close(bool reloaded) {
    if (m_closed) return;
    // Set before the signal goes out, so a slot that calls close() again returns at once and
    // finished() is emitted a single time.
    m_closed = true;
    emit finished(reloaded);
    AppNavigator *nav = AppNavigator::of(this);
    // Pops just when this page is the current one; otherwise the navigator would remove some other
    // page. A page that is not popped and has no parent has no owner to free it, so it deletes
    // itself.
    if (nav && nav->currentPage() == this) nav->pop();
    else if (!parentWidget()) deleteLater();
}

// Derives the title, button, rows and visible stack page from m_loading and m_histories alone.
// Call it after changing either of them.
void ChatHistoryPage::rebuild() {
    m_title->setText(m_loading ? L("历史聊天记录", "History chat record") : L("聊天记录", "Chat History"));
    m_clearAll->setVisible(!m_loading && !m_histories.empty());
    RowColumn::clearAboveStretch(m_rows);
    // Row i goes to layout position i, which keeps the order of m_histories and leaves the stretch
    // at the end.
    for (size_t i = 0; i < m_histories.size(); ++i) m_rows->insertWidget(int(i), buildRow(m_histories[i]));
    // Loading takes precedence over the list: during a reload with 3 old topics the index is 0,
    // afterwards 2, or 1 if none are left.
    m_stack->setCurrentIndex(m_loading ? 0 : m_histories.empty() ? 1 : 2);
}

// The callbacks copy the history or its id instead of referring to m_histories, since a load
// replaces that vector and would leave references dangling.
QWidget *ChatHistoryPage::buildRow(const Json &history) {
    const QString id = ChatText::field(history, "id");
    auto *content = new HistoryRowContent(titleFor(history), subtitleFor(history), nullptr);
    content->setObjectName(QStringLiteral("historyRow_") + id);
    QPointer<ChatHistoryPage> self(this);
    content->onOpen = [self, history] {
        if (self) self->viewHistoryDetails(history);
    };
    content->onEdit = [self, history] {
        if (!self) return;
        // The page and the history go in as parameters, not captures. A coroutine's parameters are
        // copied into its frame, whereas the captures belong to the lambda, a temporary that is
        // gone once this statement ends, while the dialog may still be open.
        fireAndForget([](QPointer<ChatHistoryPage> page, Json h) -> QCoro::Task<> {
            // The page is tested again after the dialog, since it may have been destroyed
            // meanwhile. The list is reloaded only after a saved title.
            if (page && co_await page->editTitle(h) && page) co_await page->loadChatHistories();
        }(self, history));
    };
    content->onDelete = [self, id] {
        if (self)
            fireAndForget([](QPointer<ChatHistoryPage> page, QString hid) -> QCoro::Task<> {
                // The answer is not needed here, because deleteHistory() refreshes the list
                // itself.
                if (page) co_await page->confirmDelete(hid);
            }(self, id));
    };
    SwipeRow::Sides sides;
    sides.deleteColour = AppTheme::colors().error;
    sides.editIcon = AppIcons::feather(QStringLiteral("edit-2"), Qt::white);
    // A left swipe edits (and always slides back), a right one asks to delete.
    auto *row = SwipeRow::editOrDelete(
        content, content->onEdit,
        [self, id]() -> QCoro::Task<bool> {
            if (!self) co_return false;
            // Passes the answer on to the swipe row; cancelling the question gives false.
            co_return co_await self->confirmDelete(id);
        },
        sides);
    return row;
}

// Shows the spinner, fetches the list and redraws. The old m_histories stays in place until the
// new list has arrived, so after a failure the previous rows come back.
QCoro::Task<> ChatHistoryPage::loadChatHistories() {
    QPointer<ChatHistoryPage> self(this);
    m_loading = true;
    rebuild();
    try {
        // A local of the coroutine, so the service lives in its frame until the awaited query is
        // done.
        StorageService storage(Preferences::instance());
        std::vector<Json> list = co_await storage.archives().getChatHistories(m_chatId);
        // Nothing of the page may be touched before this test, as it can have been destroyed
        // during the query.
        if (!self) co_return;
        m_histories = std::move(list);
        m_loading = false;
        rebuild();
    } catch (const std::exception &e) {
        if (!self) co_return;
        m_loading = false;
        rebuild();
        ToastUtils::showError(L("加载历史记录失败: ", "Load history record failed: ") + errorText(e));
    }
    // Emitted after success and after a caught failure alike, so it means that loading has ended,
    // not that the list is new.
    if (self) emit loaded();
}

QCoro::Task<bool> ChatHistoryPage::confirmDelete(QString historyId) {
    QPointer<ChatHistoryPage> self(this);
    const bool yes = co_await DialogAwait::ask(
        window(), QStringLiteral("historyDeleteDialog"), L("确认删除", "Confirm delete"),
        L("确定要删除这条历史记录吗？", "Are you sure you want to delete this history record?"), L("取消", "Cancel"),
        L("删除", "Delete"));
    // Also stops when the page has gone while the question was open, since deleteHistory() needs
    // its chat id.
    if (!self || !yes) co_return false;
    co_await deleteHistory(historyId);
    co_return true;
}

QCoro::Task<> ChatHistoryPage::deleteHistory(QString historyId) {
    QPointer<ChatHistoryPage> self(this);
    try {
        StorageService storage(Preferences::instance());
        co_await storage.archives().deleteChatHistory(m_chatId, historyId);
        if (!self) co_return;
        // loadChatHistories() catches its own std::exception failures, so the handler below is
        // there for the deletion. The confirmation toast follows once the list has been refreshed.
        co_await loadChatHistories();
        if (self) ToastUtils::showInfo(L("历史记录已删除", "History record deleted"));
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("删除历史记录失败: ", "Delete history record failed: ") + errorText(e));
    }
}

// Saves the new title but does not reload the list; that is up to the caller when the answer is
// true. The text goes to storage as typed, an empty one included.
QCoro::Task<bool> ChatHistoryPage::editTitle(Json history) {
    QPointer<ChatHistoryPage> self(this);
    const DialogFrame::Frame frame = DialogFrame::make(this, QStringLiteral("historyEditDialog"),
                                                       L("编辑标题", "Edit title"), 16);
    QDialog *dialog = frame.dialog;
    auto *field = new TextareaWithFullScreen(
        TextareaWithFullScreen::Options::of(L("标题", "Title"), L("请输入新的标题", "Please enter new title")), dialog);
    field->setObjectName(QStringLiteral("historyEditTitle"));
    field->setText(ChatText::field(history, "title"));
    frame.column->addWidget(field);
    frame.addButton(QStringLiteral("historyEditCancel"), L("取消", "Cancel"), QDialog::Rejected);
    frame.addButton(QStringLiteral("historyEditSave"), L("保存", "Save"));
    QString typed;
    // Copies the text at the moment of acceptance, while the field still exists, so nothing has to
    // be read from the dialog after the await. The reference stays valid because typed lives in
    // the suspended coroutine's frame.
    QObject::connect(dialog, &QDialog::accepted, dialog, [&typed, field] { typed = field->text(); });
    const int code = co_await DialogAwait::show(dialog);
    if (!self || code != QDialog::Accepted) co_return false;
    try {
        StorageService storage(Preferences::instance());
        co_await storage.archives().updateChatHistoryTitle(m_chatId, ChatText::field(history, "id"), typed);
        // The title is stored at this point, but if the page has gone the answer is false, as
        // there is no list left to refresh.
        co_return bool(self);
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("更新标题失败: ", "Update title failed: ") + errorText(e));
        co_return false;
    }
}

// Clears the archive from inside the open dialog, through whileOpen, and refreshes the list after
// a positive answer.
QCoro::Task<> ChatHistoryPage::showClearAllDialog() {
    QPointer<ChatHistoryPage> self(this);
    auto o = TypedConfirmDialog::words(
        QStringLiteral("historyClearDialog"), L("确认清空", "Confirm clear all"),
        {L("确定要清空所有历史记录吗？", "Are you sure you want to clear all history records?")},
        L("请输入clean", "Please enter clean"), QStringLiteral("clean"),
        L("输入的确认词不正确", "Input confirmation word is incorrect"), L("清空", "Clear"));
    o.named(QStringLiteral("historyClearWord"), QStringLiteral("historyClearCancel"),
            QStringLiteral("historyClearConfirm"));
    // The dialog stays open on a failure.
    o.whileOpen = [self]() -> QCoro::Task<bool> {
        if (!self) co_return false;
        try {
            StorageService storage(Preferences::instance());
            // m_chatId is read before the coroutine first suspends, right after the test of self.
            // After the await, self has to be tested anew.
            co_await storage.archives().clearAllChatHistories(self->m_chatId);
        } catch (const std::exception &e) {
            if (self) ToastUtils::showError(L("清空历史记录失败: ", "Clear history record failed: ") + errorText(e));
            co_return false;
        }
        co_return true;
    };
    const bool cleared = co_await TypedConfirmDialog::ask(this, std::move(o));
    if (!self || !cleared) co_return;
    ToastUtils::showInfo(L("所有历史记录已清空", "All history records cleared"));
    co_await loadChatHistories();
}

void ChatHistoryPage::viewHistoryDetails(const Json &history) {
    QPointer<ChatHistoryPage> self(this);
    const QString id = ChatText::field(history, "id");
    // The viewer's message list is ignored: the topic is reloaded by its id instead. The QPointer
    // is needed because the viewer may outlive this page.
    auto *viewer = new ChatHistoryViewerPage(history, [self, id](std::vector<Json>) {
        if (self) fireAndForget(self->loadHistoryMessages(id));
    });
    AppNavigator *nav = AppNavigator::of(this);
    if (nav) {
        nav->push(viewer, QStringLiteral("/chat_history/viewer"));
    } else {
        // Without a navigator the viewer is a window of its own with no parent, so it must free
        // itself on closing.
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->show();
    }
}

// Restores the topic into the chat and then closes the page with true, which ends the wait in
// open(). After a failure the page stays open and shows a toast.
QCoro::Task<> ChatHistoryPage::loadHistoryMessages(QString historyId) {
    QPointer<ChatHistoryPage> self(this);
    try {
        co_await ChatHistoryRestore::reload(m_chatId, historyId);
        if (self) close(true);
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("加载历史记录失败: ", "Load history record failed: ") + errorText(e));
    }
}
