/*
 * Paints a translucent gradient whose axis turns with one looping animation, and can wrap a whole
 * page in it. Each changed animation value is kept in m_t and schedules a repaint, and paintEvent
 * works out the axis from m_t. The constructor only configures the animation: showEvent starts or
 * resumes it and hideEvent pauses it.
 */
#include "widgets/layout/AnimatedGradientBackground.h"

#include "widgets/navigation/PageBar.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

AnimatedGradientBackground::AnimatedGradientBackground(QWidget *child, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AnimatedGradientBackground"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setDuration(kPeriodMs);
    m_animation.setLoopCount(-1);
    m_animation.setEasingCurve(QEasingCurve::InOutSine);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const double t = v.toDouble();
        if (t == m_t) return;
        m_t = t;
        update();
    });
}

// `page` must not have a layout yet, and `bar` must not be null, since it is written
// unconditionally. The page ends up owning the gradient, which owns the content and its bar.
QVBoxLayout *AnimatedGradientBackground::fillPage(QWidget *page, PageBar **bar) {
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    outer->addWidget(new AnimatedGradientBackground(content, page));
    auto *top = new PageBar(content);
    top->setInk(Qt::white);
    top->setAttribute(Qt::WA_StyledBackground, true);
    top->setStyleSheet(QStringLiteral("PageBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 black, "
                                      "stop:1 transparent); } QLabel { color: white; }"));
    column->addWidget(top);
    *bar = top;
    return column;
}

// The ends lie half a turn apart, so the axis passes through the centre. For a 200 x 100 rectangle
// at the origin, t = 0 gives about (200, 50) to (0, 50), and t = 0.25 about (100, 100) to (100,
// 0).
QLineF AnimatedGradientBackground::axis(double t, const QRectF &rect) {
    const QPointF centre = rect.center();
    const double halfW = rect.width() / 2, halfH = rect.height() / 2;
    const auto at = [&](double turn) {
        const double angle = turn * 2 * kHalfTurn;
        return QPointF(centre.x() + std::cos(angle) * halfW, centre.y() + std::sin(angle) * halfH);
    };
    return QLineF(at(t), at(t + 0.5));
}

QList<QColor> AnimatedGradientBackground::colours() {
    return {QColor::fromRgba(0x33FF6B6B), QColor::fromRgba(0x334ECDC4), QColor::fromRgba(0x3345B7D1),
            QColor::fromRgba(0x33FF6B6B)};
}

void AnimatedGradientBackground::paintEvent(QPaintEvent *) {
    const QLineF line = axis(m_t, QRectF(rect()));
    QLinearGradient gradient(line.p1(), line.p2());
    const QList<QColor> stops = colours();
    // Dividing by size - 1 puts the last colour at exactly 1; the list needs at least two colours.
    for (int i = 0; i < stops.size(); ++i) gradient.setColorAt(double(i) / (stops.size() - 1), stops[i]);
    QPainter painter(this);
    painter.fillRect(rect(), gradient);
}

void AnimatedGradientBackground::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Resuming keeps the phase reached before hiding, where start() would begin again at 0.
    if (m_animation.state() == QAbstractAnimation::Paused) m_animation.resume();
    else if (m_animation.state() == QAbstractAnimation::Stopped) m_animation.start();
}

void AnimatedGradientBackground::hideEvent(QHideEvent *event) {
    // Nothing to see: no ticks while hidden.
    if (m_animation.state() == QAbstractAnimation::Running) m_animation.pause();
    QWidget::hideEvent(event);
}
