/*
 * Decides once per process whether the web engine's sandbox must be off, and passes the decision
 * on through the environment.
 */
#include "platform/WebEngineSandbox.h"

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <optional>
#include <utility>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace WebEngineSandbox {

namespace {
constexpr const char *kDisableSandbox = "QTWEBENGINE_DISABLE_SANDBOX";
constexpr const char *kChromiumFlags = "QTWEBENGINE_CHROMIUM_FLAGS";

// While unset, the real effective user is asked; after a test has set it, either value overrides
// that user.
std::optional<bool> g_rootForTests;
bool g_prepared = false;

// The engine counts the variable as set whatever its value.
bool alreadyOff() {
    if (qEnvironmentVariableIsSet(kDisableSandbox)) return true;
    const QList<QByteArray> flags = qgetenv(kChromiumFlags).split(' ');
    return flags.contains(QByteArrayLiteral("--no-sandbox"));
}
} // namespace

bool runningAsRoot() {
    if (g_rootForTests) return *g_rootForTests;
#ifdef Q_OS_UNIX
    return ::geteuid() == 0;
#else
    return false;
#endif
}

void setRunningAsRootForTests(bool root) { g_rootForTests = root; }

bool prepare() {
    // The flag is set before the checks, so a first call that changes nothing also uses up the
    // decision. A test has to choose its user before that call.
    if (std::exchange(g_prepared, true)) return false;
    if (!runningAsRoot() || alreadyOff()) return false;
    qputenv(kDisableSandbox, QByteArrayLiteral("1"));
    qWarning().noquote() << "Running as root: the web engine's sandbox is turned off "
                            "(QTWEBENGINE_DISABLE_SANDBOX=1), web pages run without its process isolation";
    return true;
}

} // namespace WebEngineSandbox
