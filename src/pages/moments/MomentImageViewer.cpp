/*
 * Shows a list of pictures one at a time, with paging, zoom, dragging and sharing. showIndex() is
 * the single way to change page: buttons, arrow keys and the constructor go through it, and it
 * hands the address to the zoom view and updates the counter and buttons. The zoom view loads its
 * picture asynchronously and paints from its zoom and pan, which every new address resets. Wheel
 * and keys both change the zoom through zoomBy(), so the same limits hold for either.
 */
#include "pages/moments/MomentImageViewer.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/images/ImageLoader.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/share/ShareUtils.h"
#include "widgets/toast/ToastUtils.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

// The smaller ratio keeps the whole picture visible: 1000 x 500 in a 500 x 500 area gives min(0.5,
// 1.0) = 0.5. An empty size gives 1.0, which avoids a division by zero here and in maxZoom().
double fitScale(const QSize &image, const QSize &area) {
    if (image.isEmpty() || area.isEmpty()) return 1.0;
    return std::min(double(area.width()) / image.width(), double(area.height()) / image.height());
}

// The larger ratio fills the area and lets the picture overhang: the same 1000 x 500 picture gives
// max(0.5, 1.0) = 1.0.
double coverScale(const QSize &image, const QSize &area) {
    if (image.isEmpty() || area.isEmpty()) return 1.0;
    return std::max(double(area.width()) / image.width(), double(area.height()) / image.height());
}

} // namespace

// ---- ZoomImageView ----

ZoomImageView::ZoomImageView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MomentViewerPicture"));
    // Without focus of its own the view leaves the keys to the viewer's keyPressEvent().
    setFocusPolicy(Qt::NoFocus);
}

void ZoomImageView::setUrl(const QString &url) {
    m_url = url;
    m_image = QImage();
    m_failed = false;
    resetZoom();
    // Raised before the address is checked, so a load still running for an earlier address is
    // outdated even when the new one is refused at once.
    const quint64 generation = ++m_generation;
    if (!ImageLoader::isFetchable(url)) {
        m_failed = true;
        update();
        return;
    }
    ImageLoader::instance().load(url, this, [this, generation](const QImage &image) {
        // A result that arrives after another setUrl() carries an old number and is dropped;
        // otherwise a slow picture could replace the one now on show.
        if (generation != m_generation) return;
        m_image = image;
        m_failed = image.isNull();
        update();
    });
}

double ZoomImageView::maxZoom() const {
    if (m_image.isNull()) return 2.0;
    // Zoom counts from the fitting size, so the covering limit is converted to that scale: with
    // fit 0.5 and cover 1.0 the maximum is 2.0 * 1.0 / 0.5 = 4.0. Cover is at least fit, so the
    // result is never below 2.0 and stays above minZoom(), as std::clamp requires.
    return 2.0 * coverScale(m_image.size(), size()) / fitScale(m_image.size(), size());
}

void ZoomImageView::zoomBy(double factor) {
    m_zoom = std::clamp(m_zoom * factor, minZoom(), maxZoom());
    // At the fitting size or smaller the picture is centred again, since mouseMoveEvent() refuses
    // to drag it there.
    if (m_zoom <= 1.0) m_pan = {};
    update();
}

void ZoomImageView::resetZoom() {
    m_zoom = 1.0;
    m_pan = {};
    update();
}

void ZoomImageView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_image.isNull()) {
        const QIcon icon = m_failed ? AppIcons::material(QStringLiteral("broken_image"), QColor(180, 180, 180), 48)
                                    : AppIcons::feather(QStringLiteral("image"), QColor(120, 120, 120), 48);
        QRect r(0, 0, 48, 48);
        r.moveCenter(rect().center());
        icon.paint(&p, r);
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 1000 x 500 picture in a 500 x 500 view at zoom 2.0 has scale 0.5 * 2.0 = 1.0, is drawn
    // 1000 wide, and without a pan starts at x = -250.
    const double scale = fitScale(m_image.size(), size()) * m_zoom;
    const QSizeF drawn(m_image.width() * scale, m_image.height() * scale);
    QRectF target(QPointF(0, 0), drawn);
    target.moveCenter(QRectF(rect()).center() + m_pan);
    p.drawImage(target, m_image);
}

void ZoomImageView::wheelEvent(QWheelEvent *event) {
    const int steps = event->angleDelta().y() / 120;
    // Steps multiply: a delta of 240 is two steps and a factor of 1.15 * 1.15 = 1.3225, and the
    // opposite turn divides by the same amount.
    if (steps != 0) zoomBy(std::pow(1.15, steps));
    event->accept();
}

void ZoomImageView::mousePressEvent(QMouseEvent *event) {
    m_dragFrom = event->position();
    QWidget::mousePressEvent(event);
}

void ZoomImageView::mouseMoveEvent(QMouseEvent *event) {
    if (!(event->buttons() & Qt::LeftButton) || m_zoom <= 1.0) return;
    m_pan += event->position() - m_dragFrom;
    // Moving the start point along makes each event add only the distance since the previous one.
    m_dragFrom = event->position();
    update();
}

// ---- MomentImageViewer ----

