/*
 * Keeps pages on a stack and tells observers of each push and pop. A route name goes through
 * build(), which looks up its factory and gives an error screen on failure; push() then puts the
 * page on the QStackedWidget and in m_routes, and removeRoute() undoes both. Pop-ups stand in
 * their own list, m_popups, so depth() and pop() do not see them. The lists are changed before
 * observers are told, since the notify methods work out the previous route from them. The route
 * table and the root pointer are shared by the whole process.
 */
#include "widgets/navigation/AppNavigator.h"

#include "core/FireAndForget.h"
#include "widgets/error/ErrorHooks.h"
#include "widgets/error/ErrorViewWidget.h"

#include <QChildEvent>
#include <QDebug>
#include <QDialog>
#include <QHash>
#include <QRegion>
#include <QStackedWidget>

namespace {

// Created on the first call, so a route can be registered before any navigator exists.
QHash<QString, AppNavigator::PageFactory> &routeTable() {
    static QHash<QString, AppNavigator::PageFactory> table;
    return table;
}

// A QPointer, so root() gives nullptr once the root navigator is destroyed.
QPointer<AppNavigator> &rootSlot() {
    static QPointer<AppNavigator> root;
    return root;
}

} // namespace

OverlayLayer::OverlayLayer(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("OverlayLayer"));
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
}

// Filters each child widget that joins, because its later moves, resizes and visibility changes
// reach the child and not the layer.
bool OverlayLayer::event(QEvent *event) {
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) {
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child())) {
            if (event->type() == QEvent::ChildAdded) child->installEventFilter(this);
        }
        updateMask();
    }
    return QWidget::event(event);
}

bool OverlayLayer::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::Resize:
        // A child that shapes itself sets its new mask in its own resize handling, after this.
        QMetaObject::invokeMethod(this, &OverlayLayer::updateMask, Qt::QueuedConnection);
        updateMask();
        break;
    case QEvent::Move:
    // The ToParent events also come while the layer itself is hidden. A plain Show would not, and
    // a child shown then could not bring the layer back.
    case QEvent::ShowToParent:
    case QEvent::HideToParent: updateMask(); break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

// Sets the mask to the union of the children's shapes, so clicks elsewhere fall through to the
// page below.
void OverlayLayer::updateMask() {
    QRegion region;
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // isHidden() looks at the child's own flag. isVisible() would be false for every child of
        // a hidden layer, which would then stay hidden.
        if (child->isHidden()) continue;
        // A shaped child (a round ball, a card with round corners) takes input only inside its shape.
        const QRegion own = child->mask();
        // A mask is in the child's coordinates, while geometry() is already in the layer's: a 40 x
        // 40 mask at (0, 0) on a child at (100, 50) counts as 40 x 40 at (100, 50).
        region += own.isEmpty() ? QRegion(child->geometry()) : own.translated(child->pos());
    }
    // An empty mask would mean "no mask": with nothing to show the layer steps aside.
    if (region.isEmpty()) {
        hide();
        return;
    }
    setMask(region);
    show();
    raise();
}

AppNavigator::AppNavigator(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AppNavigator"));
    m_stack = new QStackedWidget(this);
    m_overlay = new OverlayLayer(this);
}

AppNavigator::~AppNavigator() = default;

AppNavigator *AppNavigator::root() { return rootSlot().data(); }
void AppNavigator::setRoot(AppNavigator *navigator) { rootSlot() = navigator; }

// The walk starts at the widget itself, so a navigator finds itself. It also passes from a dialog
// to its parent; a null widget goes straight to the root.
AppNavigator *AppNavigator::of(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *nav = qobject_cast<AppNavigator *>(const_cast<QWidget *>(w))) return nav;
    }
    return root();
}

// A name registered twice keeps the later factory.
void AppNavigator::registerRoute(const QString &name, PageFactory factory) {
    routeTable().insert(name, std::move(factory));
}
void AppNavigator::unregisterRoute(const QString &name) { routeTable().remove(name); }
bool AppNavigator::hasRoute(const QString &name) { return routeTable().contains(name); }
AppNavigator::PageFactory AppNavigator::routeFactory(const QString &name) { return routeTable().value(name); }
QStringList AppNavigator::registeredRoutes() {
    QStringList names = routeTable().keys();
    names.sort();
    return names;
}

// Retry builds "/" anew and drops every older page, this error screen among them. If "/" fails
// too, another error screen takes its place.
QWidget *AppNavigator::errorScreen(const QString &message, const QString &stackTrace) {
    auto *screen = new ErrorViewWidget(message, stackTrace);
    // Retry: exactly one page stays, the home page at "/".
    connect(screen, &ErrorViewWidget::retryRequested, this,
            [this] { pushNamedAndRemoveUntil(QStringLiteral("/"), [](const NavRoute &) { return false; }); });
    return screen;
}

// Gives a page in every case: an unknown route, a factory that throws and one that returns null
// all end in the error screen. Null arguments reach the factory as an empty object.
QWidget *AppNavigator::build(const QString &name, const Json &arguments) {
    const auto factory = routeTable().value(name);
    if (!factory) {
        const QString message = QStringLiteral("Could not find a generator for route \"%1\"").arg(name);
        qWarning().noquote() << "AppNavigator:" << message;
        return errorScreen(message, ErrorHooks::captureStackTrace());
    }
    try {
        if (QWidget *page = factory(arguments.is_null() ? Json::object() : arguments)) return page;
        // Thrown inside the try so that a null page is logged and shown by the same catch as a
        // factory's own exception.
        throw std::runtime_error(("The page of route \"" + name + "\" was not built").toStdString());
    } catch (...) {
        const QString message = describeException(std::current_exception());
        const QString trace = ErrorHooks::captureStackTrace();
        qWarning().noquote() << "AppNavigator: building route" << name << "failed:" << message << "\n" << trace;
        return errorScreen(message, trace);
    }
}

