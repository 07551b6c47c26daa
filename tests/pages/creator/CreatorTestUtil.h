#pragma once
// What the creator mode tests share beside the kit's steps (WidgetTest): a 1000 × 800 root
// navigator with a page holding a button, the ball and its pop-up watcher installed over it,
// and mouse events sent with explicit global positions.

#include "TestKit.h"
#include "WidgetTestHost.h"
#include "pages/creator/CreatorFeature.h"
#include "pages/creator/CreatorPrefsStep.h"
#include "pages/creator/FloatingBallController.h"
#include "pages/creator/FloatingBallWidget.h"
#include "pages/creator/FloatingPanelDialog.h"
#include "platform/Preferences.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/toast/ToastUtils.h"

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QPushButton>

namespace CreatorTest {

using namespace WidgetTest;

inline void mouse(QWidget *w, QEvent::Type type, const QPointF &global, Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, w->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Presses in the widget's centre, moves by the offset and releases.
inline void drag(QWidget *w, const QPointF &by) {
    const QPointF start = w->mapToGlobal(QPointF(w->width() / 2.0, w->height() / 2.0));
    mouse(w, QEvent::MouseButtonPress, start);
    mouse(w, QEvent::MouseMove, start + by);
    mouse(w, QEvent::MouseButtonRelease, start + by);
}

inline void click(QWidget *w) {
    const QPointF at = w->mapToGlobal(QPointF(w->width() / 2.0, w->height() / 2.0));
    mouse(w, QEvent::MouseButtonPress, at);
    mouse(w, QEvent::MouseButtonRelease, at);
}

struct Shell : WidgetTestHost {
    QPushButton *beneath = nullptr;

    explicit Shell(bool enabled = false) : WidgetTestHost(QSize(1000, 800)) {
        // The ball is installed on a hidden window and shown with it, as the main window does.
        window->hide();
        if (enabled) Preferences::instance().setBool(QStringLiteral("floating_ball_enabled"), true);
        window->setObjectName(QStringLiteral("MainWindow"));
        auto *home = new QWidget;
        beneath = new QPushButton(QStringLiteral("beneath"), home);
        beneath->setGeometry(290, 290, 30, 30);
        nav->push(home, QStringLiteral("/"));
        CreatorFeature::install(nav);
        window->show();
        TestKit::waitFor([this] { return nav->size() == QSize(1000, 800); });
    }
    ~Shell() {
        // The ball's controller is reset after the window (and the ball on it) is gone.
        unmountToasts();
        AppNavigator::setRoot(nullptr);
        nav = nullptr;
        window.reset();
        FloatingBallController::instance().resetForTests();
    }
    FloatingBallWidget *ball() const { return nav->findChild<FloatingBallWidget *>(); }
    FloatingPanelDialog *panel() const { return nav->findChild<FloatingPanelDialog *>(); }
    bool ready() const {
        return TestKit::waitFor([this] { return ball()->hasStorage(); });
    }
    // Clicks the ball and waits for the panel's entrance to end.
    FloatingPanelDialog *openPanel() const {
        CreatorTest::click(ball());
        FloatingPanelDialog *p = panel();
        if (!p) return nullptr;
        TestKit::waitFor([p] { return p->isVisible() && !p->graphicsEffect(); });
        return p;
    }
};

} // namespace CreatorTest
