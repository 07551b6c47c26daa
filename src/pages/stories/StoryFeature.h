#pragma once
// The Story tab joins the application: its page in the home page's tabs, and the reader's
// three openers (story settings, share, reasoning log).

namespace StoryFeature {

// Called once from registerFeatures().
void registerFeature();

} // namespace StoryFeature
