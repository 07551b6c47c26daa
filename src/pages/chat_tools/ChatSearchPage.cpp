/*
 * Builds the search page of one chat around a single list layout, which rebuild() empties and
 * fills again when the state changes. m_isSearching, m_hasSearched, m_results and m_history decide
 * whether it shows a spinner, hit cards or earlier keywords. The constructor draws the page at
 * once and starts initServices(), which brings the chat record and the history later. Return, the
 * search button and a history row lead to performSearch(); a click on a card leads to
 * openMessagePreview(). The coroutines hold a QPointer to the page and test it after waiting,
 * before they touch a member, because the page can be closed meanwhile.
 */
#include "pages/chat_tools/ChatSearchPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/chat_tools/ChatSearchResultPage.h"
#include "pages/chat_tools/ToolsPageBar.h"
#include "pages/chat_tools/ToolsText.h"
#include "platform/Preferences.h"
#include "services/chat/page/ChatSearchWindow.h"
#include "services/storage/StorageService.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using ToolsText::errorText;
using ToolsText::field;

// A card that reports a click.
class ClickCard : public QFrame {
public:
    ClickCard(std::function<void()> onClick, QWidget *parent) : QFrame(parent), m_onClick(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Counts only a left release inside the card, so pressing and then dragging off the card
    // cancels the click. An empty callback is skipped, as calling an empty std::function would
    // throw.
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onClick) m_onClick();
        QFrame::mouseReleaseEvent(e);
    }

private:
    std::function<void()> m_onClick;
};

QLabel *centred(const QString &text, const char *name, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

ChatSearchPage::ChatSearchPage(ChatSearchParams params, QWidget *parent)
    : QWidget(parent), m_params(std::move(params)) {
    setObjectName(QStringLiteral("chatSearchPage"));
    setAttribute(Qt::WA_StyledBackground);
    m_roleName = ChatSearchWindow::roleName(m_params.roleName);
    m_userName = ChatSearchWindow::userName(m_params.userName);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    PageBar *bar = ToolsPageBar::make(this, QString());
    m_field = new QLineEdit(bar);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(L("搜索消息...", "Search message..."));
    m_field->setFrame(false);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: transparent; }"));
    connect(m_field, &QLineEdit::returnPressed, this, [this] { fireAndForget(performSearch(m_field->text())); });
    bar->setTitleWidget(m_field);
    m_searchButton = bar->addAction(QStringLiteral("searchButton"), QStringLiteral("search"), L("搜索", "Search"));
    connect(m_searchButton, &QToolButton::clicked, this, [this] { fireAndForget(performSearch(m_field->text())); });
    v->addWidget(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("searchScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget(scroll);
    m_list = new QVBoxLayout(inner);
    m_list->setContentsMargins(0, 4, 0, 4);
    m_list->setSpacing(0);
    scroll->setWidget(inner);
    v->addWidget(scroll, 1);

    m_storage = std::make_unique<StorageService>(Preferences::instance());
    // Needs m_searchButton and m_list, so it comes after both are built. With both flags false and
    // m_history still empty, this first draw shows the no-history text until initServices() has
    // loaded the keywords.
    rebuild();
    fireAndForget(initServices());
}

ChatSearchPage::~ChatSearchPage() = default;

// Focuses the field on the first show only, so returning to this page from a result does not pull
// the focus back. The zero timer puts the call off until the event loop runs again, after the show
// has been handled.
void ChatSearchPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_focused) return;
    m_focused = true;
    QPointer<ChatSearchPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->m_field->setFocus();
    });
}

// Loads the record before the history, each stored as soon as it arrives: if the history fails,
// the record is still there for openMessagePreview(). A failure is only logged, and the page is
// redrawn and historyLoaded emitted either way.
QCoro::Task<> ChatSearchPage::initServices() {
    QPointer<ChatSearchPage> self(this);
    try {
        // A local service stays alive in the coroutine frame across the waits, even when the page
        // is destroyed in between.
        StorageService storage(Preferences::instance());
        Json record = co_await storage.chats().getChatRecord(m_params.chatId);
        if (!self) co_return;
        self->m_chatRecord = std::move(record);
        QStringList history = co_await storage.settings().getSearchKeywordHistory();
        if (!self) co_return;
        self->m_history = std::move(history);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Chat search - loading failed:" << errorText(e);
    }
    if (!self) co_return;
    self->rebuild();
    emit self->historyLoaded();
}

