#include "widgets/theme/WheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

namespace {
QPointer<WheelGuard> &installed() {
    static QPointer<WheelGuard> guard;
    return guard;
}
} // namespace

void WheelGuard::install(QApplication &app) {
    if (installed()) return;
    auto *guard = new WheelGuard(&app);
    installed() = guard;
    app.installEventFilter(guard);
}

bool WheelGuard::guards(const QWidget *widget) {
    if (!widget) return false;
    // A scroll bar is how a form scrolls; it keeps the wheel.
    if (qobject_cast<const QScrollBar *>(widget)) return false;
    return qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSlider *>(widget) ||
           qobject_cast<const QAbstractSpinBox *>(widget);
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Wheel && type != QEvent::Polish) return false;
    if (!watched->isWidgetType()) return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!guards(widget)) return false;
    if (type == QEvent::Polish) {
        // A wheel alone does not give these controls the focus (their default does).
        if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    if (widget->hasFocus()) return false;
    // The same wheel goes to the scroll areas around the control, nearest first, until one
    // scrolls (an area at its end passes it on). A handed-on wheel does not travel up by
    // itself, so the areas are found here.
    auto *wheel = static_cast<QWheelEvent *>(event);
    for (QWidget *up = widget->parentWidget(); up; up = up->parentWidget()) {
        auto *area = qobject_cast<QAbstractScrollArea *>(up);
        if (!area) continue;
        QWidget *viewport = area->viewport();
        if (!viewport || !viewport->isAncestorOf(widget)) continue;
        const QPointF at = widget->mapTo(viewport, wheel->position());
        QWheelEvent moved(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                          wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source(),
                          wheel->pointingDevice());
        moved.ignore();
        QApplication::sendEvent(viewport, &moved);
        if (moved.isAccepted()) break;
    }
    return true;
}
