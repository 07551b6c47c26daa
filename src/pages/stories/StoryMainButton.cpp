// The reader's main button.
#include "pages/stories/StoryMainButton.h"

#include "l10n/L.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"

#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kRadius = 8;
} // namespace

StoryMainButton::StoryMainButton(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StoryMainButton"));
    setFixedHeight(kHeight);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint when the pointer enters or leaves, which the lighter ground in paintEvent()
    // depends on.
    setAttribute(Qt::WA_Hover);
    m_spinner = new Spinner(20, 2, AppTheme::colors().onPrimaryContainer, this);
    m_spinner->hide();
    m_pulse.setStartValue(0.0);
    m_pulse.setEndValue(1.0);
    m_pulse.setDuration(kPulseMs);
    m_pulse.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_phase = v.toReal();
        update();
    });
    // Forwards, then backwards, without end.
    connect(&m_pulse, &QVariantAnimation::finished, this, [this] {
        // Turns the direction before restarting, so the next run begins where this one ended: up
        // in 2 s, down in 2 s, 4 s for a full cycle. While hidden or busy it does not restart;
        // syncPulse() does that later.
        m_pulse.setDirection(m_pulse.direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                : QAbstractAnimation::Forward);
        if (isVisible() && !isBusy()) m_pulse.start();
    });
    m_hold.setSingleShot(true);
    m_hold.setInterval(kLongPressMs);
    connect(&m_hold, &QTimer::timeout, this, [this] {
        if (!m_down) return;
        // Set in every mode, so a long hold while reading sends neither signal: longPressed() is
        // meant for the end of the story, and the release no longer counts as a press.
        m_heldOut = true;
        if (m_mode == Mode::AtEnd) emit longPressed();
    });
}

void StoryMainButton::setState(Mode mode, const QString &subtitle, const QString &progress) {
    // Compared before the members are overwritten. The spinner, the pulse and the enabled state
    // are synced on every call, and only the repaint is saved when nothing differs.
    const bool changed = mode != m_mode || subtitle != m_subtitle || progress != m_progress;
    m_mode = mode;
    m_subtitle = subtitle;
    m_progress = progress;
    setEnabled(!isBusy());
    setCursor(isBusy() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    m_spinner->setVisible(isBusy());
    placeSpinner();
    syncPulse();
    if (changed) update();
}

QString StoryMainButton::label() const {
    switch (m_mode) {
    case Mode::Generating: return L("生成中...", "Generating...");
    case Mode::Rewriting: return L("重写中...", "Rewriting...");
    case Mode::Reading: return L("✦ 继续 ✦", "✦ Continue ✦");
    case Mode::AtEnd: return L("✦ 续写 ✦", "✦ Write ✦");
    }
    return {};
}

// Brings the animation in line with visibility and mode, and may be called at any time. Stopping
// leaves m_phase where it was, which does not show because a busy button is painted without it.
void StoryMainButton::syncPulse() {
    const bool want = isVisible() && !isBusy();
    if (want && m_pulse.state() != QAbstractAnimation::Running) m_pulse.start();
    if (!want && m_pulse.state() == QAbstractAnimation::Running) m_pulse.stop();
}

void StoryMainButton::placeSpinner() {
    // Centres the 20 px spinner together with 28 px kept for the label under it: at height 128 the
    // top is (128 - 20 - 28) / 2 = 40.
    const int top = (height() - 20 - 28) / 2;
    m_spinner->setGeometry((width() - 20) / 2, std::max(0, top), 20, 20);
}

void StoryMainButton::paintEvent(QPaintEvent *) {
    const ThemeColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ground = isBusy() ? c.surfaceContainerHigh : c.primaryContainer;
    if (underMouse() && !isBusy()) ground = ground.lighter(112);
    p.setPen(hasFocus() ? QPen(c.primary, 2) : Qt::NoPen);
    p.setBrush(ground);
    // The inset of 1 px keeps the 2 px focus outline, which is drawn half outside the shape,
    // within the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius, kRadius);

    const QColor ink = isBusy() ? c.onSurfaceVariant : c.onPrimaryContainer;
    QFont big = font();
    big.setPixelSize(22);
    big.setBold(true);
    QFont small = font();
    small.setPixelSize(13);
    const QFontMetrics bm(big), sm(small);
    QStringList below;
    // Two lines at the end of the story (subtitle, progress), one while reading, none while busy.
    if (!subtitle().isEmpty()) below << subtitle();
    if (!isBusy()) below << m_progress;
    const int blockH = bm.height() + int(below.size()) * (sm.height() + 4);
    // Idle, the label and its lines are centred as one block: with font heights of 30 and 16 and
    // two lines it is 30 + 2 * 20 = 70 high and starts at (128 - 70) / 2 = 29. Busy, the label
    // starts below the spinner instead.
    int y = isBusy() ? m_spinner->geometry().bottom() + 8 : (height() - blockH) / 2;

    p.save();
    const QRectF labelRect(0, y, width(), bm.height());
    if (!isBusy()) {
        // Halfway through the pulse (0.5) the label has scale 1.1 and opacity 0.85. The two
        // translations make it grow about its own centre, and restore() keeps the lines below from
        // pulsing too.
        const qreal scale = 1.0 + 0.2 * m_phase;
        p.setOpacity(0.7 + 0.3 * m_phase);
        p.translate(labelRect.center());
        p.scale(scale, scale);
        p.translate(-labelRect.center());
    }
    p.setFont(isBusy() ? small : big);
    p.setPen(ink);
    p.drawText(labelRect, Qt::AlignCenter, label());
    p.restore();
    y += (isBusy() ? sm.height() : bm.height()) + 4;
    p.setFont(small);
    for (const QString &line : std::as_const(below)) {
        QColor faded = ink;
        faded.setAlphaF(0.8);
        p.setPen(faded);
        p.drawText(QRect(0, y, width(), sm.height()), Qt::AlignCenter, line);
        y += sm.height() + 4;
    }
}

void StoryMainButton::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || isBusy()) return QWidget::mousePressEvent(event);
    m_down = true;
    m_heldOut = false;
    m_hold.start();
    setFocus(Qt::MouseFocusReason);
}

void StoryMainButton::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !m_down) return QWidget::mouseReleaseEvent(event);
    m_down = false;
    m_hold.stop();
    // A press needs a release inside the button before the hold fires: 300 ms counts, 600 ms does
    // not, and dragging off the button cancels it.
    if (!m_heldOut && rect().contains(event->position().toPoint()) && !isBusy()) emit pressed();
}

void StoryMainButton::contextMenuEvent(QContextMenuEvent *event) {
    // Accepted in every mode, so that a right-click does not travel on to the parent and open a
    // menu there.
    event->accept();
    if (m_mode == Mode::AtEnd) emit longPressed();
}

void StoryMainButton::keyPressEvent(QKeyEvent *event) {
    const int k = event->key();
    // Auto-repeat is left out, so a key kept down presses once.
    if ((k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter) && !event->isAutoRepeat()) {
        if (!isBusy()) emit pressed();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Needed because the pulse does not restart itself while hidden; showing the button sets it going
// again.
void StoryMainButton::showEvent(QShowEvent *) { syncPulse(); }
void StoryMainButton::hideEvent(QHideEvent *) { syncPulse(); }
void StoryMainButton::resizeEvent(QResizeEvent *) { placeSpinner(); }

void StoryMainButton::changeEvent(QEvent *event) {
    // A repaint is enough for the label, as label() looks its text up on each call. The subtitle
    // and progress are stored strings that change only through setState().
    if (event->type() == QEvent::LanguageChange) update();
    QWidget::changeEvent(event);
}
