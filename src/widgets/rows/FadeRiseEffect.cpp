/*
 * Animates a widget's entrance through a graphics effect that repaints it at a changing opacity
 * and height. An animation owned by the effect runs the progress from 0 to 1; each step stores the
 * value and asks for a repaint, which draws the widget from it.
 */
#include "widgets/rows/FadeRiseEffect.h"

#include "platform/MotionSettings.h"

#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace {
int g_entrances = 0;
} // namespace

int FadeRiseEffect::entrances() { return g_entrances; }

FadeRiseEffect::FadeRiseEffect(int risePx, QObject *parent) : QGraphicsEffect(parent), m_rise(risePx) {}

void FadeRiseEffect::play(QWidget *widget, int durationMs, int risePx) {
    if (!widget || !MotionSettings::animationsEnabled()) return;
    // Counted after the check, so skipped entrances do not add to the total.
    ++g_entrances;
    auto *effect = new FadeRiseEffect(risePx, widget);
    widget->setGraphicsEffect(effect); // owns it from here
    auto *animation = new QVariantAnimation(effect);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<FadeRiseEffect> guard(effect);
    connect(animation, &QVariantAnimation::valueChanged, effect, [guard](const QVariant &v) {
        if (guard) guard->setProgress(v.toDouble());
    });
    connect(animation, &QVariantAnimation::finished, widget, [widget, guard] {
        // Another effect set on the widget in the meantime is left in place.
        if (guard && widget->graphicsEffect() == guard) widget->setGraphicsEffect(nullptr);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void FadeRiseEffect::setProgress(double progress) {
    m_progress = progress;
    update();
}

void FadeRiseEffect::draw(QPainter *painter) {
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
    painter->save();
    painter->setOpacity(m_progress);
    // With a rise of 20, progress 0.25 draws the row 15 px low, and progress 1 at its place.
    painter->drawPixmap(offset + QPoint(0, qRound((1.0 - m_progress) * m_rise)), pixmap);
    painter->restore();
}
