/*
 * Shows the stored MCP servers as a column of cards and carries out adding, editing, switching and
 * deleting them. The entries in memory are the source for drawing: actions name a server by id,
 * look it up there, await a dialog, the form or the database, and then redraw the cards from the
 * entries. Each entry pairs the parsed server with its raw row, because the form needs the headers
 * in their stored order. The page can be destroyed during an await, so the coroutines hold a
 * guarded pointer and test it before touching members again.
 */
#include "pages/mcp/McpServerPage.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/mcp/McpServerFormPage.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/database/Sqlite.h"
#include "services/mcp/McpServerForm.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/progress/Spinner.h"
#include "widgets/rows/EmptyState.h"
#include "widgets/rows/RowGestures.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Dynamic property under which buildCard leaves the server's id on its card.
const char *kServerId = "mcpServerId";

// The log line and the error toasts both take their text from here, so an exception's message
// passes through redactSecrets before it reaches either.
QString errorText(const std::exception &e) { return redactSecrets(shownFailureText(e)); }

// Names and addresses are typed by the user. QLabel guesses the format by default and would render
// text that looks like HTML, so plain text is forced.
QLabel *plainLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// "delete" typed exactly (no trimming, lower case) confirms.
QCoro::Task<bool> confirmDelete(QWidget *parent, QString name) {
    const QString instruction = L("请输入\"delete\"以确认删除", "Please enter \"delete\" to confirm deletion");
    TypedConfirmDialog::Options o;
    o.name = QStringLiteral("McpDeleteDialog");
    o.title = L("确认删除", "Confirm Delete");
    o.lines = {L("确定要删除服务器 ", "Are you sure you want to delete server ") + name +
                   L(" 吗？此操作无法撤销。", "? This action cannot be undone."),
               instruction};
    o.hint = instruction;
    // The word to type is the same in both languages; only the text around it is translated.
    o.word = QStringLiteral("delete");
    o.wrongWord = L("输入的确认词不正确", "The input confirmation word is incorrect");
    o.yesText = L("删除", "Delete");
    o.destructiveYes = true;
    co_return co_await TypedConfirmDialog::ask(parent, o);
}

// The parameters are taken by value so that they live in the coroutine's frame after the click
// handler that started it has returned. The callers here pass an empty answer, as they have no use
// for the outcome.
QCoro::Task<> deleteFromSwipe(QPointer<McpServerPage> page, QString id, std::function<void(bool)> answer) {
    bool deleted = false;
    if (page) deleted = co_await page->deleteServer(id);
    if (answer) answer(deleted);
}

} // namespace

