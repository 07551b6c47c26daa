/*
 * Takes one address through Empty, Loading, Loaded or Failed and paints what the state calls for.
 * setUrl settles the state at once when the address is empty, not fetchable or already cached;
 * otherwise it queues startLoad, whose callback stores the full image. rescale then derives the
 * rounded copy that paintEvent prefers over the full image. m_generation grows with each new
 * address, so an answer for an earlier one is dropped, and m_scaledFor does the same for an
 * earlier size.
 */
#include "pages/moments/MomentPicture.h"

#include "core/FireAndForget.h"
#include "pages/moments/MomentsUi.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/images/ImageCache.h"
#include "widgets/images/ImageLoader.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"

#include <QCoro/QCoroFuture>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimerEvent>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The part of an image of `from` pixels that covers `to` (centred).
QRectF coverSource(const QSize &from, const QSize &to) {
    if (from.isEmpty() || to.isEmpty()) return {};
    // The larger ratio wins, so both sides are covered. A 400x200 image on 100x100 gives max(0.25,
    // 0.5) = 0.5, hence a 200x200 source starting at x = 100, y = 0.
    const double scale = std::max(double(to.width()) / from.width(), double(to.height()) / from.height());
    const double w = to.width() / scale;
    const double h = to.height() / scale;
    return QRectF((from.width() - w) / 2.0, (from.height() - h) / 2.0, w, h);
}

// The covering copy at `to` pixels, its corners already rounded (so that painting it needs
// no clip path, whose antialiased fill costs more than the picture).
QImage coverScaled(const QImage &image, const QSize &to, qreal radius) {
    // toAlignedRect rounds outwards and can pass the image's edge; the intersection keeps copy()
    // from filling that strip with transparent pixels.
    const QRect source = coverSource(image.size(), to).toAlignedRect().intersected(image.rect());
    if (source.isEmpty()) return {};
    QImage scaled = image.copy(source).scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (radius <= 0) return scaled;
    // The corners need an alpha channel, which the source format may lack, and the fill below
    // clears the uninitialised pixels.
    QImage rounded(to, QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    QPainter p(&rounded);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rounded.rect()), radius, radius);
    p.setClipPath(clip);
    p.drawImage(0, 0, scaled);
    p.end();
    return rounded;
}

// Parameters are taken by value because the coroutine outlives the call that starts it. The widget
// can be destroyed while the worker scales, and done uses it through a plain pointer, so self is
// tested after the await.
QCoro::Task<> scaleLater(QPointer<MomentPicture> self, QImage image, QSize to, qreal radius,
                         std::function<void(const QImage &)> done) {
    const QImage scaled = co_await QtConcurrent::run([image, to, radius] { return coverScaled(image, to, radius); });
    if (self) done(scaled);
}

} // namespace

namespace {
constexpr int kSpinnerSide = 20;
constexpr int kSpinnerFrameMs = 16;
} // namespace

