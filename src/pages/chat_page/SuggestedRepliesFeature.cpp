#include "pages/chat_page/SuggestedRepliesFeature.h"

#include "core/FireAndForget.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/rewrite/ChatSuggestedReplies.h"

#include <QPointer>

const QString SuggestedRepliesFeature::kName = QStringLiteral("suggest");

void SuggestedRepliesFeature::registerFeature() {
    ChatFeatureRegistry::registerFeature(kName, &SuggestedRepliesFeature::attach);
}

void SuggestedRepliesFeature::attach(ChatDetailPage &page, ChatPipeline &pipeline) {
    QPointer<ChatSuggestedReplies> replies(new ChatSuggestedReplies(pipeline.shared_from_this(), &page));
    QPointer<ChatDetailPage> owner(&page);
    QObject::connect(replies, &ChatSuggestedReplies::changed, &page,
                     [owner](bool, bool generating, const QStringList &suggestions) {
                         if (owner) owner->setSuggestionState(generating, suggestions);
                     });
    page.commands().set(ChatCommands::kSuggest, [replies] {
        if (replies) fireAndForget(replies->generateSuggestedReplies());
    });
}