// Builds the spinner first and the content second, an order rebuild relies on when it picks a
// stack index. The page starts in the loading state, so the rebuild at the end shows the spinner
// until loadServers finishes.
McpServerPage::McpServerPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("McpServerPage"));
    const auto &colors = AppTheme::colors();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_progress = new QWidget(m_stack);
    m_progress->setObjectName(QStringLiteral("McpLoading"));
    auto *progressLayout = new QVBoxLayout(m_progress);
    progressLayout->addWidget(new Spinner(32, 3, colors.primary, m_progress), 0, Qt::AlignCenter);
    m_stack->addWidget(m_progress);

    auto *shown = new QWidget(m_stack);
    auto *column = new QVBoxLayout(shown);
    column->setContentsMargins(0, 0, 0, 0);
    auto *bar = new PageBar(shown);
    bar->setTitle(L("MCP 服务器管理", "MCP Server Management"));
    bar->titleLabel()->setObjectName(QStringLiteral("McpTitle"));
    auto *add = bar->addAction(QStringLiteral("McpAdd"), QStringLiteral("plus"), L("添加服务器", "Add MCP Server"));
    connect(add, &QToolButton::clicked, this, [this] { fireAndForget(navigateToAddServer()); });
    column->addWidget(bar);

    EmptyState::Options empty;
    empty.name = QStringLiteral("McpEmpty");
    empty.icon = AppIcons::feather(QStringLiteral("server"), colors.onSurfaceVariant, 64);
    empty.text = L("暂无 MCP 服务器", "No MCP servers");
    empty.textName = QStringLiteral("McpEmptyTitle");
    empty.hint = L("点击右上角的 + 按钮添加服务器", "Click the + button in the top right corner to add a server");
    empty.hintName = QStringLiteral("McpEmptyHint");
    empty.buttonText = L("添加服务器", "Add MCP Server");
    empty.buttonName = QStringLiteral("McpEmptyAdd");
    empty.buttonIcon = AppIcons::feather(QStringLiteral("plus"), colors.onPrimary);
    empty.onClick = [this] { fireAndForget(navigateToAddServer()); };
    // The empty state and the scrolling list share the same column with equal stretch; rebuild
    // shows one and hides the other, so whichever is visible fills the page.
    m_empty = EmptyState::make(shown, empty);
    column->addWidget(m_empty, 1);

    m_scroll = new QScrollArea(shown);
    m_scroll->setObjectName(QStringLiteral("McpList"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *host = new QWidget(m_scroll);
    m_list = new QVBoxLayout(host);
    m_list->setContentsMargins(16, 8, 16, 16);
    m_list->setSpacing(8);
    m_scroll->setWidget(host);
    column->addWidget(m_scroll, 1);
    m_stack->addWidget(shown);

    rebuild();
    fireAndForget(loadServers());
}

void McpServerPage::registerFeature() {
    AppNavigator::registerRoute(QStringLiteral("/creator/mcp"), [](const Json &) { return new McpServerPage(); });
}

QList<McpServerConfig> McpServerPage::servers() const {
    QList<McpServerConfig> out;
    for (const Entry &e : m_entries) out.append(e.server);
    return out;
}

// The pointer leads into m_entries and is good only until that list changes. Callers copy what
// they need before a co_await, since a reload may replace the entries meanwhile. Null means that
// no entry has the id.
const McpServerPage::Entry *McpServerPage::entryById(const QString &id) const {
    for (const Entry &e : m_entries)
        if (e.server.id() == id) return &e;
    return nullptr;
}

// Runs once from the constructor and again after a form that saved. A failure is only logged; the
// page still leaves the loading state and emits loaded, so that signal means the attempt is over,
// not that it succeeded.
QCoro::Task<> McpServerPage::loadServers() {
    QPointer<McpServerPage> self(this);
    try {
        StorageService storage(Preferences::instance());
        // The read is awaited before the old entries are cleared, so a read that throws leaves the
        // earlier list on screen.
        const std::vector<Json> rows = co_await storage.mcpServers().getAllMcpServers();
        if (!self) co_return;
        m_entries.clear();
        for (const Json &row : rows) m_entries.append(Entry{McpServerConfig::fromRow(row), row});
    } catch (const std::exception &e) {
        qWarning().noquote() << "McpServerPage - the servers cannot be loaded:" << errorText(e);
    }
    if (!self) co_return;
    m_loading = false;
    rebuild();
    emit loaded();
}

// Draws everything anew from m_loading and m_entries, so whoever changes either must call this
// afterwards.
void McpServerPage::rebuild() {
    // Layout items are deleted at once, but the widgets go through deleteLater, because a rebuild
    // may be reached from a handler of one of the cards. The closing stretch is an item without a
    // widget.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    m_stack->setCurrentIndex(m_loading ? 0 : 1);
    m_empty->setVisible(!m_loading && m_entries.isEmpty());
    m_scroll->setVisible(!m_loading && !m_entries.isEmpty());
    if (!m_loading)
        for (const Entry &entry : std::as_const(m_entries)) m_list->addWidget(buildCard(entry));
    m_list->addStretch(1);
}

// Returns the swipe row that wraps the card, not the card itself. The handlers capture the id
// rather than the entry, because entries are replaced by a reload while a card may still be on
// screen.
QWidget *McpServerPage::buildCard(const Entry &entry) {
    const auto &colors = AppTheme::colors();
    const QString id = entry.server.id();
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("McpServerCard"));
    card->setProperty(kServerId, id);
    card->setFocusPolicy(Qt::StrongFocus);
    card->setFrameShape(QFrame::StyledPanel);
    card->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 12, 12);
    auto *texts = new QVBoxLayout;
    auto *name = plainLabel(entry.server.name(), card);
    name->setObjectName(QStringLiteral("McpCardName"));
    name->setStyleSheet(QStringLiteral("font-size: 14pt; font-weight: bold;"));
    auto *url = plainLabel(entry.server.url(), card);
    url->setObjectName(QStringLiteral("McpCardUrl"));
    url->setStyleSheet(QStringLiteral("color: %1;").arg(colors.onSurfaceVariant.name()));
    texts->addWidget(name);
    texts->addWidget(url);
    row->addLayout(texts, 1);
    auto *edit = AppIcons::toolButton(card, QStringLiteral("McpCardEdit"), QStringLiteral("edit-2"),
                                      colors.onSurfaceVariant, L("编辑", "Edit"));
    auto *del = AppIcons::toolButton(card, QStringLiteral("McpCardDelete"), QStringLiteral("trash-2"), colors.error,
                                     L("删除", "Delete"));
    RowGestures::revealOnHover(card, {edit, del});
    connect(edit, &QToolButton::clicked, this, [this, id] { fireAndForget(navigateToEditServer(id)); });
    connect(del, &QToolButton::clicked, this, [this, id] { fireAndForget(deleteFromSwipe(this, id, {})); });
    row->addWidget(edit);
    row->addWidget(del);
    auto *toggle = new QCheckBox(card);
    toggle->setObjectName(QStringLiteral("McpCardSwitch"));
    toggle->setChecked(entry.server.isActive());
    toggle->setToolTip(entry.server.isActive() ? L("服务器已激活", "MCP server active")
                                               : L("服务器未激活", "MCP server inactive"));
    // The stored flag is flipped; the box follows the list once the write succeeded.
    connect(toggle, &QCheckBox::clicked, this, [this, toggle, id](bool) {
        // By the time clicked arrives, Qt has already changed the box, so it is set back to the
        // stored flag first. If the write fails, it therefore still shows the truth. setChecked
        // does not emit clicked, so this cannot loop.
        if (const Entry *e = entryById(id)) toggle->setChecked(e->server.isActive());
        fireAndForget(toggleServerActive(id));
    });
    row->addWidget(toggle);

    // Unlike the connections above, which Qt drops together with the page, these callbacks are
    // handed to helpers, so they check for themselves that the page still exists.
    QPointer<McpServerPage> self(this);
    RowGestures::install(card, this,
                         {{},
                          [self, id](const QPoint &pos) {
                              if (self) self->showCardMenu(id, pos);
                          },
                          [self, id] {
                              if (self) fireAndForget(deleteFromSwipe(self, id, {}));
                          },
                          [self, id] {
                              if (self) fireAndForget(self->navigateToEditServer(id));
                          }});
    auto *swipe = SwipeRow::editOrDelete(
        card,
        [self, id] {
            if (self) fireAndForget(self->navigateToEditServer(id));
        },
        [self, id]() -> QCoro::Task<bool> {
            if (!self) co_return false;
            co_return co_await self->deleteServer(id);
        });
    swipe->setObjectName(QStringLiteral("McpSwipeRow"));
    return swipe;
}

