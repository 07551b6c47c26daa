#include "platform/UrlLauncher.h"

#include "platform/Replaceable.h"

#include <QDesktopServices>

namespace {
class SystemUrlLauncher : public UrlLauncher {
public:
    bool canOpen(const QUrl &url) const override {
        const QString scheme = url.scheme().toLower();
        return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                                 scheme == QLatin1String("mailto") || scheme == QLatin1String("file"));
    }
    bool open(const QUrl &url) override { return canOpen(url) && QDesktopServices::openUrl(url); }
};
using Slot = Replaceable<UrlLauncher, SystemUrlLauncher>;
} // namespace

UrlLauncher &UrlLauncher::instance() { return Slot::get(); }
void UrlLauncher::replace(std::unique_ptr<UrlLauncher> launcher) { Slot::replace(std::move(launcher)); }
