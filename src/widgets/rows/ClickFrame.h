#pragma once
// A card that runs its action when the left button is let go over it (at once, in the
// release); the release goes on to the frame as usual.

#include <QFrame>
#include <QMouseEvent>
#include <functional>

class ClickFrame : public QFrame {
public:
    explicit ClickFrame(std::function<void()> onClick, QWidget *parent = nullptr)
        : QFrame(parent), m_onClick(std::move(onClick)) {}

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_onClick();
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_onClick;
};
