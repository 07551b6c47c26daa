#pragma once
// The drop placeholder of the shortcuts page: a box of the tile size outlined by a dashed
// line (6 px dashes, 4 px gaps, 1.5 px wide, corners of radius 12) in the theme's primary
// colour. The outline is also drawn around a tile that a dragged tile is over.

#include <QColor>
#include <QWidget>

class QPainter;

class DashedBorderBox : public QWidget {
    Q_OBJECT
public:
    explicit DashedBorderBox(QWidget *parent = nullptr);

    // Draws the dashed outline inside the rectangle.
    static void paintOutline(QPainter &painter, const QRectF &rect, const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
};
