#include "widgets/navigation/ScreenHost.h"

#include "widgets/navigation/AppNavigator.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace {
// Turns the screen's destruction into a signal a coroutine can wait for.
class GoneWaiter : public QObject {
    Q_OBJECT
public:
    // Queued: the opener resumes after the screen's destruction has finished, not inside it.
    explicit GoneWaiter(QObject *screen) {
        connect(
            screen, &QObject::destroyed, this, [this] { emit gone(); }, Qt::QueuedConnection);
    }
signals:
    void gone();
};
} // namespace

namespace ScreenHost {

QCoro::Task<> show(QWidget *opener, QWidget *screen, QString routeName) {
    auto waiter = std::make_unique<GoneWaiter>(screen);
    AppNavigator *nav = opener ? AppNavigator::of(opener) : AppNavigator::root();
    if (nav) {
        nav->push(screen, routeName);
    } else {
        screen->setAttribute(Qt::WA_DeleteOnClose);
        if (opener && opener->window()) screen->resize(opener->window()->size());
        else screen->resize(720, 820);
        screen->show();
    }
    co_await qCoro(waiter.get(), &GoneWaiter::gone);
}

void close(QWidget *screen) {
    if (!screen) return;
    // A screen under another one leaves the stack too, so no route outlives its page.
    AppNavigator *nav = AppNavigator::of(screen);
    if (nav && nav->remove(screen)) return;
    screen->hide();
    screen->deleteLater();
}

} // namespace ScreenHost

#include "ScreenHost.moc"
