/*
 * Draws a tile and turns mouse input into either a tap or a drag, and incoming drags into a drop
 * signal. A left press starts a hold timer; the timer running out, or enough movement, leads to
 * startDrag, while a release before either emits tapped. The flags m_pressed and m_dragStarted
 * keep these paths apart, so one press gives a tap or a drag but not both. The tile moves nothing
 * itself: it reports ids through signals, and whoever listens changes the order.
 */
#include "pages/creator/ShortcutTile.h"

#include "pages/creator/DashedBorderBox.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// Payloads are recognised by this format alone, so mimeFor and idOf must keep using the same
// string.
const QString kMime = QStringLiteral("application/x-kovra-shortcut");
} // namespace

QMimeData *ShortcutTile::mimeFor(const QString &id) {
    auto *mime = new QMimeData;
    mime->setData(kMime, id.toUtf8());
    return mime;
}

// Null data and foreign formats both give an empty id, which the drag handlers below take as "not
// a tile".
QString ShortcutTile::idOf(const QMimeData *mime) {
    return mime && mime->hasFormat(kMime) ? QString::fromUtf8(mime->data(kMime)) : QString();
}

ShortcutTile::ShortcutTile(const QString &id, const QString &label, const QString &icon, QWidget *parent)
    : QWidget(parent), m_id(id), m_iconName(icon) {
    setObjectName(QStringLiteral("ShortcutTile_") + id);
    setFixedHeight(kHeight);
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setToolTip(label);
    const auto &colors = AppTheme::colors();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kSideMargin, kEndMargin, kSideMargin, kEndMargin);
    column->setSpacing(kSpacing);
    auto *iconLabel = new QLabel(this);
    iconLabel->setPixmap(AppIcons::feather(icon, colors.onSecondaryContainer, kIcon).pixmap(kIcon, kIcon));
    iconLabel->setAlignment(Qt::AlignCenter);
    iconLabel->setFixedHeight(kIcon);
    m_label = new QLabel(label, this);
    m_label->setObjectName(QStringLiteral("ShortcutLabel"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    // The layout has not yet set the tile's width here, so this fit is provisional; resizeEvent
    // repeats it for each new width.
    fitLabel();
    // The labels cover most of the card. Without this attribute they would be the mouse target in
    // place of the tile.
    for (QWidget *w : {static_cast<QWidget *>(iconLabel), static_cast<QWidget *>(m_label)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(iconLabel);
    column->addWidget(m_label);
    m_hold.setSingleShot(true);
    m_hold.setInterval(kHoldMs);
    // The flags are checked again because the timeout must not start a drag once the button is up
    // or a drag is running.
    connect(&m_hold, &QTimer::timeout, this, [this] {
        if (m_pressed && !m_dragStarted) startDrag();
    });
}

void ShortcutTile::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::colors().secondaryContainer);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
    if (m_dropHover) DashedBorderBox::paintOutline(p, QRectF(rect()), AppTheme::colors().primary);
}

void ShortcutTile::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fitLabel();
}

void ShortcutTile::fitLabel() {
    // At a width of 100 the text gets 100 - 12 = 88 px across. The height left is fixed: 80 - 16 -
    // 22 - 2 = 40 px.
    const int room = width() - 2 * kSideMargin;
    const int lines = kHeight - 2 * kEndMargin - kIcon - kSpacing;
    const auto styleAt = [this](double pt) {
        m_label->setStyleSheet(QStringLiteral("font-size: %1pt; font-weight: 600; color: %2;")
                                   .arg(pt)
                                   .arg(AppTheme::colors().onSecondaryContainer.name()));
    };
    // The largest size at which the label as drawn (its style sheet's font) fits whole: on one
    // line, else broken between its words onto a second.
    for (double pt = kLabelPt;; pt -= 0.5) {
        // The size has to be set before measuring, since the font is read back from the label.
        // Steps of 0.5 from 12 reach exactly 8, where the loop ends whether or not the text fits.
        styleAt(pt);
        // Wrapping happens only between words, so a single word wider than the room makes
        // needed.width() exceed it and forces a smaller size. The 10000 px height leaves the line
        // count free; max keeps the rectangle valid on a very narrow tile.
        const QRect needed = QFontMetrics(m_label->font())
                                 .boundingRect(QRect(0, 0, std::max(1, room), 10000),
                                               Qt::TextWordWrap | Qt::AlignHCenter, m_label->text());
        if (pt <= kMinLabelPt || (needed.width() <= room && needed.height() <= lines)) break;
    }
}

void ShortcutTile::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    m_pressed = true;
    m_dragStarted = false;
    m_pressPos = event->position().toPoint();
    m_hold.start();
    event->accept();
}

