#pragma once
// The crop editor: the picture under a fixed frame of the given aspect ratio (drawn as a
// circle for avatars, the cut itself stays a rectangle). Zoom with the wheel or +/-, pan by
// dragging or with the arrow keys. The cut is answered in source pixels.
#include <QImage>
#include <QPointF>
#include <QWidget>

class CropView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMaxZoom = 8.0;

    CropView(QImage image, double ratio, bool circle, QWidget *parent = nullptr);

    const QImage &image() const { return m_image; }
    // 1 shows the whole frame filled by the picture at its smallest; up to kMaxZoom.
    double zoom() const { return m_zoom; }
    void setZoom(double zoom);
    // Moves the picture by a distance on screen.
    void panBy(QPointF screenDelta);
    // The framed part, in source pixels (rounded, halves away from zero), inside the picture.
    QRect cutRect() const;
    QImage cut() const { return m_image.copy(cutRect()); }

signals:
    void zoomChanged(double zoom);

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRectF frameRect() const;
    // Screen pixels per source pixel.
    double scale() const;
    void clampCentre();

    QImage m_image;
    double m_ratio;
    bool m_circle;
    double m_zoom = 1.0;
    QPointF m_centre; // the source point under the frame's centre
    QPoint m_dragFrom;
};