// Trims only for the emptiness test; the search itself gets the keyword as typed, so "  " is
// refused while " a" is searched with its space. The keyword is taken by value because the
// caller's string may be gone before the search ends.
QCoro::Task<> ChatSearchPage::performSearch(QString keyword) {
    QPointer<ChatSearchPage> self(this);
    if (keyword.trimmed().isEmpty()) {
        ToastUtils::showWarning(L("请输入搜索关键词", "Please enter search keyword"));
        co_return;
    }
    // A second request during a running search is dropped silently and emits no searchFinished of
    // its own.
    if (m_isSearching) co_return;
    m_isSearching = true;
    // This is not set back to false, so after the first search the list shows hits or the empty
    // text and no longer the history.
    m_hasSearched = true;
    rebuild();
    try {
        StorageService storage(Preferences::instance());
        // Until the test of self below, only locals are used, so both waits may outlast the page.
        ChatSearchWindow::Hits hits = co_await ChatSearchWindow::search(storage, m_params.chatId, keyword);
        QStringList history = co_await storage.settings().getSearchKeywordHistory();
        if (!self) co_return;
        self->m_history = std::move(history);
        self->m_results = std::move(hits.shown);
        self->m_isSearching = false;
        self->rebuild();
        // The toast counts hits.found while the cards come from hits.shown, so the number
        // announced need not equal the number of cards.
        if (hits.found == 0) ToastUtils::showInfo(L("未找到匹配的消息", "No matching messages found"));
        else
            ToastUtils::showInfo(L(QStringLiteral("找到 %1 条匹配消息").arg(hits.found),
                                   QStringLiteral("Found %1 matching messages").arg(hits.found)));
    } catch (const std::exception &e) {
        if (!self) co_return;
        // Must be cleared on failure too; otherwise the button would stay disabled and the guard
        // above would refuse later searches.
        self->m_isSearching = false;
        self->rebuild();
        ToastUtils::showError(L("搜索失败: ", "Search failed: ") + errorText(e));
    }
    if (self) emit self->searchFinished();
}

QCoro::Task<> ChatSearchPage::clearSearchHistory() {
    QPointer<ChatSearchPage> self(this);
    StorageService storage(Preferences::instance());
    co_await storage.settings().clearSearchKeywordHistory();
    if (!self) co_return;
    self->m_history.clear();
    self->rebuild();
    ToastUtils::showInfo(L("已清空搜索历史", "Clear search history"));
}

// Hands the result page the names as they came in m_params, since that page works out its display
// names itself. The role's background comes from the loaded record; when the record is not there
// yet or has no role object, p.background stays unset and the page opens without a picture.
void ChatSearchPage::openMessagePreview(const Json &hit) {
    const QString id = field(hit, "id");
    if (id.isEmpty()) {
        ToastUtils::showError(L("无法打开预览，消息ID为空", "Cannot open preview, message ID is empty"));
        return;
    }
    try {
        ChatSearchResultParams p;
        p.chatId = m_params.chatId;
        p.messageId = id;
        p.roleName = m_params.roleName;
        p.userName = m_params.userName;
        const Json role = m_chatRecord.is_object() ? m_chatRecord.value("role", Json()) : Json();
        if (role.is_object()) {
            const QString background = field(role, "background");
            if (!background.isEmpty()) p.background = background;
        }
        p.fontSize = m_params.fontSize;
        p.appearance = m_params.appearance;
        auto *page = new ChatSearchResultPage(std::move(p));
        AppNavigator *nav = AppNavigator::of(this);
        if (!nav) throw std::runtime_error("no navigator");
        nav->push(page);
    } catch (const std::exception &e) {
        ToastUtils::showError(L("打开预览失败: ", "Open preview failed: ") + errorText(e));
    }
}

