#pragma once
// The frame of a chat's input row over the page's background (a role's picture, a group's
// backdrop): a rounded black veil at 30 % under the field and its buttons, so that white text
// and icons read over any picture, with a light border while a request runs. The one-to-one
// chat's input box and the group room's composer are built on it.

#include <QWidget>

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

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_running = false;
};
