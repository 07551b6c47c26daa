#pragma once
// The ring drawn around the input row while a model request runs: a faint base ring, a short
// comet that runs once around every 6 seconds and a glow that breathes with it. The glow is
// drawn once per size and blur level; nothing repaints while the ring is hidden.

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

// The painting of one frame, for a progress from 0 to 1.
struct ProcessingBorderPainter {
    qreal progress = 0;
    qreal radius = 8;
    QColor color;

    static constexpr qreal kCometLength = 36;
    // Where tail and head lie along a contour of length L.
    static std::pair<qreal, qreal> tailAndHead(qreal progress, qreal length);
    bool shouldRepaint(const ProcessingBorderPainter &previous) const { return previous.progress != progress; }
    void paint(QPainter &p, const QSizeF &size) const;

    // The glow under the rings for a ring size and blur level (0..4): white, premultiplied,
    // kGlowPad px larger on every side. Made once per size and level.
    static constexpr int kGlowPad = 32;
    static const QImage &glow(const QSize &size, qreal radius, int level);
    // How many times smaller the blurred copy is; 1 blurs at full size (tests compare against
    // it), 0 restores the default.
    static void setGlowShrink(int shrink);
};

class ProcessingBorderOverlay : public QWidget {
    Q_OBJECT
public:
    explicit ProcessingBorderOverlay(qreal radius, QWidget *parent = nullptr);

    static constexpr int kPeriodMs = 6000;
    qreal progress() const { return m_painter.progress; }
    bool isAnimating() const { return m_timer.isActive(); }
    int repaintCount() const { return m_repaints; }
    // Moves the animation to a progress (tests).
    void setProgress(qreal progress);

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    void tick();

    ProcessingBorderPainter m_painter;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qreal m_offset = 0;
    int m_repaints = 0;
};
