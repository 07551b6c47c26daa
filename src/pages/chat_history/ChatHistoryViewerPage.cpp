/*
 * Shows one archived topic read-only: a bar on top and below it a box per message, drawn over the
 * role's background picture. The widgets are built once in the constructor from the history passed
 * in, so the page needs no storage access. Clicking a box copies its message text. The page ends
 * either through the back button or through askReload() and reload(), which hands the messages to
 * the callback; both paths share m_closed, so finished() is emitted once.
 */
#include "pages/chat_history/ChatHistoryViewerPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Clipboard.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "utils/files/PathUtils.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A message box: rounded, tinted, a click copies its text.
class MessageBox : public QWidget {
public:
    // May stay empty; the release handler tests it first.
    std::function<void()> onClick;
    QColor tint;

    explicit MessageBox(QWidget *parent) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(rect(), 8, 8);
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton && onClick) onClick();
        QWidget::mouseReleaseEvent(event);
    }
};

// The page background: the role's picture, scaled to cover.
class BackgroundArea : public QWidget {
public:
    QPixmap picture;
    explicit BackgroundArea(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override {
        // Without a picture nothing is painted, and the normal widget background shows.
        if (picture.isNull()) return;
        QPainter p(this);
        // Expanding keeps the proportions and fills both directions, with the excess cut off
        // evenly by the centring below. For a 400 x 800 area and a 1000 x 1000 picture the scaled
        // size is 800 x 800, drawn at x = (400 - 800) / 2 = -200 and y = 0. Scaling starts from
        // the original each time, so resizing does not add up quality loss.
        const QPixmap scaled = picture.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        p.drawPixmap((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
    }
};

// Works on its own copy of the colour, so the theme's colours stay unchanged. Alpha runs from 0
// (clear) to 1 (opaque).
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

} // namespace

ChatHistoryViewerPage::ChatHistoryViewerPage(Json history, Reload onReload, QWidget *parent)
    : QWidget(parent), m_history(std::move(history)), m_onReload(std::move(onReload)) {
    setObjectName(QStringLiteral("chatHistoryViewerPage"));
    auto *background = new BackgroundArea(this);
    // A history that is not an object, or has no role, gives an empty Json here.
    const Json role = m_history.is_object() ? m_history.value("role", Json()) : Json();
    const QString picture = ChatText::field(role, "background");
    // A file that cannot be loaded gives a null pixmap, which BackgroundArea treats as no picture.
    if (!picture.isEmpty()) background->picture = QPixmap(PathUtils::getAbsolutePath(picture));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);
    // This layout belongs to the background widget, so the bar and the list become its children
    // and are painted over the picture.
    auto *column = new QVBoxLayout(background);
    column->setContentsMargins(0, 0, 0, 0);

    auto *bar = new PageBar(background, PageBar::Lead::Back, QStringLiteral("viewerBack"));
    bar->setOnLead([this] {
        // The flag is shared with reload(), so going back after a reload has begun does nothing.
        if (m_closed) return;
        m_closed = true;
        emit finished(false);
        if (AppNavigator *nav = AppNavigator::of(this); nav && nav->currentPage() == this) nav->pop();
    });
    bar->setLeadShortcut(QKeySequence(Qt::Key_Escape));
    bar->setTitle(L("历史聊天记录", "History chat record"));
    bar->titleLabel()->setStyleSheet(QStringLiteral("font-size: 16pt; font-weight: bold;"));
    auto *refresh = bar->addAction(QStringLiteral("viewerReload"), QStringLiteral("refresh-cw"),
                                   L("重新载入此历史记录", "Reload history record"), PageBar::Shown::Always);
    connect(refresh, &QToolButton::clicked, this, &ChatHistoryViewerPage::askReload);
    column->addWidget(bar);

    auto *scroll = new QScrollArea(background);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area, its viewport and the list would otherwise paint their own background and
    // hide the picture.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *list = new QWidget(scroll);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Missing messages, or a value that is not an array, leave the list empty.
    if (m_history.is_object() && m_history.contains("messages") && m_history["messages"].is_array())
        for (const Json &message : m_history["messages"]) rows->addWidget(buildMessageItem(message));
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
}

// The role decides the box's side and tint. "system" is centred, "user" sits on the right, and any
// other role, an empty one included, on the left. The comparison is exact, so "User" would land on
// the left.
QWidget *ChatHistoryViewerPage::buildMessageItem(const Json &message) {
    const QString role = ChatText::field(message, "role");
    const QString content = ChatText::field(message, "content");
    const ThemeColors &colors = AppTheme::colors();
    // Created without a parent; adding it to the list's layout gives it one, and with that an
    // owner.
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("viewerMessage"));
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(16, 8, 16, 8);
    auto *box = new MessageBox(row);
    auto *inner = new QVBoxLayout(box);
    inner->setContentsMargins(12, 12, 12, 12);
    inner->addWidget(new MarkdownBubbleText(content, MarkdownBubbleOptions{}, box));
    QPointer<ChatHistoryViewerPage> self(this);
    // Copies the stored text with its Markdown signs, not the rendered form. The content is held
    // by value, because the message reference is good only during this call.
    box->onClick = [self, content] {
        if (self) self->copyToClipboard(content);
    };
    if (role == QLatin1String("system")) {
        // An invalid theme colour falls back to onSurface. The alpha of 0.8 lets some of the
        // picture show through.
        box->tint = withAlpha(colors.onSurfaceVariant.isValid() ? colors.onSurfaceVariant : colors.onSurface, 0.8);
        h->addStretch(1);
        // Stretch factors 1:4:1 give the box about 400 of 600 px, with 100 px free on each side.
        // The other two branches use 4 to 1, so their free fifth lies on one side.
        h->addWidget(box, 4);
        h->addStretch(1);
    } else if (role == QLatin1String("user")) {
        box->tint = withAlpha(Qt::black, 0.8);
        h->addStretch(1);
        h->addWidget(box, 4);
    } else {
        box->tint = withAlpha(colors.primaryContainer.isValid() ? colors.primaryContainer : colors.primary, 0.8);
        h->addWidget(box, 4);
        h->addStretch(1);
    }
    return row;
}

