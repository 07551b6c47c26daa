#include "pages/moments/MomentPicture.h"

#include "core/FireAndForget.h"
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
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The part of an image of `from` pixels that covers `to` (centred).
QRectF coverSource(const QSize &from, const QSize &to) {
    if (from.isEmpty() || to.isEmpty()) return {};
    const double scale = std::max(double(to.width()) / from.width(), double(to.height()) / from.height());
    const double w = to.width() / scale;
    const double h = to.height() / scale;
    return QRectF((from.width() - w) / 2.0, (from.height() - h) / 2.0, w, h);
}

QImage coverScaled(const QImage &image, const QSize &to) {
    const QRect source = coverSource(image.size(), to).toAlignedRect().intersected(image.rect());
    if (source.isEmpty()) return {};
    return image.copy(source).scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QCoro::Task<> scaleLater(QPointer<MomentPicture> self, QImage image, QSize to,
                         std::function<void(const QImage &)> done) {
    const QImage scaled = co_await QtConcurrent::run([image, to] { return coverScaled(image, to); });
    if (self) done(scaled);
}

} // namespace

MomentPicture::MomentPicture(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_spinner = new Spinner(20, 2, AppTheme::colors().primary, this);
    m_spinner->hide();
}

void MomentPicture::setRadius(int radius) {
    m_radius = radius;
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
    update();
}

void MomentPicture::setState(State state) {
    m_spinner->setVisible(state == State::Loading && !m_quiet);
    if (state == m_state) return;
    m_state = state;
    emit stateChanged(state);
}

void MomentPicture::setUrl(const QString &url) {
    if (url == m_url && m_state != State::Empty) return;
    m_url = url;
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
        ImageLoader::instance().load(url, this, [this, generation](const QImage &image) {
            if (generation != m_generation) return;
            m_image = image;
            setState(image.isNull() ? State::Failed : State::Loaded);
            rescale();
            update();
        });
    }
    update();
}

void MomentPicture::rescale() {
    if (m_image.isNull() || size().isEmpty()) return;
    const QSize pixels = size() * devicePixelRatioF();
    if (pixels == m_scaledFor && !m_scaled.isNull()) return;
    m_scaledFor = pixels;
    const QString key = ImageCache::sized(ImageCache::urlKey(m_url), pixels);
    if (const QImage hit = ImageCache::find(key); !hit.isNull()) {
        m_scaled = hit;
        update();
        return;
    }
    m_scaled = QImage();
    const quint64 generation = m_generation;
    fireAndForget(scaleLater(this, m_image, pixels, [this, generation, pixels, key](const QImage &scaled) {
        if (generation != m_generation || pixels != m_scaledFor || scaled.isNull()) return;
        ImageCache::insert(key, scaled);
        m_scaled = scaled;
        update();
    }));
}

void MomentPicture::resizeEvent(QResizeEvent *) {
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    rescale();
}

void MomentPicture::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QWidget::mouseReleaseEvent(event);
}

void MomentPicture::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    if (m_radius > 0) p.setClipPath(clip);
    const auto &colors = AppTheme::colors();
    if (m_state == State::Loaded) {
        p.setOpacity(m_opacity);
        if (!m_scaled.isNull()) {
            p.drawImage(QRectF(rect()), m_scaled);
        } else {
            // Until the smooth copy is ready: the picture scaled by the painter.
            p.drawImage(QRectF(rect()), m_image, coverSource(m_image.size(), size()));
        }
        return;
    }
    if (m_quiet) return;
    p.fillRect(rect(), colors.surfaceContainerHighest);
    if (m_state != State::Failed) return;
    const int side = std::min(24, std::min(width(), height()) / 2);
    const QIcon icon = AppIcons::material(QStringLiteral("broken_image"), colors.onSurfaceVariant, side);
    QRect iconRect(0, 0, side, side);
    iconRect.moveCenter(rect().center());
    if (!m_errorText.isEmpty()) iconRect.translate(0, -10);
    icon.paint(&p, iconRect);
    if (!m_errorText.isEmpty()) {
        p.setPen(colors.onSurfaceVariant);
        p.drawText(QRect(0, iconRect.bottom() + 4, width(), 20), Qt::AlignHCenter | Qt::AlignTop, m_errorText);
    }
}
