// Named routes, arguments, the error screen for pages that fail, Retry, and observers.

#include "TestKit.h"
#include "core/LogHandler.h"
#include "widgets/error/ErrorViewWidget.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/ScreenHost.h"

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <stdexcept>

namespace {
// A page that keeps the arguments it was built with.
class RecordingPage : public QWidget {
public:
    // The class has no Q_OBJECT, so the tests recognise it with dynamic_cast; qobject_cast needs
    // the macro.
    explicit RecordingPage(Json args) : arguments(std::move(args)) {}
    Json arguments;
};

// Writes each notification as one line of text in order of arrival, so that a test can compare the
// whole sequence at once. The second route passed to the callbacks is ignored.
class RecordingObserver : public NavigatorObserver {
public:
    void didPush(const NavRoute &route, const NavRoute *) override {
        events << QStringLiteral("push %1%2").arg(route.name, route.isPopup ? QStringLiteral(" (popup)") : QString());
    }
    void didPop(const NavRoute &route, const NavRoute *) override {
        events << QStringLiteral("pop %1%2").arg(route.name, route.isPopup ? QStringLiteral(" (popup)") : QString());
    }
    QStringList events;
};
} // namespace

class TestAppNavigator : public QObject {
    Q_OBJECT
private slots:
    // Registration is static, so these routes serve every navigator the tests create. "/nowhere"
    // must stay unregistered for the error test. The "/broken" lambda spells out its return type
    // because a body that only throws would be deduced as void.
    void initTestCase() {
        AppNavigator::registerRoute(QStringLiteral("/"), [](const Json &a) { return new RecordingPage(a); });
        AppNavigator::registerRoute(QStringLiteral("/role_update_ai"),
                                    [](const Json &a) { return new RecordingPage(a); });
        AppNavigator::registerRoute(QStringLiteral("/broken"), [](const Json &) -> QWidget * {
            throw std::runtime_error("page could not be built");
        });
    }

    // A page opened without arguments gets an empty object and not a null value, so it can look up
    // keys without checking for null first.
    void argumentsDefaultToAnEmptyMap() {
        AppNavigator nav;
        nav.pushNamed(QStringLiteral("/"));
        auto *page = dynamic_cast<RecordingPage *>(nav.pushNamed(QStringLiteral("/role_update_ai")));
        QVERIFY(page);
        QVERIFY(page->arguments.is_object());
        QVERIFY(page->arguments.empty());
        auto *withArgs = dynamic_cast<RecordingPage *>(
            nav.pushNamed(QStringLiteral("/role_update_ai"), Json{{"name", "Alice"}}));
        QCOMPARE(str(withArgs->arguments, "name"), QStringLiteral("Alice"));
        // The same route pushed twice makes two separate pages: home, the one without arguments
        // and the one with a name give a depth of 3. One pop then uncovers the earlier instance.
        QCOMPARE(nav.depth(), 3);
        QCOMPARE(nav.currentPage(), withArgs);
        nav.pop();
        QCOMPARE(nav.currentPage(), page);
    }

    void ofFindsTheNearestNavigator() {
        AppNavigator rootNav;
        // The root is a static pointer to a local object here, so it is reset at the end of the
        // test, before rootNav goes out of scope.
        AppNavigator::setRoot(&rootNav);
        rootNav.pushNamed(QStringLiteral("/"));
        // A navigator of its own inside a page of the root one.
        auto *nested = new AppNavigator;
        // The nested navigator is an ordinary page of the root one, which brings the root's depth
        // to 2 and keeps it there for the rest of the test.
        rootNav.push(nested, QStringLiteral("nested"));
        nested->pushNamed(QStringLiteral("/"));
        QWidget *inner = nested->currentPage();
        auto *deep = new QWidget(inner);
        QCOMPARE(AppNavigator::of(deep), nested);
        QCOMPARE(AppNavigator::of(inner), nested);
        // A navigator passed in itself is its own answer; the search doesn't go on to the one that
        // contains it.
        QCOMPARE(AppNavigator::of(nested), nested);
        // A page of the root navigator, a widget outside any and none at all get the root.
        QWidget outside;
        QCOMPARE(AppNavigator::of(&outside), &rootNav);
        QCOMPARE(AppNavigator::of(nullptr), &rootNav);
        // A route opened from inside the nested navigator is pushed there.
        QWidget *opened = AppNavigator::of(deep)->pushNamed(QStringLiteral("/role_update_ai"));
        // The new page raises only the nested depth, from 1 to 2. The root still shows the nested
        // navigator as its current page.
        QCOMPARE(nested->depth(), 2);
        QCOMPARE(nested->currentPage(), opened);
        QCOMPARE(rootNav.depth(), 2);
        QCOMPARE(rootNav.currentPage(), nested);
        AppNavigator::setRoot(nullptr);
        // Without a root, a widget outside any navigator gets null, so a caller that may run
        // before setRoot() has to allow for that.
        QCOMPARE(AppNavigator::of(&outside), nullptr);
    }

