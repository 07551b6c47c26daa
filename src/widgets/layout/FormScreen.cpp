/*
 * Builds the frame of a form: a bar with a lead button and a save button above a scrolling column,
 * plus static helpers for the same pieces on other pages. The save button and the save shortcut
 * both lead to requestSave(), which checks the validator and emits saveRequested without closing
 * anything. Closing is a separate step through finish(), which the lead button and Escape reach by
 * themselves only when closeThroughHost is set.
 */
#include "widgets/layout/FormScreen.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/ScreenHost.h"
#include "widgets/theme/AppTheme.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

FormScreen::Body FormScreen::scrollBody(QWidget *parent, QMargins margins, int spacing) {
    Body out;
    out.scroll = new QScrollArea(parent);
    // Without this the inner widget would keep its own size instead of following the viewport's
    // width.
    out.scroll->setWidgetResizable(true);
    out.scroll->setFrameShape(QFrame::NoFrame);
    out.widget = new QWidget(out.scroll);
    out.column = new QVBoxLayout(out.widget);
    out.column->setContentsMargins(margins);
    out.column->setSpacing(spacing);
    out.scroll->setWidget(out.widget);
    return out;
}

FormScreen::Body FormScreen::scrollPage(QWidget *page, int spacing, const QString &scrollName) {
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    Body out = scrollBody(page, {16, 16, 16, 16}, spacing);
    if (!scrollName.isEmpty()) out.scroll->setObjectName(scrollName);
    // With no horizontal bar to reach it, content wider than the page is cut off at the edge.
    out.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(out.scroll);
    return out;
}

QLabel *FormScreen::caption(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight: bold;"));
    return label;
}

QLabel *FormScreen::heading(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-size: 13pt; font-weight: bold;"));
    return label;
}

FormScreen::FormScreen(const Options &options, QWidget *parent)
    : QWidget(parent), m_closeThroughHost(options.closeThroughHost) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new PageBar(this, options.lead, options.leadName);
    if (!options.titleName.isEmpty()) m_bar->titleLabel()->setObjectName(options.titleName);
    m_bar->setTitle(options.title);
    m_bar->setOnLead([this] { emit leaveRequested(); });
    m_save = m_bar->addTextAction(options.saveName, options.saveText.isEmpty() ? L("保存", "Save") : options.saveText);
    m_save->setToolTip(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText));
    connect(m_save, &QPushButton::clicked, this, &FormScreen::requestSave);
    outer->addWidget(m_bar);

    m_body = scrollBody(this, options.margins, options.spacing);
    outer->addWidget(m_body.scroll, 1);

    auto *save = new QShortcut(QKeySequence::Save, this);
    // The shortcut works while the focus is on this screen or a widget inside it, not anywhere in
    // the window.
    save->setContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QShortcut::activated, this, &FormScreen::requestSave);
    if (m_closeThroughHost) connect(this, &FormScreen::leaveRequested, this, [this] { finish(); });
}

QLabel *FormScreen::addCaption(const QString &text) {
    QLabel *label = caption(text, m_body.widget);
    m_body.column->addWidget(label);
    return label;
}

QToolButton *FormScreen::addBarAction(const QString &name, const QString &icon, const QString &tip) {
    QToolButton *button = AppIcons::toolButton(m_bar, name, AppIcons::feather(icon, AppTheme::colors().onSurface), tip);
    m_bar->addTrailing(button, PageBar::Shown::Always, m_save);
    return button;
}

// Applied at once, so the save button starts in the right state; after that the owner calls
// revalidate() when its input changes. With no validator the button's state is left alone.
void FormScreen::setValidator(std::function<bool()> valid) {
    m_valid = std::move(valid);
    revalidate();
}

void FormScreen::revalidate() {
    if (m_valid) m_save->setEnabled(m_valid());
}

// Closes the screen at most once; later calls return false and do not run `handOver`. The flag is
// set before handOver() so that a finish() called from inside it does nothing, and the hand-over
// is complete before the host is asked to close.
bool FormScreen::finish(const std::function<void()> &handOver) {
    if (m_finished) return false;
    m_finished = true;
    if (handOver) handOver();
    ScreenHost::close(this);
    return true;
}

void FormScreen::keyPressEvent(QKeyEvent *event) {
    // Escape arrives here only when the focused child has not used it up itself.
    if (m_closeThroughHost && event->key() == Qt::Key_Escape) {
        finish();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FormScreen::requestSave() {
    // The shortcut can fire while the button is disabled, and the input may have changed since the
    // last check, so validity is worked out afresh before the signal goes out.
    revalidate();
    if (!m_save->isEnabled()) return;
    emit saveRequested();
}
