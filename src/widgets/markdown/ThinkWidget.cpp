#include "widgets/markdown/ThinkWidget.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/markdown/ClickableRow.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ThinkWidget::ThinkWidget(QWidget *parent) : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new ClickableRow(this);
    m_header->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_arrow = new QLabel(m_header);
    m_label = new QLabel(m_header);
    m_label->setTextFormat(Qt::PlainText);
    m_spinner = new Spinner(12, 1.5, Qt::white, m_header);
    m_icon = new QLabel(m_header);
    row->addWidget(m_arrow);
    row->addWidget(m_label);
    row->addWidget(m_spinner);
    row->addWidget(m_icon);
    row->addStretch(1);
    column->addWidget(m_header);

    m_body = new QWidget(this);
    auto *bodyRow = new QHBoxLayout(m_body);
    bodyRow->setContentsMargins(20, 8, 0, 8);
    bodyRow->setSpacing(8);
    m_text = new QLabel(m_body);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_bodySpinner = new Spinner(10, 1.5, Qt::white, m_body);
    bodyRow->addWidget(m_text, 1, Qt::AlignTop);
    bodyRow->addWidget(m_bodySpinner, 0, Qt::AlignTop);
    column->addWidget(m_body);
    m_body->hide();
    connect(m_header, &ClickableRow::clicked, this, &ThinkWidget::toggle);
}

QWidget *ThinkWidget::header() const { return m_header; }
QString ThinkWidget::headerLabel() const { return m_label->text(); }
QString ThinkWidget::bodyText() const { return m_text->text(); }
bool ThinkWidget::headerSpinnerShown() const { return !m_spinner->isHidden(); }
bool ThinkWidget::headerIconShown() const { return !m_icon->isHidden(); }

void ThinkWidget::setState(const QString &content, bool isThinking, std::optional<qreal> fontSize,
                           std::optional<QColor> textColor, bool initiallyExpanded) {
    if (!m_created) {
        m_created = true;
        m_expanded = isThinking && initiallyExpanded;
    } else if (m_thinking && !isThinking) {
        m_expanded = false; // the reasoning ended
    }
    const bool same = m_created && content == m_content && isThinking == m_thinking && fontSize == m_fontSize &&
                      textColor == m_textColor && m_label->text() == L("内心独白", "Thinking");
    m_content = content;
    m_thinking = isThinking;
    m_fontSize = fontSize;
    m_textColor = textColor;
    if (!same || m_body->isVisible() != m_expanded) refresh();
}

void ThinkWidget::setExpanded(bool expanded) {
    if (m_expanded == expanded) return;
    m_expanded = expanded;
    refresh();
}

void ThinkWidget::refresh() {
    const ThemeColors &theme = AppTheme::colors();
    const QColor accent = m_textColor.value_or(theme.primary);
    m_arrow->setPixmap(
        AppIcons::material(m_expanded ? QStringLiteral("keyboard_arrow_down") : QStringLiteral("keyboard_arrow_right"),
                           accent, 16)
            .pixmap(16, 16));
    m_label->setText(L("内心独白", "Thinking"));
    QFont bold = m_label->font();
    bold.setWeight(QFont::Bold);
    m_label->setFont(bold);
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, accent);
    m_label->setPalette(pal);
    m_spinner->setColor(accent);
    m_spinner->setVisible(m_thinking);
    m_icon->setPixmap(AppIcons::material(QStringLiteral("psychology"), accent, 12).pixmap(12, 12));
    m_icon->setVisible(!m_thinking);

    if (m_expanded) {
        QColor bodyColor = m_textColor.value_or(theme.onSurface);
        if (!m_textColor) bodyColor.setAlphaF(0.8);
        QPalette tp = m_text->palette();
        tp.setColor(QPalette::WindowText, bodyColor);
        m_text->setPalette(tp);
        QFont f = m_text->font();
        f.setPixelSize(
            int(std::lround(m_fontSize.value_or(AppTheme::metrics().fontSize > 0 ? AppTheme::metrics().fontSize : 14))));
        m_text->setFont(f);
        m_text->setText(m_thinking ? m_content + QStringLiteral("...") : m_content);
        QColor small = m_textColor.value_or(theme.primary);
        if (!m_textColor) small.setAlphaF(0.6);
        m_bodySpinner->setColor(small);
        m_bodySpinner->setVisible(m_thinking);
    }
    m_body->setVisible(m_expanded);
    updateGeometry();
}
