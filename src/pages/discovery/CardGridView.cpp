/*
 * Lays out cards in a grid and paints them, with painting itself driving the work. The view
 * derives a cell size from its viewport width and passes it to the delegate, which reads each
 * card's texts and picture url from the model roles. The first paint of a card stamps its time and
 * starts a timer that repaints until the fades are over; a picture not yet at hand is requested
 * from paint, and its arrival triggers another repaint. Since paint is const, the caches and
 * stamps it fills are mutable.
 */
#include "pages/discovery/CardGridView.h"

#include "services/card_hub/CardGridModel.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/images/ImageLoader.h"
#include "widgets/theme/AppTheme.h"

#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>

namespace {
constexpr int kAppearMs = 300;
constexpr int kRisePx = 20;
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Up to `lines` lines of `text` within `width`, the last cut with an ellipsis.
QStringList wrapped(const QString &text, const QFont &font, int width, int lines) {
    QStringList out;
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QFontMetrics metrics(font);
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // A line has no start or length until it is given a width, so this must come before the
        // text is cut out.
        line.setLineWidth(width);
        const QString piece = text.mid(line.textStart(), line.textLength());
        // The last permitted line takes all the remaining text, not just its own share, so that
        // elidedText sees the overflow and adds the ellipsis. simplified() turns line breaks in
        // that rest into spaces.
        if (i == lines - 1) out << metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
        else out << piece.trimmed();
    }
    layout.endLayout();
    return out;
}
} // namespace

CardGridDelegate::CardGridDelegate(QListView *view)
    : QStyledItemDelegate(view), m_view(view), m_animation(new QTimer(this)) {
    m_animation->setInterval(16);
    // The repaint is requested even on the tick that stops the timer. With a stamp 304 ms old
    // nothing is running any more, but the cell was last painted just short of full opacity and
    // needs one final paint.
    connect(m_animation, &QTimer::timeout, this, [this] {
        bool running = false;
        const qint64 now = nowMs();
        for (qint64 at : std::as_const(m_shownAt))
            if (now - at < kAppearMs) running = true;
        m_view->viewport()->update();
        if (!running) m_animation->stop();
    });
}

QSize CardGridDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const { return m_cell; }

// Stamps are kept by card id, not by row, so a card scrolled away and back, or moved by a new
// column count, does not fade in again. 150 ms after the stamp the result is 0.5; from 300 ms on
// it stays 1.
qreal CardGridDelegate::appearance(const QString &id) const {
    const qint64 now = nowMs();
    auto it = m_shownAt.constFind(id);
    if (it == m_shownAt.constEnd()) {
        m_shownAt.insert(id, now);
        if (!m_animation->isActive()) m_animation->start();
        return 0;
    }
    return qBound<qreal>(0, qreal(now - *it) / kAppearMs, 1);
}

QPixmap CardGridDelegate::picture(const QString &url, QSize size) const {
    // The width is enough to identify the size, as relayoutCells derives the height from it. A
    // resized grid gets fresh entries under new keys.
    const QString key = url + QLatin1Char('@') + QString::number(size.width());
    if (const auto it = m_scaled.constFind(key); it != m_scaled.constEnd()) return *it;
    const QImage image = ImageLoader::instance().cached(url);
    if (image.isNull()) {
        // paint runs many times while a picture loads; m_requested limits that to one request per
        // url. A failed url stays in the set, so it is not tried again.
        if (!m_requested.contains(url) && ImageLoader::isFetchable(url)) {
            m_requested.insert(url);
            QPointer<QListView> view(m_view);
            ImageLoader::instance().load(url, m_view, [this, view, url](const QImage &loaded) {
                if (loaded.isNull()) m_failed.insert(url);
                // The image is not used here: the repaint calls picture() again, which then looks
                // it up through cached().
                if (view) view->viewport()->update();
            });
        } else if (!ImageLoader::isFetchable(url)) {
            m_failed.insert(url);
        }
        return {};
    }
    // Fill the cell, aligned to the top centre.
    const QImage filled = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // For a 258 by 344 cell, a square image is first scaled to 344 by 344; then (344 - 258) / 2 =
    // 43 px are cut from each side. A tall image loses only its bottom.
    const QPixmap cut = QPixmap::fromImage(
        filled.copy((filled.width() - size.width()) / 2, 0, size.width(), size.height()));
    m_scaled.insert(key, cut);
    return cut;
}

void CardGridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const auto &colors = AppTheme::colors();
    const QString id = index.data(CardGridModel::IdRole).toString();
    const qreal shown = appearance(id);
    // Eases out: at half time (0.5) the value is already 0.75, so the cell has 75 % opacity and
    // sits round(0.25 * 20) = 5 px below its place.
    const qreal eased = 1 - (1 - shown) * (1 - shown);
    // Each cell gives up 4 px per side, which makes a gap of 8 px between neighbours.
    QRect cell = option.rect.adjusted(CardGridView::kSpacing / 2, CardGridView::kSpacing / 2,
                                      -CardGridView::kSpacing / 2, -CardGridView::kSpacing / 2);
    cell.translate(0, qRound((1 - eased) * kRisePx));

    // The view uses one painter for its cells, so opacity, clip and fonts must not carry over to
    // the next.
    painter->save();
    painter->setOpacity(eased);
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(cell, 10, 10);
    painter->setClipPath(clip);
    painter->fillRect(cell, colors.surfaceContainerHigh);

    const QString url = index.data(CardGridModel::PictureRole).toString();
    const QPixmap pix = picture(url, cell.size());
    if (!pix.isNull()) {
        painter->drawPixmap(cell.topLeft(), pix);
    } else {
        const QIcon icon = AppIcons::feather(
            m_failed.contains(url) ? QStringLiteral("alert-circle") : QStringLiteral("loader"), colors.onSurfaceVariant);
        // The mark ends 8 px above the cell's centre, clear of the text at the bottom.
        const QRect mark(cell.center() - QPoint(16, 40), QSize(32, 32));
        icon.paint(painter, mark);
    }

    // Name and intro over a dark gradient at the bottom.
    QFont nameFont = option.font;
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.1);
    QFont introFont = option.font;
    introFont.setPointSizeF(introFont.pointSizeF() * 0.9);
    const int pad = 10;
    const int textWidth = cell.width() - 2 * pad;
    const QStringList intro = wrapped(index.data(CardGridModel::IntroRole).toString(), introFont, textWidth, 2);
    const int nameH = QFontMetrics(nameFont).height();
    const int introH = QFontMetrics(introFont).height();
    // With a 20 px name and two 16 px intro lines the block is 10 + 20 + 4 + 32 + 10 = 76 px. The
    // text starts 10 px below its top.
    const int block = pad + nameH + 4 + int(intro.size()) * introH + pad;
    // The gradient begins 30 px above the text block. The extra 1 in the height makes it reach the
    // cell's last pixel row, because QRect::bottom() is top + height - 1.
    const QRect shade(cell.left(), cell.bottom() - block - 30, cell.width(), block + 31);
    QLinearGradient gradient(shade.topLeft(), shade.bottomLeft());
    gradient.setColorAt(0, QColor(0, 0, 0, 0));
    gradient.setColorAt(1, QColor(0, 0, 0, 200));
    painter->fillRect(shade, gradient);
    painter->setPen(Qt::white);
    painter->setFont(nameFont);
    int y = cell.bottom() - block + pad;
    painter->drawText(
        QRect(cell.left() + pad, y, textWidth, nameH), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(nameFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
    y += nameH + 4;
    painter->setFont(introFont);
    painter->setPen(QColor(255, 255, 255, 220));
    for (const QString &line : intro) {
        painter->drawText(QRect(cell.left() + pad, y, textWidth, introH), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += introH;
    }

    // The story badge.
    if (index.data(CardGridModel::HasStoriesRole).toBool()) {
        const QRect badge(cell.right() - 36, cell.top() + 8, 28, 28);
        painter->setPen(Qt::NoPen);
        painter->setBrush(colors.primary);
        painter->drawEllipse(badge);
        AppIcons::feather(QStringLiteral("book-open"), colors.onPrimary).paint(painter, badge.adjusted(6, 6, -6, -6));
    }
    if (option.state & QStyle::State_HasFocus) {
        // The rounded clip would trim the ring's outer edge, so it is lifted first.
        painter->setClipping(false);
        painter->setPen(QPen(colors.primary, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(cell.adjusted(1, 1, -1, -1), 10, 10);
    }
    painter->restore();
}

CardGridView::CardGridView(QWidget *parent) : QListView(parent), m_delegate(new CardGridDelegate(this)) {
    setItemDelegate(m_delegate);
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that came and went would change the viewport width and with it the cell size.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    verticalScrollBar()->setSingleStep(24);
    relayoutCells();
}

void CardGridView::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    relayoutCells();
}

void CardGridView::relayoutCells() {
    // A viewport of 800 gives 799, so 3 columns of 266 px, 798 in all and still narrower than the
    // viewport. Below 480 the width is taken as 480, so there are two columns of 239 px.
    const int width = qMax(viewport()->width(), 2 * kMinCellWidth) - 1;
    const int columns = qMax(2, width / kMinCellWidth);
    const int cellW = width / columns;
    // The 3:4 ratio applies to the card without its spacing: (266 - 8) / 0.75 + 8 = 352.
    const QSize cell(cellW, qRound((cellW - kSpacing) / 0.75) + kSpacing);
    if (gridSize() == cell) return;
    // The delegate gets the size first, so that the layout caused by setGridSize finds a matching
    // sizeHint.
    m_delegate->setCellSize(cell);
    setGridSize(cell);
}
