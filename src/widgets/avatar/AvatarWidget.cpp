/*
 * Shows one picture reference as a round picture. A reference goes from setAvatar() to resolve(),
 * which sorts it by its text, asks the shared ImageCache under a key holding the pixel size, and
 * leaves either a square picture or a loading state. paintEvent() then draws the shadow, the
 * picture or the progress ring, and the border, taking the round cut from disc(). A network
 * picture arrives later through callbacks, which m_generation ties to the resolve() call that
 * asked for it.
 */
#include "widgets/avatar/AvatarWidget.h"

#include "utils/files/PathUtils.h"
#include "widgets/images/ImageCache.h"
#include "widgets/images/ImageEffects.h"
#include "widgets/images/ImageLoader.h"
#include "widgets/logo/AppLogo.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <cmath>

namespace {
const QColor kGrey800(0x42, 0x42, 0x42);
const QColor kGrey700(0x61, 0x61, 0x61);

// The picture scaled to cover a square of `side` pixels.
QImage cover(const QImage &image, int side) {
    // A null picture stays null here, and show() in resolve() turns it into the icon.
    if (image.isNull() || side <= 0) return QImage();
    const QImage scaled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // The middle is kept: a 400 by 200 picture for side 100 is scaled to 200 by 100, and the copy
    // starts at x = 50, y = 0.
    return scaled.copy((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side);
}
} // namespace

AvatarWidget::AvatarWidget(const QString &avatar, qreal size, bool showBorder, bool showShadow, QWidget *parent)
    : QWidget(parent), m_size(size), m_border(showBorder), m_shadow(showShadow) {
    const QMargins m = shadowMargins(showShadow);
    // The margins must be the ones paintEvent() insets the circle by. A size of 40 with a shadow
    // gives 40 + 8 + 8 = 56 wide and 40 + 4 + 12 = 56 high.
    setFixedSize(int(std::ceil(size)) + m.left() + m.right(), int(std::ceil(size)) + m.top() + m.bottom());
    setAttribute(Qt::WA_TranslucentBackground);
    setAvatar(avatar);
    m_avatar = avatar;
}

QSize AvatarWidget::sizeHint() const { return size(); }

// The shadow lies 4 lower than the circle, so 4 of the room moves from the top to the bottom: 8 -
// 4 = 4 above, 8 + 4 = 12 below.
QMargins AvatarWidget::shadowMargins(bool showShadow) { return showShadow ? QMargins(8, 4, 8, 12) : QMargins(); }

// Rounded up so the picture is not short of the circle: 32.5 at ratio 1.5 is 48.75, so 49. The
// floor of 1 keeps image sides above zero.
int AvatarWidget::pixelSize() const { return std::max(1, int(std::ceil(m_size * devicePixelRatioF()))); }

QImage AvatarWidget::iconImage(int size) {
    // Kept for the life of the process, one image per pixel size, with the colours it was first
    // drawn in.
    static QHash<int, QImage> cache;
    if (const auto it = cache.constFind(size); it != cache.constEnd()) return *it;
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::colors().primaryContainer.isValid() ? AppTheme::colors().primaryContainer : QColor(0x3f51b5));
    // The ground is a full square; disc() cuts it round like other pictures.
    p.drawRect(img.rect());
    const QPixmap mark = AppLogo::pixmap(int(size * 0.8), int(size * 0.5));
    if (!mark.isNull()) p.drawPixmap((size - mark.width()) / 2, (size - mark.height()) / 2, mark);
    // Ended before the image goes into the cache, because copying a QImage that is still being
    // painted on makes a deep copy.
    p.end();
    cache.insert(size, img);
    return img;
}

// The payload starts 7 characters after the start of "base64,", the length of that marker. Text
// without the marker is decoded whole, and an empty payload gives empty bytes, not nullopt.
std::optional<QByteArray> AvatarWidget::decodeInline(const QString &avatar) {
    QString payload = avatar;
    const qsizetype at = avatar.indexOf(QLatin1String("base64,"));
    if (at >= 0) {
        payload = avatar.mid(at + 7);
        const qsizetype second = payload.indexOf(QLatin1String("base64,"));
        // A second marker ends the payload: "base64,AAAAbase64,BBBB" decodes only "AAAA".
        if (second >= 0) payload.truncate(second);
    }
    // The abort option refuses the whole text at the first foreign character instead of skipping
    // it, so even a line break inside the payload gives nullopt.
    const auto result = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    // Latin-1 conversion turns anything outside it into '?', which Base64 refuses anyway.
    return *result;
}