QWidget *AppNavigator::pushNamed(const QString &name, const Json &arguments) {
    QWidget *page = build(name, arguments);
    push(page, name);
    return page;
}

// The stack becomes the page's parent here. The route must be in m_routes before notifyPush(),
// which takes the entry below it as the previous one.
void AppNavigator::push(QWidget *page, const QString &name) {
    NavRoute route{name, false, page};
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    m_routes.append(route);
    notifyPush(route);
}

// The index must be valid. A page already deleted elsewhere leaves a null widget; its route is
// still dropped and reported.
void AppNavigator::removeRoute(int index) {
    const NavRoute route = m_routes.takeAt(index);
    if (route.widget) {
        m_stack->removeWidget(route.widget);
        // Deferred, because the call often comes from a button or signal of this very page, which
        // must outlive its handler.
        route.widget->deleteLater();
    }
    notifyPop(route);
}

void AppNavigator::pop() {
    if (m_routes.size() <= 1) return;
    removeRoute(int(m_routes.size()) - 1);
    // Names the new top explicitly rather than leaving the choice to QStackedWidget, which picks a
    // page itself when the current one is removed.
    if (QWidget *top = currentPage()) m_stack->setCurrentWidget(top);
}

bool AppNavigator::remove(QWidget *page) {
    for (int i = int(m_routes.size()) - 1; i >= 0; --i) {
        if (m_routes[i].widget != page) continue;
        if (i == int(m_routes.size()) - 1) {
            if (m_routes.size() <= 1) return false;
            pop();
        } else {
            // A page below the top goes without changing the one on show.
            removeRoute(i);
        }
        return true;
    }
    return false;
}

QWidget *AppNavigator::pushNamedAndRemoveUntil(const QString &name, const std::function<bool(const NavRoute &)> &keep,
                                               const Json &arguments) {
    QWidget *page = build(name, arguments);
    // The new page goes on first, so the stack never shows an empty frame.
    push(page, name);
    // Starts just below the new page. With "/", "a", "b" and a new "c", a predicate true for "/"
    // removes "b", then "a", and stops, leaving "/", "c". An empty predicate removes all three.
    // Observers hear the push first, then each pop.
    for (int i = int(m_routes.size()) - 2; i >= 0; --i) {
        if (keep && keep(m_routes[i])) break;
        removeRoute(i);
    }
    return page;
}

void AppNavigator::openPopup(QDialog *dialog) {
    NavRoute route{dialog->objectName(), true, dialog};
    m_popups.append(route);
    notifyPush(route);
    // Looks the dialog up by pointer, since other pop-ups may have opened or closed in the
    // meantime and shifted its index.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        for (int i = 0; i < m_popups.size(); ++i) {
            if (m_popups[i].widget == dialog) {
                const NavRoute popped = m_popups.takeAt(i);
                notifyPop(popped);
                break;
            }
        }
        dialog->deleteLater();
    });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

QStringList AppNavigator::routeNames() const {
    QStringList names;
    for (const auto &route : m_routes) names << route.name;
    return names;
}

QWidget *AppNavigator::currentPage() const { return m_routes.isEmpty() ? nullptr : m_routes.last().widget.data(); }

QWidget *AppNavigator::overlayLayer() const { return m_overlay; }

// Observers are not owned: one must be removed before it is destroyed. Adding one twice has no
// effect.
void AppNavigator::addObserver(NavigatorObserver *observer) {
    if (!m_observers.contains(observer)) m_observers.append(observer);
}

void AppNavigator::removeObserver(NavigatorObserver *observer) { m_observers.removeAll(observer); }

// For the first pop-up the previous route is the top page, for a second one the first pop-up; a
// page gets the page below it. The pointer leads into the lists, so an observer must not keep it
// after the call.
void AppNavigator::notifyPush(const NavRoute &route) {
    const NavRoute *previous = nullptr;
    if (route.isPopup) {
        previous = m_popups.size() >= 2 ? &m_popups[m_popups.size() - 2]
                                        : (m_routes.isEmpty() ? nullptr : &m_routes.last());
    } else if (m_routes.size() >= 2) {
        previous = &m_routes[m_routes.size() - 2];
    }
    // Runs over a copy, so an observer may add or remove observers during the call.
    const auto observers = m_observers;
    for (auto *observer : observers) observer->didPush(route, previous);
}

// Called after the removal, so the last entry is what is now on top. An open pop-up counts before
// any page, even when the route popped was a page.
void AppNavigator::notifyPop(const NavRoute &route) {
    const NavRoute *previous = !m_popups.isEmpty() ? &m_popups.last() : (m_routes.isEmpty() ? nullptr : &m_routes.last());
    const auto observers = m_observers;
    for (auto *observer : observers) observer->didPop(route, previous);
}

// There is no layout: both children get the full area by hand, so the overlay's coordinates match
// those of the page stack.
void AppNavigator::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    m_stack->setGeometry(rect());
    m_overlay->setGeometry(rect());
}
