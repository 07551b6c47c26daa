/*
 * Connects a group of settings pages to the navigator and to the rows of the Settings tab. Each
 * route gets a factory that ignores its arguments and makes a new page; a row's action then pushes
 * the matching route by name, so the two strings must agree. The acknowledgements have a route but
 * no row here, since the About page opens them.
 */
#include "pages/settings/SettingsPages.h"

#include "l10n/L.h"
#include "pages/settings/about/AboutPage.h"
#include "pages/settings/about/AcknowledgementsPage.h"
#include "pages/settings/about/LabSettingsPage.h"
#include "pages/settings/discovery/HomeSettingsPage.h"
#include "pages/settings/recycle_bin/RecycleBinPage.h"
#include "platform/Preferences.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/SettingsEntries.h"

namespace SettingsPages {

namespace {
// The route is captured by value: the callers pass temporaries, and the returned function runs
// long after they are gone. Without a navigator around the tab the action does nothing.
std::function<void(QWidget *)> pushing(const QString &route) {
    return [route](QWidget *tab) {
        if (AppNavigator *navigator = AppNavigator::of(tab)) navigator->pushNamed(route);
    };
}
} // namespace

// Row titles are functions, so the language is chosen when a title is asked for, not at
// registration. A missing `lab_enabled` value counts as false.
void registerFeatures() {
    AppNavigator::registerRoute(QStringLiteral("/settings/lab"), [](const Json &) { return new LabSettingsPage; });
    AppNavigator::registerRoute(QStringLiteral("/settings/discovery_sources"),
                                [](const Json &) { return new HomeSettingsPage; });
    AppNavigator::registerRoute(QStringLiteral("/settings/recycle_bin"), [](const Json &) { return new RecycleBinPage; });
    AppNavigator::registerRoute(QStringLiteral("/settings/about"), [](const Json &) { return new AboutPage; });
    AppNavigator::registerRoute(QStringLiteral("/settings/acknowledgements"),
                                [](const Json &) { return new AcknowledgementsPage; });

    using namespace SettingsEntries;
    // Read directly: the facade's read is a coroutine, and the row is decided while building.
    add({Lab,
         [] { return L("Kovra实验室", "Kovra Lab"); },
         pushing(QStringLiteral("/settings/lab")),
         [] { return Preferences::instance().readBool(QStringLiteral("lab_enabled")).valueOr(false); },
         {}});
    add({DiscoverySources,
         [] { return L("发现页设置", "Discovery Page Settings"); },
         pushing(QStringLiteral("/settings/discovery_sources")),
         {},
         {}});
    add({RecycleBin, [] { return L("回收站", "Recycle Bin"); }, pushing(QStringLiteral("/settings/recycle_bin")), {}, {}});
    add({About, [] { return L("关于", "About"); }, pushing(QStringLiteral("/settings/about")), {}, {}});
}

} // namespace SettingsPages
