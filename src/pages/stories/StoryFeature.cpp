/*
 * Hands out callbacks at start-up and opens nothing itself: a factory that builds the tab's page,
 * and openers that the reader calls later with the story at hand. Each lambda turns such a call
 * into the matching page, export or dialog.
 */
#include "pages/stories/StoryFeature.h"

#include "core/FireAndForget.h"
#include "pages/stories/StoryDetailPage.h"
#include "pages/stories/StoryInfoPage.h"
#include "pages/stories/StoryListPage.h"
#include "pages/stories/StoryPage.h"
#include "pages/stories/StoryShareAction.h"
#include "pages/stories/StoryThinkingLogDialog.h"
#include "widgets/navigation/HomeTabs.h"

namespace StoryFeature {

void registerFeature() {
    HomeTabs::setFactory(HomeTabs::Story, [] { return new StoryPage; });
    StoryDetailPage::setSettingsOpener([](const StoryDetailPage::SettingsRequest &request) {
        StoryInfoPage::Request page;
        page.meta = request.meta;
        page.entry = request.entry;
        page.restart = request.restart;
        // The reader's callback is copied into this closure because request is only a reference,
        // valid for the opener's call, while the save comes much later.
        page.saved = [readerSaved = request.saved](const Json &copy) {
            // The reader takes the saved document over first, then the list's card follows.
            if (readerSaved) readerSaved();
            StoryListPage::noteSaved(copy);
        };
        StoryInfoPage::open(request.context, std::move(page));
    });
    StoryDetailPage::setExporter(
        [](QWidget *, const StoryEntry &entry) { fireAndForget(StoryShareAction::exportStory(entry)); });
    StoryDetailPage::setThinkingLogOpener(
        [](QWidget *context, const StoryEntry &) { StoryThinkingLogDialog::openFor(context); });
}

} // namespace StoryFeature
