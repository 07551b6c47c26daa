/*
 * Stacks the LivePage bar above the input box and keeps the area's height equal to what its layout
 * asks for. A layout request schedules resizeToContents for the next pass of the event loop, which
 * sets the height at once or animates to it. Separately, the event filter on the input row turns
 * its resize and show events into inputRowChanged.
 */
#include "pages/chat_page/ChatInputArea.h"

#include "widgets/chat/ChatInputBox.h"
#include "widgets/toast/ToastHost.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

ChatInputArea::ChatInputArea(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("inputArea"));
    // Toasts float above the input bar, not over it.
    setProperty(ToastHost::kAvoidProperty, true);
    auto *inputLayout = new QVBoxLayout(this);
    inputLayout->setContentsMargins(0, 0, 0, 0);
    inputLayout->setSpacing(0);
    // The pinned LivePage bar: a hidden placeholder until the LivePage feature puts its bar here.
    m_liveBar = new QWidget(this);
    m_liveBar->setObjectName(QStringLiteral("livePageBar"));
    m_liveBar->hide();
    inputLayout->addWidget(m_liveBar);
    m_inputBox = new ChatInputBox(this);
    inputLayout->addWidget(m_inputBox);
    m_inputBox->inputRow()->installEventFilter(this);
    m_heightAnim = new QPropertyAnimation(this, "maximumHeight", this);
    m_heightAnim->setDuration(300);
    m_heightAnim->setEasingCurve(QEasingCurve::InOutCubic);
    // The animation moves only the maximum height. Raising the minimum with it pins the area to
    // each step, whatever the surrounding layout would give it.
    connect(m_heightAnim, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setMinimumHeight(value.toInt()); });
}

QTextDocument *ChatInputArea::document() const { return m_inputBox->textEdit()->document(); }

QString ChatInputArea::text() const { return document()->toPlainText(); }

void ChatInputArea::setText(const QString &text) {
    QPlainTextEdit *edit = m_inputBox->textEdit();
    edit->setPlainText(text);
    // setPlainText leaves the cursor at the start, where further typing would go in front of the
    // new text.
    edit->moveCursor(QTextCursor::End);
}

void ChatInputArea::setLivePageBar(QWidget *bar) {
    // Passing the current bar again must change nothing, since the code below would schedule that
    // same bar for deletion.
    if (!bar || bar == m_liveBar) return;
    auto *column = static_cast<QVBoxLayout *>(layout());
    const int at = column->indexOf(m_liveBar);
    bar->setParent(this);
    // The new bar goes in at the old one's index before the old one leaves: at index 0 it pushes
    // the old bar to 1, and the input box stays below.
    if (at >= 0) {
        column->insertWidget(at, bar);
        column->removeWidget(m_liveBar);
    } else {
        column->insertWidget(0, bar);
    }
    // The replaced bar is deleted whether it was the placeholder or a bar set earlier, so callers
    // must not keep using it.
    m_liveBar->deleteLater();
    m_liveBar = bar;
}

void ChatInputArea::focusInput() { m_inputBox->textEdit()->setFocus(Qt::OtherFocusReason); }

bool ChatInputArea::event(QEvent *event) {
    if (event->type() == QEvent::LayoutRequest) {
        QPointer<ChatInputArea> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->resizeToContents();
        });
    }
    return QWidget::event(event);
}

bool ChatInputArea::eventFilter(QObject *watched, QEvent *event) {
    if (m_inputBox && watched == m_inputBox->inputRow() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        QPointer<ChatInputArea> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) emit self->inputRowChanged();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void ChatInputArea::resizeToContents() {
    const int target = layout()->sizeHint().height();
    const bool running = m_heightAnim->state() == QAbstractAnimation::Running;
    // During a run the maximum height is an intermediate value, so the run's end is compared
    // instead. Growing from 60 to 90, a request for 90 at height 75 lets the run go on, while a
    // request for 120 restarts it from 75.
    if (running ? m_heightAnim->endValue().toInt() == target : maximumHeight() == target) return;
    // The first size, and any size while the page is not on screen, applies at once.
    if (!isVisible() || maximumHeight() == QWIDGETSIZE_MAX) {
        // A leftover run would overwrite the fixed height with its next step. setFixedHeight sets
        // minimum and maximum together, so the comparison above holds next time.
        m_heightAnim->stop();
        setFixedHeight(target);
        return;
    }
    m_heightAnim->stop();
    m_heightAnim->setStartValue(height());
    m_heightAnim->setEndValue(target);
    m_heightAnim->start();
}
