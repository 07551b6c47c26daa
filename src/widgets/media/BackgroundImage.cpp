/*
 * Loads one picture at a time and paints it over the whole widget. A new path goes through load(),
 * which drops the old picture and ends in showPicture() or in the error view; a web picture may
 * get there later, through a callback. m_generation ties such a callback to the load that started
 * it. Painting reads only m_scaled, which rescale() derives from m_image for each new picture and
 * each resize.
 */
#include "widgets/media/BackgroundImage.h"

#include "core/Redact.h"
#include "utils/files/PathUtils.h"
#include "widgets/images/ImageCache.h"
#include "widgets/images/ImageLoader.h"

#include <QDebug>
#include <QFileInfo>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>

namespace {

constexpr int kFadeMs = 300;

bool isWebAddress(const QString &path) {
    return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
}

} // namespace

BackgroundImage::BackgroundImage(QWidget *parent) : BackgroundImage(QString(), 1.0, {}, {}, parent) {}

BackgroundImage::BackgroundImage(const QString &imagePath, double opacity, ViewFactory placeholder,
                                 ViewFactory errorView, QWidget *parent)
    : QWidget(parent), m_opacity(std::clamp(opacity, 0.0, 1.0)), m_placeholder(std::move(placeholder)),
      m_errorView(std::move(errorView)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(kFadeMs);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_fadeLevel = v.toDouble();
        update();
    });
    // Comes last because load() uses the fade and both factories at once. The state is still Empty
    // here, so the call gets past the early return even for an empty path.
    setImagePath(imagePath);
}

void BackgroundImage::setPlaceholder(ViewFactory factory) { m_placeholder = std::move(factory); }
void BackgroundImage::setErrorView(ViewFactory factory) { m_errorView = std::move(factory); }

void BackgroundImage::setOpacity(double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (qFuzzyCompare(opacity, m_opacity)) return;
    m_opacity = opacity;
    update();
}

void BackgroundImage::setImagePath(const QString &imagePath) {
    // An unchanged path is ignored in the Failed state too, so a failed picture is tried again
    // only after a different path has been set.
    if (imagePath == m_imagePath && m_state != State::Empty) return;
    m_imagePath = imagePath;
    load();
}

void BackgroundImage::load() {
    // Callbacks of earlier loads now hold an older number and return without touching the picture.
    ++m_generation;
    m_fade->stop();
    m_image = QImage();
    m_scaled = QPixmap();
    showView({});
    if (m_imagePath.isEmpty()) {
        setState(State::Empty);
        update();
        return;
    }
    if (isWebAddress(m_imagePath)) {
        const QImage hit = ImageLoader::instance().cached(m_imagePath);
        // A hit is shown within this call, without placeholder or fade.
        if (!hit.isNull()) {
            showPicture(hit, false);
            return;
        }
        setState(State::Loading);
        showView(m_placeholder);
        const quint64 generation = m_generation;
        const QString url = m_imagePath;
        ImageLoader::instance().load(url, this, [this, generation, url](const QImage &image) {
            // Comparing addresses would not be enough: after a change from A to B and back to A,
            // only the number tells the first answer from the current one.
            if (generation != m_generation) return;
            if (image.isNull()) {
                qWarning().noquote() << "BackgroundImage - the web picture failed to load:" << redactSecrets(url);
                setState(State::Failed);
                showView(m_errorView);
                return;
            }
            showPicture(image, true);
        });
        return;
    }
    const QString path = PathUtils::getAbsolutePath(m_imagePath);
    const QImage image = path.isEmpty() || !QFileInfo(path).isFile() ? QImage() : ImageCache::loadFile(path);
    if (image.isNull()) {
        qWarning().noquote() << "BackgroundImage - no picture at" << (path.isEmpty() ? m_imagePath.left(64) : path);
        setState(State::Failed);
        showView(m_errorView);
        return;
    }
    showPicture(image, false);
}

void BackgroundImage::showPicture(const QImage &image, bool fade) {
    m_image = image;
    showView({});
    rescale();
    // Announced after rescale(), so listeners hear of Loaded when the scaled picture is in place.
    setState(State::Loaded);
    if (fade) {
        m_fadeLevel = 0.0;
        m_fade->start();
    } else {
        m_fadeLevel = 1.0;
    }
    update();
}

void BackgroundImage::showView(const ViewFactory &factory) {
    if (m_view) {
        // Deletion waits for the event loop, so the old view is hidden now; otherwise it would go
        // on covering the picture or the next view.
        m_view->hide();
        m_view->deleteLater();
        m_view = nullptr;
    }
    if (!factory) return;
    m_view = factory(this);
    if (!m_view) return;
    m_view->setGeometry(rect());
    m_view->show();
}

void BackgroundImage::setState(State state) {
    if (state == m_state) return;
    m_state = state;
    emit stateChanged(state);
}

void BackgroundImage::rescale() {
    m_scaled = QPixmap();
    if (m_image.isNull() || width() <= 0 || height() <= 0) return;
    // Measured in device pixels, which keeps the picture sharp on a scaled display. A 100 x 50
    // picture on a 200 x 200 target grows to 400 x 200, and the middle 200 columns, from x = 100,
    // are kept.
    const QSize target = size() * devicePixelRatioF();
    const QImage cover = m_image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect centre((cover.width() - target.width()) / 2, (cover.height() - target.height()) / 2, target.width(),
                       target.height());
    m_scaled = QPixmap::fromImage(cover.copy(centre));
    // With the ratio set, drawing at (0, 0) fills the widget's logical size.
    m_scaled.setDevicePixelRatio(devicePixelRatioF());
}

void BackgroundImage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (m_view) m_view->setGeometry(rect());
    rescale();
}

void BackgroundImage::paintEvent(QPaintEvent *) {
    if (m_scaled.isNull()) return;
    QPainter painter(this);
    painter.setOpacity(m_opacity * m_fadeLevel);
    painter.drawPixmap(0, 0, m_scaled);
}
