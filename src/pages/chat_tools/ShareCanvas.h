#pragma once
// The capture region of the share page: its content on a tiled background texture; a click
// on it asks for the next texture.

#include <QImage>
#include <QWidget>

class ShareCanvas : public QWidget {
    Q_OBJECT
public:
    explicit ShareCanvas(QWidget *parent = nullptr);
    void setTexture(const QImage &tile);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QImage m_tile;
};
