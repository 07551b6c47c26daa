/*
 * Draws one message row of a group chat: an avatar or a thin spacer, and beside it a coloured body
 * with name tag and text or a spinner. It places its children by hand: compute derives the
 * rectangles from the row width, and relayout applies them after a resize, a layout request or new
 * content, telling the parent layout only when the height changed. The hover bar, the context
 * menu, the voice tag and a long press on the avatar all end in optional callbacks, each tested
 * before it is called.
 */
#include "widgets/group_chat/GroupChatBubble.h"

#include "l10n/L.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/chat/HoverBar.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kSide = 8, kTop = 6, kGap = 8, kActionsGap = 4;

QString rgba(const QColor &c, double alpha) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}
} // namespace

GroupChatBubble::GroupChatBubble(const Json &message, const GroupBubbleRules::Look &look, Callbacks callbacks,
                                 QWidget *parent)
    : QWidget(parent), m_callbacks(std::move(callbacks)), m_senderName(look.senderName),
      m_simple(look.isSystem || look.isLoading) {
    setObjectName(QStringLiteral("groupChatBubble"));
    const ThemeColors &colours = AppTheme::colors();
    m_isUser = look.isUser;
    QWidget *avatar = nullptr;
    if (look.avatar) {
        auto *a = new AvatarWidget(*look.avatar, 36, look.defaultAvatar, true, this);
        a->setObjectName(QStringLiteral("groupBubbleAvatar"));
        a->installEventFilter(this);
        avatar = a;
    } else {
        // One pixel wide but as tall as an avatar, so a row without one keeps its minimum height
        // of 6 + 36 + 6 = 48.
        avatar = new QWidget(this);
        avatar->setObjectName(QStringLiteral("groupBubbleSpacer"));
        avatar->setFixedSize(1, 36);
    }
    // Single shot: one hold of half a second gives one mention, and only a new press starts the
    // timer again.
    m_hold.setSingleShot(true);
    m_hold.setInterval(500);
    connect(&m_hold, &QTimer::timeout, this, [this] {
        if (m_callbacks.onMention) m_callbacks.onMention();
    });

    m_avatar = avatar;
    auto *bubble = new QFrame(this);
    m_bubble = bubble;
    bubble->setObjectName(QStringLiteral("groupBubbleBody"));
    QColor background = colours.primaryContainer.isValid() ? colours.primaryContainer : colours.primary;
    if (look.isUser) background = Qt::black;
    // Tested last, so a system message takes this colour even when isUser is set.
    if (look.isSystem) background = colours.onSurfaceVariant.isValid() ? colours.onSurfaceVariant : colours.onSurface;
    bubble->setStyleSheet(QStringLiteral("#groupBubbleBody{background:%1;border-radius:8px;}").arg(rgba(background, 0.8)));
    auto *body = new QVBoxLayout(bubble);
    body->setContentsMargins(12, 8, 12, 10);
    body->setSpacing(4);

    // A system or loading row is simple: it gets no name tag and no edit or delete.
    if (!m_simple) {
        auto *tag = new QToolButton(bubble);
        m_tag = tag;
        tag->setObjectName(QStringLiteral("groupBubbleNameTag"));
        tag->setText(look.senderName);
        tag->setEnabled(look.showVoiceButton);
        tag->setProperty("voice", look.showVoiceButton);
        if (look.showVoiceButton) {
            tag->setIcon(AppIcons::material(QStringLiteral("volume_up"), Qt::white, 12));
            tag->setIconSize(QSize(12, 12));
            tag->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            // Mirrors the button so that the icon stands to the right of the name.
            tag->setLayoutDirection(Qt::RightToLeft);
            tag->setCursor(Qt::PointingHandCursor);
            connect(tag, &QToolButton::clicked, this, [this] {
                if (m_callbacks.onVoice) m_callbacks.onVoice();
            });
        }
        // An alpha of 204 out of 255 is 0.8, the same opacity as the user's black body.
        const QColor tagColour = look.isUser ? QColor(0, 0, 0, 204) : colours.onPrimary;
        // The tag's lower corner on its own side of the bubble stays square: right for the user,
        // left for others.
        tag->setStyleSheet(QStringLiteral("QToolButton{color:white;font-size:12px;background:%1;border:none;"
                                          "padding:1px 8px;border-top-left-radius:8px;border-top-right-radius:8px;"
                                          "%2}")
                               .arg(rgba(tagColour, tagColour.alphaF()),
                                    look.isUser ? QStringLiteral("border-bottom-left-radius:8px;")
                                                : QStringLiteral("border-bottom-right-radius:8px;")));
        body->addWidget(tag, 0, look.isUser ? Qt::AlignRight : Qt::AlignLeft);
    }

    // m_text stays null in a loading row; the sizing, placing and setContent code tests for that.
    if (look.isLoading) {
        auto *spinner = new Spinner(20, 2, Qt::white, bubble);
        spinner->setObjectName(QStringLiteral("groupBubbleSpinner"));
        spinner->setFixedSize(20, 20);
        body->addWidget(spinner);
    } else {
        MarkdownBubbleOptions options;
        options.selectable = false;
        options.style.hardBreaks = look.isUser; // the user's own text keeps its line breaks
        m_text = new MarkdownBubbleText(str(message, "content"), options, bubble);
        m_text->setObjectName(QStringLiteral("groupBubbleText"));
        body->addWidget(m_text);
    }
}

