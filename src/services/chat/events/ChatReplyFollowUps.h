#pragma once
// The follow-ups of a stored reply on one chat page, in two parts around the event completion
// check: first the memory extraction (with the role notebook update on the same dialogue), the
// input focus and the draft's deletion; after the event check the auto speech with the talking
// video, the auto LivePage and the auto rewrite. The page's feature adds the two parts to the
// pipeline's after-reply hooks, in the order of the feature registry.
//
// Each step catches its own failures (logged, redacted) so the next one still runs; an undo
// noticed before an extraction saves stops the rest of the series.
//
// It is built with the stores it reads and writes and the page's busy state and message model
// (the count of user messages and the role notebook it reads, as readers of the database do,
// through a database service of its own), and tells its sink (ChatFollowUpSink) the focus, the
// talking video and the toasts; the sink also gives the pipeline's summary service and
// recalled knowledge, whether the reply answers a rewrite, and the rewrite-and-undo feature
// (ChatUndoLink).

#include "core/Json.h"
#include "services/chat/pipeline/ChatPageSink.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class AIService;
class ChatBusyState;
class ChatMessageModel;
class ChatSpeech;
class ChatUndoLink;
class KnowledgeBookStore;
class LivePageStore;
class SettingsStore;

// What the follow-ups tell the page and ask of it.
class ChatFollowUpSink : public ChatPageSink {
public:
    // The page's summary service, or null while none is made.
    virtual std::shared_ptr<AIService> summaryService() const = 0;
    // The knowledge text the last context assembly recalled, if any.
    virtual std::optional<QString> recalledKnowledge() const = 0;
    // The stored reply answers a rewrite: it starts no automatic rewrite.
    virtual bool replyIsRewrite() const = 0;
    // The series of the reply ran to its end: the reply no longer counts as a rewrite's.
    virtual void seriesDone() = 0;
    // The rewrite-and-undo feature, or null (no undo runs, nothing is backed up, no automatic
    // rewrite starts).
    virtual ChatUndoLink *undo() const = 0;

    virtual void focusInput() = 0;
    // Shows the role's talking background video (true) or the standing one (false).
    virtual void setTalking(bool talking) = 0;
};

class ChatReplyFollowUps : public QObject {
    Q_OBJECT
public:
    // The names of the two parts on the pipeline's hook list.
    static const QString kName;
    static const QString kMediaName;

    struct Stores {
        // The draft, deleted once the reply is stored.
        std::shared_ptr<SettingsStore> settings;
        // The memory knowledge book the facts may go to.
        std::shared_ptr<KnowledgeBookStore> knowledgeBooks;
        // The LivePage a reply's tag opens.
        std::shared_ptr<LivePageStore> livePages;
    };

    // `shown`: the page's message model (its window, hidden continue requests included, is read
    // while the page is shown).
    ChatReplyFollowUps(Stores stores, std::shared_ptr<ChatBusyState> busy, const ChatMessageModel *shown,
                       std::shared_ptr<ChatFollowUpSink> sink, QObject *owner);
    ~ChatReplyFollowUps() override;

    QCoro::Task<> runLeading();
    QCoro::Task<> runTrailing();

    // The role notebook update over the dialogue; never throws.
    QCoro::Task<> updateRoleInfoNotebook(QString recentChatHistory);

    // The dialogue text given to the extractor: "User:"/"Assistant:" lines, think blocks removed.
    static QString dialogueText(const std::vector<Json> &messages);

private:
    // False when an undo stopped the series.
    QCoro::Task<bool> extractMemory();
    QCoro::Task<> autoSpeech();
    QCoro::Task<> autoLivePage();
    std::shared_ptr<AIService> summaryService(bool fresh);
    std::vector<Json> shownMessages() const;
    bool undoing() const;

    Stores m_stores;
    std::shared_ptr<ChatBusyState> m_busy;
    QPointer<const ChatMessageModel> m_shown;
    std::shared_ptr<ChatFollowUpSink> m_sink;
    std::shared_ptr<AIService> m_summaryService;
    std::unique_ptr<ChatSpeech> m_speech;
    // The leading part stopped for an undo; the trailing one then does nothing.
    bool m_cut = false;
};
