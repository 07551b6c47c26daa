/*
 * Builds a page's top row: a lead button, the title and trailing actions, with a second look for
 * multi-select. The setters store state (title, count, selection) and call applyMode(), which
 * works out from it what is visible and what the title says. Clicks, shortcuts and the mouse's
 * back button all end in the lead button's click handler, so they share one action. Colours are
 * fixed into icons when these are made, while tooltips are renewed on a language change.
 */
#include "widgets/navigation/PageBar.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/theme/AppTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>

namespace {
// The title never widens the bar (a page in the narrow creator panel): narrower than its text,
// it ends in "…" and shows the whole title as its tooltip. text() keeps the whole title.
class TitleLabel : public QLabel {
public:
    explicit TitleLabel(QWidget *parent) : QLabel(parent) {
        // Ignored makes the layout disregard the text's width; with the zero minimum width below,
        // a long title can shrink to nothing.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Elides at paint time, when the real width is known, and leaves text() untouched. The tooltip
    // is set only when it differs, so that repaints do not send needless change events.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const QRect r = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
        const QString tip = shown == text() ? QString() : text();
        if (toolTip() != tip) setToolTip(tip);
        style()->drawItemText(&p, r, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};
} // namespace

PageBar::PageBar(QWidget *parent, Lead lead, const QString &leadName)
    : QWidget(parent), m_leadKind(lead), m_ink(AppTheme::colors().onSurface) {
    setObjectName(QStringLiteral("AppBar"));
    const QColor ink = m_ink;
    m_row = new QHBoxLayout(this);
    if (lead != Lead::None) {
        const bool back = lead == Lead::Back;
        m_lead = AppIcons::toolButton(
            this, leadName.isEmpty() ? (back ? QStringLiteral("BackButton") : QStringLiteral("CloseButton")) : leadName,
            back ? QStringLiteral("arrow-left") : QStringLiteral("x"), ink);
        // m_onLead is read at the click, so setOnLead() may come at any time after construction.
        // Without an action the enclosing navigator, or else the root, pops its top page.
        connect(m_lead, &QToolButton::clicked, this, [this] {
            if (m_onLead) {
                m_onLead();
                return;
            }
            if (AppNavigator *nav = AppNavigator::of(this)) nav->pop();
        });
        m_row->addWidget(m_lead);
    }
    m_title = new TitleLabel(this);
    // Plain text, so a title that contains markup is shown as written.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(QStringLiteral("font-size: 16pt;"));
    m_row->addWidget(m_title, 1);
    retranslate();
}

void PageBar::setOnLead(std::function<void()> action) { m_onLead = std::move(action); }

// The label is hidden but keeps its place in the row as the anchor for the new widget. Later
// setTitle() calls still go to the hidden label.
void PageBar::setTitleWidget(QWidget *widget) {
    m_title->hide();
    widget->setParent(this);
    m_row->insertWidget(m_row->indexOf(m_title), widget, 1);
}

// Recolours the lead and selection-close buttons only. Actions already added keep their icons;
// those added later by icon name take the new ink.
void PageBar::setInk(const QColor &ink) {
    m_ink = ink;
    if (m_lead)
        m_lead->setIcon(
            AppIcons::feather(m_leadKind == Lead::Back ? QStringLiteral("arrow-left") : QStringLiteral("x"), ink));
    if (m_selectionClose) m_selectionClose->setIcon(AppIcons::feather(QStringLiteral("x"), ink));
}

void PageBar::setLeadShortcut(const QKeySequence &key) {
    if (m_lead) m_lead->setShortcut(key);
}

// Adds Escape, Alt+Left and the mouse's back button as ways to press the lead. Does nothing on a
// bar without one.
void PageBar::setBackHabits(QWidget *page) {
    if (!m_lead || !page) return;
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ALT | Qt::Key_Left)}) {
        auto *back = new QShortcut(key, page);
        // The keys work only while focus is in the page or its children, so pages elsewhere in the
        // window do not react.
        back->setContext(Qt::WidgetWithChildrenShortcut);
        connect(back, &QShortcut::activated, m_lead, [lead = m_lead] {
            // A hidden lead ignores the keys, so they do not leave the page in multi-select once
            // the close button has taken its place.
            if (lead->isVisible() && lead->isEnabled()) lead->click();
        });
    }
    page->installEventFilter(this);
}

