#pragma once
// The creator panel: a dark card over the current screen with a page stack of its own
// (started on the shortcuts page). Its header moves it and its corner handle resizes it
// (50-80 % of the window each way); it never leaves the window. Made once by the floating
// ball and only shown or hidden afterwards, so its pages, size and place last until the
// application ends. The first showing grows and fades in over 200 ms.

#include <QCoro/QCoroTask>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <memory>

class AppNavigator;
class QGraphicsOpacityEffect;
class QToolButton;
class StorageService;

class FloatingPanelDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEntranceMs = 200;
    static constexpr int kHeaderHeight = 40;

    // A child of the layer, sized against the layer's parent area (the window's pages).
    explicit FloatingPanelDialog(QWidget *layer);
    ~FloatingPanelDialog() override;

    // Shown while the controller's panel-open flag is set.
    void syncShown();

    AppNavigator *navigator() const { return m_navigator; }
    bool hasStorage() const { return m_storage != nullptr; }

    // Opens a route of the panel's table on its page stack; names outside the table open the
    // shortcuts page. A tool whose page is not there yet gets an empty titled page.
    QWidget *openRoute(const QString &name);
    // Home: the shortcuts page becomes the only page.
    void goRoot();
    // Closes the panel; a chat still requesting is offered a refresh.
    QCoro::Task<> minimize();
    // False at once when no open chat requests; else asks "Refresh Chat?" and gives true for
    // Confirm.
    static QCoro::Task<bool> confirmRefreshIfRequesting(QWidget *parent);

    // The panel that holds the widget, or nullptr.
    static FloatingPanelDialog *of(const QWidget *widget);
    // The route names the panel serves.
    static QStringList routeNames();
    // The title of a tool's route (its tile's label where it has one).
    static QString routeTitle(const QString &name);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> start();
    QWidget *buildRoute(const QString &name);
    QSizeF area() const;
    QPointF centred() const;
    QPointF topLeft() const;
    void clampOffset();
    void applyGeometry();
    void playEntrance();
    void retranslate();

    QWidget *m_header = nullptr;
    QToolButton *m_home = nullptr;
    QToolButton *m_minimize = nullptr;
    QWidget *m_handle = nullptr;
    AppNavigator *m_navigator = nullptr;
    std::unique_ptr<StorageService> m_storage;
    QString m_startRoute = QStringLiteral("/creator/shortcut");
    QPointF m_offset;
    bool m_positioned = false;
    double m_widthFactor = 0.8;
    double m_heightFactor = 0.6;
    bool m_shownOnce = false;
    QVariantAnimation m_entrance;
    QPointer<QGraphicsOpacityEffect> m_fade;
    enum class Drag { None, Move, Resize } m_drag = Drag::None;
    QPointF m_lastGlobal;
};
