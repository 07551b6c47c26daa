#pragma once
// The root navigation of the main window: named routes whose pages are built by registered
// factories (arguments as Json), a page stack over a QStackedWidget with push, pop and
// remove-until, an overlay layer above the pages (floating layers live there), and observers
// that hear of pushes and pops of pages and of modal pop-ups. A route that is not registered,
// or whose factory throws, shows the error screen instead (and is logged).

#include "core/Json.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QDialog;
class QStackedWidget;

struct NavRoute {
    QString name; // "" for a page pushed without a name
    bool isPopup = false;
    QPointer<QWidget> widget;
};

class NavigatorObserver {
public:
    virtual ~NavigatorObserver() = default;
    virtual void didPush(const NavRoute &route, const NavRoute *previous) = 0;
    virtual void didPop(const NavRoute &route, const NavRoute *previous) = 0;
};

// The layer above the pages: it takes mouse input only where its visible children are.
class OverlayLayer : public QWidget {
    Q_OBJECT
public:
    explicit OverlayLayer(QWidget *parent);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateMask();
};

class AppNavigator : public QWidget {
    Q_OBJECT
public:
    using PageFactory = std::function<QWidget *(const Json &arguments)>;

    explicit AppNavigator(QWidget *parent = nullptr);
    ~AppNavigator() override;

    // The root navigator (the one of the main window), or nullptr.
    static AppNavigator *root();
    static void setRoot(AppNavigator *navigator);
    // The navigator that holds the widget: the nearest enclosing one, else the root (which
    // may be nullptr). Pages open other pages on it.
    static AppNavigator *of(const QWidget *widget);

    // The route table, shared by every navigator.
    static void registerRoute(const QString &name, PageFactory factory);
    static void unregisterRoute(const QString &name);
    static bool hasRoute(const QString &name);
    // The factory of a route, empty when none is registered: for a host that shows the page
    // somewhere else than on a navigator (in a window of its own).
    static PageFactory routeFactory(const QString &name);
    // The names of every registered route, sorted.
    static QStringList registeredRoutes();

    // Builds the page of a route; arguments default to an empty map.
    QWidget *pushNamed(const QString &name, const Json &arguments = Json::object());
    void push(QWidget *page, const QString &name = {});
    // Pops the top page (the last page stays).
    void pop();
    // Takes the page's route off the stack wherever it stands (the top one as pop() does; the
    // last page stays) and deletes the page later; false when the page has no route here.
    bool remove(QWidget *page);
    // Removes pages from the top while the predicate is false for them, then pushes the route.
    QWidget *pushNamedAndRemoveUntil(const QString &name, const std::function<bool(const NavRoute &)> &keep,
                                     const Json &arguments = Json::object());
    // Shows a modal pop-up over the window (the observers hear its push and pop); the
    // dialog is deleted when it finishes.
    void openPopup(QDialog *dialog);

    int depth() const { return int(m_routes.size()); }
    QStringList routeNames() const;
    QWidget *currentPage() const;
    QWidget *overlayLayer() const;

    void addObserver(NavigatorObserver *observer);
    void removeObserver(NavigatorObserver *observer);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *build(const QString &name, const Json &arguments);
    QWidget *errorScreen(const QString &message, const QString &stackTrace);
    void removeRoute(int index);
    void notifyPush(const NavRoute &route);
    void notifyPop(const NavRoute &route);

    QStackedWidget *m_stack = nullptr;
    OverlayLayer *m_overlay = nullptr;
    QList<NavRoute> m_routes;
    QList<NavRoute> m_popups;
    QList<NavigatorObserver *> m_observers;
};
