#pragma once
// New topic, backtrack and the history summary of one chat page (a QObject child of the page).
//
// startNewTopic archives every stored message as a chat-history snapshot under a title (the
// given one, else one the summary model writes), reads the snapshot back and checks that it
// holds every message, and only then clears the chat: all of it for a new topic, or the
// messages after the chosen one, in the order the chat lists them, for a backtrack.
// summarizeAndAddToMemory writes a summary of archived messages into the chat's long-term
// memory or its memory knowledge book. Neither throws; failures end in one error toast.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChatPipeline;
class MessageManager;

class ChatTopicArchiver : public QObject {
    Q_OBJECT
public:
    // Where snapshots go; the storage facade's unless replaced.
    struct Archive {
        std::function<QCoro::Task<QString>(QString chatId, std::vector<Json> messages, QString title)> save;
        std::function<QCoro::Task<std::optional<Json>>(QString chatId, QString historyId)> read;
    };
    // What the page shows around the work.
    struct Screen {
        // A toast that stays until replaced, with an action that only hides it.
        std::function<void(QString message, QString action)> showPersistent;
        std::function<void()> clearToasts;
        // The chat now has archived topics.
        std::function<void()> historiesChanged;
        // A plain new topic of a chat with long-term memory: offer the summary (not awaited).
        std::function<void(std::vector<Json> archived)> offerSummary;
    };

    ChatTopicArchiver(std::shared_ptr<ChatPipeline> pipeline, std::shared_ptr<MessageManager> manager, Screen screen,
                      QObject *owner);

    void setArchive(Archive archive) { m_archive = std::move(archive); }

    // messageId: the backtrack point (none for a new topic).
    QCoro::Task<> startNewTopic(std::optional<QString> messageId, std::optional<QString> title, bool shouldClearIndex);
    QCoro::Task<> summarizeAndAddToMemory(std::vector<Json> messages);

    // summaryModel, else chatModel, else "gpt-4o-mini".
    static QString modelFor(const Json &api);
    // The conversation text of the title request: the last six messages as "User: "/"Assistant: "
    // lines without the final line break.
    static QString titleConversation(const std::vector<Json> &messages);

private:
    QCoro::Task<QString> generateTitle(std::vector<Json> messages);
    std::optional<QString> apiSystemPrompt(const Json &record) const;
    void setBusy(bool busy);

    std::weak_ptr<ChatPipeline> m_pipeline;
    std::shared_ptr<MessageManager> m_manager;
    Screen m_screen;
    Archive m_archive;
};
