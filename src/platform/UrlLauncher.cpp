#include "platform/UrlLauncher.h"

#include "platform/Replaceable.h"

#include <QDesktopServices>
#include <QStandardPaths>

namespace {
class SystemUrlLauncher : public UrlLauncher {
public:
    bool canOpen(const QUrl &url) const override {
        const QString scheme = url.scheme().toLower();
        return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                                 scheme == QLatin1String("mailto") || scheme == QLatin1String("file"));
    }
    bool open(const QUrl &url) override {
        if (!canOpen(url) || !hasLauncher(url)) return false;
        return QDesktopServices::openUrl(url);
    }

private:
    // A local file or folder on a machine with neither xdg-open nor a desktop session has no
    // program to open it: false without asking Qt, which would log a line of its own beside
    // the caller's.
    static bool hasLauncher(const QUrl &url) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
        if (!url.isLocalFile() || !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) return true;
        for (const char *session :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            if (!qEnvironmentVariableIsEmpty(session)) return true;
        return false;
#else
        Q_UNUSED(url);
        return true;
#endif
    }
};
using Slot = Replaceable<UrlLauncher, SystemUrlLauncher>;
} // namespace

UrlLauncher &UrlLauncher::instance() { return Slot::get(); }
void UrlLauncher::replace(std::unique_ptr<UrlLauncher> launcher) { Slot::replace(std::move(launcher)); }
