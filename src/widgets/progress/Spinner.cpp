/*
 * Draws a ring whose timer turns it while no value is set, or a fixed arc once there is one.
 * Showing, hiding and setValue() together decide whether the timer runs; painting just reads the
 * current state.
 */
#include "widgets/progress/Spinner.h"

#include <QPainter>
#include <QPainterPath>

Spinner::Spinner(int diameter, qreal stroke, const QColor &color, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_stroke(stroke), m_color(color) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Eight degrees every 16 ms makes a turn in 45 ticks, about 0.72 s.
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

void Spinner::setColor(const QColor &color) {
    m_color = color;
    update();
}

void Spinner::setValue(std::optional<qreal> value) {
    m_value = value;
    if (value) m_timer.stop();
    else if (isVisible()) m_timer.start();
    update();
}

void Spinner::showEvent(QShowEvent *) {
    if (!m_value) m_timer.start();
}

void Spinner::hideEvent(QHideEvent *) { m_timer.stop(); }

void Spinner::paintRing(QPainter &p, const QRectF &rect, qreal stroke, const QColor &color, int angle,
                        std::optional<qreal> value) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // Inset by half the stroke so the pen's outer edge stays inside the rectangle.
    const QRectF r = rect.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    if (value) {
        const qreal v = std::clamp(*value, 0.0, 1.0);
        // Qt counts sixteenths of a degree, counterclockwise from three o'clock. Starting at 90
        // degrees with a negative span fills clockwise from the top: 0.25 spans -1440, a quarter
        // turn.
        p.drawArc(r, 90 * 16, int(-v * 360 * 16));
    } else {
        p.drawArc(r, -angle * 16, 270 * 16);
    }
    p.restore();
}

void Spinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintRing(p, QRectF(rect()), m_stroke, m_color, m_angle, m_value);
}
