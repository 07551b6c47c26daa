/*
 * Watches one window through an event filter and saves its bounds. Each resize or move restarts a
 * single-shot timer, so a long drag ends in one save instead of many.
 */
#include "services/app/AppWindowListener.h"

#include "core/FireAndForget.h"
#include "services/app/WindowManagerService.h"

#include <QEvent>
#include <QWidget>

namespace {
constexpr int kSettleMs = 300;
} // namespace

AppWindowListener::AppWindowListener(QWidget *window) : QObject(window) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, [] { fireAndForget(WindowManagerService::saveWindowBounds()); });
    window->installEventFilter(this);
}

bool AppWindowListener::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
        if (static_cast<QWidget *>(watched)->isVisible()) m_settle.start();
        break;
    case QEvent::Close:
        // The close saves at once, so a save still waiting on the timer would only repeat it.
        m_settle.stop();
        fireAndForget(WindowManagerService::saveWindowBounds());
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
