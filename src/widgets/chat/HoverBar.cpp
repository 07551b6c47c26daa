#include "widgets/chat/HoverBar.h"

#include "widgets/chat/ListEdgeFade.h"
#include "widgets/icons/AppIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <algorithm>
#include <optional>

namespace {
// Inside the bubble's corner, off its rounded edge.
constexpr int kCornerInset = 2;
} // namespace

HoverBar::HoverBar(QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
}

QToolButton *HoverBar::addButton(const QString &objectName, const QString &icon, const QString &caption,
                                 const QString &tooltip) {
    auto *b = new QToolButton(this);
    b->setObjectName(objectName);
    b->setIcon(AppIcons::material(icon, Qt::white, 16));
    b->setAutoRaise(true);
    if (!caption.isEmpty()) {
        b->setText(caption);
        b->setToolButtonStyle(m_compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    }
    b->setToolTip(tooltip.isEmpty() ? caption : tooltip);
    layout()->addWidget(b);
    return b;
}

void HoverBar::setCaption(QToolButton *button, const QString &caption) {
    if (button->text() != caption) button->setText(caption);
    if (button->toolTip() != caption) button->setToolTip(caption);
}

HoverBar::Spot HoverBar::place(const Around &a, int rowWidth, const QRect &shown, const QSize &full,
                               const QSize &compact, const QRect &unveiled) {
    // The lines of the row in sight: all of them unless told.
    const int viewTop = shown.isNull() ? 0 : shown.top();
    const int viewBottom = shown.isNull() ? (a.box | a.tag | a.text).bottom() : shown.bottom();
    const auto inRow = [&](int left, int width) { return std::max(0, std::min(left, rowWidth - width)); };
    const QRect tagClear = a.tag.isNull() ? QRect() : a.tag.adjusted(-a.gap, 0, a.gap, 0);

    // Beside the bubble on its free side, level with the middle of its part in sight.
    const auto beside = [&](const QSize &bar) -> std::optional<QRect> {
        const int x = a.freeLeft ? a.box.left() - a.gap - bar.width() : a.box.right() + 1 + a.gap;
        if (x < 0 || x + bar.width() > rowWidth) return std::nullopt;
        const int lo = std::max(a.box.top(), viewTop), hi = std::min(a.box.bottom(), viewBottom);
        int y = (lo + hi + 1 - bar.height()) / 2;
        y = std::max(viewTop, std::min(y, viewBottom + 1 - bar.height()));
        return QRect(QPoint(x, y), bar);
    };
    // On the line above the text (the name tag's) at the bubble's other edge, or at the row's
    // edge past it when the tag reaches that far, clear of the tag; only while that line shows.
    const auto onTagLine = [&](const QSize &bar) -> std::optional<QRect> {
        const int lo = viewTop, hi = std::min(a.text.top() - 1, viewBottom);
        if (hi - lo + 1 < bar.height()) return std::nullopt;
        int y = a.tag.isNull() ? hi + 1 - bar.height() : a.tag.top() + (a.tag.height() - bar.height()) / 2;
        y = std::max(lo, std::min(y, hi + 1 - bar.height()));
        QRect at(QPoint(inRow(a.freeLeft ? a.box.left() : a.box.right() + 1 - bar.width(), bar.width()), y), bar);
        if (at.intersects(tagClear)) at.moveLeft(inRow(a.freeLeft ? 0 : rowWidth - bar.width(), bar.width()));
        if (at.intersects(tagClear)) return std::nullopt;
        return at;
    };
    const bool twoForms = compact != full;
    for (const bool icons : {false, true}) {
        if (icons && !twoForms) break;
        const QSize &bar = icons ? compact : full;
        if (auto at = beside(bar)) return {*at, icons && twoForms};
        if (auto at = onTagLine(bar)) return {*at, icons && twoForms};
    }
    // Over the bubble's free top corner, below the tag, within sight (off a faded edge when
    // that leaves room): the icons alone, over as little of the text as they can.
    int clearTop = viewTop, clearBottom = viewBottom;
    if (!unveiled.isNull() && unveiled.height() >= compact.height() + 2 * kCornerInset)
        clearTop = unveiled.top(), clearBottom = unveiled.bottom();
    QRect at(QPoint(inRow(a.freeLeft ? a.box.left() + kCornerInset : a.box.right() + 1 - kCornerInset - compact.width(),
                          compact.width()),
                    a.box.top() + kCornerInset),
             compact);
    if (at.intersects(tagClear)) at.moveTop(a.tag.bottom() + 1 + kCornerInset);
    int y = std::max(at.top(), clearTop + kCornerInset);
    y = std::max(clearTop, std::min(y, clearBottom + 1 - kCornerInset - compact.height()));
    at.moveTop(y);
    return {at, twoForms};
}

QRect HoverBar::shownPart(const QWidget *widget) {
    QRect part = widget->rect();
    for (const QWidget *a = widget; !a->isWindow() && a->parentWidget();) {
        a = a->parentWidget();
        part &= QRect(widget->mapFrom(a, QPoint(0, 0)), a->size());
    }
    return part;
}

QRect HoverBar::unveiledPart(const QWidget *widget, const QRect &shown) {
    QRect part = shown;
    for (const QWidget *a = widget->parentWidget(); a; a = a->parentWidget()) {
        for (const ListEdgeFade *fade : a->findChildren<ListEdgeFade *>(Qt::FindDirectChildrenOnly)) {
            if (fade->isHidden() || fade->height() <= 0) continue;
            const QRect over(widget->mapFrom(a, fade->pos()), fade->size());
            if (!over.intersects(part)) continue;
            if (fade->edge() == ListEdgeFade::Edge::Top) part.setTop(std::max(part.top(), over.bottom() + 1));
            else part.setBottom(std::min(part.bottom(), over.top() - 1));
        }
        if (a->isWindow()) break;
    }
    return part.isEmpty() ? shown : part;
}

void HoverBar::setCompact(bool compact) {
    if (compact == m_compact) return;
    m_compact = compact;
    for (QToolButton *b : findChildren<QToolButton *>(Qt::FindDirectChildrenOnly))
        if (!b->text().isEmpty())
            b->setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
}

// The bar's size with its captions and with its icons alone, measured again only when what it
// shows changed (a language, the buttons a bubble offers): a new form posts a layout request
// to the row, whose layout places the bar again.
void HoverBar::measure() {
    QString key = font().toString();
    for (const QToolButton *b : findChildren<QToolButton *>(Qt::FindDirectChildrenOnly))
        key += (b->isHidden() ? QStringLiteral("\n-") : QStringLiteral("\n+")) + b->text();
    if (key == m_measured) return;
    m_measured = key;
    const bool wasCompact = m_compact;
    for (const bool compact : {false, true}) {
        setCompact(compact);
        layout()->invalidate();
        (compact ? m_compactSize : m_fullSize) = sizeHint();
    }
    setCompact(wasCompact);
}

void HoverBar::placeBy(const Around &around) {
    m_around = around;
    m_placed = true;
    QWidget *row = parentWidget();
    if (!row) return;
    m_placing = true;
    measure();
    const QRect shown = shownPart(row);
    const Spot spot = place(around, row->width(), shown, m_fullSize, m_compactSize, unveiledPart(row, shown));
    const bool reform = spot.compact != m_compact;
    setCompact(spot.compact);
    if (geometry() != spot.rect) setGeometry(spot.rect);
    if (reform) layout()->activate(); // the buttons in the new form now, not on the next turn
    m_placing = false;
}

void HoverBar::placeAgain() {
    if (m_placed && !m_placing && isVisible()) placeBy(m_around);
}

// While the bar shows, a move or resize of any widget around its row (the list scrolling,
// the list growing or shrinking) can change the part in sight.
void HoverBar::follow(bool on) {
    for (const QPointer<QWidget> &w : std::as_const(m_followed))
        if (w) w->removeEventFilter(this);
    m_followed.clear();
    if (!on || !parentWidget()) return;
    for (QWidget *a = parentWidget(); a && !a->isWindow(); a = a->parentWidget()) {
        a->installEventFilter(this);
        m_followed << a;
    }
}

void HoverBar::showEvent(QShowEvent *event) {
    follow(true);
    QWidget::showEvent(event);
}

void HoverBar::hideEvent(QHideEvent *event) {
    follow(false);
    QWidget::hideEvent(event);
}

bool HoverBar::eventFilter(QObject *watched, QEvent *event) {
    // A new size of the row itself is the bubble's to follow: it places the bar in its layout.
    const QEvent::Type type = event->type();
    if (type == QEvent::Move || (type == QEvent::Resize && watched != parentWidget())) placeAgain();
    return QWidget::eventFilter(watched, event);
}

void HoverBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Dark enough that the captions read over the text of the bubble under them.
    p.setBrush(QColor(0, 0, 0, 215));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
}