bool PageBar::eventFilter(QObject *watched, QEvent *event) {
    // A back press that no child took reaches the page.
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::BackButton &&
        m_lead && m_lead->isVisible() && m_lead->isEnabled()) {
        m_lead->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PageBar::setTitle(const QString &title) {
    m_titleText = title;
    // Tells a title set to empty apart from one never set, which applyTitle() leaves alone.
    m_titleGiven = true;
    applyMode();
}

QToolButton *PageBar::addAction(const QString &name, const QString &icon, const QString &tip, Shown shown) {
    return addAction(name, AppIcons::feather(icon, m_ink), tip, shown);
}

QToolButton *PageBar::addAction(const QString &name, const QIcon &icon, const QString &tip, Shown shown) {
    auto *button = AppIcons::toolButton(this, name, icon, tip);
    addTrailing(button, shown);
    return button;
}

QPushButton *PageBar::addTextAction(const QString &name, const QString &text, Shown shown) {
    auto *button = new QPushButton(text, this);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    addTrailing(button, shown);
    return button;
}

// Keeps the row and m_trailing in step. Without "before" the widget goes last in both, as -1 makes
// insertWidget() append.
void PageBar::addTrailing(QWidget *widget, Shown shown, QWidget *before) {
    widget->setParent(this);
    const int at = before ? m_row->indexOf(before) : -1;
    m_row->insertWidget(at, widget);
    qsizetype listAt = m_trailing.size();
    for (qsizetype i = 0; before && i < m_trailing.size(); ++i)
        if (m_trailing[i].widget == before) listAt = i;
    m_trailing.insert(listAt, {widget, shown});
    // Same rule as in applyMode(): while selecting, a Selection action gives true == true and
    // shows, an action for normal mode gives false == true and hides. Always skips the test.
    widget->setVisible(shown == Shown::Always || (shown == Shown::Selection) == m_selecting);
}

// The first call creates the button; later ones only swap its action and name.
void PageBar::setSelectionClose(const QString &closeName, std::function<void()> onClose) {
    m_onSelectionClose = std::move(onClose);
    if (!m_selectionClose) {
        m_selectionClose = AppIcons::toolButton(this, closeName, QStringLiteral("x"), m_ink);
        connect(m_selectionClose, &QToolButton::clicked, this, [this] {
            if (m_onSelectionClose) m_onSelectionClose();
        });
        // Directly after the lead when there is one, else first in the row.
        m_row->insertWidget(m_lead ? 1 : 0, m_selectionClose);
    }
    m_selectionClose->setObjectName(closeName);
    retranslate();
    applyMode();
}

void PageBar::setSelectionMode(bool on) {
    m_selecting = on;
    // Forgets the count, so the next selection does not open with the old number.
    if (!on) m_count = -1;
    applyMode();
}

void PageBar::setSelectedCount(int count) {
    m_count = count;
    applyMode();
}

QString PageBar::selectedText(int count) {
    return L("已选择 ", "Selected ") + QString::number(count) + L(" 项", " items");
}

void PageBar::applyMode() {
    // The lead gives way only if a selection close exists; otherwise the bar would have no way out
    // while selecting.
    if (m_lead) m_lead->setVisible(!m_selecting || !m_selectionClose);
    if (m_selectionClose) m_selectionClose->setVisible(m_selecting);
    for (const Trailing &t : std::as_const(m_trailing))
        t.widget->setVisible(t.shown == Shown::Always || (t.shown == Shown::Selection) == m_selecting);
    applyTitle();
}

// A count of 0 or more wins while selecting, so 0 still reads as a selection; -1 means no count
// and falls back to the given title.
void PageBar::applyTitle() {
    if (m_selecting && m_count >= 0) m_title->setText(selectedText(m_count));
    else if (m_titleGiven) m_title->setText(m_titleText);
}

void PageBar::retranslate() {
    if (m_lead) m_lead->setToolTip(m_leadKind == Lead::Back ? L("返回", "Back") : L("关闭", "Close"));
    if (m_selectionClose) m_selectionClose->setToolTip(L("退出多选", "Leave multi-select"));
}

void PageBar::changeEvent(QEvent *event) {
    // A language change leaves the actions as the page last showed or hid them.
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        applyTitle();
    }
    QWidget::changeEvent(event);
}
