#pragma once
// The follow-ups of a reply in every one-to-one chat page (ChatReplyFollowUps), attached
// through ChatFeatureRegistry in two parts: the leading part is registered before the event
// feature, the trailing part (speech, LivePage, rewrite) after it, so the series keeps its
// order: extraction and notebook, focus, draft, event completion, speech, LivePage, rewrite.

#include <QString>

class ChatDetailPage;
class ChatPipeline;

class ReplyFollowUpsFeature {
public:
    ReplyFollowUpsFeature() = delete;
    static void registerLeading();
    static void registerTrailing();
    static void attachLeading(ChatDetailPage &page, ChatPipeline &pipeline);
    static void attachTrailing(ChatDetailPage &page, ChatPipeline &pipeline);
};
