#pragma once
// The frame of a chat's input row over the page's background (a role's picture, a group's
// backdrop): a rounded black veil at 30 % under the field and its buttons, so that white text
// and icons read over any picture, with a light border while a request runs; under the whole
// input box (the row and the keys' hint) a fade to black. The one-to-one chat's input box and
// the group room's composer are built on it.

#include <QWidget>

class QPainter;
class QPlainTextEdit;

class InputRowFrame : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    void setRunning(bool running);
    bool isRunning() const { return m_running; }

    // The message field inside the frame: no frame or ground of its own, white text and a
    // placeholder at 70 %.
    static void styleField(QPlainTextEdit *field);
    // The input box's ground: from clear at its top to black at 87 % at its bottom.
    static void paintBoxGround(QPainter &painter, const QRect &box);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_running = false;
};
