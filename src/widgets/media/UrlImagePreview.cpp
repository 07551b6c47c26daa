/*
 * Shows a thumbnail of an image address with a label and the shortened address beside it. The
 * constructor builds the row once, and BackgroundImage loads the picture and switches between the
 * two icon boxes on its own. elide() fits both texts to the current width, at the end of
 * construction and after each resize. An empty address builds nothing and takes no space.
 */
#include "widgets/media/UrlImagePreview.h"

#include "widgets/icons/AppIcons.h"
#include "widgets/media/BackgroundImage.h"
#include "widgets/theme/AppTheme.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

namespace {

constexpr int kRadius = 4;
constexpr int kGap = 8;
constexpr int kKeep = 18;
constexpr int kWhole = 40;

// A filled box with a centred icon, the state views of the thumbnail.
QWidget *iconBox(QWidget *parent, const QString &name, const QColor &fill, const QColor &ink, int side,
                 const QString &objectName) {
    auto *box = new QLabel(parent);
    box->setObjectName(objectName);
    box->setAlignment(Qt::AlignCenter);
    box->setAutoFillBackground(true);
    QPalette p = box->palette();
    p.setColor(QPalette::Window, fill);
    box->setPalette(p);
    // The icon takes six tenths of the side but at least 8 pixels: a side of 40 gives 24, and a
    // side of 10 gives 8 instead of 6.
    const int icon = std::max(8, side * 6 / 10);
    box->setPixmap(AppIcons::material(name, ink, icon).pixmap(icon, icon));
    return box;
}

} // namespace

QString UrlImagePreview::formatUrl(const QString &url) {
    // Counted in code points, so a character stored as a surrogate pair is not cut in half. Up to
    // 40 points stay whole; 41 or more become 18 + 3 + 18 = 39 characters.
    const QList<uint> points = url.toUcs4();
    if (points.size() <= kWhole) return url;
    const auto *codes = reinterpret_cast<const char32_t *>(points.constData());
    return QString::fromUcs4(codes, kKeep) + QStringLiteral("...") +
           QString::fromUcs4(codes + points.size() - kKeep, kKeep);
}

UrlImagePreview::UrlImagePreview(const QString &imageUrl, int size, const QString &label, QWidget *parent)
    : QWidget(parent), m_imageUrl(imageUrl), m_size(std::max(0, size)), m_label(label) {
    setObjectName(QStringLiteral("urlImagePreview"));
    if (m_imageUrl.isEmpty()) {
        setFixedSize(0, 0);
        return;
    }
    const ThemeColors &c = AppTheme::colors();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kGap);

    m_thumb = new QFrame(this);
    m_thumb->setObjectName(QStringLiteral("previewThumbnail"));
    m_thumb->setFixedSize(m_size, m_size);
    // The selector names this one frame. QLabel derives from QFrame, so a plain QFrame rule would
    // also draw a border around the icon boxes inside.
    m_thumb->setStyleSheet(QStringLiteral("QFrame#previewThumbnail { border: 1px solid %1; border-radius: %2px; }")
                               .arg(c.outlineVariant.name(QColor::HexArgb))
                               .arg(kRadius));
    auto *inner = new QVBoxLayout(m_thumb);
    // One pixel on each side leaves the border visible around the picture.
    inner->setContentsMargins(1, 1, 1, 1);
    const int side = m_size;
    // Copied into locals because the factories below can run long after the constructor, when a
    // load fails. They capture just these values and not the widget.
    const QColor raised = c.surfaceContainerHigh, outline = c.outline, errorFill = c.errorContainer, errorInk = c.error;
    m_image = new BackgroundImage(
        m_imageUrl, 1.0,
        [=](QWidget *p) {
            return iconBox(p, QStringLiteral("image"), raised, outline, side, QStringLiteral("previewLoading"));
        },
        [=](QWidget *p) {
            return iconBox(p, QStringLiteral("broken_image"), errorFill, errorInk, side, QStringLiteral("previewBroken"));
        },
        m_thumb);
    m_image->setObjectName(QStringLiteral("previewImage"));
    inner->addWidget(m_image);
    // The content is clipped to the rounded frame.
    const int clip = std::max(0, m_size - 2);
    QRegion rounded(0, 0, clip, clip);
    if (clip > 2 * kRadius) {
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, clip, clip), kRadius - 1, kRadius - 1);
        rounded = QRegion(path.toFillPolygon().toPolygon());
    }
    m_image->setMask(rounded);
    row->addWidget(m_thumb, 0, Qt::AlignVCenter);

    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("previewCaption"));
    // Plain text keeps markup in a label or an address from being interpreted.
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setStyleSheet(QStringLiteral("color: %1;").arg(c.onSurfaceVariant.name()));
    m_reference = new QLabel(this);
    m_reference->setObjectName(QStringLiteral("previewReference"));
    m_reference->setTextFormat(Qt::PlainText);
    m_reference->setStyleSheet(QStringLiteral("color: %1;").arg(c.primary.name()));
    m_reference->setToolTip(m_imageUrl);
    m_caption->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Ignored means that the text does not ask for a width of its own, so the address takes what
    // the caption leaves and a newly elided text does not push the layout.
    m_reference->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_caption, 0, Qt::AlignVCenter);
    row->addWidget(m_reference, 1, Qt::AlignVCenter);
    elide();
}

QSize UrlImagePreview::sizeHint() const {
    if (m_imageUrl.isEmpty()) return QSize(0, 0);
    const QFontMetrics fm(font());
    // Based on the shortened address, so a very long one does not ask for a very wide row.
    return QSize(m_size + kGap + fm.horizontalAdvance(m_label + formatUrl(m_imageUrl)) + 2,
                 std::max(m_size, fm.height()));
}

QSize UrlImagePreview::minimumSizeHint() const {
    if (m_imageUrl.isEmpty()) return QSize(0, 0);
    // Only the thumbnail's width is asked for, since elide() can cut both texts down to nothing.
    return QSize(m_size, std::max(m_size, QFontMetrics(font()).height()));
}

void UrlImagePreview::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    elide();
}

void UrlImagePreview::elide() {
    // Without an address there are no labels, yet a resize can still arrive.
    if (!m_caption) return;
    const QFontMetrics fm(m_caption->font());
    const int room = std::max(0, width() - m_size - kGap);
    const QString reference = formatUrl(m_imageUrl);
    const int labelWidth = fm.horizontalAdvance(m_label);
    // The label comes first: when it alone fills the room, it is elided and the address is left
    // out. With a width of 200 and a size of 40 the room is 152, so a label of 160 is cut, while
    // one of 50 leaves 102 for the address.
    if (labelWidth >= room && width() > 0) {
        m_caption->setText(fm.elidedText(m_label, Qt::ElideRight, room));
        m_caption->setMaximumWidth(room);
        m_reference->setText(QString());
        return;
    }
    // Lifts the limit set by the narrow case; without this the label would stay cut after the
    // widget grows.
    m_caption->setMaximumWidth(QWIDGETSIZE_MAX);
    m_caption->setText(m_label);
    // With no width yet, the full text width is used, so the shortened address is not elided
    // further.
    const int left = width() > 0 ? room - labelWidth : fm.horizontalAdvance(reference);
    m_reference->setText(fm.elidedText(reference, Qt::ElideRight, std::max(0, left)));
}
