#pragma once
// New topic and backtrack on every one-to-one chat page: the `newtopic` command of the menu
// and of the input box, and the `backtrack` action of an earlier reply, each through the topic
// dialog, then the archiving (ChatTopicArchiver) and, after a plain new topic of a chat with
// long-term memory, the offer to summarise what was archived.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <vector>

class ChatDetailPage;
class ChatPipeline;
class ChatTopicArchiver;
class QWidget;

class NewTopicFeature {
public:
    NewTopicFeature() = delete;
    static const QString kName;
    static void registerFeature();
    static void attach(ChatDetailPage &page, ChatPipeline &pipeline);

    static QCoro::Task<> confirmAndStartNewTopic(ChatDetailPage *page, ChatTopicArchiver *archiver);
    static QCoro::Task<> confirmAndStartBacktrack(ChatDetailPage *page, ChatTopicArchiver *archiver, QString messageId);
    // "Summary of archived content": true for Summary.
    static QCoro::Task<bool> askSummary(QWidget *parent);
    // The question above; Summary runs the summary, Skip does nothing.
    static QCoro::Task<> showMemorySummaryDialog(ChatDetailPage *page, ChatTopicArchiver *archiver,
                                                 std::vector<Json> archived);
};
