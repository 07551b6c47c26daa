#pragma once
// A row that reports a click (press and release inside it with the left button).

#include <QMouseEvent>
#include <QWidget>

class ClickableRow : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton) {
            m_pressed = true;
            e->accept();
        } else {
            e->ignore();
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton && m_pressed) {
            m_pressed = false;
            if (rect().contains(e->position().toPoint())) emit clicked();
            e->accept();
        } else {
            e->ignore();
        }
    }

private:
    bool m_pressed = false;
};
