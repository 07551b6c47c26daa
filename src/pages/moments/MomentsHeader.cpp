/*
 * Paints the banner above a role's feed and positions its picture, avatar, name and refresh chip
 * by hand, without a layout. setRole() and setChip() put new content into the child widgets and
 * end in place(), which computes the positions from the current size; resizeEvent() runs it again
 * when that size changes. A click on the chip goes out as refreshRequested() and alters nothing
 * here: the chip's look changes only through setChip(), whose generating flag also decides whether
 * clicks are passed on.
 */
#include "pages/moments/MomentsHeader.h"

#include "l10n/L.h"
#include "pages/moments/MomentPicture.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/progress/Spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>

namespace {
constexpr int kAvatar = 80;
constexpr int kRing = 3;

// The white ring behind the avatar, drawn over the picture.
class Ring : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The circle is 80 + 2 * 3 = 86 across, so an avatar 80 wide centred over it leaves a
        // white rim of 3 pixels.
        const int d = kAvatar + 2 * kRing;
        QRect ring(0, 0, d, d);
        ring.moveCenter(rect().center());
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(ring);
    }
};

// The left padding makes room for the spinner, which sits at x = 10 and is 14 wide: it ends at 24,
// and a padding of 30 keeps the text 6 pixels clear of it.
QString chipStyle(bool withSpinner) {
    return QStringLiteral("QPushButton { color: white; background: rgba(255,255,255,50);"
                          " border: 1px solid rgba(255,255,255,90); border-radius: 15px;"
                          " padding: 5px 12px 5px %1px; }")
        .arg(withSpinner ? 30 : 12);
}
} // namespace

MomentsHeader::MomentsHeader(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MomentsHeader"));
    setFixedHeight(kHeight);
    m_image = new MomentPicture(this);
    m_image->setObjectName(QStringLiteral("MomentsHeaderImage"));
    m_image->setOpacity(0.3);
    m_image->setQuietFailure(true);
    m_image->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_avatar = new AvatarWidget(QString(), kAvatar, false, true, this);
    m_ring = new Ring(this);
    m_ring->setObjectName(QStringLiteral("MomentsHeaderRing"));
    m_ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    // As a child of the ring the avatar is painted over the white circle and moves along with it.
    // It also takes no mouse events, since the ring's transparency for them covers its children.
    m_avatar->setParent(m_ring);
    m_ring->setFixedSize(m_avatar->sizeHint().expandedTo(QSize(kAvatar + 2 * kRing, kAvatar + 2 * kRing)));
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("MomentsHeaderName"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_name->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 13pt; background: transparent;"));

    m_chip = new QPushButton(this);
    m_chip->setObjectName(QStringLiteral("MomentsRefreshChip"));
    m_chip->setCursor(Qt::PointingHandCursor);
    m_chipSpinner = new Spinner(14, 2, Qt::white, m_chip);
    m_chipSpinner->move(10, 8);
    connect(m_chip, &QPushButton::clicked, this, [this] {
        // The chip stays enabled while generating, so this test is what holds back a second
        // request.
        if (!m_generating) emit refreshRequested();
    });
    setChip(false, false);
}

QString MomentsHeader::imageUrl() const { return m_image->url(); }

void MomentsHeader::setRole(const QString &imageUrl, const QString &avatar, const QString &name) {
    m_image->setUrl(imageUrl);
    if (m_avatar->avatar() != avatar) m_avatar->setAvatar(avatar);
    m_name->setText(name);
    place();
}

void MomentsHeader::setChip(bool shown, bool generating) {
    m_generating = generating;
    m_chip->setVisible(shown);
    m_chip->setText(generating ? L("刷新中...", "Refreshing...") : L("刷新动态", "Refresh moments"));
    m_chip->setIcon(generating ? QIcon() : AppIcons::material(QStringLiteral("auto_awesome"), Qt::white, 16));
    m_chip->setStyleSheet(chipStyle(generating));
    m_chipSpinner->setVisible(generating);
    // The size depends on the text, icon and padding set above, and place() needs the final height
    // to put the chip on the bottom margin.
    m_chip->adjustSize();
    place();
}

void MomentsHeader::resizeEvent(QResizeEvent *) { place(); }

void MomentsHeader::place() {
    m_image->setGeometry(rect());
    const int margin = 16;
    const int nameHeight = 24;
    // At a height of 280 the name starts at 280 - 16 - 24 = 240. The ring ends 4 above that, so
    // one 86 high starts at 150.
    m_name->setGeometry(margin, height() - margin - nameHeight, width() - 2 * margin, nameHeight);
    m_ring->move(width() - margin - m_ring->width(), m_name->y() - 4 - m_ring->height());
    m_avatar->resize(m_avatar->sizeHint());
    m_avatar->move((m_ring->width() - m_avatar->width()) / 2, (m_ring->height() - m_avatar->height()) / 2);
    m_chip->move(margin, height() - margin - m_chip->height());
}

void MomentsHeader::paintEvent(QPaintEvent *) {
    QPainter p(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor(0x42, 0x42, 0x42));
    gradient.setColorAt(1, QColor(0x21, 0x21, 0x21));
    p.fillRect(rect(), gradient);
}
