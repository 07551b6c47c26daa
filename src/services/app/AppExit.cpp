#include "services/app/AppExit.h"

#include "platform/Preferences.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace AppExit {

namespace {
std::function<void(int)> &handlerSlot() {
    static std::function<void(int)> handler;
    return handler;
}
} // namespace

void request(int exitCode) {
    if (auto &handler = handlerSlot()) {
        handler(exitCode);
        return;
    }
    Preferences::instance().flush();
    // Queued, so a request made before the event loop runs still ends it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

void setHandler(std::function<void(int)> handler) { handlerSlot() = std::move(handler); }

} // namespace AppExit