// Made when the pointer first enters: most bubbles are never hovered, and a hidden bar still
// costs its widgets, icons, style sheet and polish when the bubble is shown.
void GroupChatBubble::ensureActions() {
    // Reached on every entry of the pointer, yet the bar is built at most once.
    if (m_simple || m_actions) return;
    // Over the row, clear of the text and the tag where the row in sight leaves room:
    // showing them moves nothing.
    auto *bar = new HoverBar(this);
    bar->setObjectName(QStringLiteral("groupBubbleActions"));
    bar->hide();
    m_actions = bar;
    QToolButton *edit = bar->addButton(QStringLiteral("groupBubbleEdit"), QStringLiteral("edit"), QString(),
                                       L("编辑", "Edit"));
    QToolButton *del = bar->addButton(QStringLiteral("groupBubbleDelete"), QStringLiteral("delete"), QString(),
                                      L("删除", "Delete"));
    connect(edit, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onEdit) m_callbacks.onEdit();
    });
    connect(del, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onDelete) m_callbacks.onDelete();
    });
}

// The one-to-one chat's rule: a box as wide as its text needs, at most 85 % of the row and
// never past the row's free width beside the avatar.
GroupChatBubble::Geometry GroupChatBubble::compute(int width) const {
    // For a width of 600 and an avatar 36 wide, 600 - 16 - 36 - 8 leaves 540, but 85 % is 510, so
    // the body may be 510 wide and its text 486. At 300 the free width of 240 is below 255 and
    // sets the limit.
    Geometry g;
    // Brings the hint within the widget's size limits; the spacer's empty hint becomes 1 by 36
    // this way.
    const QSize avatar = m_avatar->sizeHint().expandedTo(m_avatar->minimumSize()).boundedTo(m_avatar->maximumSize());
    const int avail = std::max(40, width - 2 * kSide - avatar.width() - kGap);
    const int maxBox = std::max(40, std::min(avail, int(width * 0.85)));
    const QMargins pad = m_bubble->layout()->contentsMargins();
    // A reply without text yet holds its spinner only.
    int boxW = m_bubble->sizeHint().width();
    if (m_text) boxW = m_text->preferredWidth(maxBox - pad.left() - pad.right()) + pad.left() + pad.right();
    // The name tag can need more width than the text does, hence the minimum hint; maxBox still
    // wins over both.
    boxW = std::clamp(std::max(boxW, m_bubble->minimumSizeHint().width()), 1, maxBox);
    const int boxH = m_bubble->hasHeightForWidth() ? m_bubble->heightForWidth(boxW) : m_bubble->sizeHint().height();
    const int avatarX = m_isUser ? width - kSide - avatar.width() : kSide;
    g.avatar = QRect(avatarX, kTop, avatar.width(), avatar.height());
    // In a row 600 wide with a 36-pixel avatar, the user's avatar starts at 556 and the body ends
    // at 548; in other rows the body starts at 52.
    const int boxX = m_isUser ? avatarX - kGap - boxW : kSide + avatar.width() + kGap;
    g.bubble = QRect(boxX, kTop, boxW, boxH);
    g.height = kTop + std::max(boxH, avatar.height()) + kTop;
    return g;
}

