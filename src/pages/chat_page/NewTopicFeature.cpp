/*
 * Connects the page's commands for starting a new topic and for backtracking to the archiver that
 * carries them out. attach() builds the archiver with its stores and a sink, then installs
 * handlers that start coroutines without waiting for them. The confirming coroutines ask the user
 * first and call startNewTopic() only on a result. The archiver reports back through the sink,
 * which may in turn open the summary question. Page and archiver are held weakly throughout,
 * because either may be gone when a dialog closes.
 */
#include "pages/chat_page/NewTopicFeature.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/chat_page/ChatUnitSink.h"
#include "pages/chat_page/TopicDialog.h"
#include "platform/Preferences.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/rewrite/ChatTopicArchiver.h"
#include "services/storage/HeldStore.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/toast/ToastUtils.h"

#include <QPointer>
#include <stdexcept>

const QString NewTopicFeature::kName = QStringLiteral("newtopic");

void NewTopicFeature::registerFeature() { ChatFeatureRegistry::registerFeature(kName, &NewTopicFeature::attach); }

namespace {

// A missing key or a value that is not a boolean counts as off: true gives true, while the number
// 1 or the string "true" gives false. The type test must come before get<bool>(), which throws on
// other types.
bool persistentMemoryOn(const ChatDetailPage &page) {
    const Json &record = page.chatRecord();
    const auto it = record.find("persistent_memory_enabled");
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// The toasts and the page's archive state; the summary service and the limit are the pipeline's.
class TopicSink : public ChatUnitSink<ChatTopicSink> {
public:
    using ChatUnitSink::ChatUnitSink;
    // The archiver the summary offer goes back to.
    QPointer<ChatTopicArchiver> archiver;

    // The action button only hides the toast; nothing is reported back to the caller.
    void showPersistent(const QString &message, const QString &action) override {
        ToastUtils::showPersistent(message, action, [] { ToastUtils::hideCurrentSnackBar(); });
    }
    void clearToasts() override { ToastUtils::clearSnackBars(); }
    // Needs the page to exist but not to be mounted, unlike scrollToBottom(), because it sets
    // state on the page rather than moving the view.
    void historiesChanged() override {
        if (m_page) m_page->setHasChatHistories(true);
    }
    // The archived messages are moved into the coroutine, which owns them while the question is
    // open. This call returns without waiting for the answer.
    void offerSummary(std::vector<Json> archived) override {
        if (m_page && archiver)
            fireAndForget(NewTopicFeature::showMemorySummaryDialog(m_page, archiver, std::move(archived)));
    }
    void scrollToBottom() override {
        if (pageShown()) m_page->scrollToBottom();
    }
    // Throws when the pipeline is gone instead of returning null, so a caller must be ready for an
    // exception here, while maxTokens() answers 0 in the same case.
    std::shared_ptr<AIService> summaryService() override {
        const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock();
        if (!pipeline) throw std::runtime_error("the chat page closed");
        return pipeline->ensureSummaryService();
    }
    qint64 maxTokens() const override {
        const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock();
        return pipeline ? pipeline->maxTokens() : 0;
    }
};

} // namespace

void NewTopicFeature::attach(ChatDetailPage &page, ChatPipeline &pipeline) {
    QPointer<ChatDetailPage> owner(&page);
    // One storage service backs the three held stores below.
    const auto storage = std::make_shared<StorageService>(Preferences::instance(), StorageService::HeldLong{});
    ChatTopicArchiver::Stores stores;
    stores.messages = page.messageManager();
    stores.chats = heldStore(storage, &StorageService::chats);
    stores.archives = heldStore(storage, &StorageService::archives);
    stores.knowledgeBooks = heldStore(storage, &StorageService::knowledgeBooks);
    const auto sink = std::make_shared<TopicSink>(page, pipeline);
    QPointer<ChatTopicArchiver> archiver(
        new ChatTopicArchiver(std::move(stores), pipeline.busyState(), page.messageModel(), sink, &page));
    // The archiver needs the sink at construction, so the link back can be set only afterwards.
    // Until then offerSummary() does nothing. The link is weak, so the sink does not keep the
    // archiver alive.
    sink->archiver = archiver;

    page.commands().set(kName, [owner, archiver] {
        if (owner && archiver) fireAndForget(confirmAndStartNewTopic(owner, archiver));
    });
    // Trimming serves only to tell a blank title from a real one: "   " opens the dialog, while "
    // Trip " goes on to the archiver with its spaces.
    page.commands().setText(ChatCommands::kNewTopic, [owner, archiver](const QString &title) {
        if (!owner || !archiver) return;
        // A title typed in the input box's own dialog starts at once and keeps the index.
        if (title.trimmed().isEmpty()) fireAndForget(confirmAndStartNewTopic(owner, archiver));
        else fireAndForget(archiver->startNewTopic(std::nullopt, title, false));
    });
    page.commands().setText(ChatCommands::kBacktrack, [owner, archiver](const QString &messageId) {
        if (owner && archiver) fireAndForget(confirmAndStartBacktrack(owner, archiver, messageId));
    });
}

// The raw pointers are wrapped before the first suspension, so the checks after the dialog can
// tell whether the page or archiver was deleted meanwhile. An empty conversation ends with a
// warning, before any dialog. The nullopt passed to startNewTopic() stands where a backtrack
// passes its message id.
QCoro::Task<> NewTopicFeature::confirmAndStartNewTopic(ChatDetailPage *pageIn, ChatTopicArchiver *archiverIn) {
    QPointer<ChatDetailPage> page(pageIn);
    QPointer<ChatTopicArchiver> archiver(archiverIn);
    if (!page || !archiver) co_return;
    if (page->messages().empty()) {
        ToastUtils::showWarning(L("当前对话为空", "Current conversation is empty"));
        co_return;
    }
    const auto result = co_await TopicDialog::ask(page, persistentMemoryOn(*page));
    if (!page || !archiver || !result) co_return;
    co_await archiver->startNewTopic(std::nullopt, result->title, result->clearIndex);
}

// Takes the same path as confirmAndStartNewTopic(), with its own dialog texts and a message id for
// the archiver. The id is taken by value because it is used after the dialog, when the string the
// handler was given may no longer exist.
QCoro::Task<> NewTopicFeature::confirmAndStartBacktrack(ChatDetailPage *pageIn, ChatTopicArchiver *archiverIn,
                                                        QString messageId) {
    QPointer<ChatDetailPage> page(pageIn);
    QPointer<ChatTopicArchiver> archiver(archiverIn);
    if (!page || !archiver) co_return;
    if (page->messages().empty()) {
        ToastUtils::showWarning(L("当前对话为空", "Current conversation is empty"));
        co_return;
    }
    const auto result = co_await TopicDialog::ask(
        page, persistentMemoryOn(*page),
        L("是否将当前对话归档至历史话题，并从当前消息开始新话题？",
          "Are you sure you want to archive the current conversation to the history topic and start a new topic from "
          "the current message?"),
        L("仅清除从当前消息之后的永久记忆索引，不影响之前的索引",
          "Only clear the persistent memory index from this message onward; earlier entries are kept"));
    if (!page || !archiver || !result) co_return;
    co_await archiver->startNewTopic(messageId, result->title, result->clearIndex);
}

QCoro::Task<bool> NewTopicFeature::askSummary(QWidget *parent) {
    co_return co_await DialogAwait::ask(
        parent, QStringLiteral("summaryOfferDialog"), L("总结归档内容", "Summary of archived content"),
        L("是否将已归档的对话内容总结并添加到长期记忆？这将帮助AI更好地记住重要信息。",
          "Are you sure you want to summarize the archived conversation content and add it to the long-term memory? "
          "This will help the AI better remember important information."),
        L("跳过", "Skip"), L("总结", "Summary"));
}

QCoro::Task<> NewTopicFeature::showMemorySummaryDialog(ChatDetailPage *pageIn, ChatTopicArchiver *archiverIn,
                                                       std::vector<Json> archived) {
    QPointer<ChatDetailPage> page(pageIn);
    QPointer<ChatTopicArchiver> archiver(archiverIn);
    if (!page || !page->isMounted()) co_return;
    const bool yes = co_await askSummary(page->window());
    // All three must hold after the wait: the answer, the page and the archiver. The page no
    // longer has to be mounted, so a summary already agreed to still runs. Otherwise the archived
    // copy is simply dropped with the coroutine.
    if (!yes || !page || !archiver) co_return;
    co_await archiver->summarizeAndAddToMemory(std::move(archived));
}
