#include "widgets/input/GrowWithText.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <algorithm>
#include <climits>

GrowWithText::GrowWithText(QPlainTextEdit *field, int minLines, int maxLines)
    : QObject(field), m_field(field), m_minLines(std::max(1, minLines)), m_maxLines(std::max(minLines, maxLines)) {
    connect(field, &QPlainTextEdit::textChanged, this, &GrowWithText::fit);
    field->installEventFilter(this);
    fit();
}

int GrowWithText::lines() const {
    // Measured by the font, not by the field's layout, which lays out only the lines in view.
    const QFontMetrics metrics(m_field->font());
    const int margin = int(m_field->document()->documentMargin());
    const int width = std::max(1, m_field->viewport()->width() - 2 * margin);
    // Counting stops at the most lines shown, and a block is measured by its start only: a
    // long text costs no more than a short one.
    const int enough = m_maxLines + 1;
    const qsizetype prefix = qsizetype(enough) * std::max(64, width);
    int total = 0;
    for (QTextBlock block = m_field->document()->begin(); block.isValid() && total < enough; block = block.next()) {
        const QString text = block.text();
        if (text.isEmpty()) {
            ++total;
            continue;
        }
        const QRect used = metrics.boundingRect(QRect(0, 0, width, INT_MAX), Qt::TextWordWrap,
                                                QStringView(text).left(prefix).toString());
        total += std::max(1, (used.height() + metrics.lineSpacing() - 1) / metrics.lineSpacing());
    }
    return std::max(1, total);
}

bool GrowWithText::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_field &&
        (event->type() == QEvent::Resize || event->type() == QEvent::FontChange || event->type() == QEvent::Show))
        fit();
    return false;
}

void GrowWithText::fit() {
    const int shown = std::clamp(lines(), m_minLines, m_maxLines);
    const QFontMetrics metrics(m_field->font());
    const int frame = 2 * int(m_field->document()->documentMargin()) + 2 * m_field->frameWidth() + 4;
    const int height = shown * metrics.lineSpacing() + frame;
    if (m_field->height() != height || m_field->minimumHeight() != height) m_field->setFixedHeight(height);
}