void AvatarWidget::setAvatar(const QString &avatar) {
    // Compared before m_avatar is overwritten; afterwards the last test would be false every time
    // and an old inline picture would stay held.
    if (avatar != m_cacheKey && !m_cacheKey.isEmpty() && avatar != m_avatar) {
        m_cacheBytes.clear();
        m_cacheImage = QImage();
        m_cacheKey.clear();
    }
    m_avatar = avatar;
    resolve();
    update();
}

void AvatarWidget::resolve() {
    // Each call takes a new number, so answers to an earlier load no longer match, even if the
    // same address is set again or the new reference is a local file.
    ++m_generation;
    m_loading = false;
    m_progress.reset();
    const int px = pixelSize();
    auto showIcon = [this, px] {
        m_showIcon = true;
        m_picture = iconImage(px);
    };
    auto show = [this, px, &showIcon](const QImage &image) {
        if (image.isNull()) {
            showIcon();
            return;
        }
        m_showIcon = false;
        // A picture already at size is taken as it is. That keeps its cacheKey(), from which
        // disc() makes its shared key.
        m_picture = image.width() == px && image.height() == px ? image : cover(image, px);
    };

    const QString &a = m_avatar;
    if (a.isEmpty()) {
        m_source = Source::Icon;
        showIcon();
        return;
    }
    if (a.startsWith(QLatin1String("file://")) || a.startsWith(QLatin1String("rel://"))) {
        m_source = Source::File;
        const QString path = PathUtils::getAbsolutePath(a);
        const QString key = path.isEmpty() ? QString() : ImageCache::fileKey(path);
        if (key.isEmpty()) {
            showIcon();
            return;
        }
        const QString sizedKey = ImageCache::sized(key, QSize(px, px));
        QImage hit = ImageCache::find(sizedKey);
        if (hit.isNull()) {
            // If loadFile() gives a null image, cover() passes it on and show() falls back to the
            // icon.
            hit = cover(ImageCache::loadFile(path), px);
            ImageCache::insert(sizedKey, hit);
        }
        show(hit);
        return;
    }
    // Tested after the file prefixes, so a file path containing "base64" is still a file, while a
    // web address containing it counts as inline.
    if (a.startsWith(QLatin1String("data:image")) || a.contains(QLatin1String("base64"))) {
        m_source = Source::Inline;
        // The held image may have been cut for another pixel size; show() then fits it to the
        // present one.
        if (m_cacheKey == a && !m_cacheImage.isNull()) {
            show(m_cacheImage);
            return;
        }
        // A picture cut for this size before is shown without decoding its text again.
        const QString sizedKey = ImageCache::sized(ImageCache::inlineKey(a), QSize(px, px));
        QImage image = ImageCache::find(sizedKey);
        if (image.isNull()) {
            const auto bytes = decodeInline(a);
            if (!bytes) {
                showIcon();
                return;
            }
            image = cover(ImageCache::decode(*bytes), px);
            ImageCache::insert(sizedKey, image);
            m_cacheBytes = *bytes;
        }
        m_cacheImage = image;
        m_cacheKey = a;
        show(image);
        return;
    }
    m_source = Source::Network;
    const QString sizedKey = ImageCache::sized(ImageCache::urlKey(a), QSize(px, px));
    if (QImage hit = ImageCache::find(sizedKey); !hit.isNull()) {
        show(hit);
        return;
    }
    if (!ImageLoader::isFetchable(a)) {
        showIcon();
        return;
    }
    // The loading state is set before load() is called, so an answer given within that call would
    // not be overwritten by it.
    m_loading = true;
    m_showIcon = false;
    m_picture = QImage();
    const quint64 generation = m_generation;
    ImageLoader::instance().load(
        a, this,
        [this, generation, sizedKey, px](const QImage &image) {
            if (generation != m_generation) return;
            m_loading = false;
            m_progress.reset();
            if (image.isNull()) {
                m_showIcon = true;
                m_picture = iconImage(px);
            } else {
                m_showIcon = false;
                // Cut to the size captured with the request, which is the size in sizedKey, even
                // if the device pixel ratio has changed meanwhile.
                m_picture = cover(image, px);
                ImageCache::insert(sizedKey, m_picture);
            }
            update();
        },
        [this, generation](qint64 received, qint64 total) {
            if (generation != m_generation) return;
            // Without a known total the progress stays unset: 300 of 400 bytes gives 0.75, 300 of
            // 0 or -1 gives nothing.
            if (total > 0) m_progress = qreal(received) / qreal(total);
            update();
        });
}

