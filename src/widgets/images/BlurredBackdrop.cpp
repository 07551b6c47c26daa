#include "widgets/images/BlurredBackdrop.h"

#include "core/FireAndForget.h"
#include "widgets/images/ImageEffects.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <tuple>
#include <utility>

namespace {

// A few page-sized pictures: a page reopened or resized back finds its picture here.
constexpr size_t kCacheEntries = 3;

// How much smaller than the page the blur works: a quarter of the strength, at most 6 times.
int shrinkFactor(double blur) { return blur > 0 ? std::clamp(int(blur / 4.0), 1, 6) : 1; }

} // namespace

BlurredBackdrop::BlurredBackdrop(QObject *parent) : QObject(parent) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &BlurredBackdrop::startWanted);
}

BlurredBackdrop::~BlurredBackdrop() = default;

QString BlurredBackdrop::stampOf(const QString &file) {
    const QFileInfo info(file);
    return QString::number(info.size()) + QLatin1Char('@') + QString::number(info.lastModified().toMSecsSinceEpoch());
}

std::list<std::pair<BlurredBackdrop::Key, QImage>> &BlurredBackdrop::cache() {
    static std::list<std::pair<Key, QImage>> entries; // the UI thread's only
    return entries;
}

void BlurredBackdrop::clearCache() { cache().clear(); }

bool BlurredBackdrop::isPending() const { return m_wanted.valid; }

void BlurredBackdrop::request(const QString &file, double blur, QSize size) {
    if (file.isEmpty()) {
        clear();
        return;
    }
    if (size.isEmpty()) return;
    const Key key{file, stampOf(file), blur, size};
    if (m_wanted.valid && m_wanted.key == key) return;
    if (m_hasShown && m_shownKey == key) {
        // Back to what is shown: whatever was waiting is no longer wanted.
        m_wanted.valid = false;
        m_settle.stop();
        return;
    }
    auto &entries = cache();
    const auto hit = std::find_if(entries.begin(), entries.end(), [&](const auto &e) { return e.first == key; });
    if (hit != entries.end()) {
        entries.splice(entries.begin(), entries, hit);
        m_wanted.valid = false;
        m_settle.stop();
        show(key, hit->second);
        return;
    }
    m_wanted = {key, true};
    const bool sizeOnly = m_hasShown && !m_pixmap.isNull() && m_shownKey.file == key.file &&
                          m_shownKey.stamp == key.stamp && m_shownKey.blur == key.blur;
    if (sizeOnly) {
        m_settle.start();
    } else {
        m_settle.stop();
        startWanted();
    }
}

void BlurredBackdrop::clear() {
    m_settle.stop();
    m_wanted.valid = false;
    const bool had = m_hasShown || !m_pixmap.isNull();
    m_hasShown = false;
    m_unreadable = false;
    m_pixmap = QPixmap();
    m_shownKey = Key();
    if (had) emit changed();
}

void BlurredBackdrop::startWanted() {
    // One render at a time: a newer request waits for the running one, then starts.
    if (!m_wanted.valid || m_running) return;
    m_running = true;
    ++m_renderCount;
    fireAndForget(renderLater(QPointer<BlurredBackdrop>(this), m_wanted.key));
}

QCoro::Task<> BlurredBackdrop::renderLater(QPointer<BlurredBackdrop> self, Key key) {
    // The task holds only values; the result comes back here, on the owner's thread.
    const QString file = key.file;
    const double blur = key.blur;
    const QSize size = key.size;
    const QImage image = co_await QtConcurrent::run([file, blur, size] { return render(file, blur, size); });
    if (self) self->finished(key, image);
}

void BlurredBackdrop::finished(const Key &key, const QImage &image) {
    m_running = false;
    if (!image.isNull()) {
        auto &entries = cache();
        entries.remove_if([&](const auto &e) { return e.first == key; });
        entries.emplace_front(key, image);
        while (entries.size() > kCacheEntries) entries.pop_back();
    }
    if (m_wanted.valid && m_wanted.key == key) {
        m_wanted.valid = false;
        show(key, image);
        return;
    }
    // A stale result: shown only as a stand-in for the same picture at another size while
    // nothing of it is shown yet; a different picture or blur is dropped.
    if (m_wanted.valid && !image.isNull() && m_pixmap.isNull() && m_wanted.key.file == key.file &&
        m_wanted.key.stamp == key.stamp && m_wanted.key.blur == key.blur) {
        m_pixmap = QPixmap::fromImage(image);
        m_hasShown = true;
        m_shownKey = key;
        m_unreadable = false;
        emit changed();
    }
    if (m_wanted.valid && !m_settle.isActive()) startWanted();
}

void BlurredBackdrop::show(const Key &key, const QImage &image) {
    m_hasShown = true;
    m_shownKey = key;
    m_unreadable = image.isNull();
    m_pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    emit changed();
}

void BlurredBackdrop::paint(QPainter &painter, const QRect &target) const {
    if (m_pixmap.isNull() || target.isEmpty()) return;
    const QSize cover = m_pixmap.size().scaled(target.size(), Qt::KeepAspectRatioByExpanding);
    const QRect where(target.x() + (target.width() - cover.width()) / 2,
                      target.y() + (target.height() - cover.height()) / 2, cover.width(), cover.height());
    if (cover == m_pixmap.size()) painter.drawPixmap(where.topLeft(), m_pixmap);
    else painter.drawPixmap(where, m_pixmap); // a stand-in while the new size's picture is made
}

QImage BlurredBackdrop::render(const QString &file, double blur, QSize size) {
    if (file.isEmpty() || size.isEmpty()) return {};
    QImageReader reader(file);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const int factor = shrinkFactor(blur);
    auto workFor = [&](QSize shown) {
        const QSize cover = shown.scaled(size, Qt::KeepAspectRatioByExpanding);
        return std::pair{cover, QSize(std::max(1, cover.width() / factor), std::max(1, cover.height() / factor))};
    };
    QImage image;
    QSize cover, work;
    if (stored.isValid()) {
        const QSize shown = turned ? stored.transposed() : stored;
        std::tie(cover, work) = workFor(shown);
        // Decoded straight at the working size where that is smaller (JPEG decodes it much
        // faster); the reader's scaled size is before the picture's own rotation.
        if (work.width() < shown.width() && work.height() < shown.height())
            reader.setScaledSize(turned ? work.transposed() : work);
        image = reader.read();
    } else {
        // No size before decoding: decoded whole.
        image = reader.read();
        if (!image.isNull()) std::tie(cover, work) = workFor(image.size());
    }
    if (image.isNull() || cover.isEmpty()) return {};
    if (image.size() != work) image = image.scaled(work, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (blur > 0) image = ImageEffects::blurred(image, blur / factor);
    if (image.size() != cover) image = image.scaled(cover, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
