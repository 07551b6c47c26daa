#pragma once
// A small indeterminate progress ring (or a determinate one with setValue). It animates only
// while it is visible.

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <optional>

class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter, qreal stroke, const QColor &color, QWidget *parent = nullptr);

    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    // A fraction from 0 to 1 draws a determinate arc; nullopt spins.
    void setValue(std::optional<qreal> value);
    std::optional<qreal> value() const { return m_value; }
    bool isSpinning() const { return m_timer.isActive(); }

    QSize sizeHint() const override { return QSize(m_diameter, m_diameter); }

    // Draws one frame of a spinner (also for views that paint it themselves).
    static void paintRing(QPainter &p, const QRectF &rect, qreal stroke, const QColor &color, int angle,
                          std::optional<qreal> value);

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    int m_diameter;
    qreal m_stroke;
    QColor m_color;
    std::optional<qreal> m_value;
    int m_angle = 0;
    QTimer m_timer;
};
