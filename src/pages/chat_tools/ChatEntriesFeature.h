#pragma once
// The entries of every one-to-one chat page that open the other features of its chat: the
// conversation settings (with the hand-back of the edited record), the injected prompts,
// the event book, notebook and long-term memories (by route, when registered), the search,
// the share page, the feedback mail and the context view. An entry whose page is not there
// stays unset, so the app bar offers it disabled.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

class ChatDetailPage;
class ChatPipeline;

class ChatEntriesFeature {
public:
    ChatEntriesFeature() = delete;
    static const QString kName;
    static void registerFeature();
    static void attach(ChatDetailPage &page, ChatPipeline &pipeline);

    // The settings' edited record merged into the page's (its pins kept, an absent role or
    // mask removed, no messages), stored and applied; the chat services are built again.
    static QCoro::Task<> handBack(ChatDetailPage *page, std::shared_ptr<ChatPipeline> pipeline, Json edited);
    // The merged record of the hand-back, before it is stored.
    static Json mergeEdited(const Json &current, const Json &edited);

    static QCoro::Task<> openChatManagement(ChatDetailPage *page, std::shared_ptr<ChatPipeline> pipeline);
    static QCoro::Task<> openInjectedPrompts(ChatDetailPage *page);
    static QCoro::Task<> openEventBook(ChatDetailPage *page);
    static void openSearch(ChatDetailPage *page);
    static void openShare(ChatDetailPage *page);
};
