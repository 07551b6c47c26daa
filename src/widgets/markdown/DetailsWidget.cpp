/*
 * Shows a clickable summary row that folds out a Markdown body in a scroll area of limited height.
 * setState stores the text and style; the body and its view are built at the first expansion and
 * kept, hidden, when it is folded again. While it is open, fitArea sets the area's height from the
 * view's height at the current width, and it runs again after resizes, layout requests and content
 * changes.
 */
#include "widgets/markdown/DetailsWidget.h"

#include "widgets/icons/AppIcons.h"
#include "widgets/markdown/ClickableRow.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/theme/AppTheme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

DetailsWidget::DetailsWidget(QWidget *parent) : QWidget(parent) {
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
    m_label->setWordWrap(true);
    m_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_arrow, 0, Qt::AlignTop);
    row->addWidget(m_label, 1);
    column->addWidget(m_header);
    connect(m_header, &ClickableRow::clicked, this, &DetailsWidget::toggle);
}

QWidget *DetailsWidget::header() const { return m_header; }

// Adds the body hidden; setExpanded shows it. The left margin of 20 indents the content and is the
// 20 that fitArea subtracts.
void DetailsWidget::makeBody() {
    if (m_body) return;
    m_body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(20, 8, 0, 8);
    m_area = new QScrollArea(m_body);
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the view follow the viewport's width, so text wraps instead of needing the horizontal
    // bar that is switched off.
    m_area->setWidgetResizable(true);
    m_area->setAutoFillBackground(false);
    m_area->viewport()->setAutoFillBackground(false);
    bodyLayout->addWidget(m_area);
    static_cast<QVBoxLayout *>(layout())->addWidget(m_body);
    m_body->hide();
}

// Half the screen's height, 540 on a screen 1080 high, or 400 when no screen is known.
int DetailsWidget::maxAreaHeight() const {
    const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry().height() / 2 : 400;
}

void DetailsWidget::setState(const QString &summary, const QString &content, const MarkdownTextStyle &style) {
    // Compared before m_style is overwritten below; afterwards the keys would always be equal.
    const bool styleChanged = style.key() != m_style.key();
    m_summary = summary;
    m_content = content;
    m_style = style;
    refreshHeader();
    // Before the first expansion there is no view, and the stored values are used when it is made.
    // Unchanged text and style skip the new layout of the content. A folded view is updated too,
    // but measured only when it is opened.
    if (m_view && (m_view->content() != content || styleChanged)) {
        MarkdownBubbleOptions options;
        options.style = style;
        options.selectable = true;
        m_view->setOptions(options);
        m_view->setContent(content);
        fitArea();
    }
}

void DetailsWidget::refreshHeader() {
    const ThemeColors &theme = AppTheme::colors();
    const QColor accent = m_style.textColor.value_or(theme.primary);
    m_arrow->setPixmap(
        AppIcons::material(m_expanded ? QStringLiteral("keyboard_arrow_down") : QStringLiteral("keyboard_arrow_right"),
                           accent, 16)
            .pixmap(16, 16));
    QFont f = m_label->font();
    // An unset or empty font name, or the name "Default", means the theme's family.
    const bool named = m_style.normalTextFont && !m_style.normalTextFont->isEmpty() &&
                       *m_style.normalTextFont != QLatin1String("Default");
    f.setFamilies({named ? *m_style.normalTextFont : MarkdownStyle::themeFamily()});
    // The style's size comes first, then the theme's when it is above 0, then 16; fractions are
    // rounded, so 14.5 gives 15.
    f.setPixelSize(int(
        std::lround(m_style.fontSize.value_or(AppTheme::metrics().fontSize > 0 ? AppTheme::metrics().fontSize : 16))));
    f.setWeight(QFont::Bold);
    m_label->setFont(f);
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, accent);
    m_label->setPalette(pal);
    m_label->setText(m_summary);
}

void DetailsWidget::setExpanded(bool expanded) {
    if (m_expanded == expanded) return;
    m_expanded = expanded;
    if (expanded) makeBody();
    if (expanded && !m_view) {
        // Made without a parent because the scroll area takes ownership in setWidget.
        m_view = new MarkdownBubbleText();
        MarkdownBubbleOptions options;
        options.style = m_style;
        options.selectable = true;
        m_view->setOptions(options);
        m_view->setContent(m_content);
        // Layout requests of the view go to the view itself; the filter lets this widget see them
        // and fit the area again.
        m_view->installEventFilter(this);
        m_area->setWidget(m_view);
    }
    if (m_body) m_body->setVisible(expanded);
    refreshHeader();
    fitArea();
    updateGeometry();
}

void DetailsWidget::fitArea() {
    // A folded body is not measured; setExpanded sets m_expanded before it calls here.
    if (!m_view || !m_expanded) return;
    // A viewport not yet laid out has no useful width, so the widget's own less the indent stands
    // in: 300 gives 280. The lower bound of 1 keeps the width positive in a very narrow widget.
    const int w = std::max(1, m_area->viewport()->width() > 1 ? m_area->viewport()->width() : width() - 20);
    const int h = m_view->heightForWidth(w);
    const int fixed = std::min(h, maxAreaHeight());
    // Setting the height causes another layout request, which comes back here through event;
    // leaving an unchanged height alone ends that loop.
    if (m_area->height() != fixed || m_area->minimumHeight() != fixed) {
        m_area->setFixedHeight(fixed);
        m_area->setVerticalScrollBarPolicy(h > fixed ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    }
}

void DetailsWidget::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    // A new width wraps the text differently and so changes the height it needs.
    fitArea();
}

bool DetailsWidget::eventFilter(QObject *watched, QEvent *e) {
    // The content grew or shrank (a nested block opened): fit the area again.
    if (watched == m_view && e->type() == QEvent::LayoutRequest) {
        fitArea();
        updateGeometry();
    }
    // The event is only observed and still reaches the view.
    return QWidget::eventFilter(watched, e);
}

bool DetailsWidget::event(QEvent *e) {
    if (e->type() == QEvent::LayoutRequest) fitArea();
    return QWidget::event(e);
}
