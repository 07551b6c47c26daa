#pragma once
// The follow-ups of a stored reply on one chat page, in two hooks around the event
// completion check: first the memory extraction (with the role notebook update on the same
// dialogue), the input focus and the draft's deletion; after the event check the auto speech
// with the talking video, the auto LivePage and the auto rewrite.
//
// Each step catches its own failures (logged, redacted) so the next one still runs; an undo
// noticed before an extraction saves stops the rest of the series.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class AIService;
class ChatPipeline;
class ChatSpeech;

class ChatReplyFollowUps : public QObject {
    Q_OBJECT
public:
    static const QString kName;
    static const QString kMediaName;

    // The session of one page (a child of owner, made on first call) with its first hook.
    static ChatReplyFollowUps *installLeading(ChatPipeline &pipeline, QObject *owner);
    // The same session's hook after the event check.
    static ChatReplyFollowUps *installTrailing(ChatPipeline &pipeline, QObject *owner);
    ~ChatReplyFollowUps() override;

    QCoro::Task<> runLeading();
    QCoro::Task<> runTrailing();

    // The role notebook update over the dialogue; never throws.
    QCoro::Task<> updateRoleInfoNotebook(QString recentChatHistory);

    // The dialogue text given to the extractor: "User:"/"Assistant:" lines, think blocks removed.
    static QString dialogueText(const std::vector<Json> &messages);

private:
    ChatReplyFollowUps(ChatPipeline &pipeline, QObject *owner);
    static ChatReplyFollowUps *sessionFor(ChatPipeline &pipeline, QObject *owner);
    // False when an undo stopped the series.
    QCoro::Task<bool> extractMemory();
    QCoro::Task<> autoSpeech();
    QCoro::Task<> autoLivePage();
    std::shared_ptr<AIService> summaryService(bool fresh);

    std::weak_ptr<ChatPipeline> m_pipeline;
    std::shared_ptr<AIService> m_summaryService;
    std::unique_ptr<ChatSpeech> m_speech;
    // The leading hook stopped for an undo; the trailing one then does nothing.
    bool m_cut = false;
};
