/*
 * Hooks the work that follows a reply into the pipeline as two separate entries, a leading and a
 * trailing one. Both entries run on one ChatReplyFollowUps object per page, created on first need
 * and found again by the second attach. That object reaches the page and the pipeline through a
 * sink with weak links, whose answers fall back to null, none or false once the pipeline is gone.
 */
#include "pages/chat_page/ReplyFollowUpsFeature.h"

#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/chat_page/ChatUnitSink.h"
#include "platform/Preferences.h"
#include "services/chat/events/ChatReplyFollowUps.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/storage/HeldStore.h"
#include "services/storage/StorageService.h"

#include <QPointer>

namespace {

// The focus and the talking video are the page's; the summary service, the recalled knowledge,
// the rewrite flag of the send and the undo link the pipeline's.
class FollowUpSink : public ChatUnitSink<ChatFollowUpSink> {
public:
    using ChatUnitSink::ChatUnitSink;

    // A null result means the pipeline is gone or handed back none, so callers have to test it.
    std::shared_ptr<AIService> summaryService() const override {
        const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock();
        return pipeline ? pipeline->summaryService() : nullptr;
    }
    std::optional<QString> recalledKnowledge() const override {
        const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock();
        return pipeline ? pipeline->lastKnowledgeBaseContent() : std::nullopt;
    }
    bool replyIsRewrite() const override {
        const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock();
        return pipeline && pipeline->isRewriteRequest();
    }
    // Clears the flag that replyIsRewrite() reads. Calling it before the last step that asks would
    // make a rewritten reply look like an ordinary one.
    void seriesDone() override {
        if (const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock()) pipeline->clearRewriteRequest();
    }
    ChatUndoLink *undo() const override {
        const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock();
        return pipeline ? pipeline->hooks().undoLink() : nullptr;
    }
    // Focus and talking state are changed only while the page is mounted; otherwise the call is
    // dropped, not kept for later.
    void focusInput() override {
        if (pageShown()) m_page->setInputFocused(true);
    }
    void setTalking(bool talking) override {
        if (pageShown()) m_page->setTalking(talking);
    }
};

// The follow-ups of the page: made by whichever part attaches first.
ChatReplyFollowUps *followUpsOf(ChatDetailPage &page, ChatPipeline &pipeline) {
    // The lookup goes by type among the page's direct children, so both attach functions get the
    // same object and share its state.
    if (auto *existing = page.findChild<ChatReplyFollowUps *>(QString(), Qt::FindDirectChildrenOnly)) return existing;
    const auto storage = std::make_shared<StorageService>(Preferences::instance(), StorageService::HeldLong{});
    ChatReplyFollowUps::Stores stores;
    stores.settings = heldStore(storage, &StorageService::settings);
    stores.knowledgeBooks = heldStore(storage, &StorageService::knowledgeBooks);
    stores.livePages = heldStore(storage, &StorageService::livePages);
    // The page passed last is the parent that the lookup above depends on. With another parent,
    // each part would create its own object.
    return new ChatReplyFollowUps(std::move(stores), pipeline.busyState(), page.messageModel(),
                                  std::make_shared<FollowUpSink>(page, pipeline), &page);
}

} // namespace

void ReplyFollowUpsFeature::registerLeading() {
    ChatFeatureRegistry::registerFeature(ChatReplyFollowUps::kName, &ReplyFollowUpsFeature::attachLeading);
}

void ReplyFollowUpsFeature::registerTrailing() {
    ChatFeatureRegistry::registerFeature(ChatReplyFollowUps::kMediaName, &ReplyFollowUpsFeature::attachTrailing);
}

void ReplyFollowUpsFeature::attachLeading(ChatDetailPage &page, ChatPipeline &pipeline) {
    QPointer<ChatReplyFollowUps> followUps(followUpsOf(page, pipeline));
    // The hook holds the object weakly: if it has been deleted by the time a reply ends, the
    // coroutine finishes without doing anything.
    pipeline.hooks().addAfterReply(ChatReplyFollowUps::kName, followUps, [followUps]() -> QCoro::Task<> {
        if (followUps) co_await followUps->runLeading();
    });
}

// Registered under a name of its own, so hooks of other features can stand between the leading and
// the trailing part.
void ReplyFollowUpsFeature::attachTrailing(ChatDetailPage &page, ChatPipeline &pipeline) {
    QPointer<ChatReplyFollowUps> followUps(followUpsOf(page, pipeline));
    pipeline.hooks().addAfterReply(ChatReplyFollowUps::kMediaName, followUps, [followUps]() -> QCoro::Task<> {
        if (followUps) co_await followUps->runTrailing();
    });
}
