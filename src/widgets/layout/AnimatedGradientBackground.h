#pragma once
// A slowly turning, faint four-colour linear gradient under a child view (the About and
// Acknowledgements pages). The animation runs 0 to 1 in 8 s, eased in-out-sine on each loop,
// endlessly while the view is shown; the widget repaints only when the value changes.

#include <QColor>
#include <QLineF>
#include <QList>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

class PageBar;
class QVBoxLayout;

class AnimatedGradientBackground : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 8000;
    // The turn uses 3.14, not pi: at t = 1 the axis stops a little short of a full turn.
    static constexpr double kHalfTurn = 3.14;

    // Takes `child` (drawn on top; keep it transparent to see the gradient).
    explicit AnimatedGradientBackground(QWidget *child, QWidget *parent = nullptr);

    // The gradient's axis for the eased value t over `rect`: from the alignment point
    // (cos(2·3.14·t), sin(2·3.14·t)) to the opposite one, -1..1 across the rectangle.
    static QLineF axis(double t, const QRectF &rect);
    // ARGB 33FF6B6B, 334ECDC4, 3345B7D1, 33FF6B6B at 0, 1/3, 2/3, 1.
    static QList<QColor> colours();

    // Fills `page` with the gradient under a column headed by a transparent bar (white icons,
    // over a band fading from black): the page's body goes into the returned column.
    static QVBoxLayout *fillPage(QWidget *page, PageBar **bar);

    double value() const { return m_t; }
    const QVariantAnimation &animation() const { return m_animation; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation m_animation;
    double m_t = 0;
};