void ChatHistoryViewerPage::copyToClipboard(const QString &text) {
    Clipboard::instance().setText(text);
    ToastUtils::showInfo(L("已复制到剪贴板", "Copy to clipboard success"));
}

void ChatHistoryViewerPage::askReload() {
    // The page goes in as a parameter so that it is kept in the coroutine frame. A capture would
    // vanish with the temporary lambda while the question is still open.
    fireAndForget([](QPointer<ChatHistoryViewerPage> page) -> QCoro::Task<> {
        if (!page) co_return;
        const bool yes = co_await DialogAwait::ask(
            page->window(), QStringLiteral("viewerReloadDialog"), L("确认重新载入", "Confirm reload"),
            L("确定要重新载入此历史记录吗？这将替换当前对话。",
              "Are you sure you want to reload this history record? This will replace the current conversation."),
            L("取消", "Cancel"), L("确定", "Confirm"));
        // The viewer may have been closed while the question was open, so the pointer is tested
        // again.
        if (yes && page) page->reload();
    }(this));
}

void ChatHistoryViewerPage::reload() {
    // A second call returns here, so the topic is not handed over twice.
    if (m_closed) return;
    m_closed = true;
    // The messages are copied into a local before the page is popped, because m_history goes away
    // with the page.
    std::vector<Json> messages;
    if (m_history.is_object() && m_history.contains("messages") && m_history["messages"].is_array())
        for (const Json &m : m_history["messages"]) messages.push_back(m);
    // The viewer leaves first: the reload then closes the topics page under it.
    const Reload callback = m_onReload;
    emit finished(true);
    if (AppNavigator *nav = AppNavigator::of(this); nav && nav->currentPage() == this) nav->pop();
    if (callback) callback(std::move(messages));
}