    void failingPagesGiveWayToTheErrorScreen_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("message");
        QTest::newRow("factory throws") << "/broken"
                                        << "page could not be built";
        QTest::newRow("unregistered") << "/nowhere"
                                      << "Could not find a generator for route \"/nowhere\"";
    }
    // The exception doesn't leave pushNamed(). The error screen is pushed in the page's place and
    // returned, with the exception's text or the missing route as its message.
    void failingPagesGiveWayToTheErrorScreen() {
        QFETCH(QString, route);
        QFETCH(QString, message);
        QStringList lines;
        // The capture writes to a local list, so it is taken off right after the push. A failing
        // QVERIFY returns at once and would otherwise leave a callback that refers to a dead list.
        setLogCapture([&](const QString &line) { lines << line; });
        AppNavigator nav;
        nav.pushNamed(QStringLiteral("/"));
        auto *screen = qobject_cast<ErrorViewWidget *>(nav.pushNamed(route));
        setLogCapture({});
        QVERIFY(screen);
        QCOMPARE(screen->message(), message);
        QVERIFY(!screen->stackTrace().isEmpty());
        // The lines are joined because the message may be in any of them.
        QVERIFY(lines.join(QLatin1Char('\n')).contains(message));
    }

    void retryLeavesOnlyTheHomePage() {
        AppNavigator nav;
        nav.resize(400, 800);
        nav.pushNamed(QStringLiteral("/"));
        nav.pushNamed(QStringLiteral("/role_update_ai"));
        // The stack is now home, the role page and the error screen. Retry doesn't build "/broken"
        // again; it drops everything above home, the role page included.
        auto *screen = qobject_cast<ErrorViewWidget *>(nav.pushNamed(QStringLiteral("/broken")));
        QVERIFY(screen);
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("ErrorRetry")), Qt::LeftButton);
        QCOMPARE(nav.depth(), 1);
        QCOMPARE(nav.routeNames(), QStringList{QStringLiteral("/")});
        QVERIFY(dynamic_cast<RecordingPage *>(nav.currentPage()));
        // Objects passed to deleteLater() stay alive until their event is delivered. No event loop
        // takes over here, so the test delivers these events itself before it counts the error
        // screens left.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(nav.findChildren<ErrorViewWidget *>().size(), 0);
    }

    void observersTellPopupsFromPages() {
        AppNavigator nav;
        RecordingObserver observer;
        nav.addObserver(&observer);
        nav.pushNamed(QStringLiteral("/"));
        nav.pushNamed(QStringLiteral("/role_update_ai"));
        auto *dialog = new QDialog(&nav);
        dialog->setObjectName(QStringLiteral("consent"));
        // openPopup() returns while the dialog is still open, so the test can accept it on the
        // next line. The dialog's object name serves as the route name that observers see.
        nav.openPopup(dialog);
        dialog->accept();
        nav.pop();
        // Closing the dialog is reported as a pop of its own, ahead of the page's pop, and leaves
        // the page under it in place.
        QCOMPARE(observer.events,
                 QStringList({QStringLiteral("push /"), QStringLiteral("push /role_update_ai"),
                              QStringLiteral("push consent (popup)"), QStringLiteral("pop consent (popup)"),
                              QStringLiteral("pop /role_update_ai")}));
        // The observer is declared after the navigator and so is destroyed first; it is taken off
        // before that happens.
        nav.removeObserver(&observer);
    }

    // A screen closed while another lies above it leaves the stack with its route; the top
    // one then pops back to the page under both.
    void closingAScreenUnderAnotherDropsItsRoute() {
        AppNavigator nav;
        QWidget *home = nav.pushNamed(QStringLiteral("/"));
        // A QPointer turns null when its widget is deleted, which lets the test tell a screen that
        // only left the stack from one that is gone.
        QPointer<QWidget> lower = new QWidget;
        nav.push(lower, QStringLiteral("lower"));
        QPointer<QWidget> upper = new QWidget;
        nav.push(upper, QStringLiteral("upper"));
        // close() acts on the screen it is given, not on the top of the stack, so the upper one
        // stays current.
        ScreenHost::close(lower);
        QCOMPARE(nav.routeNames(), (QStringList{"/", "upper"}));
        QCOMPARE(nav.currentPage(), upper.data());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(lower.isNull());
        ScreenHost::close(upper);
        QCOMPARE(nav.routeNames(), QStringList{"/"});
        QCOMPARE(nav.currentPage(), home);
        // The last page stays, as with pop().
        QVERIFY(!nav.remove(home));
        QCOMPARE(nav.depth(), 1);
    }

    // The layer lies over the pages, so it is hidden while it has no visible child and otherwise
    // masked to its children. Outside the mask, clicks reach the page below.
    void overlayLayerTakesInputOnlyWhereItsChildrenAre() {
        AppNavigator nav;
        nav.resize(400, 800);
        nav.show();
        QWidget *layer = nav.overlayLayer();
        QVERIFY(layer->isHidden());
        auto *ball = new QWidget(layer);
        ball->setGeometry(300, 600, 56, 56);
        ball->show();
        // The navigator was shown first because a child of a hidden window never becomes visible.
        // The layer may follow its children only after some events, so the test waits for it.
        QVERIFY(TestKit::waitFor([&] { return layer->isVisible(); }));
        QCOMPARE(layer->mask().boundingRect(), QRect(300, 600, 56, 56));
        ball->hide();
        QVERIFY(TestKit::waitFor([&] { return layer->isHidden(); }));
    }
};

KOVRA_TEST_MAIN(TestAppNavigator)
#include "tst_app_navigator.moc"
