#include "pages/chat_page/ReplyFollowUpsFeature.h"

#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "services/chat/events/ChatReplyFollowUps.h"

void ReplyFollowUpsFeature::registerLeading() {
    ChatFeatureRegistry::registerFeature(ChatReplyFollowUps::kName, &ReplyFollowUpsFeature::attachLeading);
}

void ReplyFollowUpsFeature::registerTrailing() {
    ChatFeatureRegistry::registerFeature(ChatReplyFollowUps::kMediaName, &ReplyFollowUpsFeature::attachTrailing);
}

void ReplyFollowUpsFeature::attachLeading(ChatDetailPage &page, ChatPipeline &pipeline) {
    ChatReplyFollowUps::installLeading(pipeline, &page);
}

void ReplyFollowUpsFeature::attachTrailing(ChatDetailPage &page, ChatPipeline &pipeline) {
    ChatReplyFollowUps::installTrailing(pipeline, &page);
}