MomentImageViewer::MomentImageViewer(Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("MomentImageViewer"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#MomentImageViewer { background: black; }"));
    setFocusPolicy(Qt::StrongFocus);
    const int count = int(m_options.images.size());
    // The inner max keeps the upper bound at 0 for an empty list, because std::clamp needs a lower
    // bound that does not exceed the upper one.
    m_index = std::clamp(m_options.index, 0, std::max(0, count - 1));
    // Kept apart from m_index because paging moves the index while share() goes on using this
    // address.
    m_tapped = count > 0 ? m_options.images[m_index] : QString();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new PageBar(this);
    bar->setInk(Qt::white);
    bar->setLeadShortcut(QKeySequence(Qt::Key_Escape));
    if (m_options.onEditImage) {
        auto *edit = bar->addAction(QStringLiteral("MomentViewerEdit"), QStringLiteral("edit"),
                                    L("编辑配图", "Edit image"));
        connect(edit, &QToolButton::clicked, this, [this] {
            // Copied to the stack first, so the call after close() does not depend on the viewer
            // still existing.
            auto onEdit = m_options.onEditImage;
            ScreenHost::close(this);
            onEdit();
        });
    }
    auto *shareButton = bar->addAction(QStringLiteral("MomentViewerShare"), QStringLiteral("share-2"),
                                       L("分享", "Share"));
    connect(shareButton, &QToolButton::clicked, this, [this] { fireAndForget(share()); });
    outer->addWidget(bar);

    auto *stage = new QHBoxLayout;
    stage->setContentsMargins(0, 0, 0, 0);
    m_previous = AppIcons::toolButton(this, QStringLiteral("MomentViewerPrevious"), QStringLiteral("chevron-left"),
                                      Qt::white, L("上一张", "Previous"));
    m_previous->setIconSize(QSize(32, 32));
    connect(m_previous, &QToolButton::clicked, this, [this] { showIndex(m_index - 1); });
    stage->addWidget(m_previous);
    m_view = new ZoomImageView(this);
    stage->addWidget(m_view, 1);
    m_next = AppIcons::toolButton(this, QStringLiteral("MomentViewerNext"), QStringLiteral("chevron-right"), Qt::white,
                                  L("下一张", "Next"));
    m_next->setIconSize(QSize(32, 32));
    connect(m_next, &QToolButton::clicked, this, [this] { showIndex(m_index + 1); });
    stage->addWidget(m_next);
    outer->addLayout(stage, 1);
    m_counter = new QLabel(this);
    m_counter->setObjectName(QStringLiteral("MomentViewerIndex"));
    m_counter->setAlignment(Qt::AlignCenter);
    m_counter->setStyleSheet(QStringLiteral("color: white; padding: 8px;"));
    outer->addWidget(m_counter);
    const bool several = count > 1;
    m_previous->setVisible(several);
    m_next->setVisible(several);
    m_counter->setVisible(several);
    // Comes last because showIndex() uses the view, the counter and both buttons.
    showIndex(m_index);
}

QCoro::Task<> MomentImageViewer::show(QWidget *context, Options options) {
    auto *viewer = new MomentImageViewer(std::move(options));
    co_await ScreenHost::show(context, viewer, QStringLiteral("/moment_image_viewer"));
}

void MomentImageViewer::showIndex(int index) {
    const int count = int(m_options.images.size());
    // With no pictures the view keeps its placeholder and m_index stays 0.
    if (count == 0) return;
    // The pages stop at both ends.
    m_index = std::clamp(index, 0, count - 1);
    m_view->setUrl(m_options.images[m_index]);
    m_counter->setText(QStringLiteral("%1 / %2").arg(m_index + 1).arg(count));
    m_previous->setEnabled(m_index > 0);
    m_next->setEnabled(m_index < count - 1);
    // The neighbours load ahead.
    for (int near : {m_index - 1, m_index + 1})
        if (near >= 0 && near < count && ImageLoader::isFetchable(m_options.images[near]))
            ImageLoader::instance().load(m_options.images[near], this, [](const QImage &) {});
}

void MomentImageViewer::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Left: showIndex(m_index - 1); return;
    case Qt::Key_Right: showIndex(m_index + 1); return;
    case Qt::Key_Plus:
    // The equals key counts as plus, which shares that key on many keyboards. The factors 1.25 and
    // 0.8 cancel out, so plus followed by minus returns to the same zoom unless a limit cut in.
    case Qt::Key_Equal: m_view->zoomBy(1.25); return;
    case Qt::Key_Minus: m_view->zoomBy(0.8); return;
    case Qt::Key_0: m_view->resetZoom(); return;
    case Qt::Key_Escape: ScreenHost::close(this); return;
    default: QWidget::keyPressEvent(event);
    }
}

QCoro::Task<> MomentImageViewer::share() {
    // The viewer may be closed while the share is pending. The text is therefore built before the
    // wait, and no member is read after it.
    QPointer<MomentImageViewer> self(this);
    const QString text = L("分享图片: ", "Share image: ") + m_tapped;
    try {
        co_await ShareUtils::shareText(text, L("朋友圈图片分享", "Moments image share"));
    } catch (const std::exception &e) {
        // A failure that arrives after the viewer is gone stays silent; otherwise the message
        // passes through redactSecrets() before it is shown.
        if (self)
            ToastUtils::showError(L("分享图片失败: ", "Share image failed: ") +
                                  redactSecrets(QString::fromUtf8(e.what())));
    }
}
