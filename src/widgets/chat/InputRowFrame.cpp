/*
 * Paints the rounded dark ground behind an input row, outlined only while the running flag is set,
 * and offers two static helpers that style a text field and fill a box with a vertical fade.
 */
#include "widgets/chat/InputRowFrame.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>

void InputRowFrame::setRunning(bool running) {
    if (m_running == running) return;
    m_running = running;
    update();
}

void InputRowFrame::styleField(QPlainTextEdit *field) {
    field->setFrameShape(QFrame::NoFrame);
    field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: white; }"));
    QPalette pal = field->palette();
    pal.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, int(0.7 * 255)));
    pal.setColor(QPalette::Text, Qt::white);
    field->setPalette(pal);
}

void InputRowFrame::paintBoxGround(QPainter &painter, const QRect &box) {
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    g.setColorAt(0, QColor(0x21, 0x21, 0x21, 0));
    g.setColorAt(1, QColor(0, 0, 0, int(0.87 * 255)));
    painter.fillRect(box, g);
}

void InputRowFrame::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 2 px pen is centred on the path, so an inset of 1 px keeps its outer half inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(m_running ? QPen(QColor(255, 255, 255, int(0.25 * 255)), 2) : Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(0.3 * 255)));
    p.drawRoundedRect(r, 8, 8);
}