void ShortcutTile::mouseMoveEvent(QMouseEvent *event) {
    if (!m_pressed || m_dragStarted) return;
    // Below the platform's drag distance a move counts as jitter, and the press can still end as a
    // tap.
    if ((event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) startDrag();
}

void ShortcutTile::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !m_pressed) return;
    m_pressed = false;
    m_hold.stop();
    const bool wasDrag = m_dragStarted;
    m_dragStarted = false;
    // Releasing outside the tile cancels the tap. The state is reset before the signal goes out,
    // so a listener finds the tile idle.
    if (!wasDrag && rect().contains(event->position().toPoint())) emit tapped(m_id);
}

QPixmap ShortcutTile::chip() const {
    const auto &colors = AppTheme::colors();
    QFont font = m_label->font();
    font.setBold(true);
    const QFontMetrics fm(font);
    // Left padding, icon, gap, text and right padding: a 60 px text gives w = 108, and the pixmap,
    // with 8 px more each way for the shadow, is 116 by 44 before scaling by the device pixel
    // ratio.
    const int w = 12 + 18 + 6 + fm.horizontalAdvance(m_label->text()) + 12, h = 36;
    const qreal dpr = devicePixelRatioF();
    QPixmap pixmap(QSize(w + 8, h + 8) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A soft shadow under the chip.
    for (int i = 4; i >= 1; --i) {
        // Four faint rectangles overlap, from the largest (i = 4) to the smallest, so the shade is
        // densest in the middle and fades outwards.
        QColor shade(0, 0, 0, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawRoundedRect(QRectF(4 - i + 2, 4 - i + 3, w + 2 * i - 4, h + 2 * i - 4), 12, 12);
    }
    p.setBrush(colors.primaryContainer);
    p.drawRoundedRect(QRectF(2, 2, w, h), 12, 12);
    p.drawPixmap(14, 2 + (h - 18) / 2, AppIcons::feather(m_iconName, colors.onPrimaryContainer, 18).pixmap(18, 18));
    p.setFont(font);
    p.setPen(colors.onPrimaryContainer);
    p.drawText(QRect(14 + 18 + 6, 2, w, h), Qt::AlignVCenter | Qt::AlignLeft, m_label->text());
    return pixmap;
}

void ShortcutTile::startDrag() {
    m_dragStarted = true;
    m_hold.stop();
    // exec below runs its own event loop, in which this tile may be destroyed; the guarded pointer
    // then turns null and no member is touched afterwards.
    QPointer<ShortcutTile> self(this);
    auto *drag = new QDrag(this);
    drag->setMimeData(mimeFor(m_id));
    const QPixmap pixmap = chip();
    drag->setPixmap(pixmap);
    const QSize chipSize = pixmap.deviceIndependentSize().toSize();
    // The press point is in tile coordinates and the chip may be smaller, so it is clamped to the
    // chip: a press at (150, 60) on a 116 by 44 chip gives (115, 43).
    drag->setHotSpot(QPoint(std::clamp(m_pressPos.x(), 0, chipSize.width() - 1),
                            std::clamp(m_pressPos.y(), 0, chipSize.height() - 1)));
    auto *dim = new QGraphicsOpacityEffect(this);
    dim->setOpacity(0.4);
    setGraphicsEffect(dim);
    drag->exec(Qt::MoveAction);
    // The drop may have rebuilt the page and scheduled this tile's deletion.
    if (!self) return;
    // Removing the effect also deletes it, as the widget owns it. m_pressed is cleared here
    // because the drag usually swallows the button release.
    setGraphicsEffect(nullptr);
    m_pressed = false;
}

void ShortcutTile::dragEnterEvent(QDragEnterEvent *event) {
    if (idOf(event->mimeData()).isEmpty()) return;
    event->acceptProposedAction();
    if (!m_dropHover) {
        m_dropHover = true;
        update();
    }
}

void ShortcutTile::dragMoveEvent(QDragMoveEvent *event) {
    if (!idOf(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void ShortcutTile::dragLeaveEvent(QDragLeaveEvent *) {
    if (m_dropHover) {
        m_dropHover = false;
        update();
    }
}

void ShortcutTile::dropEvent(QDropEvent *event) {
    const QString dragged = idOf(event->mimeData());
    // A drop brings no leave event, so the hover outline must be cleared here.
    m_dropHover = false;
    update();
    if (dragged.isEmpty()) return;
    event->acceptProposedAction();
    // A tile dropped on itself is reported too, with both ids equal. The signal comes last, since
    // a listener may rebuild the tiles.
    emit droppedOn(dragged, m_id);
}
