/*
 * Hooks creator mode into the rest of the program in two steps. registerFeature() hands routes, a
 * settings row and a pair of panel callbacks to shared registries, and install() puts live widgets
 * over one navigator. Both sides meet in the FloatingBallController singleton.
 */
#include "pages/creator/CreatorFeature.h"

#include "l10n/L.h"
#include "pages/creator/CommonTextsPage.h"
#include "pages/creator/CreatorSettingsPage.h"
#include "pages/creator/FloatingBallController.h"
#include "pages/creator/FloatingBallWidget.h"
#include "pages/creator/FloatingLayerObserver.h"
#include "pages/creator/ShortcutPage.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/SettingsEntries.h"

namespace CreatorFeature {

void registerFeature() {
    AppNavigator::registerRoute(QStringLiteral("/creator/shortcut"), [](const Json &) { return new ShortcutPage(); });
    AppNavigator::registerRoute(QStringLiteral("/creator/common_texts"),
                                [](const Json &) { return new CommonTextsPage(); });
    // Label and action are functions, so L() runs at each call, and the page is built only when
    // the row is opened under a navigator.
    SettingsEntries::add({SettingsEntries::CreatorMode,
                          [] { return L("创作者模式", "Creator Mode"); },
                          [](QWidget *tab) {
                              if (AppNavigator *nav = AppNavigator::of(tab))
                                  nav->push(new CreatorSettingsPage(), QStringLiteral("/settings/creator_mode"));
                          },
                          {},
                          {}});
    // The text area reads and sets the panel's state through these two callbacks.
    TextareaWithFullScreen::setPanelControl({[] { return FloatingBallController::instance().isPanelOpen(); },
                                             [](bool open) { FloatingBallController::instance().setPanelOpen(open); }});
}

// The ball becomes a child of the navigator's overlay layer, which then owns it.
void install(AppNavigator *navigator) {
    if (!navigator) return;
    new FloatingBallWidget(navigator);
    new FloatingLayerObserver(navigator);
}

} // namespace CreatorFeature
