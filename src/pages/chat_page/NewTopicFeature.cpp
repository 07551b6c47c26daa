#include "pages/chat_page/NewTopicFeature.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/chat_page/TopicDialog.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/rewrite/ChatTopicArchiver.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/toast/ToastUtils.h"

#include <QPointer>

const QString NewTopicFeature::kName = QStringLiteral("newtopic");

void NewTopicFeature::registerFeature() { ChatFeatureRegistry::registerFeature(kName, &NewTopicFeature::attach); }

namespace {

bool persistentMemoryOn(const ChatDetailPage &page) {
    const Json &record = page.chatRecord();
    const auto it = record.find("persistent_memory_enabled");
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

void NewTopicFeature::attach(ChatDetailPage &page, ChatPipeline &pipeline) {
    QPointer<ChatDetailPage> owner(&page);
    auto archiverSlot = std::make_shared<QPointer<ChatTopicArchiver>>();
    ChatTopicArchiver::Screen screen;
    screen.showPersistent = [](QString message, QString action) {
        ToastUtils::showPersistent(message, action, [] { ToastUtils::hideCurrentSnackBar(); });
    };
    screen.clearToasts = [] { ToastUtils::clearSnackBars(); };
    screen.historiesChanged = [owner] {
        if (owner) owner->setHasChatHistories(true);
    };
    screen.offerSummary = [owner, archiverSlot](std::vector<Json> archived) {
        if (owner && *archiverSlot) fireAndForget(showMemorySummaryDialog(owner, *archiverSlot, std::move(archived)));
    };
    QPointer<ChatTopicArchiver> archiver(
        new ChatTopicArchiver(pipeline.shared_from_this(), page.messageManager(), std::move(screen), &page));
    *archiverSlot = archiver;

    page.commands().set(kName, [owner, archiver] {
        if (owner && archiver) fireAndForget(confirmAndStartNewTopic(owner, archiver));
    });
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
    if (!yes || !page || !archiver) co_return;
    co_await archiver->summarizeAndAddToMemory(std::move(archived));
}
