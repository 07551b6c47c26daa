#pragma once
// Creator mode joins the application: the creator panel's own routes ("/creator/shortcut",
// "/creator/common_texts", "/creator/settings"), the Settings tab's "Creator Mode" row, the
// full-screen text area's link to the panel, and the floating ball with its pop-up watcher
// over the main window's navigator.

class AppNavigator;

namespace CreatorFeature {

void registerFeature();
// Places the floating ball in the navigator's overlay layer and watches its pop-ups.
void install(AppNavigator *navigator);

} // namespace CreatorFeature
