#include "pages/chat_page/ChatEventsFeature.h"

#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "services/chat/events/ChatEventSession.h"

const QString ChatEventsFeature::kName = QStringLiteral("events");

void ChatEventsFeature::registerFeature() { ChatFeatureRegistry::registerFeature(kName, &ChatEventsFeature::attach); }

void ChatEventsFeature::attach(ChatDetailPage &page, ChatPipeline &pipeline) {
    ChatEventSession::install(pipeline, &page);
}