void McpServerPage::showCardMenu(const QString &id, const QPoint &globalPos) {
    const Entry *entry = entryById(id);
    if (!entry) return;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("McpCardMenu"));
    // popup returns at once, so the menu lives on the heap and frees itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(L("编辑", "Edit"), this, [this, id] { fireAndForget(navigateToEditServer(id)); });
    menu->addAction(L("删除", "Delete"), this, [this, id] { fireAndForget(deleteFromSwipe(this, id, {})); });
    QAction *active = menu->addAction(L("激活服务器", "Activate server"), this,
                                      [this, id] { fireAndForget(toggleServerActive(id)); });
    active->setCheckable(true);
    active->setChecked(entry->server.isActive());
    menu->popup(globalPos);
}

// Writes the flipped flag first and updates the entry and the cards only after the write
// succeeded. An id no longer in the list is ignored.
QCoro::Task<> McpServerPage::toggleServerActive(QString id) {
    QPointer<McpServerPage> self(this);
    const Entry *found = entryById(id);
    if (!found) co_return;
    // A separate value is built before the await, because found points into m_entries. The same
    // value is later put into the entry, so list and database agree.
    const McpServerConfig changed = found->server.copyWith(!found->server.isActive(), Clock::now());
    Json row = changed.toRow();
    // The stored headers stay as they are (and in their order).
    row.erase("headers");
    try {
        StorageService storage(Preferences::instance());
        co_await storage.mcpServers().updateMcpServer(id, row);
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("更新状态失败: ", "Update status failed: ") + errorText(e));
        co_return;
    }
    if (!self) co_return;
    // The entry is searched for again, since the list may have changed during the write.
    for (Entry &e : m_entries)
        if (e.server.id() == id) {
            // The row is rebuilt from the changed server, then given its earlier headers back, so
            // that a form opened next still receives them as stored. A row without headers gets
            // null here.
            const Json headers = e.row.value("headers", Json());
            e.server = changed;
            e.row = changed.toRow();
            e.row["headers"] = headers;
        }
    rebuild();
    ToastUtils::showInfo(
        changed.name() + L(" 状态已更新为 ", " status updated to ") +
        (changed.isActive() ? L("服务器已激活", "MCP server active") : L("服务器未激活", "MCP server inactive")));
}