// Returns a wrapper whose margins keep neighbouring cards apart, because the card's own background
// fills its whole area. The lambda keeps a copy of the hit, so the card does not depend on
// m_results staying unchanged.
QWidget *ChatSearchPage::hitCard(const Json &hit) {
    QPointer<ChatSearchPage> self(this);
    auto *card = new ClickCard(
        [self, hit] {
            if (self) self->openMessagePreview(hit);
        },
        m_list->parentWidget());
    card->setObjectName(QStringLiteral("searchHit"));
    card->setStyleSheet(QStringLiteral("#searchHit { background: %1; border-radius: 12px; }")
                            .arg(AppTheme::colors().surfaceContainerHigh.name()));
    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(12, 12, 12, 12);
    auto *top = new QHBoxLayout;
    const bool isUser = field(hit, "role") == QLatin1String("user");
    auto *name = new QLabel(isUser ? m_userName : m_roleName, card);
    name->setObjectName(QStringLiteral("hitName"));
    name->setTextFormat(Qt::PlainText);
    // A long name wraps rather than widening the card past the window.
    name->setWordWrap(true);
    name->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;")
                            .arg(isUser ? QStringLiteral("white") : AppTheme::colors().primary.name()));
    top->addWidget(name, 1);
    auto *time = new QLabel(ChatSearchWindow::timeText(hit), card);
    time->setObjectName(QStringLiteral("hitTime"));
    time->setStyleSheet(QStringLiteral("color: grey; font-size: 12px;"));
    top->addWidget(time);
    v->addLayout(top);
    v->addSpacing(8);
    MarkdownBubbleOptions options;
    // A chat without its own font size gets 16 here.
    options.style.fontSize = m_params.fontSize.value_or(16);
    auto *text = new MarkdownBubbleText(ChatSearchWindow::preview(field(hit, "content")), options, card);
    text->setObjectName(QStringLiteral("hitText"));
    // Lets clicks on the text fall through to the card, which would otherwise not see them.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    v->addWidget(text);
    auto *wrap = new QWidget(m_list->parentWidget());
    auto *w = new QVBoxLayout(wrap);
    w->setContentsMargins(8, 4, 8, 4);
    w->addWidget(card);
    return wrap;
}

// Draws one of three states, tested in this order: searching, searched, history. During a search
// both flags are true, so the spinner has to be tested first. Callers set the flags and data
// before calling, as nothing is passed in.
void ChatSearchPage::rebuild() {
    while (QLayoutItem *item = m_list->takeAt(0)) {
        // A history row can start the search that removes that very row, while its clicked signal
        // is still being delivered. deleteLater() keeps the button alive until control is back in
        // the event loop. The layout item is deleted separately, since takeAt() hands it over and
        // it does not own the widget.
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    QWidget *host = m_list->parentWidget();
    m_searchButton->setEnabled(!m_isSearching);
    m_searchButton->setIcon(
        AppIcons::feather(m_isSearching ? QStringLiteral("clock") : QStringLiteral("search"), Qt::white));
    if (m_isSearching) {
        m_list->addStretch(1);
        m_list->addWidget(new Spinner(32, 3, AppTheme::colors().primary, host), 0, Qt::AlignHCenter);
        m_list->addStretch(1);
        return;
    }
    if (m_hasSearched) {
        if (m_results.empty()) {
            m_list->addWidget(centred(L("未找到匹配的消息", "No matching messages found"), "searchEmpty", host), 1);
            return;
        }
        for (const Json &hit : m_results) m_list->addWidget(hitCard(hit));
        // The stretch takes the spare height, so a few cards stay together at the top.
        m_list->addStretch(1);
        return;
    }
    if (m_history.isEmpty()) {
        m_list->addWidget(centred(L("尚无搜索历史", "No search history"), "searchNoHistory", host), 1);
        return;
    }
    auto *head = new QWidget(host);
    auto *h = new QHBoxLayout(head);
    h->setContentsMargins(8, 8, 8, 8);
    auto *title = new QLabel(L("搜索历史", "Search history"), head);
    title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    h->addWidget(title, 1);
    auto *clear = new QPushButton(L("已清空搜索历史", "Clear search history"), head);
    clear->setObjectName(QStringLiteral("clearHistory"));
    clear->setFlat(true);
    connect(clear, &QPushButton::clicked, this, [this] { fireAndForget(clearSearchHistory()); });
    h->addWidget(clear);
    m_list->addWidget(head);
    for (const QString &keyword : std::as_const(m_history)) {
        auto *row = new QPushButton(AppIcons::feather(QStringLiteral("clock"), Qt::white), keyword, host);
        row->setObjectName(QStringLiteral("historyKeyword"));
        row->setFlat(true);
        row->setStyleSheet(QStringLiteral("text-align: left; padding: 8px 16px;"));
        // The keyword is captured by value because m_history can be replaced while the row still
        // exists. Setting the field first makes it show the term being searched.
        connect(row, &QPushButton::clicked, this, [this, keyword] {
            m_field->setText(keyword);
            fireAndForget(performSearch(keyword));
        });
        m_list->addWidget(row);
    }
    m_list->addStretch(1);
}
