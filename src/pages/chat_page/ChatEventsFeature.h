#pragma once
// Event books in every one-to-one chat page: attaches the page's ChatEventSession (the check
// before each send, the completion check after each reply and the active event) through
// ChatFeatureRegistry.

#include <QString>

class ChatDetailPage;
class ChatPipeline;

class ChatEventsFeature {
public:
    ChatEventsFeature() = delete;
    static const QString kName;
    // Registers the feature (once, in the application's wiring).
    static void registerFeature();
    static void attach(ChatDetailPage &page, ChatPipeline &pipeline);
};
