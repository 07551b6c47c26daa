// One revealed talk of the story reader.
#include "pages/stories/StoryTalkView.h"

#include "l10n/L.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/chat/BubbleGround.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/theme/AppTheme.h"

#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace {

// Layout distances in pixels, shared by both branches of compute(): the outer margins, the space
// between avatar and bubble, the padding inside the bubble, and the gaps under the name and above
// the action row.
constexpr int kSide = 16, kTop = 8, kGap = 8, kPad = 12, kNameGap = 4, kRowGap = 4;

QColor darkGrey() { return QColor(0x42, 0x42, 0x42); }

// Used for measuring in compute() and for drawing in paintEvent(); with two different fonts the
// name would not fit its rectangle.
QFont nameFont(const QFont &base) {
    QFont f = base;
    f.setBold(true);
    return f;
}

QPushButton *actionButton(const QString &name, const QString &icon, QWidget *parent) {
    auto *b = new QPushButton(parent);
    b->setObjectName(name);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(AppIcons::feather(icon, AppTheme::colors().onSurfaceVariant, 16));
    b->setIconSize(QSize(14, 14));
    QFont f = b->font();
    f.setPixelSize(12);
    b->setFont(f);
    const ThemeColors &c = AppTheme::colors();
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 8px; "
                                    "padding: 4px 10px; min-height: 0; font-size: 12px; }"
                                    "QPushButton:hover { background: %3; }")
                         .arg(c.onSurfaceVariant.name(), c.surfaceContainerHigh.name(), c.surfaceContainerHighest.name()));
    // Less than kActionRow: top-aligned in the 40 px row, a button leaves 12 px free below it.
    b->setFixedHeight(28);
    return b;
}

} // namespace

// The separators keep neighbouring fields apart, so "ab" + "c" and "a" + "bc" give different
// input. The fixed seed gives equal looks equal values, and the last bit is forced on, so the
// result is never 0.
quint64 StoryTalkLook::revision() const {
    const QString all = key + QChar(1) + text + QChar(1) + roleName + QChar(1) + avatar + QChar(1) +
                        QChar(aside ? 'a' : 'd') + QChar(isMain ? 'm' : 'o') + QChar(menuOpen ? 'v' : 'h');
    return qHash(all, 0) | 1;
}

StoryTalkView::StoryTalkView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StoryTalk"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    MarkdownBubbleOptions options;
    options.selectable = false;
    m_text = new MarkdownBubbleText(QString(), options, this);
    m_text->setObjectName(QStringLiteral("StoryTalkText"));
    m_anim.setDuration(kAnimationMs);
    m_anim.setEasingCurve(QEasingCurve::InOutCubic);
    // Each step changes the height of the action row and lays the view out again, which also
    // announces the new total height.
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_rowHeight = v.toInt();
        relayout();
    });
}

// Compares the new look with the old one and updates only the children it affects, so one view can
// move from talk to talk. The action row either glides to its new height or jumps there, and the
// final relayout uses whatever height is current.
void StoryTalkView::setLook(const StoryTalkLook &look, bool animate) {
    const bool sameTalk = look.key == m_look.key;
    const StoryTalkLook before = m_look;
    m_look = look;
    // Opening or closing the menu alone does not set the content again.
    if (!sameTalk || before.text != look.text || before.aside != look.aside || before.isMain != look.isMain) {
        MarkdownBubbleOptions options;
        options.selectable = false;
        QColor text = AppTheme::colors().onSurface;
        if (look.aside) text.setAlphaF(0.6);
        options.style.textColor = text;
        m_text->setContent(look.text, options);
    }
    // The avatar is created for the first role's line and only hidden for narration, so it can be
    // reused.
    if (look.aside) {
        if (m_avatar) m_avatar->hide();
    } else if (!m_avatar) {
        m_avatar = new AvatarWidget(look.avatar, kAvatar, false, false, this);
        m_avatar->setObjectName(QStringLiteral("StoryTalkAvatar"));
        m_avatar->show();
    } else {
        if (m_avatar->avatar() != look.avatar) m_avatar->setAvatar(look.avatar);
        m_avatar->show();
    }
    const int target = look.menuOpen ? kActionRow : 0;
    if (look.menuOpen) buildActions();
    // Stopping keeps m_rowHeight where it was, so a row caught at 25 px while closing reopens from
    // 25 to 40 without a jump.
    m_anim.stop();
    if (animate && sameTalk && target != m_rowHeight) {
        m_anim.setStartValue(m_rowHeight);
        m_anim.setEndValue(target);
        m_anim.start();
    } else {
        m_rowHeight = target;
    }
    if (m_actions) {
        auto *row = static_cast<QHBoxLayout *>(m_actions->layout());
        row->setAlignment(look.aside ? Qt::AlignHCenter : look.isMain ? Qt::AlignRight : Qt::AlignLeft);
    }
    relayout();
    // Needed besides relayout(), which repaints only when a rectangle moves; another name or
    // bubble colour can leave both rectangles as they were.
    update();
}

