/*
 * Reads text out of JSON records and makes the labels, tints and rounded shapes that screens are
 * put together from. noteBox uses plain for its heading and tint for its background, and gives the
 * layout back so the caller can go on filling it. fillRounded makes no widget; it paints through
 * the caller's painter and restores that painter's state.
 */
#include "pages/moments/MomentsUi.h"

#include "widgets/theme/AppTheme.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace MomentsUi {

QString textOf(const Json &map, const char *key) {
    if (!map.is_object()) return {};
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

QLabel *plain(const QString &text, QWidget *parent, const QString &name) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!name.isEmpty()) label->setObjectName(name);
    return label;
}

QString tint(const QColor &colour, int alpha) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(alpha);
}

QFrame *noteBox(const QString &name, const QString &title, QWidget *parent, QVBoxLayout **column) {
    auto *box = new QFrame(parent);
    box->setObjectName(name);
    // The #name selector keeps the background off the heading: QLabel is itself a QFrame, so a
    // bare QFrame rule would match it too.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 8px; }")
                           .arg(name, tint(AppTheme::colors().primary, 30)));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 10, 12, 10);
    QLabel *head = plain(title, box);
    QFont bold = head->font();
    bold.setBold(true);
    head->setFont(bold);
    layout->addWidget(head);
    *column = layout;
    return box;
}

void fillRounded(QPainter &p, const QRect &r, int radius, const QColor &colour) {
    // The radius is cut to half of the shorter side so opposite corners can't overlap: 10 by 6
    // with radius 8 gives k = 3, a middle 4 wide, side strips of height 0 and discs 6 across.
    const int k = std::min({radius, r.width() / 2, r.height() / 2});
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.fillRect(QRect(r.left() + k, r.top(), r.width() - 2 * k, r.height()), colour);
    p.fillRect(QRect(r.left(), r.top() + k, k, r.height() - 2 * k), colour);
    // QRect::right() is left + width - 1, hence the + 1 here and below.
    p.fillRect(QRect(r.right() + 1 - k, r.top() + k, k, r.height() - 2 * k), colour);
    if (k > 0) {
        p.setRenderHint(QPainter::Antialiasing);
        const int d = 2 * k;
        // drawPie counts sixteenths of a degree counterclockwise from three o'clock, so 90 * 16
        // starts at the top and sweeps the top left quarter.
        p.drawPie(QRect(r.left(), r.top(), d, d), 90 * 16, 90 * 16);
        p.drawPie(QRect(r.right() + 1 - d, r.top(), d, d), 0, 90 * 16);
        p.drawPie(QRect(r.left(), r.bottom() + 1 - d, d, d), 180 * 16, 90 * 16);
        p.drawPie(QRect(r.right() + 1 - d, r.bottom() + 1 - d, d, d), 270 * 16, 90 * 16);
    }
    p.restore();
}

} // namespace MomentsUi