int GroupChatBubble::heightForWidth(int width) const { return compute(width).height; }

// The height follows from the current width; the 400 is only a nominal width.
QSize GroupChatBubble::sizeHint() const { return QSize(400, heightForWidth(std::max(1, width()))); }

// Zero lets the parent layout shrink the row freely; compute keeps a floor of 40 for the body's
// limit.
QSize GroupChatBubble::minimumSizeHint() const { return QSize(0, 0); }

void GroupChatBubble::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayout();
}

bool GroupChatBubble::event(QEvent *event) {
    // The text's size changed (a streamed chunk, an image loaded): place everything again.
    if (event->type() == QEvent::LayoutRequest) relayout();
    return QWidget::event(event);
}

void GroupChatBubble::relayout() {
    const Geometry g = compute(width());
    m_avatar->setGeometry(g.avatar);
    m_bubble->setGeometry(g.bubble);
    placeActions();
    // Only a changed height is announced; doing so each time would make the parent lay out again
    // for nothing and could loop back into relayout.
    if (g.height != m_lastHeight) {
        m_lastHeight = g.height;
        updateGeometry();
    }
}

// Clear of the text and the name tag, in the part of the row in sight (placed only while shown).
void GroupChatBubble::placeActions() {
    if (!m_actions || m_actions->isHidden()) return;
    // The body's rows as its layout puts them at this size.
    m_bubble->layout()->activate();
    // Tag and text report positions inside the body, while the bar is a child of the row, so both
    // are shifted by the body's position.
    const QPoint body = m_bubble->pos();
    HoverBar::Around around;
    around.box = m_bubble->geometry();
    if (m_tag) around.tag = m_tag->geometry().translated(body);
    around.text = m_text ? m_text->geometry().translated(body) : around.box;
    around.freeLeft = m_isUser;
    around.gap = kActionsGap;
    m_actions->placeBy(around);
    m_actions->raise();
}

// Rows without a text label ignore new content, and unchanged text costs no layout.
void GroupChatBubble::setContent(const QString &content) {
    if (!m_text || m_text->content() == content) return;
    m_text->setContent(content);
    relayout();
}

bool GroupChatBubble::eventFilter(QObject *watched, QEvent *event) {
    if (watched->objectName() == QLatin1String("groupBubbleAvatar")) {
        // A release or leaving the avatar before 500 ms stops the timer, so a short click mentions
        // nobody. The event is not consumed.
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            m_hold.start();
        else if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Leave) m_hold.stop();
    }
    return QWidget::eventFilter(watched, event);
}

void GroupChatBubble::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("groupBubbleMenu"));
    // Simple rows offer the mention alone.
    if (!m_simple) {
        menu.addAction(L("编辑", "Edit"), this, [this] {
            if (m_callbacks.onEdit) m_callbacks.onEdit();
        });
        menu.addAction(L("删除", "Delete"), this, [this] {
            if (m_callbacks.onDelete) m_callbacks.onDelete();
        });
    }
    menu.addAction(L("提及 @", "Mention @") + m_senderName, this, [this] {
        if (m_callbacks.onMention) m_callbacks.onMention();
    });
    menu.exec(event->globalPos());
}

void GroupChatBubble::enterEvent(QEnterEvent *event) {
    ensureActions();
    if (m_actions) {
        // Shown first, since placeActions does nothing for a hidden bar.
        m_actions->show();
        placeActions();
    }
    QWidget::enterEvent(event);
}

void GroupChatBubble::leaveEvent(QEvent *event) {
    // Hidden, not deleted, so that the next hover reuses it.
    if (m_actions) m_actions->hide();
    QWidget::leaveEvent(event);
}
