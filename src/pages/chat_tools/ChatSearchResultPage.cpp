/*
 * Shows a conversation window that ends at the chosen message and grows downwards on request. The
 * constructor builds a stack of a spinner and a message list, then initServices() fetches the
 * first window, clears m_isLoading, redraws and scrolls to the end. loadMoreMessages() continues
 * from the last shown id and appends rows without rebuilding the existing ones. m_messages and the
 * rows in m_list must stay in the same order, with one stretch item as the last entry of a filled
 * list. Both loaders emit loadedPage when a fetch ends, also after a failure, unless the page is
 * gone.
 */
#include "pages/chat_tools/ChatSearchResultPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/chat_tools/ToolsPageBar.h"
#include "pages/chat_tools/ToolsText.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/page/ChatSearchWindow.h"
#include "utils/files/PathUtils.h"
#include "widgets/chat/ChatBubble.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using ToolsText::errorText;
using ToolsText::field;

} // namespace

ChatSearchResultPage::ChatSearchResultPage(ChatSearchResultParams params, QWidget *parent)
    : QWidget(parent), m_params(std::move(params)) {
    setObjectName(QStringLiteral("chatSearchResultPage"));
    // Replaces the header's default before the first fetch, so both loaders ask for windows of the
    // same size.
    m_pageSize = MessageManager::globalPageSize();
    m_roleName = ChatSearchWindow::roleName(m_params.roleName);
    m_userName = ChatSearchWindow::userName(m_params.userName);
    if (m_params.background && !m_params.background->isEmpty())
        m_background.load(PathUtils::getAbsolutePath(*m_params.background));

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    PageBar *bar = ToolsPageBar::make(this, L("聊天记录", "Chat Record"));
    auto *down = bar->addAction(QStringLiteral("scrollToBottom"), QStringLiteral("arrow-down"),
                                L("滚动到底部", "Scroll to bottom"));
    connect(down, &QToolButton::clicked, this, &ChatSearchResultPage::scrollToBottom);
    v->addWidget(bar);

    m_stack = new QStackedWidget(this);
    auto *loading = new QWidget(m_stack);
    auto *lv = new QVBoxLayout(loading);
    lv->addWidget(new Spinner(32, 3, AppTheme::colors().primary, loading), 0, Qt::AlignCenter);
    // The order of adding matters: rebuild() picks index 0 for the spinner and index 1 for the
    // body.
    m_stack->addWidget(loading);

    auto *body = new QWidget(m_stack);
    auto *bv = new QVBoxLayout(body);
    bv->setContentsMargins(0, 32, 0, 0);
    bv->setSpacing(0);
    m_scroll = new QScrollArea(body);
    m_scroll->setObjectName(QStringLiteral("resultScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area and its content must be transparent, or they would cover the picture that
    // paintEvent() draws on the page behind them.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *inner = new QWidget(m_scroll);
    m_list = new QVBoxLayout(inner);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(4);
    m_scroll->setWidget(inner);
    bv->addWidget(m_scroll, 1);
    m_moreArea = new QWidget(body);
    auto *mv = new QVBoxLayout(m_moreArea);
    mv->setContentsMargins(24, 8, 24, 8);
    m_moreButton = new QPushButton(L("加载更多后续消息", "Load more messages"), m_moreArea);
    m_moreButton->setObjectName(QStringLiteral("loadMoreMessages"));
    m_moreButton->setStyleSheet(QStringLiteral("QPushButton { background: rgba(0,0,0,204); color: white; "
                                               "border-radius: 8px; padding: 10px; }"));
    connect(m_moreButton, &QPushButton::clicked, this, [this] { fireAndForget(loadMoreMessages()); });
    mv->addWidget(m_moreButton);
    bv->addWidget(m_moreArea);
    m_stack->addWidget(body);
    v->addWidget(m_stack, 1);

    rebuild();
    fireAndForget(initServices());
}

// Scales the picture to cover the page and centres it, cutting off what sticks out. On a page of
// 400 x 800, a 1000 x 1000 picture becomes 800 x 800 and is drawn at x = (400 - 800) / 2 = -200, y
// = 0. A null pixmap, from an unset background or a failed load, draws nothing.
void ChatSearchResultPage::paintEvent(QPaintEvent *event) {
    QWidget::paintEvent(event);
    if (m_background.isNull()) return;
    QPainter p(this);
    const QPixmap scaled = m_background.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    p.drawPixmap((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
}

QCoro::Task<> ChatSearchResultPage::initServices() {
    QPointer<ChatSearchResultPage> self(this);
    m_isLoading = true;
    rebuild();
    try {
        ChatSearchWindow::Page page = co_await ChatSearchWindow::untilHit(m_params.chatId, m_params.messageId,
                                                                          m_pageSize);
        if (!self) co_return;
        if (!page.found) {
            // With no messages and nothing more to load, rebuild() shows the not-found label and
            // the button stays hidden.
            self->m_hasMoreMessages = false;
            ToastUtils::showError(L("未找到目标消息", "Target message not found"));
        } else {
            self->m_messages = std::move(page.messages);
            self->m_hasMoreMessages = page.hasMore;
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "Search result - loading failed:" << errorText(e);
        if (!self) co_return;
        self->m_hasMoreMessages = false;
        ToastUtils::showError(L("加载消息失败", "Load message failed"));
    }
    if (!self) co_return;
    // Has to be cleared before rebuild(), which returns early while loading and would leave the
    // spinner up.
    self->m_isLoading = false;
    self->rebuild();
    // The window ends at the hit, so going to the bottom brings it into view. This waits for the
    // event loop, and scrollToBottom() adds its own delay so the new rows can be laid out.
    QTimer::singleShot(0, self, [self] {
        if (self) self->scrollToBottom();
    });
    emit self->loadedPage();
}

// Fetches the window after the last shown message. If a, b and the hit c are shown, it asks for
// what follows c; once d and e are added, the next call asks for what follows e. A call while
// another is running returns silently, which keeps the same window from being added twice.
QCoro::Task<> ChatSearchResultPage::loadMoreMessages() {
    QPointer<ChatSearchResultPage> self(this);
    if (!m_hasMoreMessages) {
        ToastUtils::showInfo(L("没有更多后续消息了", "No more messages"));
        co_return;
    }
    if (m_isLoadingMore) co_return;
    m_isLoadingMore = true;
    updateMoreArea();
    try {
        // With nothing shown, the hit's own id is the only known position to continue from.
        const QString lastId = m_messages.empty() ? m_params.messageId : field(m_messages.back(), "id");
        ChatSearchWindow::Page page = co_await ChatSearchWindow::after(m_params.chatId, lastId, m_pageSize);
        if (!self) co_return;
        if (!page.found) {
            self->m_hasMoreMessages = false;
            ToastUtils::showError(L("无法找到最新消息位置", "Cannot find the latest message position"));
        } else if (page.messages.empty()) {
            // An empty window gives no new last id, so another try would send the same request;
            // the loading therefore ends here.
            self->m_hasMoreMessages = false;
            ToastUtils::showInfo(L("没有更多后续消息了", "No more messages"));
        } else {
            self->m_hasMoreMessages = page.hasMore;
            if (self->m_messages.empty()) {
                // Nothing shown yet (a page of continue requests only): the whole list.
                self->m_messages = std::move(page.messages);
                // A full redraw is needed in this case because the list holds the not-found label
                // instead of rows and a stretch.
                self->rebuild();
            } else {
                // The new rows go after the shown ones; the list keeps its position.
                if (QLayoutItem *stretch = self->m_list->takeAt(self->m_list->count() - 1)) delete stretch;
                for (Json &m : page.messages) {
                    // The row is built before the message is moved into m_messages, since the move
                    // empties m.
                    self->m_list->addWidget(self->messageItem(m));
                    self->m_messages.push_back(std::move(m));
                }
                self->m_list->addStretch(1);
            }
        }
    } catch (const std::exception &e) {
        if (!self) co_return;
        // m_hasMoreMessages is left as it was, so the button remains and the user can try again.
        ToastUtils::showError(L("加载更多消息失败: ", "Load more message failed: ") + errorText(e));
    }
    if (!self) co_return;
    self->m_isLoadingMore = false;
    self->updateMoreArea();
    emit self->loadedPage();
}

// Waits 100 ms before reading the scroll bar's maximum, because rows just added count towards it
// only after the layout has run. Without a start value the animation begins at the current
// position. It belongs to the scroll bar and deletes itself when it stops.
void ChatSearchResultPage::scrollToBottom() {
    QPointer<ChatSearchResultPage> self(this);
    QTimer::singleShot(100, this, [self] {
        if (!self || !self->m_scroll) return;
        QScrollBar *bar = self->m_scroll->verticalScrollBar();
        auto *anim = new QPropertyAnimation(bar, "value", bar);
        anim->setDuration(100);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        anim->setEndValue(bar->maximum());
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// Builds one row from a message, with role and mask objects that carry only the display names
// instead of the stored records.
QWidget *ChatSearchResultPage::messageItem(const Json &message) {
    auto *row = new QFrame(m_list->parentWidget());
    const bool isHit = field(message, "id") == m_params.messageId;
    row->setObjectName(isHit ? QStringLiteral("resultHit") : QStringLiteral("resultRow"));
    // The selector by object name keeps the tint on the frame and off the bubble inside it. An
    // alpha of 26 out of 255 is about 10 % black.
    if (isHit) row->setStyleSheet(QStringLiteral("#resultHit { background: rgba(0,0,0,26); }"));
    auto *v = new QVBoxLayout(row);
    v->setContentsMargins(0, 8, 0, 8);
    ChatBubbleParams p;
    p.message = message;
    p.role = Json::object();
    p.role["name"] = fromQString(m_roleName);
    p.mask = Json::object();
    p.mask["name"] = fromQString(m_userName);
    p.isUser = field(message, "role") == QLatin1String("user");
    p.showRoleAvatar = false;
    p.showMaskAvatar = true;
    p.showRoleName = true;
    p.fontSize = m_params.fontSize;
    p.appearance = BubbleAppearance::fromRecord(m_params.appearance);
    v->addWidget(new ChatBubble(p, row));
    return row;
}

// Hides the whole area, margins included, during the first load and when nothing follows. While
// more is loading the area stays visible, with the button disabled and its text changed.
void ChatSearchResultPage::updateMoreArea() {
    m_moreArea->setVisible(!m_isLoading && m_hasMoreMessages);
    m_moreButton->setEnabled(!m_isLoadingMore);
    m_moreButton->setText(m_isLoadingMore ? L("加载中...", "Loading...") : L("加载更多后续消息", "Load more messages"));
}

// While loading, only the stack and the button area are updated and the list is left alone.
// Otherwise the rows are made anew from m_messages, so loadMoreMessages() calls this only when
// nothing was shown.
void ChatSearchResultPage::rebuild() {
    m_stack->setCurrentIndex(m_isLoading ? 0 : 1);
    updateMoreArea();
    if (m_isLoading) return;
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    if (m_messages.empty()) {
        auto *label = new QLabel(L("无法找到消息", "Message not found"), m_list->parentWidget());
        label->setObjectName(QStringLiteral("resultEmpty"));
        label->setAlignment(Qt::AlignCenter);
        m_list->addWidget(label, 1);
        return;
    }
    for (const Json &m : m_messages) m_list->addWidget(messageItem(m));
    m_list->addStretch(1);
}