// Runs when a menu first opens, so a view whose menu stays closed has no buttons.
void StoryTalkView::buildActions() {
    if (m_actions) return;
    m_actions = new QWidget(this);
    m_actions->setObjectName(QStringLiteral("StoryTalkActions"));
    auto *row = new QHBoxLayout(m_actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_copy = actionButton(QStringLiteral("StoryCopyButton"), QStringLiteral("copy"), m_actions);
    m_rewriteSentence = actionButton(QStringLiteral("StoryRewriteSentenceButton"), QStringLiteral("edit-3"), m_actions);
    m_rewriteSubsequent = actionButton(QStringLiteral("StoryRewriteSubsequentButton"), QStringLiteral("refresh-cw"),
                                       m_actions);
    for (QPushButton *b : {m_copy, m_rewriteSentence, m_rewriteSubsequent}) row->addWidget(b, 0, Qt::AlignTop);
    // The key is read at the click and not captured, so a view that now shows another talk reports
    // that one.
    connect(m_copy, &QPushButton::clicked, this, [this] { emit copyRequested(m_look.key); });
    connect(m_rewriteSentence, &QPushButton::clicked, this, [this] { emit rewriteSentenceRequested(m_look.key); });
    connect(m_rewriteSubsequent, &QPushButton::clicked, this, [this] { emit rewriteSubsequentRequested(m_look.key); });
    retranslate();
}

void StoryTalkView::retranslate() {
    // The buttons do not exist until the menu has been opened once.
    if (!m_copy) return;
    m_copy->setText(L("复制", "Copy"));
    m_rewriteSentence->setText(L("重写本句", "Rewrite sentence"));
    m_rewriteSubsequent->setText(L("重写后续", "Rewrite subsequent"));
}

// Works out all rectangles for a width without touching the widgets, so heightForWidth() and
// relayout() cannot disagree. At width 400 a bubble may be 400 - 32 - 40 - 8 = 320 px wide: it
// starts at x = 64 for other roles and ends before x = 336 for the main role.
StoryTalkView::Geometry StoryTalkView::compute(int width) const {
    Geometry g;
    int bottom = kTop;
    if (m_look.aside) {
        const int textMax = std::max(40, width - 2 * kSide - kAvatar);
        const int textW = std::max(8, m_text->preferredWidth(textMax));
        const int textH = m_text->heightForWidth(textW);
        g.text = QRect((width - textW) / 2, kTop, textW, textH);
        // QRect::bottom() is the last row inside the rectangle, so the next free one is one
        // further.
        bottom = g.text.bottom() + 1;
    } else {
        const bool main = m_look.isMain;
        const int avail = std::max(40, width - 2 * kSide - kAvatar - kGap);
        const int boxMax = std::max(40, std::min(avail, width - kBubbleInset));
        const int colLeft = kSide + kAvatar + kGap;
        const int colRight = width - kSide - kAvatar - kGap;
        const int nameH = QFontMetrics(nameFont(font())).height();
        // Capped at the available width; paintEvent() elides a name that is longer.
        const int nameW = std::min(avail, QFontMetrics(nameFont(font())).horizontalAdvance(m_look.roleName) + 2);
        g.name = QRect(main ? colRight - nameW : colLeft, kTop, nameW, nameH);
        const int textW = std::max(8, m_text->preferredWidth(boxMax - 2 * kPad));
        const int textH = m_text->heightForWidth(textW);
        const int boxW = textW + 2 * kPad;
        const int boxTop = g.name.bottom() + 1 + kNameGap;
        g.box = QRect(main ? colRight - boxW : colLeft, boxTop, boxW, textH + 2 * kPad);
        g.text = QRect(g.box.left() + kPad, g.box.top() + kPad, textW, textH);
        g.avatar = QRect(main ? width - kSide - kAvatar : kSide, kTop, kAvatar, kAvatar);
        // The taller of bubble and avatar decides where the action row may begin.
        bottom = std::max(g.box.bottom(), g.avatar.bottom()) + 1;
    }
    // The gap is added only while the row has a height. With content ending at 100, a closed row
    // gives a total of 100 + 8 = 108 and a fully open one 100 + 4 + 40 + 8 = 152.
    g.row = QRect(kSide, bottom + (m_rowHeight ? kRowGap : 0), std::max(0, width - 2 * kSide), m_rowHeight);
    g.height = g.row.bottom() + 1 + kTop;
    return g;
}

int StoryTalkView::heightForWidth(int width) const { return compute(width).height; }

QSize StoryTalkView::sizeHint() const { return QSize(400, heightForWidth(std::max(1, width()))); }

void StoryTalkView::relayout() {
    // Nothing is laid out before the list gives the row its width.
    if (!testAttribute(Qt::WA_Resized)) {
        updateGeometry();
        return;
    }
    const Geometry g = compute(width());
    m_text->setGeometry(g.text);
    if (m_avatar && !m_look.aside) m_avatar->setGeometry(g.avatar);
    if (m_actions) {
        m_actions->setGeometry(g.row);
        m_actions->setVisible(m_rowHeight > 0);
    }
    // Both old and new rectangles are repainted, so nothing of the earlier bubble or name stays
    // behind.
    if (g.box != m_box || g.name != m_nameRect) {
        update(m_box | g.box | m_nameRect | g.name);
        m_box = g.box;
        m_nameRect = g.name;
    }
    // The parent layout is told only about a real change; the initial -1 makes the first layout
    // count as one.
    if (g.height != m_lastHeight) {
        m_lastHeight = g.height;
        updateGeometry();
    }
}

void StoryTalkView::resizeEvent(QResizeEvent *) { relayout(); }

void StoryTalkView::paintEvent(QPaintEvent *event) {
    // Narration has no bubble or name, and its text is drawn by the child widget.
    if (m_look.aside) return;
    QPainter p(this);
    BubbleGround::paint(p, m_box, event->rect(), m_look.isMain ? AppTheme::colors().onPrimary : darkGrey());
    if (event->rect().intersects(m_nameRect)) {
        p.setFont(nameFont(font()));
        p.setPen(AppTheme::colors().onSurface);
        const QString name = p.fontMetrics().elidedText(m_look.roleName, Qt::ElideRight, m_nameRect.width());
        p.drawText(m_nameRect, (m_look.isMain ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, name);
    }
}

void StoryTalkView::mousePressEvent(QMouseEvent *event) {
    m_pressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void StoryTalkView::mouseReleaseEvent(QMouseEvent *event) {
    // A tap needs a left press on this view and a left release inside it; dragging out before
    // letting go cancels it.
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    QWidget::mouseReleaseEvent(event);
    // The action row is not part of the content.
    if (tap && !(m_actions && m_actions->isVisible() && m_actions->geometry().contains(event->position().toPoint())))
        emit tapped(m_look.key);
}

void StoryTalkView::contextMenuEvent(QContextMenuEvent *event) {
    emit menuRequested(m_look.key, event->globalPos());
    event->accept();
}

void StoryTalkView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}
