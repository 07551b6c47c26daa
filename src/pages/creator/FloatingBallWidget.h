#pragma once
// Creator mode's floating ball: a 54 px circle in the overlay layer above the pages, drawn
// in the theme's primary colour with a 5 px ring at the ball's opacity and a fill one level
// fainter. A drag moves it (no bounds) and stores the place, a long press or a right-click
// steps its opacity, a click opens the creator panel. It shows while creator mode is on and
// the panel is closed; outside the circle input reaches the page beneath.

#include <QCoro/QCoroTask>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <memory>

class AppNavigator;
class StorageService;

class FloatingBallWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 54;
    static constexpr int kRing = 5;
    static constexpr int kLongPressMs = 500;
    static constexpr double kDefaultAlpha = 0.3;
    static QPointF homePosition() { return {300, 300}; }

    // Lives in the navigator's overlay layer; opens the panel over that navigator.
    explicit FloatingBallWidget(AppNavigator *navigator);
    ~FloatingBallWidget() override;

    QPointF position() const { return m_position; }
    double alpha() const { return m_alpha; }
    bool hasStorage() const { return m_storage != nullptr; }

    // The level of an alpha in the opacity cycle, the next alpha after it, and the fill's.
    static int levelOf(double alpha);
    static double nextAlpha(double alpha);
    static double fillAlpha(double alpha);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QCoro::Task<> start();
    void sync();
    void moveTo(const QPointF &position);
    void openPanel();
    void cycleAlpha();
    void savePosition();

    AppNavigator *m_navigator;
    std::unique_ptr<StorageService> m_storage;
    QPointF m_position = homePosition();
    double m_alpha = kDefaultAlpha;
    quint64 m_lastResetSeen = 0;
    QTimer m_longPress;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_longPressed = false;
    QPointF m_pressGlobal;
    QPointF m_lastGlobal;
};
