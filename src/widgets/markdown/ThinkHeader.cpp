/*
 * Paints a fold arrow, a bold label and a done icon in one row, with a child spinner taking the
 * icon's place while thinking. The label's measured size is shared by the size hint, the painting
 * and the spinner's position, so it must be measured again before any of them is used after a
 * label or font change.
 */
#include "widgets/markdown/ThinkHeader.h"

#include "widgets/icons/AppIcons.h"
#include "widgets/progress/Spinner.h"

#include <QEvent>
#include <QPainter>

namespace {
constexpr int kArrow = 16, kGap = 4, kIcon = 12;
}

ThinkHeader::ThinkHeader(QWidget *parent) : ClickableRow(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    measureLabel();
}

void ThinkHeader::setState(const QString &label, bool expanded, bool thinking, const QColor &accent) {
    const bool resized = label != m_label;
    m_label = label;
    if (resized) measureLabel();
    m_expanded = expanded;
    m_thinking = thinking;
    m_accent = accent;
    // Made once, then kept as a child and only hidden or shown.
    if (thinking && !m_spinner) m_spinner = new Spinner(kIcon, 1.5, accent, this);
    if (m_spinner) {
        m_spinner->setColor(accent);
        m_spinner->setVisible(thinking);
        placeSpinner();
    }
    if (resized) updateGeometry();
    update();
}

// Asks isHidden() because isVisible() would also be false while a parent is hidden.
bool ThinkHeader::spinnerShown() const { return m_spinner && !m_spinner->isHidden(); }

QFont ThinkHeader::labelFont() const {
    QFont f = font();
    f.setWeight(QFont::Bold);
    return f;
}

void ThinkHeader::measureLabel() {
    const QFontMetrics fm(labelFont());
    m_labelWidth = fm.horizontalAdvance(m_label);
    m_labelHeight = fm.height();
}

QSize ThinkHeader::sizeHint() const {
    // The icon's slot is always counted, so the width stays the same when the spinner gives way to
    // the icon. A label 60 px wide gives 16 + 4 + 60 + 4 + 12 = 96, with the slot starting at 84.
    return QSize(kArrow + kGap + m_labelWidth + kGap + kIcon, std::max({kArrow, kIcon, m_labelHeight}));
}

void ThinkHeader::placeSpinner() {
    if (!m_spinner) return;
    const int x = kArrow + kGap + m_labelWidth + kGap;
    m_spinner->move(x, (height() - kIcon) / 2);
}

void ThinkHeader::changeEvent(QEvent *e) {
    // The style sheet's font arrives at polish time.
    if (e->type() == QEvent::FontChange) {
        measureLabel();
        updateGeometry();
        placeSpinner();
    }
    ClickableRow::changeEvent(e);
}

void ThinkHeader::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const int h = height();
    const QIcon arrow = AppIcons::material(
        m_expanded ? QStringLiteral("keyboard_arrow_down") : QStringLiteral("keyboard_arrow_right"), m_accent, kArrow);
    arrow.paint(&p, QRect(0, (h - kArrow) / 2, kArrow, kArrow));
    const int textX = kArrow + kGap;
    const int textW = m_labelWidth;
    p.setFont(labelFont());
    p.setPen(m_accent);
    p.drawText(QRect(textX, 0, textW + 1, h), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_label);
    if (!m_thinking) {
        const QIcon done = AppIcons::material(QStringLiteral("psychology"), m_accent, kIcon);
        done.paint(&p, QRect(textX + textW + kGap, (h - kIcon) / 2, kIcon, kIcon));
    }
}

// The spinner is centred by the row's height, so a new size moves it.
void ThinkHeader::resizeEvent(QResizeEvent *) { placeSpinner(); }
