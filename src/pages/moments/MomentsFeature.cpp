#include "pages/moments/MomentsFeature.h"

#include "pages/moments/MomentsAutoLogPage.h"
#include "services/app/StartupSequence.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/moments/MomentAutoScheduler.h"
#include "services/moments/MomentsManager.h"

void MomentsFeature::registerFeature() {
    // Start-up step 2: without waiting, and before the window, the preferences and the paths.
    StartupHooks::headlessTask() = []() -> QCoro::Task<> {
        MomentAutoScheduler::registerHeadlessTask();
        co_return;
    };
    // The chat page holds the manager of its role and never releases it.
    ChatPipelineLinks::registerMomentsProvider(
        [](QString roleId) -> std::shared_ptr<ChatMomentsSource> { return MomentsManager::instance(roleId); });
    MomentsAutoLogPage::registerRoute();
}
