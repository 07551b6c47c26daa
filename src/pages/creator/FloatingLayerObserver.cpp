/*
 * Merges two sources into one set of open pop-ups: the navigator's route callbacks and an
 * application-wide filter for show and hide events. A new entry that finds the panel open closes
 * it and raises a flag; the removal that empties the set opens the panel again if the flag is up.
 */
#include "pages/creator/FloatingLayerObserver.h"

#include "pages/creator/FloatingBallController.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

FloatingLayerObserver::FloatingLayerObserver(AppNavigator *navigator) : QObject(navigator), m_navigator(navigator) {
    navigator->addObserver(this);
    qApp->installEventFilter(this);
}

FloatingLayerObserver::~FloatingLayerObserver() {
    qApp->removeEventFilter(this);
    // When the navigator's own destruction deletes this child, the cast gives null and the removal
    // is left out.
    if (auto *nav = qobject_cast<AppNavigator *>(m_navigator.data())) nav->removeObserver(this);
}

void FloatingLayerObserver::didPush(const NavRoute &route, const NavRoute *) {
    if (route.isPopup && route.widget) opened(route.widget);
}

void FloatingLayerObserver::didPop(const NavRoute &route, const NavRoute *) {
    if (route.isPopup && route.widget) closed(route.widget);
}

bool FloatingLayerObserver::eventFilter(QObject *watched, QEvent *event) {
    const auto type = event->type();
    if (type == QEvent::Show || type == QEvent::Hide) {
        if (watched->isWidgetType()) {
            auto *w = static_cast<QWidget *>(watched);
            if (w->isWindow() && w->isModal()) {
                if (type == QEvent::Show) opened(w);
                else closed(w);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void FloatingLayerObserver::opened(QObject *popup) {
    // A repeat would connect destroyed a second time.
    if (m_open.contains(popup)) return;
    auto &controller = FloatingBallController::instance();
    if (controller.isPanelOpen()) {
        m_hiddenByPopup = true;
        controller.setPanelOpen(false);
    }
    m_open.insert(popup);
    // A window destroyed while shown is closed too.
    connect(popup, &QObject::destroyed, this, [this, popup] { closed(popup); });
}

void FloatingLayerObserver::closed(QObject *popup) {
    // A pop-up may be reported by both its pop and its hide; the second report finds nothing to
    // remove.
    if (!m_open.remove(popup)) return;
    disconnect(popup, &QObject::destroyed, this, nullptr);
    if (m_open.isEmpty() && m_hiddenByPopup) {
        m_hiddenByPopup = false;
        FloatingBallController::instance().setPanelOpen(true);
    }
}