// Asks, deletes from the database, then drops the entry. It gives false for an unknown id, a
// refused question or a failed delete, and in those cases the list stays as it was.
QCoro::Task<bool> McpServerPage::deleteServer(QString id) {
    QPointer<McpServerPage> self(this);
    const Entry *found = entryById(id);
    if (!found) co_return false;
    // Copied now, because found may be stale once the question has been answered, and the toast
    // still needs the name.
    const QString name = found->server.name();
    const bool yes = co_await confirmDelete(this, name);
    if (!self || !yes) co_return false;
    try {
        StorageService storage(Preferences::instance());
        co_await storage.mcpServers().deleteMcpServer(id);
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("删除失败: ", "Delete failed: ") + errorText(e));
        co_return false;
    }
    // The page has gone but the row was deleted, so the answer is still true.
    if (!self) co_return true;
    m_entries.removeIf([&id](const Entry &e) { return e.server.id() == id; });
    ToastUtils::showInfo(L("已删除服务器 ", "Server ") + name + L("", " deleted"));
    // The dismissed card slides out first; the list is rebuilt after it.
    QMetaObject::invokeMethod(
        this, [this] { rebuild(); }, Qt::QueuedConnection);
    co_return true;
}

QCoro::Task<> McpServerPage::navigateToAddServer() { co_await openForm(std::nullopt); }

QCoro::Task<> McpServerPage::navigateToEditServer(QString id) {
    const Entry *found = entryById(id);
    if (!found) co_return;
    // openForm takes its entry by value, so the form works on a copy that a reload cannot pull
    // away.
    co_await openForm(*found);
}

// Without an entry the form opens in add mode. The await ends when the form is closed, and the
// servers are read again only if it reported a save; leaving with the back button costs no reload.
QCoro::Task<> McpServerPage::openForm(std::optional<Entry> entry) {
    QPointer<McpServerPage> self(this);
    // Shared between this coroutine and the form's callback, so the flag stays valid whichever of
    // the two ends first.
    auto saved = std::make_shared<bool>(false);
    std::optional<McpServerConfig> server;
    QList<McpServerForm::HeaderRow> headers;
    if (entry) {
        server = entry->server;
        headers = McpServerForm::headerRowsOf(entry->row);
    }
    co_await ScreenHost::show(this, new McpServerFormPage(server, headers, [saved] { *saved = true; }),
                              QStringLiteral("mcp_server_form"));
    if (self && *saved) co_await loadServers();
}
