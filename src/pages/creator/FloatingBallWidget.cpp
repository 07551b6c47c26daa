/*
 * Draws the ball, turns mouse input into one of four actions (drag, open the panel, or change
 * opacity by long press or right click), and follows FloatingBallController. The controller's
 * changed() leads to sync(), which handles resets and visibility and passes the news on to the
 * panel. start() loads the stored state after construction; until m_storage is set, gestures work
 * but nothing is saved.
 */
#include "pages/creator/FloatingBallWidget.h"

#include "core/FireAndForget.h"
#include "pages/creator/CreatorPrefsStep.h"
#include "pages/creator/FloatingBallController.h"
#include "pages/creator/FloatingPanelDialog.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <array>
#include <cmath>

namespace {
// Ordered from opaque to faint; nextAlpha() and fillAlpha() rely on the next index being the
// fainter level.
constexpr std::array<double, 5> kLevels{1.0, 0.8, 0.6, 0.4, 0.2};
} // namespace

FloatingBallWidget::FloatingBallWidget(AppNavigator *navigator)
    : QWidget(navigator->overlayLayer()), m_navigator(navigator) {
    setObjectName(QStringLiteral("FloatingBall"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kSize, kSize);
    // The mask also limits mouse input to the circle, so clicks in the square's corners reach what
    // lies below.
    setMask(QRegion(rect(), QRegion::Ellipse));
    setCursor(Qt::PointingHandCursor);
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        // A drag or a release stops the timer; this test also covers a timeout that comes after
        // either.
        if (!m_pressed || m_dragging) return;
        m_longPressed = true;
        cycleAlpha();
    });
    connect(&FloatingBallController::instance(), &FloatingBallController::changed, this, &FloatingBallWidget::sync);
    moveTo(m_position);
    sync();
    fireAndForget(start());
}

FloatingBallWidget::~FloatingBallWidget() = default;

QCoro::Task<> FloatingBallWidget::start() {
    QPointer<FloatingBallWidget> self(this);
    co_await CreatorPrefsStep::opened();
    if (!self) co_return;
    m_storage = std::make_unique<StorageService>(Preferences::instance());
    const bool enabled = co_await m_storage->settings().isFloatingBallEnabled();
    if (!self) co_return;
    // Goes through the controller, whose signal makes sync() show or hide the ball.
    FloatingBallController::instance().setEnabled(enabled);
    const auto position = co_await m_storage->settings().getFloatingBallPosition();
    if (!self) co_return;
    if (position) moveTo(*position);
    const double alpha = co_await m_storage->settings().getFloatingBallAlpha();
    if (!self) co_return;
    m_alpha = alpha;
    update();
}

int FloatingBallWidget::levelOf(double alpha) {
    for (int i = 0; i < int(kLevels.size()); ++i)
        if (std::abs(kLevels[i] - alpha) < 0.05) return i;
    int best = 0;
    for (int i = 1; i < int(kLevels.size()); ++i)
        if (std::abs(kLevels[i] - alpha) < std::abs(kLevels[best] - alpha)) best = i;
    return best;
}

// Wraps round at the end: 0.2 is level 4, and (4 + 1) % 5 = 0 gives 1.0.
double FloatingBallWidget::nextAlpha(double alpha) { return kLevels[(levelOf(alpha) + 1) % kLevels.size()]; }

// The fill is one level fainter than the ring: 1.0 gives 0.8. The faintest level has none below
// it, so 0.2 stays 0.2.
double FloatingBallWidget::fillAlpha(double alpha) {
    const int level = levelOf(alpha);
    return level + 1 < int(kLevels.size()) ? kLevels[level + 1] : kLevels.back();
}

void FloatingBallWidget::sync() {
    auto &controller = FloatingBallController::instance();
    // The signal carries no reason, so the stamp is compared with the last one handled; otherwise
    // every later change would send the ball home again. A stamp of 0 means no request yet.
    if (controller.resetStamp() != 0 && controller.resetStamp() != m_lastResetSeen) {
        m_lastResetSeen = controller.resetStamp();
        moveTo(homePosition());
    }
    setVisible(controller.isEnabled() && !controller.isPanelOpen());
    if (auto *panel = qobject_cast<FloatingPanelDialog *>(controller.panelEntry())) panel->syncShown();
}

// Keeps the exact position and rounds only for the widget, so small drag steps do not add up
// rounding errors.
void FloatingBallWidget::moveTo(const QPointF &position) {
    m_position = position;
    move(int(std::lround(position.x())), int(std::lround(position.y())));
}

void FloatingBallWidget::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = AppTheme::colors().primary;
    QColor ring = fill;
    fill.setAlphaF(float(fillAlpha(m_alpha)));
    ring.setAlphaF(float(std::clamp(m_alpha, 0.0, 1.0)));
    const QRectF outer(0, 0, kSize, kSize);
    // The fill stops where the ring starts, so neither colour lies over the other.
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(outer.adjusted(kRing, kRing, -kRing, -kRing));
    QPen pen(ring, kRing);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so an inset of half the ring's width puts the ring's outer
    // edge on the widget's edge.
    p.drawEllipse(outer.adjusted(kRing / 2.0, kRing / 2.0, -kRing / 2.0, -kRing / 2.0));
}

void FloatingBallWidget::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::RightButton) {
        cycleAlpha();
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    m_pressed = true;
    m_dragging = false;
    m_longPressed = false;
    m_pressGlobal = m_lastGlobal = event->globalPosition();
    m_longPress.start();
    event->accept();
}

void FloatingBallWidget::mouseMoveEvent(QMouseEvent *event) {
    // Once a long press has fired, the rest of that press can no longer become a drag.
    if (!m_pressed || m_longPressed) return;
    const QPointF global = event->globalPosition();
    if (!m_dragging) {
        // Small jitters still count as a click. With a threshold of 10, a move of (4, 5) sums to 9
        // and is ignored, while (6, 5) sums to 11 and starts the drag.
        if ((global - m_pressGlobal).manhattanLength() < QApplication::startDragDistance()) return;
        m_dragging = true;
        m_longPress.stop();
    }
    // At the first drag step m_lastGlobal is still the press point, so the distance covered below
    // the threshold is made up at once.
    moveTo(m_position + (global - m_lastGlobal));
    m_lastGlobal = global;
    event->accept();
}

void FloatingBallWidget::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !m_pressed) return;
    m_pressed = false;
    m_longPress.stop();
    // The position is saved once, at the end of a drag. A long press has already done its work, so
    // only a plain short press opens the panel.
    if (m_dragging) {
        m_dragging = false;
        savePosition();
    } else if (!m_longPressed) {
        openPanel();
    }
    m_longPressed = false;
    event->accept();
}

void FloatingBallWidget::savePosition() {
    if (m_storage) fireAndForget(m_storage->settings().saveFloatingBallPosition(m_position.x(), m_position.y()));
}

void FloatingBallWidget::cycleAlpha() {
    m_alpha = nextAlpha(m_alpha);
    update();
    if (m_storage) fireAndForget(m_storage->settings().setFloatingBallAlpha(m_alpha));
}

void FloatingBallWidget::openPanel() {
    if (!m_navigator) return;
    auto &controller = FloatingBallController::instance();
    // On the first opening no panel exists when this signal hides the ball, hence the direct
    // syncShown() below. Later openings reach the existing panel through sync().
    controller.setPanelOpen(true);
    if (!controller.panelEntry()) {
        // Made once and never removed: closing only hides it, so its pages, size and place stay.
        auto *panel = new FloatingPanelDialog(m_navigator->overlayLayer());
        controller.setPanelEntry(panel);
        panel->syncShown();
    }
}
