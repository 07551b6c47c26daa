#pragma once
// Suggested replies on every one-to-one chat page: the `suggest` command asks the chat's model
// for two replies (ChatSuggestedReplies) and the page's chips show them as they stream in.

#include <QString>

class ChatDetailPage;
class ChatPipeline;

class SuggestedRepliesFeature {
public:
    SuggestedRepliesFeature() = delete;
    static const QString kName;
    static void registerFeature();
    static void attach(ChatDetailPage &page, ChatPipeline &pipeline);
};
