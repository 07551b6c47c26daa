#include "widgets/window/AppWindowListener.h"

#include "core/FireAndForget.h"
#include "widgets/window/WindowManagerService.h"

#include <QEvent>
#include <QWidget>

namespace {
constexpr int kSettleMs = 300;
} // namespace

AppWindowListener::AppWindowListener(QWidget *window) : QObject(window) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &AppWindowListener::save);
    window->installEventFilter(this);
}

void AppWindowListener::save() {
    // The save has no waits, so it has finished when fireAndForget returns.
    fireAndForget(WindowManagerService::saveWindowBounds());
    emit boundsSaved();
}

bool AppWindowListener::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
        if (static_cast<QWidget *>(watched)->isVisible()) m_settle.start();
        break;
    case QEvent::Close:
        // Saved here, before the window goes, so the last size is never lost; the close
        // itself is never held up.
        m_settle.stop();
        save();
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}