MomentPicture::MomentPicture(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

void MomentPicture::setRadius(int radius) {
    if (radius == m_radius) return;
    m_radius = radius;
    // The scaled copy carries the corners.
    m_scaledFor = QSize();
    // With m_scaledFor still set, rescale would find the size unchanged and keep the copy with the
    // old corners.
    rescale();
    update();
}

void MomentPicture::setOpacity(double opacity) {
    m_opacity = opacity;
    update();
}

void MomentPicture::setErrorText(const QString &text) {
    m_errorText = text;
    update();
}

void MomentPicture::setQuietFailure(bool quiet) {
    m_quiet = quiet;
    syncSpinner();
    update();
}

void MomentPicture::setState(State state) {
    // Going from one loading address to another emits no signal, as the state stays the same.
    const bool changed = state != m_state;
    m_state = state;
    syncSpinner();
    if (changed) emit stateChanged(state);
}

void MomentPicture::syncSpinner() {
    // A hidden picture runs no timer. One that starts loading before it is shown gets its timer
    // from showEvent, which calls this again.
    const bool spin = m_state == State::Loading && !m_quiet && isVisible();
    if (spin && !m_spin.isActive()) m_spin.start(kSpinnerFrameMs, this);
    else if (!spin) m_spin.stop();
}

void MomentPicture::showEvent(QShowEvent *) { syncSpinner(); }

void MomentPicture::hideEvent(QHideEvent *) { m_spin.stop(); }

void MomentPicture::timerEvent(QTimerEvent *event) {
    if (event->timerId() != m_spin.timerId()) return QWidget::timerEvent(event);
    // 8 degrees every 16 ms makes a full turn in 45 ticks, about 0.72 s. Only the ring's square is
    // repainted, not the whole picture.
    m_angle = (m_angle + 8) % 360;
    update(QRect((width() - kSpinnerSide) / 2, (height() - kSpinnerSide) / 2, kSpinnerSide, kSpinnerSide));
}

void MomentPicture::setUrl(const QString &url) {
    // Setting the same address again does nothing, even after a failure, so it does not start a
    // retry.
    if (url == m_url && m_state != State::Empty) return;
    m_url = url;
    // Raised before any branch, so that loads and scalings still under way for the previous
    // address no longer match.
    ++m_generation;
    m_image = QImage();
    m_scaled = QImage();
    m_scaledFor = QSize();
    if (url.isEmpty()) {
        setState(State::Empty);
    } else if (!ImageLoader::isFetchable(url)) {
        setState(State::Failed);
    } else if (const QImage hit = ImageLoader::instance().cached(url); !hit.isNull()) {
        m_image = hit;
        setState(State::Loaded);
        rescale();
    } else {
        setState(State::Loading);
        const quint64 generation = m_generation;
        // The queued call is bound to this, so Qt drops it if the picture is destroyed first. It
        // carries its generation because setUrl may run again before it is delivered.
        QMetaObject::invokeMethod(
            this, [this, generation] { startLoad(generation); }, Qt::QueuedConnection);
    }
    update();
}

void MomentPicture::startLoad(quint64 generation) {
    // Another address came meanwhile: its own turn asks for it.
    if (generation != m_generation) return;
    ImageLoader::instance().load(m_url, this, [this, generation](const QImage &image) {
        // Checked a second time, since the address may also change while the loader works. A null
        // image means failure, and rescale then returns without doing anything.
        if (generation != m_generation) return;
        m_image = image;
        setState(image.isNull() ? State::Failed : State::Loaded);
        rescale();
        update();
    });
}

void MomentPicture::rescale() {
    if (m_image.isNull() || size().isEmpty()) return;
    // Works in device pixels to stay sharp on scaled screens: a 100x80 widget at ratio 1.5 needs a
    // 150x120 copy.
    const QSize pixels = size() * devicePixelRatioF();
    if (pixels == m_scaledFor && !m_scaled.isNull()) return;
    m_scaledFor = pixels;
    const qreal radius = m_radius * devicePixelRatioF();
    // The radius is part of the key because the corners are baked into the cached pixels; two
    // widgets of equal size but different radius must not share a copy.
    const QString key = ImageCache::sized(ImageCache::urlKey(m_url), pixels) + QStringLiteral("#r") +
                        QString::number(radius);
    if (const QImage hit = ImageCache::find(key); !hit.isNull()) {
        m_scaled = hit;
        update();
        return;
    }
    // Dropping the old copy makes paintEvent fall back to the full image until the new one
    // arrives, instead of stretching one made for another size.
    m_scaled = QImage();
    const quint64 generation = m_generation;
    fireAndForget(scaleLater(this, m_image, pixels, radius, [this, generation, pixels, key](const QImage &scaled) {
        if (generation != m_generation || pixels != m_scaledFor || scaled.isNull()) return;
        ImageCache::insert(key, scaled);
        m_scaled = scaled;
        update();
    }));
}

void MomentPicture::resizeEvent(QResizeEvent *) { rescale(); }

void MomentPicture::mouseReleaseEvent(QMouseEvent *event) {
    // A press that is dragged off the widget before release does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QWidget::mouseReleaseEvent(event);
}

void MomentPicture::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const auto &colors = AppTheme::colors();
    if (m_state == State::Loaded) {
        p.setOpacity(m_opacity);
        if (!m_scaled.isNull()) {
            // Its corners are rounded already.
            p.drawImage(QRectF(rect()), m_scaled);
        } else {
            // Until the smooth copy is ready: the picture scaled by the painter.
            p.setRenderHint(QPainter::Antialiasing);
            if (m_radius > 0) {
                QPainterPath clip;
                clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
                p.setClipPath(clip);
            }
            p.drawImage(QRectF(rect()), m_image, coverSource(m_image.size(), size()));
        }
        return;
    }
    // Quiet mode leaves the widget unpainted while loading too, so what lies behind it shows until
    // the picture is there.
    if (m_quiet) return;
    MomentsUi::fillRounded(p, rect(), m_radius, colors.surfaceContainerHighest);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_state == State::Loading) {
        const QRectF ring((width() - kSpinnerSide) / 2.0, (height() - kSpinnerSide) / 2.0, kSpinnerSide, kSpinnerSide);
        Spinner::paintRing(p, ring, 2, colors.primary, m_angle, std::nullopt);
        return;
    }
    // An empty picture stops here with just the grey box.
    if (m_state != State::Failed) return;
    // The icon takes at most half of the shorter side: 15 in a 40x30 cell, and 24 from 48 pixels
    // up.
    const int side = std::min(24, std::min(width(), height()) / 2);
    const QIcon icon = AppIcons::material(QStringLiteral("broken_image"), colors.onSurfaceVariant, side);
    QRect iconRect(0, 0, side, side);
    iconRect.moveCenter(rect().center());
    // Moves the icon up by 10 to make room for the line of text below it.
    if (!m_errorText.isEmpty()) iconRect.translate(0, -10);
    icon.paint(&p, iconRect);
    if (!m_errorText.isEmpty()) {
        p.setPen(colors.onSurfaceVariant);
        p.drawText(QRect(0, iconRect.bottom() + 4, width(), 20), Qt::AlignHCenter | Qt::AlignTop, m_errorText);
    }
}