// Looks first at this widget's own cut, then in the shared cache, and draws only when both miss.
// The own cut holds only for the same picture and the same device pixel ratio.
const QImage &AvatarWidget::disc() {
    const qreal dpr = devicePixelRatioF();
    if (!m_disc.isNull() && m_discOf == m_picture.cacheKey() && m_disc.devicePixelRatio() == dpr) return m_disc;
    m_discOf = m_picture.cacheKey();
    // Shared through the image cache: every bubble of a chat shows the same few pictures.
    const int px = pixelSize();
    const QString key = ImageCache::sized(QStringLiteral("disc:%1|%2").arg(m_discOf).arg(dpr), QSize(px, px));
    m_disc = ImageCache::find(key);
    if (!m_disc.isNull()) return m_disc;
    m_disc = QImage(px, px, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so drawing is in widget units: a size of 40 at ratio 2 fills
    // all 80 pixels.
    m_disc.setDevicePixelRatio(dpr);
    m_disc.fill(Qt::transparent);
    QPainter p(&m_disc);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, m_size, m_size);
    QPainterPath clip;
    clip.addEllipse(circle);
    p.setClipPath(clip);
    p.drawImage(circle, m_picture);
    p.end();
    ImageCache::insert(key, m_disc);
    return m_disc;
}

void AvatarWidget::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QMargins m = shadowMargins(m_shadow);
    const QRectF circle(m.left(), m.top(), m_size, m_size);
    if (m_shadow) {
        // One shadow per whole diameter, shared by the avatars of the process.
        static QHash<int, QImage> shadows;
        const int d = int(std::ceil(m_size));
        const int pad = 14;
        auto it = shadows.find(d);
        if (it == shadows.end()) {
            QColor c = kGrey700;
            c.setAlphaF(0.5);
            it = shadows.insert(d, ImageEffects::discShadow(d, pad, c, 12 * 0.57735 + 0.5));
        }
        // With the margins of 8 and 4 the shadow image starts at (8 - 14, 4 + 4 - 14) = (-6, -6),
        // so its outermost rim falls outside the widget and is cut off.
        p.drawImage(QPointF(circle.left() - pad, circle.top() + 4 - pad), *it);
    }
    if (m_loading) {
        QPainterPath clip;
        clip.addEllipse(circle);
        // Saved so that the round clip ends with the ring and does not reach the border below.
        p.save();
        p.setClipPath(clip);
        p.fillPath(clip, QColor(0, 0, 0, 40));
        // Half the avatar, at most 36: a size of 40 gives a ring of 20, a size of 100 one of 36.
        const qreal d = std::min<qreal>(m_size * 0.5, 36);
        const QRectF ring(circle.center().x() - d / 2, circle.center().y() - d / 2, d, d);
        // A quarter ring stands in while no progress is known.
        Spinner::paintRing(p, ring, 2, AppTheme::colors().primary, 0, m_progress.value_or(0.25));
        p.restore();
    } else if (!m_picture.isNull()) {
        p.drawImage(circle.topLeft(), disc());
    }
    if (m_border) {
        p.setPen(QPen(kGrey800, 2));
        p.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its line, so moving the line in by 1 puts the border's
        // outer edge on the circle's edge.
        p.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
}
