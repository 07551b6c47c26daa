/*
 * Holds the state shared by the settings page, the ball and its panel, and signals changes to it.
 */
#include "pages/creator/FloatingBallController.h"

FloatingBallController &FloatingBallController::instance() {
    static FloatingBallController controller;
    return controller;
}

void FloatingBallController::setEnabled(bool enabled) {
    if (m_enabled == enabled) return;
    m_enabled = enabled;
    emit changed();
}

void FloatingBallController::setPanelOpen(bool open) {
    if (m_panelOpen == open) return;
    m_panelOpen = open;
    emit changed();
}

void FloatingBallController::resetPosition() {
    // A counter rather than a flag lets a listener tell a new request from one it has handled.
    ++m_resetStamp;
    emit changed();
}

void FloatingBallController::resetForTests() {
    m_enabled = false;
    m_panelOpen = false;
    m_resetStamp = 0;
    m_panel = nullptr;
}
