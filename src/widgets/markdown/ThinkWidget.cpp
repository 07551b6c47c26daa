/*
 * Shows a think block as a clickable header over a body that folds. State arrives through
 * setState() or setExpanded(), is kept in the members, and refresh() carries it to the header and,
 * when open, to the body. The body is built on the first expansion, so until then its label and
 * spinner are null and a block that is never opened costs only its header.
 */
#include "widgets/markdown/ThinkWidget.h"

#include "l10n/L.h"
#include "widgets/markdown/ThinkHeader.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ThinkWidget::ThinkWidget(QWidget *parent) : QWidget(parent) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_header = new ThinkHeader(this);
    m_column->addWidget(m_header);
    connect(m_header, &ClickableRow::clicked, this, &ThinkWidget::toggle);
}

void ThinkWidget::makeBody() {
    if (m_body) return;
    m_body = new QWidget(this);
    auto *bodyRow = new QHBoxLayout(m_body);
    // The left margin of 20 equals the header's arrow (16) plus its gap (4), so the reasoning
    // starts under the label.
    bodyRow->setContentsMargins(20, 8, 0, 8);
    bodyRow->setSpacing(8);
    m_text = new QLabel(m_body);
    // Keeps tags in the reasoning literal; by default QLabel would guess whether the text is rich.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_bodySpinner = new Spinner(10, 1.5, Qt::white, m_body);
    bodyRow->addWidget(m_text, 1, Qt::AlignTop);
    bodyRow->addWidget(m_bodySpinner, 0, Qt::AlignTop);
    m_column->addWidget(m_body);
    m_body->hide();
}

QWidget *ThinkWidget::header() const { return m_header; }
QString ThinkWidget::headerLabel() const { return m_header->label(); }
// Gives what the label holds, including the "..." added while thinking. A folded body isn't
// updated, so this can lag behind the stored content.
QString ThinkWidget::bodyText() const { return m_text ? m_text->text() : QString(); }
bool ThinkWidget::headerSpinnerShown() const { return m_header->spinnerShown(); }
bool ThinkWidget::headerIconShown() const { return m_header->iconShown(); }

void ThinkWidget::setState(const QString &content, bool isThinking, std::optional<qreal> fontSize,
                           std::optional<QColor> textColor, bool initiallyExpanded) {
    // `initiallyExpanded` counts on the first call only, and only while thinking. Later calls keep
    // the fold as it is, except when thinking ends.
    if (!m_created) {
        m_created = true;
        m_expanded = isThinking && initiallyExpanded;
    } else if (m_thinking && !isThinking) {
        m_expanded = false; // the reasoning ended
    }
    // Comparing the header's label catches a language change, and also forces the first refresh,
    // as the label is still empty then.
    const bool same = m_created && content == m_content && isThinking == m_thinking && fontSize == m_fontSize &&
                      textColor == m_textColor && m_header->label() == L("内心独白", "Thinking");
    m_content = content;
    m_thinking = isThinking;
    m_fontSize = fontSize;
    m_textColor = textColor;
    if (!same || (m_body && !m_body->isHidden()) != m_expanded) refresh();
}

void ThinkWidget::setExpanded(bool expanded) {
    if (m_expanded == expanded) return;
    m_expanded = expanded;
    refresh();
}

void ThinkWidget::refresh() {
    const ThemeColors &theme = AppTheme::colors();
    const QColor accent = m_textColor.value_or(theme.primary);
    m_header->setState(L("内心独白", "Thinking"), m_expanded, m_thinking, accent);

    if (m_expanded) {
        makeBody();
        QColor bodyColor = m_textColor.value_or(theme.onSurface);
        // Only the theme's colour is faded; a colour given by the caller is used unchanged.
        if (!m_textColor) bodyColor.setAlphaF(0.8);
        QPalette tp = m_text->palette();
        tp.setColor(QPalette::WindowText, bodyColor);
        m_text->setPalette(tp);
        QFont f = m_text->font();
        // Takes the caller's size, else the theme's if positive, else 14, rounded to whole pixels
        // (13.6 becomes 14).
        f.setPixelSize(
            int(std::lround(m_fontSize.value_or(AppTheme::metrics().fontSize > 0 ? AppTheme::metrics().fontSize : 14))));
        m_text->setFont(f);
        m_text->setText(m_thinking ? m_content + QStringLiteral("...") : m_content);
        QColor small = m_textColor.value_or(theme.primary);
        if (!m_textColor) small.setAlphaF(0.6);
        m_bodySpinner->setColor(small);
        m_bodySpinner->setVisible(m_thinking);
    }
    if (m_body) m_body->setVisible(m_expanded);
    updateGeometry();
}
