/*
 * Wraps a text by hand and paints it line by line. linesFor() is the one source of the line
 * breaks: the height, the painting and the clamped test go through it, so the height asked for
 * matches the lines drawn at the same width. Nothing is cached, so each call lays out the current
 * text in the current font.
 */
#include "widgets/layout/ClampedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

ClampedLabel::ClampedLabel(const QString &text, int maxLines, QWidget *parent)
    : QWidget(parent), m_text(text), m_maxLines(std::max(1, maxLines)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedLabel::setText(const QString &text) {
    if (text == m_text) return;
    m_text = text;
    updateGeometry();
    update();
}

QStringList ClampedLabel::linesFor(int width) const {
    QStringList out;
    if (m_text.isEmpty() || width <= 0) return out;
    const QFontMetrics fm = fontMetrics();
    // Line breaks of the text count as blanks: the label is a preview.
    QString text = m_text;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (out.size() < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const int start = line.textStart();
        // With m_maxLines 2, the first line is taken as wrapped and the second gets all the text
        // from its start on; elidedText returns that unchanged when it fits.
        if (out.size() == m_maxLines - 1) {
            // The last line takes the rest, cut to the width.
            out << fm.elidedText(text.mid(start), Qt::ElideRight, width);
            break;
        }
        out << text.mid(start, line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

bool ClampedLabel::isClamped() const {
    const QStringList lines = shownLines();
    return !lines.isEmpty() && lines.size() == m_maxLines && lines.back().endsWith(QChar(0x2026));
}

int ClampedLabel::heightForWidth(int width) const {
    const int n = int(linesFor(width).size());
    return n * fontMetrics().lineSpacing();
}

QSize ClampedLabel::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    // A text 1000 px wide asks for 400 px and the height of its wrapped lines; an empty one asks
    // for 0 by 0.
    const int w = std::min(fm.horizontalAdvance(m_text), 400);
    return {w, heightForWidth(std::max(w, 1))};
}

QSize ClampedLabel::minimumSizeHint() const { return {0, m_text.isEmpty() ? 0 : fontMetrics().lineSpacing()}; }

void ClampedLabel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    const QFontMetrics fm = fontMetrics();
    // drawText takes the baseline, so the first line sits one ascent below the top edge.
    int y = fm.ascent();
    for (const QString &line : linesFor(width())) {
        p.drawText(0, y, line);
        y += fm.lineSpacing();
    }
}

void ClampedLabel::changeEvent(QEvent *event) {
    // A new font changes both the wrapping and the line spacing, so the parent layout has to ask
    // for the height again.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}
